// What the shell uses of the phone companion: attach the engine once at start,
// shut it down first in the quit drain.
#pragma once

#include <memory>

#include "ZTFoundation/Asio.hpp"

namespace zt {
class PhoneSyncSource;
}

namespace zt::app {

class PhoneCompanionPort {
  public:
    virtual ~PhoneCompanionPort() = default;
    // Does nothing when a source is already attached.
    virtual void attach(std::shared_ptr<PhoneSyncSource> source) = 0;
    // Never fails.
    virtual asio::awaitable<void> shutdown() = 0;
};

// Until the companion exists: keeps the source, shuts down at once.
class NoPhoneCompanion final : public PhoneCompanionPort {
  public:
    void attach(std::shared_ptr<PhoneSyncSource> source) override {
        if (!source_) source_ = std::move(source);
    }
    asio::awaitable<void> shutdown() override { co_return; }

  private:
    std::shared_ptr<PhoneSyncSource> source_;
};

}  // namespace zt::app
