// Notices of volumes being mounted and unmounted.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace zt {

// A running watch; destroying it stops the notices (no call after the destructor returns).
class VolumeNotices {
  public:
    virtual ~VolumeNotices() = default;
};

// Watches the mount table (/proc/self/mountinfo, which signals POLLPRI on every mount and
// unmount in this mount namespace) on a thread of its own and calls onChange there, once
// per change it sees. A table that cannot be opened gives a watch that never calls.
class MountTableWatcher final : public VolumeNotices {
  public:
    static std::unique_ptr<MountTableWatcher> start(std::function<void()> onChange,
                                                    std::filesystem::path table = "/proc/self/mountinfo");
    ~MountTableWatcher() override;
    MountTableWatcher(const MountTableWatcher&) = delete;
    MountTableWatcher& operator=(const MountTableWatcher&) = delete;

    bool isWatching() const { return tableFD_ >= 0; }

  private:
    MountTableWatcher(std::function<void()> onChange, int tableFD, int stopFD);
    void run();

    std::function<void()> onChange_;
    int tableFD_;
    int stopFD_;
    std::thread thread_;
};

}  // namespace zt
