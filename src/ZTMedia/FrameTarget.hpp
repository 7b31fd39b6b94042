// The thread-safe hand-over point between the video renderer's decode worker and
// whatever paints the picture (the video item of the user interface).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ZTMedia/Picture.hpp"

namespace zt {

// Holds the picture on screen. Publishing shares the picture, never copies it.
class FrameTarget {
  public:
    struct Statistics {
        std::uint64_t framesShown = 0;
        // Decoded but never shown (catch-up frames).
        std::uint64_t framesHidden = 0;
        bool operator==(const Statistics&) const = default;
    };

    static std::shared_ptr<FrameTarget> create() { return std::make_shared<FrameTarget>(); }

    void show(Picture picture);
    void noteHidden();
    // Removes the displayed picture.
    void clear();

    std::optional<Picture> current() const;
    std::optional<Dimensions> size() const;
    Statistics statistics() const;
    // Changes with every shown picture and every clear; a painter compares it to skip repaints.
    std::uint64_t generation() const;

    // Called after each change on the thread that made it, with no lock held. It must
    // only schedule a repaint, never call back into the renderer.
    void setOnChange(std::function<void()> onChange);

  private:
    void notify();

    mutable std::mutex mutex_;
    std::optional<Picture> picture_;
    Statistics statistics_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<const std::function<void()>> onChange_;
};

}  // namespace zt
