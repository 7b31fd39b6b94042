// A WS-Discovery responder on a loopback UDP port: answers each Probe it
// receives with scripted ProbeMatches datagrams (RELATES_TO is replaced by the
// probe's MessageID), sent by unicast to the prober's port.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt::test {

class FakeDiscoveryResponder {
  public:
    // host: a loopback address to listen on (127.0.0.1, 127.0.0.2 ...).
    FakeDiscoveryResponder(std::string host, std::vector<std::string> answers);
    ~FakeDiscoveryResponder();
    FakeDiscoveryResponder(const FakeDiscoveryResponder&) = delete;
    FakeDiscoveryResponder& operator=(const FakeDiscoveryResponder&) = delete;

    std::uint16_t port() const;
    // The probes received so far, as text.
    std::vector<std::string> probes() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt::test
