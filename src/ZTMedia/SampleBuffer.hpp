// One coded picture ready for a decoder, renderer or writer.
#pragma once

#include <cstdint>

#include "ZTFoundation/Bytes.hpp"
#include "ZTMedia/FormatDescription.hpp"

namespace zt {

// A rational media time: value / timescale seconds.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    bool isValid() const { return timescale > 0; }
    double seconds() const { return isValid() ? double(value) / double(timescale) : 0.0; }
    bool operator==(const MediaTime&) const = default;
};

// The per-sample attachments; notSync and dependsOnOthers are always set,
// displayImmediately and doNotDisplay only when asked for.
struct SampleAttachments {
    bool notSync = false;
    bool dependsOnOthers = false;
    bool displayImmediately = false;
    bool doNotDisplay = false;
    bool operator==(const SampleAttachments&) const = default;
};

// Cheap to copy: the bytes and the description are shared, never copied.
struct SampleBuffer {
    FormatDescriptionRef formatDescription;
    // The unit's NAL units, each behind a 4-byte big-endian length; never null.
    SharedBytes data;
    MediaTime presentationTime;
    // Set only where it differs from the presentation time (a reordered stream written
    // to a file); invalid otherwise. No duration is carried.
    MediaTime decodeTime;
    SampleAttachments attachments;
    // The stream's pictures come out of presentation order (B-frames): a decoder must
    // reorder them rather than hand each out as it is decoded.
    bool reordered = false;

    ByteView bytes() const { return data ? ByteView(*data) : ByteView(); }
    std::size_t size() const { return data ? data->size() : 0; }
    bool isKeyframe() const { return !attachments.notSync; }
};

}  // namespace zt
