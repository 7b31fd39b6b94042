/*
 * Runs a private dbus-daemon, joins it under logind's own name and answers Inhibit there from a
 * thread. The constructor starts the daemon, then the connection, then the thread, and the
 * destructor undoes this in reverse. From then on only the serving thread touches the bus, while
 * the test's thread reads the recorded calls and pipe ends under mutex_. A lock counts as held
 * until its pipe reports EOF.
 */
#include "support/logind/FakeLogind.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <stdexcept>

namespace zt::test {
namespace {

const sd_bus_vtable managerVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// With a zero timeout, poll returns 0 while a writer is open and silent. Once the last writer is
// gone it reports a hang-up, and read returns 0.
bool isClosed(int readEnd) {
    pollfd fd{readEnd, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) return false;
    char byte;
    return ::read(readEnd, &byte, 1) == 0;
}

}  // namespace

FakeLogind::FakeLogind() {
    const auto socket = folder_.path() / "bus";
    address_ = "unix:path=" + socket.string();
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    daemon_ = ::fork();
    if (daemon_ == 0) {
        ::dup2(ready[1], 3);
        const std::string addressArg = "--address=" + address_;
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3",
                 addressArg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    // The parent's own write end is closed by now, so a daemon that dies early gives EOF here
    // instead of using up the 5 second wait.
    std::string printed;
    char buffer[256];
    pollfd fd{ready[0], POLLIN, 0};
    while (printed.find('\n') == std::string::npos && ::poll(&fd, 1, 5000) > 0) {
        const auto n = ::read(ready[0], buffer, sizeof buffer);
        if (n <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    if (printed.empty()) throw std::runtime_error("dbus-daemon did not start");

    int r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address_.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
    if (r >= 0) {
        r = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", managerVTable, this);
    }
    // The name comes after the object, so a client that finds the name also finds Inhibit behind
    // it.
    if (r >= 0) r = sd_bus_request_name(bus_, "org.freedesktop.login1", 0);
    if (r < 0) throw std::runtime_error("the fake logind could not join its bus");
    thread_ = std::thread([this] { serve(); });
}

FakeLogind::~FakeLogind() {
    // The thread must be joined before the connection is closed, since serve() still uses bus_
    // until it sees stop_.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
    for (int fd : readEnds_) ::close(fd);
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
    }
}

void FakeLogind::serve() {
    while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return;
        if (r > 0) continue;
        // At most 50 ms (the unit is microseconds), which bounds how long the destructor waits for
        // the join.
        sd_bus_wait(bus_, 50'000);
    }
}

int FakeLogind::onInhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    {
        // Recorded before the reply, so a caller that has its answer sees the call.
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back({what, who, why, mode});
        self->readEnds_.push_back(ends[0]);
    }
    r = sd_bus_reply_method_return(message, "h", ends[1]);  // the reply carries a copy
    ::close(ends[1]);
    return r;
}

std::vector<FakeLogind::Call> FakeLogind::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Closed read ends stay in the list and are tested again on each call, so the count falls as
// clients let go.
int FakeLogind::heldLocks() const {
    std::lock_guard lock(mutex_);
    int held = 0;
    for (int fd : readEnds_) {
        if (!isClosed(fd)) ++held;
    }
    return held;
}

bool FakeLogind::waitForHeld(int n, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count is tested before the deadline, so even a zero timeout gets one look.
    while (heldLocks() != n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace zt::test
