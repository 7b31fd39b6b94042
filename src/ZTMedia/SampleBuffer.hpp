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
    // The only time carried: no decode time and no duration.
    MediaTime presentationTime;
    SampleAttachments attachments;

    ByteView bytes() const { return data ? ByteView(*data) : ByteView(); }
    std::size_t size() const { return data ? data->size() : 0; }
    bool isKeyframe() const { return !attachments.notSync; }
};

}  // namespace zt
