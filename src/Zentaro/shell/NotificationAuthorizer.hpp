// Whether Zentaro may show notifications, asked before analysis options with
// notifications on are saved.
#pragma once

#include <chrono>

#include "ZTFoundation/Asio.hpp"

namespace zt::app {

class NotificationAuthorizer {
  public:
    // granted: the user may be notified. failed: asking itself went wrong; then
    // granted is false.
    struct Answer {
        bool granted = false;
        bool failed = false;
        bool operator==(const Answer&) const = default;
    };

    virtual ~NotificationAuthorizer() = default;
    // Resumes on the caller's executor.
    virtual asio::awaitable<Answer> requestAuthorization() = 0;
};

// The desktop's notification server on the session bus has no permission prompt:
// a server that answers GetServerInformation grants, no bus, no server or an error
// reply is a failed request. Use on the GUI thread.
class SessionBusNotificationAuthorizer final : public NotificationAuthorizer {
  public:
    static constexpr std::chrono::milliseconds callTimeout{5000};

    asio::awaitable<Answer> requestAuthorization() override;
};

}  // namespace zt::app
