/*
 * Runs one coroutine on a private io_context thread that reads datagrams, records each as text,
 * takes out its message id and sends the scripted answers back to the sender in order. The
 * constructor binds the socket before the thread starts, so port() is valid once construction
 * ends. The recorded probes are shared with callers under the mutex; the answers are set before
 * the thread starts and only read after that.
 */
#include "support/onvif/FakeDiscoveryResponder.hpp"

// GCC 12 reports a false maybe-uninitialized inside <regex> at -O1.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <boost/asio.hpp>

#include <regex>
#include <thread>

namespace zt::test {

namespace asio = boost::asio;
using udp = asio::ip::udp;

struct FakeDiscoveryResponder::Impl {
    asio::io_context io;
    udp::socket socket{io};
    std::vector<std::string> answers;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::string> probes;

    asio::awaitable<void> loop() {
        std::vector<char> buffer(65536);
        for (;;) {
            udp::endpoint sender;
            auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), sender,
                                                              asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            std::string probe(buffer.data(), n);
            {
                std::lock_guard lock(mutex);
                probes.push_back(probe);
            }
            std::smatch m;
            std::regex id(R"(MessageID>([^<]*)<)");
            // A probe without a MessageID element still gets its answers, with an empty id in
            // place of RELATES_TO.
            std::string messageID = std::regex_search(probe, m, id) ? m[1].str() : "";
            for (const auto& answer : answers) {
                std::string datagram = std::regex_replace(answer, std::regex("RELATES_TO"), messageID);
                co_await socket.async_send_to(asio::buffer(datagram), sender,
                                              asio::as_tuple(asio::use_awaitable));
            }
        }
    }
};

FakeDiscoveryResponder::FakeDiscoveryResponder(std::string host, std::vector<std::string> answers)
    : impl_(std::make_unique<Impl>()) {
    impl_->answers = std::move(answers);
    // Port 0 lets the system pick a free port, which port() reads back from the bound socket.
    udp::endpoint endpoint(asio::ip::make_address(host), 0);
    impl_->socket.open(endpoint.protocol());
    impl_->socket.bind(endpoint);
    asio::co_spawn(impl_->io, impl_->loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeDiscoveryResponder::~FakeDiscoveryResponder() {
    // Makes run() return although a receive is pending; the join must finish before impl_ goes,
    // since the coroutine uses its members.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t FakeDiscoveryResponder::port() const {
    return impl_->socket.local_endpoint().port();
}

std::vector<std::string> FakeDiscoveryResponder::probes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->probes;
}

}  // namespace zt::test
