/*
 * Keeps the latest picture under one mutex and tells a listener after each change; a change is
 * made under the lock, which is released before notify() takes it again.
 */
#include "ZTMedia/FrameTarget.hpp"

namespace zt {

void FrameTarget::show(Picture picture) {
    {
        std::lock_guard lock(mutex_);
        picture_ = std::move(picture);
        ++statistics_.framesShown;
        ++generation_;
    }
    notify();
}

void FrameTarget::noteHidden() {
    std::lock_guard lock(mutex_);
    ++statistics_.framesHidden;
}

void FrameTarget::clear() {
    {
        std::lock_guard lock(mutex_);
        // Clearing an empty target is no change: generation_ stays and no callback runs.
        if (!picture_) return;
        picture_.reset();
        ++generation_;
    }
    notify();
}

std::optional<Picture> FrameTarget::current() const {
    std::lock_guard lock(mutex_);
    return picture_;
}

std::optional<Dimensions> FrameTarget::size() const {
    std::lock_guard lock(mutex_);
    if (!picture_) return std::nullopt;
    return picture_->size;
}

FrameTarget::Statistics FrameTarget::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

std::uint64_t FrameTarget::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void FrameTarget::setOnChange(std::function<void()> onChange) {
    std::lock_guard lock(mutex_);
    onChange_ = onChange ? std::make_shared<const std::function<void()>>(std::move(onChange)) : nullptr;
}

void FrameTarget::notify() {
    std::shared_ptr<const std::function<void()>> callback;
    {
        std::lock_guard lock(mutex_);
        // The shared copy keeps the function alive while it runs unlocked, so setOnChange() may
        // replace it meanwhile, and the old one can still finish a call.
        callback = onChange_;
    }
    if (callback) (*callback)();
}

}  // namespace zt
