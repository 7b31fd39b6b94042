/*
 * Runs one thread that sleeps in poll() on two descriptors: the mount table, whose change leads to
 * the callback, and an eventfd, whose write ends the thread. The destructor writes, joins and only
 * then closes both, so the thread never polls a closed descriptor.
 */
#include "ZTEngine/archive/VolumeWatcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "ZTFoundation/ZTLog.hpp"

namespace zt {

std::unique_ptr<MountTableWatcher> MountTableWatcher::start(std::function<void()> onChange,
                                                            std::filesystem::path table) {
    const int tableFD = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
    if (tableFD < 0) {
        static const ZTLog::Logger log = ZTLog::logger("recording");
        log.notice("Volume changes are not watched: the mount table cannot be opened");
    }
    const int stopFD = ::eventfd(0, EFD_CLOEXEC);
    return std::unique_ptr<MountTableWatcher>(new MountTableWatcher(std::move(onChange), tableFD, stopFD));
}

MountTableWatcher::MountTableWatcher(std::function<void()> onChange, int tableFD, int stopFD)
    : onChange_(std::move(onChange)), tableFD_(tableFD), stopFD_(stopFD) {
    if (tableFD_ >= 0 && stopFD_ >= 0) thread_ = std::thread([this] { run(); });
}

MountTableWatcher::~MountTableWatcher() {
    // The callback must not destroy the watcher: the thread would be joining itself.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // An eventfd takes writes of 8 bytes. A write cut off by a signal is repeated, as join()
        // would otherwise wait forever.
        while (::write(stopFD_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (tableFD_ >= 0) ::close(tableFD_);
    if (stopFD_ >= 0) ::close(stopFD_);
}

void MountTableWatcher::run() {
    // The kernel reports a change to a reader that has seen the table; read it once first.
    char buffer[4096];
    auto drain = [&] {
        ::lseek(tableFD_, 0, SEEK_SET);
        while (::read(tableFD_, buffer, sizeof buffer) > 0) {
        }
    };
    drain();
    for (;;) {
        pollfd fds[2] = {{tableFD_, POLLPRI, 0}, {stopFD_, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is looked at first, so a change that arrives together with it makes no call.
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLPRI | POLLERR)) {
            drain();
            if (onChange_) onChange_();
        }
    }
}

}  // namespace zt
