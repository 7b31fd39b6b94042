// A private D-Bus daemon (a child process) with a fake systemd-logind on it that answers
// Inhibit(ssss) -> h with the write end of a pipe and keeps the read end, so a test sees
// the arguments and whether the client still holds its lock.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/recording/RecordingFiles.hpp"

namespace zt::test {

class FakeLogind {
  public:
    struct Call {
        std::string what, who, why, mode;
        bool operator==(const Call&) const = default;
    };

    // Throws std::runtime_error when dbus-daemon cannot be started.
    FakeLogind();
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // The bus address to give the inhibitor.
    const std::string& address() const { return address_; }
    std::vector<Call> calls() const;
    // Locks handed out whose client end is still open (the far end has not seen EOF).
    int heldLocks() const;
    // Waits (bounded) until heldLocks() == n; true when it got there.
    bool waitForHeld(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // The method's handler (sd-bus calls it on the serving thread).
    static int onInhibit(sd_bus_message* message, void* self, sd_bus_error* error);

  private:
    void serve();

    TemporaryFolder folder_;
    pid_t daemon_ = -1;
    std::string address_;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<int> readEnds_;
    std::thread thread_;
};

}  // namespace zt::test
