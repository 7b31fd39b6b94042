/*
 * Runs scripted RTSP exchanges over loopback, with the acceptor, the sockets and the script
 * coroutines all on one background thread. Accepted connections become sessions whose script pulls
 * parsed requests out of a receive buffer and pushes bytes back through a single outgoing buffer.
 * Parsed requests are also logged under a mutex, so the test thread can inspect them while scripts
 * run. Shutdown closes the sockets on the background thread first, then stops the context and
 * joins.
 */
#include "support/rtspserver/ScriptedRtspServer.hpp"

#include <algorithm>
#include <future>

#include "ZTFoundation/TextUtil.hpp"

namespace zt::test {

namespace {

// Strips spaces and tabs at both ends, but a carriage return only at the back.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::optional<std::string> ScriptedRtspServer::Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (text::equalsIgnoringCase(n, name)) return v;
    return std::nullopt;
}

ScriptedRtspServer::Session::Session(asio::ip::tcp::socket socket, ScriptedRtspServer& server)
    : socket_(std::move(socket)), server_(server), timer_(socket_.get_executor()) {}

// Appends whatever has arrived, up to 16384 bytes, behind the unread data. End of stream and read
// errors both give false, so callers treat them alike.
asio::awaitable<bool> ScriptedRtspServer::Session::fill() {
    char chunk[16384];
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(chunk), useAwaitableTuple);
    if (ec || n == 0) co_return false;
    buffer_.append(chunk, n);
    co_return true;
}

asio::awaitable<std::optional<ScriptedRtspServer::Request>> ScriptedRtspServer::Session::readRequest() {
    for (;;) {
        // Interleaved frames from the client (RTCP receiver reports) are skipped.
        while (!buffer_.empty() && buffer_[0] == '$') {
            // A frame is '$', a channel byte and a big-endian 16-bit length, then the payload.
            // Length bytes 00 08 give n = 8, so 12 bytes are dropped. An incomplete frame stays in
            // the buffer until more data is read below.
            if (buffer_.size() < 4) break;
            std::size_t n =
                (static_cast<unsigned char>(buffer_[2]) << 8) | static_cast<unsigned char>(buffer_[3]);
            if (buffer_.size() < 4 + n) break;
            buffer_.erase(0, 4 + n);
        }
        auto end = buffer_.find("\r\n\r\n");
        // A blank line may also occur inside the payload of a half-received frame, so a buffer
        // still starting with '$' is never parsed as a request.
        if (end != std::string::npos && (buffer_.empty() || buffer_[0] != '$')) {
            Request request;
            // Keeps the CRLF of the last header line, so the field loop finds a terminator for
            // each field. Without headers, pos equals head.size() and the loop is skipped.
            std::string head = buffer_.substr(0, end + 2);
            std::size_t lineEnd = head.find("\r\n");
            std::string line = head.substr(0, lineEnd);
            auto sp1 = line.find(' ');
            auto sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
            if (sp1 == std::string::npos || sp2 == std::string::npos) co_return std::nullopt;
            request.method = line.substr(0, sp1);
            request.uri = line.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t pos = lineEnd + 2;
            while (pos < head.size()) {
                auto next = head.find("\r\n", pos);
                std::string field = head.substr(pos, next - pos);
                pos = next + 2;
                auto colon = field.find(':');
                if (colon == std::string::npos) continue;
                request.headers.emplace_back(trim(field.substr(0, colon)), trim(field.substr(colon + 1)));
            }
            std::size_t length = 0;
            if (auto cl = request.header("Content-Length")) length = std::stoul(*cl);
            // The body starts at end + 4. With end = 100 and a length of 20, 124 bytes are needed;
            // fill() only appends, so end stays valid across reads.
            while (buffer_.size() < end + 4 + length) {
                // The awaited result is named first: g++ 12 mis-compiles the awaited condition.
                const bool filled = co_await fill();
                if (!filled) co_return std::nullopt;
            }
            request.body = buffer_.substr(end + 4, length);
            request.raw = buffer_.substr(0, end + 4 + length);
            // Removes just this request, leaving bytes of a following one for the next call.
            buffer_.erase(0, end + 4 + length);
            server_.record(request);
            co_return request;
        }
        const bool filled = co_await fill();
        if (!filled) co_return std::nullopt;
    }
}

asio::awaitable<std::optional<ScriptedRtspServer::Request>> ScriptedRtspServer::Session::readUntil(
    std::string method) {
    for (;;) {
        auto request = co_await readRequest();
        // Requests passed over here have still been logged by readRequest().
        if (!request || request->method == method) co_return request;
    }
}

asio::awaitable<std::optional<std::vector<std::string>>> ScriptedRtspServer::Session::answerUntilPlay(
    std::string description, std::string session) {
    std::vector<std::string> uris;
    for (;;) {
        auto r = co_await readRequest();
        if (!r) co_return std::nullopt;
        uris.push_back(r->uri);
        if (r->method == "DESCRIBE") {
            const Headers h = {{"Content-Type", "application/sdp"}};
            co_await reply(*r, 200, "OK", h, description);
        } else if (r->method == "SETUP") {
            // Each SETUP gets channels 0-1, whatever transport the client proposed.
            const Headers h = {{"Session", session}, {"Transport", "RTP/AVP/TCP;unicast;interleaved=0-1"}};
            co_await reply(*r, 200, "OK", h);
        } else {
            co_await reply(*r, 200, "OK");
            // The PLAY reply is awaited before returning, so frames the script writes next come
            // after it.
            if (r->method == "PLAY") co_return uris;
        }
    }
}

