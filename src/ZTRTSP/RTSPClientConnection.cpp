/*
 * Carries one TCP or TLS byte stream from name lookup to close and reports its progress as states
 * to a single handler. start() resolves, connects and, for TLS, shakes hands; receive() and send()
 * then work on either the TLS stream or the plain socket beneath it. The failed and cancelled
 * states are final for report(), so late completions are dropped by checking the state. The
 * asynchronous completions hold a shared pointer to the connection, which keeps it alive until
 * they have run. There is no locking, so calls and completions must be serialised by the executor.
 */
#include "ZTRTSP/RTSPClientConnection.hpp"

#include "ZTFoundation/Hex.hpp"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace zt::detail {

namespace {

using boost::system::error_code;

bool isIPLiteral(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Replaces chain validation: the caller's pin check is the only trust decision.
int verifyCertificate(X509_STORE_CTX* store, void* arg) {
    auto* verify = static_cast<RTSPClientConnection::VerifyHandler*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // A missing or empty handler rejects the certificate, so forgetting to set one fails the
    // handshake instead of accepting everyone.
    bool accept = verify != nullptr && *verify && (*verify)(leaf);
    if (!accept) X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return accept ? 1 : 0;
}

}  // namespace

// OpenSSL reports each record header it reads, also one it then refuses as not TLS.
void noteRecordHeader(int writing, int, int contentType, const void* bytes, std::size_t length, SSL*,
                      void* argument) {
    if (writing != 0 || contentType != SSL3_RT_HEADER || bytes == nullptr) return;
    auto* connection = static_cast<RTSPClientConnection*>(argument);
    // Only the first incoming header is kept. A peer that answers the handshake with an HTTP
    // status line leaves "HTTP/" here, which lets the owner tell a wrong protocol from a TLS
    // error.
    if (!connection->peerFirstRecord_.empty()) return;
    connection->peerFirstRecord_.assign(static_cast<const char*>(bytes), std::min<std::size_t>(length, 5));
}

void configureCameraTLSContext(SSL_CTX* context) {
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Cameras ship 1024-bit RSA keys and SHA-1 signatures; the pin is what we trust.
    SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=1");
    // Without SSL_VERIFY_PEER a client handshake would carry on even after the verify callback had
    // refused the certificate.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
}

// Hashes the whole DER encoding, not just the public key, so a certificate reissued for the same
// key gives a different digest. Null input or an encoding or hashing failure gives nullopt.
std::optional<std::string> certificateSHA256(X509* certificate) {
    if (certificate == nullptr) return std::nullopt;
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself; it has to be released with OPENSSL_free
    // on every path after success.
    int length = i2d_X509(certificate, &der);
    if (length <= 0) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    bool ok =
        EVP_Digest(der, static_cast<std::size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok || digestLength != 32) return std::nullopt;
    return hex::encode(ByteView(digest, digestLength), ":");
}

// The object must be owned by a shared_ptr before start(), receive() or a write, since these call
// shared_from_this().
std::shared_ptr<RTSPClientConnection> RTSPClientConnection::create(asio::any_io_executor executor,
                                                                   Parameters parameters) {
    return std::shared_ptr<RTSPClientConnection>(
        new RTSPClientConnection(std::move(executor), std::move(parameters)));
}

RTSPClientConnection::RTSPClientConnection(asio::any_io_executor executor, Parameters parameters)
    : executor_(executor),
      parameters_(std::move(parameters)),
      resolver_(executor),
      socket_(executor),
      tcpTimer_(executor) {}

RTSPClientConnection::~RTSPClientConnection() {
    error_code ignored;
    socket_.close(ignored);
}

// Stores the state before calling the handler, so a handler that calls back in sees the new one.
// Nothing is reported after failed or cancelled.
void RTSPClientConnection::report(State state, error_code ec) {
    if (state_ == State::failed || state_ == State::cancelled) return;
    state_ = state;
    if (stateHandler_) {
        auto handler = stateHandler_;  // the handler may drop this connection
        handler(state, ec);
    }
}

// Closes everything before reporting, so the handler meets a connection that is already shut. The
// operations aborted here complete later and find the state no longer preparing.
void RTSPClientConnection::fail(error_code ec) {
    if (state_ == State::failed || state_ == State::cancelled) return;
    error_code ignored;
    tcpTimer_.cancel();
    resolver_.cancel();
    socket_.close(ignored);
    report(State::failed, ec);
}

void RTSPClientConnection::start() {
    if (state_ != State::setup) return;
    report(State::preparing);
    auto self = shared_from_this();
    // One deadline spans lookup, TCP connect and TLS handshake; it is cancelled only when the
    // connection becomes ready or ends.
    tcpTimer_.expires_after(parameters_.tcpConnectTimeout);
    tcpTimer_.async_wait([self](error_code ec) {
        // The state is checked too, because a timer that has already expired can deliver success
        // after cancel().
        if (!ec && self->state_ == State::preparing) self->fail(asio::error::timed_out);
    });
    resolver_.async_resolve(
        parameters_.host, std::to_string(parameters_.port), TCP::resolver::numeric_service,
        [self](error_code ec, TCP::resolver::results_type results) {
            if (self->state_ != State::preparing) return;
            if (ec) return self->fail(ec);
            // Tries the resolved addresses in turn and fails only when none accepts.
            asio::async_connect(self->socket_, results, [self](error_code ec, const TCP::endpoint&) {
                if (self->state_ != State::preparing) return;
                if (ec) return self->fail(ec);
                self->onConnected();
            });
        });
}

void RTSPClientConnection::onConnected() {
    error_code ignored;
    socket_.set_option(TCP::no_delay(true), ignored);
    if (!parameters_.tls) {
        tcpTimer_.cancel();
        report(State::ready);
        return;
    }
    tlsContext_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = tlsContext_->native_handle();
    configureCameraTLSContext(ctx);
    // OpenSSL keeps this pointer, not a copy, so parameters_.verify must stay in place for the
    // whole handshake.
    SSL_CTX_set_cert_verify_callback(ctx, verifyCertificate, &parameters_.verify);
    // The stream refers to socket_ rather than owning it, so closing socket_ also ends TLS reads
    // and writes.
    tls_ = std::make_unique<TLSStream>(socket_, *tlsContext_);
    // The stream, and so its SSL, lives no longer than this connection.
    SSL_set_msg_callback(tls_->native_handle(), noteRecordHeader);
    SSL_set_msg_callback_arg(tls_->native_handle(), this);
    if (!isIPLiteral(parameters_.host))
        SSL_set_tlsext_host_name(tls_->native_handle(), parameters_.host.c_str());
    auto self = shared_from_this();
    tls_->async_handshake(asio::ssl::stream_base::client, [self](error_code ec) {
        if (self->state_ != State::preparing) return;
        if (ec) return self->fail(ec);
        self->tcpTimer_.cancel();
        self->report(State::ready);
    });
}

// The caller owns the buffer and must keep it alive until the read completes. After cancel() the
// handler is not called, unlike those of send().
void RTSPClientConnection::receive(std::span<std::uint8_t> into, ReceiveHandler handler) {
    auto self = shared_from_this();
    auto done = [self, handler = std::move(handler)](error_code ec, std::size_t n) {
        if (self->state_ == State::cancelled) return;
        bool eof = false;
        // Many peers drop TCP without a TLS close notice, which arrives as stream_truncated; both
        // cases count as a normal end of stream.
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            eof = true;
            ec = {};
        }
        handler(n, eof, ec);
    };
    if (tls_) {
        tls_->async_read_some(asio::buffer(into.data(), into.size()), std::move(done));
    } else {
        socket_.async_read_some(asio::buffer(into.data(), into.size()), std::move(done));
    }
}

