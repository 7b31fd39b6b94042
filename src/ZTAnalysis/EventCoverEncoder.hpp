// Turns a decoded camera picture into the small HEIC still that stands for a scene
// event: at most 320 pixels wide, the picture's aspect ratio kept, never enlarged,
// the encoder's default quality and no metadata.
#pragma once

#include <memory>
#include <optional>

#include "ZTFoundation/Bytes.hpp"
#include "ZTMedia/Picture.hpp"

namespace zt {

// One per analyser, used on its queue only: its scaling buffers are reused. Pictures
// are encoded on the calling thread (HEICEncoder's shared encoders, no worker thread).
class EventCoverEncoder {
  public:
    static constexpr int maxWidth = 320;

    EventCoverEncoder();
    ~EventCoverEncoder();
    EventCoverEncoder(EventCoverEncoder&&) noexcept;
    EventCoverEncoder& operator=(EventCoverEncoder&&) noexcept;

    // The HEIC file, or none when the picture cannot be read or encoded.
    std::optional<Bytes> encode(const Picture& pixels);

    // The cover's size for a picture: scaled by min(320 / width, 1).
    static Dimensions coverSize(Dimensions picture);

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace zt