// Not a coroutine itself: the bytes are copied during the call, before the awaitable is returned.
// outgoing_ must stay untouched until the write completes, so await one write before starting
// another on the same session.
asio::awaitable<ScriptedRtspServer::Session::Written> ScriptedRtspServer::Session::write(
    std::string_view bytes) {
    outgoing_.assign(bytes.begin(), bytes.end());
    return asio::async_write(socket_, asio::buffer(outgoing_), useAwaitableTuple);
}

asio::awaitable<ScriptedRtspServer::Session::Written> ScriptedRtspServer::Session::write(ByteView bytes) {
    outgoing_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return asio::async_write(socket_, asio::buffer(outgoing_), useAwaitableTuple);
}

std::string ScriptedRtspServer::Session::response(const Request& request, int code, std::string_view reason,
                                                  const Headers& headers, std::string_view body) {
    std::string out = "RTSP/1.0 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
    // A request without CSeq gets a response without one.
    if (auto cseq = request.header("CSeq")) out += "CSeq: " + *cseq + "\r\n";
    for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
    if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

asio::awaitable<ScriptedRtspServer::Session::Written> ScriptedRtspServer::Session::reply(
    const Request& request, int code, std::string_view reason, const Headers& headers,
    std::string_view body) {
    // The temporary response string may die at this return because write() has already copied it.
    return write(response(request, code, reason, headers, body));
}

asio::awaitable<ScriptedRtspServer::Session::Written> ScriptedRtspServer::Session::writeFrame(
    std::uint8_t channel, ByteView payload) {
    outgoing_.clear();
    outgoing_.push_back('$');
    outgoing_.push_back(static_cast<char>(channel));
    std::uint8_t length[2];
    // The length field holds 16 bits, so a payload may have at most 65535 bytes. A 300-byte
    // payload is sent with length bytes 01 2C.
    writeUInt16BE(length, static_cast<std::uint16_t>(payload.size()));
    outgoing_.append(reinterpret_cast<const char*>(length), sizeof length);
    outgoing_.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    return asio::async_write(socket_, asio::buffer(outgoing_), useAwaitableTuple);
}

asio::awaitable<std::tuple<ErrorCode>> ScriptedRtspServer::Session::sleep(std::chrono::nanoseconds duration) {
    // The session has one timer, and setting a new expiry cancels a wait already pending on it, so
    // sleeps must not overlap.
    timer_.expires_after(duration);
    return timer_.async_wait(useAwaitableTuple);
}

asio::awaitable<void> ScriptedRtspServer::Session::drain() {
    for (;;) {
        bool more = co_await fill();
        if (!more) co_return;
        buffer_.clear();
    }
}

// Pending reads then finish with an error, which a waiting script sees as the end of the stream.
// Ignoring the errors lets it be called on a connection that is already gone.
void ScriptedRtspServer::Session::close() {
    ErrorCode ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

ScriptedRtspServer::ScriptedRtspServer(Script script, std::uint16_t port)
    : script_(std::move(script)), acceptor_(context_) {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Asked after binding, since port 0 is replaced by the system's choice only then.
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts, because run() returns at once when the context has no work.
    asio::co_spawn(context_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

ScriptedRtspServer::~ScriptedRtspServer() {
    stop();
    // Ends run() even if a script is still asleep, since closing sockets does not cancel session
    // timers; otherwise join() could wait for it.
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

void ScriptedRtspServer::stop() {
    // Later calls, including the destructor's after an explicit stop, return immediately.
    if (stopped_.exchange(true)) return;
    std::promise<void> done;
    auto future = done.get_future();
    // The closing is posted because the acceptor and sockets are in use on the context's thread.
    asio::post(context_, [this, &done] {
        ErrorCode ignored;
        acceptor_.close(ignored);
        std::lock_guard lock(mutex_);
        for (auto& weak : sessions_)
            if (auto s = weak.lock()) s->close();
        done.set_value();
    });
    future.wait_for(std::chrono::seconds(5));
}

asio::awaitable<void> ScriptedRtspServer::acceptLoop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(useAwaitableTuple);
        // Closing the acceptor in stop() makes the pending accept fail, which ends this loop.
        if (ec) co_return;
        connections_ += 1;
        auto session = std::make_shared<Session>(std::move(socket), *this);
        {
            std::lock_guard lock(mutex_);
            // Stored as a weak pointer: the spawned coroutine owns the session, so its socket
            // closes once the script ends.
            sessions_.push_back(session);
        }
        asio::co_spawn(
            context_,
            [this, session]() -> asio::awaitable<void> {
                // An exception ends only this connection's script; other connections and the
                // accept loop carry on.
                try {
                    co_await script_(*session);
                } catch (...) {
                }
            },
            asio::detached);
    }
}

void ScriptedRtspServer::record(const Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
}

// Returns a copy made under the lock, so the caller can go through it while new requests arrive.
std::vector<ScriptedRtspServer::Request> ScriptedRtspServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The path is appended as is and needs its own leading slash.
std::string ScriptedRtspServer::url(std::string_view path) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string ScriptedRtspServer::h264SDP(std::string_view sprop) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Scripted\r\nt=0 0\r\na=control:*\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
           "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" +
           std::string(sprop) + "\r\na=control:track1\r\n";
}

}  // namespace zt::test
