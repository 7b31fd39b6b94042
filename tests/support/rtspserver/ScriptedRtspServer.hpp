// A loopback RTSP server whose every answer a test writes itself: for what real
// servers will not do on demand (stale nonces, 461, silence, garbage, requests
// from the server, replies that never come).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Bytes.hpp"

namespace zt::test {

class ScriptedRtspServer {
  public:
    struct Request {
        std::string method;
        std::string uri;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string raw;  // the whole request as received

        // First header of that name (ignoring case), or none.
        std::optional<std::string> header(std::string_view name) const;
        std::string cseq() const { return header("CSeq").value_or(""); }
    };
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // One accepted connection, driven by the script coroutine.
    class Session {
      public:
        explicit Session(asio::ip::tcp::socket socket, ScriptedRtspServer& server);

        // The next request; none once the client closed or sent something unreadable.
        asio::awaitable<std::optional<Request>> readRequest();
        // Reads requests until `method` arrives (answering nothing); none at end of stream.
        asio::awaitable<std::optional<Request>> readUntil(std::string method);
        // Plays a well-behaved camera up to the stream: DESCRIBE gets `description`, SETUP
        // the session `session` over interleaved TCP, PLAY and anything else 200. The URIs
        // of the requests seen, ending with PLAY's; none when the client left first.
        asio::awaitable<std::optional<std::vector<std::string>>> answerUntilPlay(std::string description,
                                                                                 std::string session);
        // The writers copy what they send: the caller's values need not outlive the call.
        using Written = std::tuple<ErrorCode, std::size_t>;
        asio::awaitable<Written> write(std::string_view bytes);
        asio::awaitable<Written> write(ByteView bytes);
        // A whole response with the request's CSeq; Content-Length added for a body.
        static std::string response(const Request& request, int code, std::string_view reason,
                                    const Headers& headers = {}, std::string_view body = {});
        asio::awaitable<Written> reply(const Request& request, int code, std::string_view reason,
                                       const Headers& headers = {}, std::string_view body = {});
        // One interleaved "$" frame.
        asio::awaitable<Written> writeFrame(std::uint8_t channel, ByteView payload);
        asio::awaitable<std::tuple<ErrorCode>> sleep(std::chrono::nanoseconds duration);
        // Reads and drops everything until the peer closes.
        asio::awaitable<void> drain();
        void close();
        asio::ip::tcp::socket& socket() { return socket_; }

      private:
        asio::awaitable<bool> fill();
        asio::ip::tcp::socket socket_;
        ScriptedRtspServer& server_;
        std::string buffer_;
        std::string outgoing_;
        asio::steady_timer timer_;
    };

    using Script = std::function<asio::awaitable<void>(Session&)>;

    // Listens on 127.0.0.1 (port 0 picks one) and runs `script` for every connection.
    explicit ScriptedRtspServer(Script script, std::uint16_t port = 0);
    ~ScriptedRtspServer();
    ScriptedRtspServer(const ScriptedRtspServer&) = delete;
    ScriptedRtspServer& operator=(const ScriptedRtspServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/stream") const;
    // Every request received on any connection, in order.
    std::vector<Request> requests() const;
    std::size_t connectionCount() const { return connections_.load(); }
    // Stops accepting and closes every open connection.
    void stop();
    asio::io_context& context() { return context_; }

    // A description with one H.264 video track (control "track1").
    static std::string h264SDP(
        std::string_view spropParameterSets = "Z0LAHtoCgL/lwFqDAwNSgAAAAwCAAAAZR4sXUA==,aM48gA==");

  private:
    friend class Session;
    void record(const Request& request);
    asio::awaitable<void> acceptLoop();

    Script script_;
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::weak_ptr<Session>> sessions_;
    std::atomic<std::size_t> connections_{0};
    std::atomic<bool> stopped_{false};
};

}  // namespace zt::test
