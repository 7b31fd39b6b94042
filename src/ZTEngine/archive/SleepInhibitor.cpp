/*
 * Asks logind over D-Bus for an inhibitor lock and returns it as an object that owns a file
 * descriptor. Each attempt opens a bus connection of its own and closes it before returning; the
 * lock lives on because it is tied to the descriptor, not to the connection. Each step runs only
 * while the result so far is not negative, and the failures meet at one place that returns null.
 */
#include "ZTEngine/archive/SleepInhibitor.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ZTFoundation/ZTLog.hpp"

namespace zt {
namespace {

const ZTLog::Logger& log() {
    static const auto logger = ZTLog::logger("recording");
    return logger;
}

class FileDescriptorInhibition final : public SleepInhibition {
  public:
    explicit FileDescriptorInhibition(int fd) : fd_(fd) {}
    ~FileDescriptorInhibition() override { ::close(fd_); }

  private:
    int fd_;
};

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusRef = std::unique_ptr<sd_bus, BusDeleter>;

// A D-Bus call must not hold the main queue for long.
constexpr std::uint64_t callTimeoutMicroseconds = 2'000'000;

}  // namespace

LogindSleepInhibitor::LogindSleepInhibitor(std::optional<std::string> address)
    : address_(std::move(address)) {}

std::unique_ptr<SleepInhibition> LogindSleepInhibitor::inhibit(std::string_view who, std::string_view why) {
    sd_bus* raw = nullptr;
    int r = 0;
    if (address_) {
        r = sd_bus_new(&raw);
        if (r >= 0) {
            r = sd_bus_set_address(raw, address_->c_str());
            if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
            if (r >= 0) r = sd_bus_start(raw);
            if (r < 0) {
                // A bus that could not be started is dropped here, so BusRef below gets null and
                // its flushing close is skipped.
                sd_bus_unref(raw);
                raw = nullptr;
            }
        }
    } else {
        r = sd_bus_open_system(&raw);
    }
    BusRef bus(raw);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    int fd = -1;
    if (r >= 0) {
        const std::string whoText(who);
        const std::string whyText(why);
        sd_bus_message* call = nullptr;
        r = sd_bus_message_new_method_call(bus.get(), &call, "org.freedesktop.login1",
                                           "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                           "Inhibit");
        if (r >= 0) r = sd_bus_message_append(call, "ssss", what, whoText.c_str(), whyText.c_str(), mode);
        if (r >= 0) r = sd_bus_call(bus.get(), call, callTimeoutMicroseconds, &error, &reply);
        sd_bus_message_unref(call);
        if (r >= 0) {
            // The duplicate must be made before the reply is released, which closes the received
            // descriptor. It is numbered 3 or higher, clear of the standard streams, and is not
            // inherited across exec.
            int received = -1;
            r = sd_bus_message_read(reply, "h", &received);
            // The message owns the descriptor it carries.
            if (r >= 0) fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
            if (fd < 0 && r >= 0) r = -errno;
        }
    }
    // Copied before the error is freed, since error.message belongs to it. The bus's own text wins
    // over the errno text.
    std::string reason = error.message ? error.message : (r < 0 ? std::strerror(-r) : "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (fd < 0) {
        // exchange() returns the previous value, so only the first failure is logged, even when
        // several threads fail together.
        if (!reportedUnavailable_.exchange(true)) {
            log().notice("Keeping this computer awake is unavailable: {}", reason);
        }
        return nullptr;
    }
    return std::make_unique<FileDescriptorInhibition>(fd);
}

}  // namespace zt
