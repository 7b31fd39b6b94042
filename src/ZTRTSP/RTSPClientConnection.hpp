// The byte pipe under an RTSP client: one TCP connection, optionally TLS over it,
// with a single outgoing write queue and state reports on the client's queue.
#pragma once

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Bytes.hpp"

#include <boost/asio/ssl.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zt::detail {

// Shapes the TLS context of every camera connection: TLS 1.2 or newer, legacy
// camera certificates allowed (the pin, not the chain, is the trust).
void configureCameraTLSContext(SSL_CTX* context);

// SHA-256 of a certificate's DER form: 32 lower-case hex bytes joined by ":".
std::optional<std::string> certificateSHA256(X509* certificate);

class RTSPClientConnection : public std::enable_shared_from_this<RTSPClientConnection> {
  public:
    // What a connection reports; "waiting" is a state Linux sockets never enter.
    enum class State { setup, preparing, ready, failed, cancelled };
    using StateHandler = std::function<void(State, boost::system::error_code)>;
    // Called inside the TLS handshake with the peer's leaf certificate (or null); answers accept.
    using VerifyHandler = std::function<bool(X509* leaf)>;
    using ReceiveHandler =
        std::function<void(std::size_t bytes, bool endOfStream, boost::system::error_code)>;
    using SendHandler = std::function<void(boost::system::error_code)>;

    struct Parameters {
        std::string host;
        std::uint16_t port = 0;
        bool tls = false;
        // The TCP-level connect limit, separate from the caller's own readiness timer.
        std::chrono::seconds tcpConnectTimeout{5};
        VerifyHandler verify;
    };

    // `executor` must be a serial executor; every handler runs on it.
    static std::shared_ptr<RTSPClientConnection> create(asio::any_io_executor executor,
                                                        Parameters parameters);
    ~RTSPClientConnection();

    void setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }
    void start();
    // One read of at least 1 and at most into.size() bytes. One at a time.
    void receive(std::span<std::uint8_t> into, ReceiveHandler handler);
    // Queued behind earlier sends; each message goes out whole and in order.
    void send(SharedBytes message, SendHandler handler = {});
    void cancel();
    State state() const { return state_; }
    // The header of the first record the peer sent during the TLS handshake, as
    // received (up to 5 bytes), whether or not it was a valid TLS record: a plain-text
    // server's reply starts here. Empty before any.
    const std::string& peerFirstRecord() const { return peerFirstRecord_; }

  private:
    RTSPClientConnection(asio::any_io_executor executor, Parameters parameters);
    void report(State state, boost::system::error_code ec = {});
    void fail(boost::system::error_code ec);
    void onConnected();
    void writeNext();

    using TCP = asio::ip::tcp;
    using TLSStream = asio::ssl::stream<TCP::socket&>;

    asio::any_io_executor executor_;
    Parameters parameters_;
    StateHandler stateHandler_;
    State state_ = State::setup;
    TCP::resolver resolver_;
    TCP::socket socket_;
    std::unique_ptr<asio::ssl::context> tlsContext_;
    std::unique_ptr<TLSStream> tls_;
    asio::steady_timer tcpTimer_;
    struct Outgoing {
        SharedBytes bytes;
        SendHandler done;
    };
    std::deque<Outgoing> outgoing_;
    bool writing_ = false;
    std::string peerFirstRecord_;

    friend void noteRecordHeader(int, int, int, const void*, std::size_t, SSL*, void*);
};

}  // namespace zt::detail
