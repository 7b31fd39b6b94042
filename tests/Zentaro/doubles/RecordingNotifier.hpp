// A notifier that keeps what it was given.
#pragma once

#include <vector>

#include "Zentaro/shell/Notifier.hpp"

namespace zt::test {

class RecordingNotifier final : public app::Notifier {
  public:
    std::vector<app::UserNotification> posted;
    void post(const app::UserNotification& n) override { posted.push_back(n); }
};

}  // namespace zt::test