void RTSPClientConnection::send(SharedBytes message, SendHandler handler) {
    if (state_ == State::cancelled || state_ == State::failed) {
        // Posted, so the handler never runs inside send().
        if (handler) asio::post(executor_, [handler] { handler(asio::error::operation_aborted); });
        return;
    }
    // Messages queue up because overlapping async_write calls on one stream could mix their bytes.
    outgoing_.push_back({std::move(message), std::move(handler)});
    if (!writing_) writeNext();
}

void RTSPClientConnection::writeNext() {
    if (outgoing_.empty() || state_ != State::ready) {
        writing_ = false;
        return;
    }
    writing_ = true;
    auto self = shared_from_this();
    SharedBytes bytes = outgoing_.front().bytes;  // alive until the write completes, even after cancel
    auto buffer = asio::buffer(*bytes);
    auto done = [self, bytes](error_code ec, std::size_t) {
        // cancel() has already emptied the queue and answered its handlers.
        if (self->outgoing_.empty()) return;
        auto finished = std::move(self->outgoing_.front());
        self->outgoing_.pop_front();
        // Cleared before the handler runs, since it may call send(). With A and B queued, A's
        // handler sending C starts B at once; the check below then sees writing_ set and starts no
        // second write.
        self->writing_ = false;
        if (ec) {
            // The stream is broken: nothing queued behind this can go out.
            auto rest = std::move(self->outgoing_);
            self->outgoing_.clear();
            if (finished.done) finished.done(ec);
            for (auto& o : rest)
                if (o.done) o.done(ec);
            return;
        }
        if (finished.done) finished.done({});
        if (!self->writing_) self->writeNext();
    };
    if (tls_) {
        asio::async_write(*tls_, buffer, std::move(done));
    } else {
        asio::async_write(socket_, buffer, std::move(done));
    }
}

// Also needed after a failure, to answer sends still queued; the state handler is then not called
// again. Send handlers are posted, while the state handler runs before cancel() returns.
void RTSPClientConnection::cancel() {
    if (state_ == State::cancelled) return;
    bool wasFailed = state_ == State::failed;
    error_code ignored;
    tcpTimer_.cancel();
    resolver_.cancel();
    socket_.close(ignored);
    auto rest = std::move(outgoing_);
    outgoing_.clear();
    for (auto& o : rest)
        if (o.done)
            asio::post(executor_, [done = std::move(o.done)] { done(asio::error::operation_aborted); });
    if (!wasFailed) {
        state_ = State::cancelled;
        if (stateHandler_) {
            auto handler = stateHandler_;
            handler(State::cancelled, {});
        }
    } else {
        state_ = State::cancelled;
    }
}

}  // namespace zt::detail
