// A camera's live pictures handed to the phone relay, with a way to stop them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "ZTFoundation/AsyncStream.hpp"
#include "ZTFoundation/RelayFrame.hpp"

namespace zt {

// Shared between the engine (producer) and the relay server (one consumer of
// frames()). stop() runs cancel; releasing the last reference runs cancel again
// and then releases the frames, so cancel must tolerate repeated calls.
class RelayFeed {
  public:
    using Frames = AsyncStream<RelayFrame>;
    // The engine keeps only the newest frames when the relay falls behind.
    static constexpr std::size_t bufferedFrames = 8;

    RelayFeed(Frames frames, std::function<void()> cancel)
        : frames_(std::move(frames)), cancel_(std::move(cancel)) {}
    ~RelayFeed();
    RelayFeed(const RelayFeed&) = delete;
    RelayFeed& operator=(const RelayFeed&) = delete;

    static std::shared_ptr<RelayFeed> create(Frames frames, std::function<void()> cancel) {
        return std::make_shared<RelayFeed>(std::move(frames), std::move(cancel));
    }
    // A frame stream with the feed's buffering (newest 8).
    static Frames::Pair makeFrames() {
        return Frames::make(Frames::Buffering::bufferingNewest(bufferedFrames));
    }

    const Frames& frames() const { return frames_; }
    // Any thread.
    void stop() const;

  private:
    Frames frames_;
    std::function<void()> cancel_;
};

}  // namespace zt
