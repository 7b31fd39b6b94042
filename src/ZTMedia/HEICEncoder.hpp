// HEIC stills (ISO/IEC 23008-12) from 8-bit 4:2:0 planes, through x265 encoders that
// stay open between pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "ZTFoundation/Bytes.hpp"
#include "ZTMedia/FormatDescription.hpp"

namespace zt {

class HEICError : public std::exception {
  public:
    enum class Kind {
        invalidPicture,      // no planes, a size of 0 or above `HEICEncoder::maxSide`, strides too short
        encoderUnavailable,  // x265 refused the settings
        encodeFailed,        // x265 gave no picture, or one without its parameter sets
    };
    HEICError(Kind kind, std::string detail);
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    Kind kind_;
    std::string text_;
};

// One picture's planes: Y at `size`, Cb and Cr at half the size rounded up.
struct YCbCr420Planes {
    Dimensions size;
    const std::uint8_t* y = nullptr;
    int yStride = 0;
    const std::uint8_t* cb = nullptr;
    int cbStride = 0;
    const std::uint8_t* cr = nullptr;
    int crStride = 0;
};

// Guarantees: every file is one HEIC image item at the planes' size, 4:2:0, 8-bit, its
// colour description in the stream's VUI, at x265's CRF 25 (libheif's default quality)
// with the "ultrafast" preset and the Main Still Picture profile. Opening and closing an
// x265 encoder leaves about 12 KiB behind in x265, so an encoder is kept per coded size
// and settings, at most `capacity` of them (the least recently used is closed). Any
// thread; pictures of one encoder are encoded one at a time, others in parallel.
class HEICEncoder {
  public:
    static constexpr std::size_t defaultCapacity = 4;
    static constexpr int maxSide = 16384;

    // ITU-T H.273 code points.
    struct Colour {
        std::uint8_t primaries = 1;  // BT.709
        std::uint8_t transfer = 1;
        std::uint8_t matrix = 1;
        bool fullRange = false;
        bool operator==(const Colour&) const = default;
        // The code points of a camera picture in `matrix` (its primaries and transfer taken
        // as the standard's own; BT.601 for unspecified).
        static Colour of(YCbCrMatrix matrix, bool fullRange);
    };
    struct Settings {
        Colour colour;
        // A worker thread for the encoder (x265 "pools 1"), or none: all on the caller's thread.
        bool workerThread = true;
        // x265's "fastdecode" tuning (no deblocking or SAO).
        bool fastDecode = false;
        bool operator==(const Settings&) const = default;
    };

    // The encoder every cover and thumbnail shares.
    static HEICEncoder& shared();

    explicit HEICEncoder(std::size_t capacity = defaultCapacity);
    ~HEICEncoder();
    HEICEncoder(const HEICEncoder&) = delete;
    HEICEncoder& operator=(const HEICEncoder&) = delete;

    // The HEIC file. Throws HEICError.
    Bytes encode(const YCbCr420Planes& picture, const Settings& settings);

    // The x265 encoders open now.
    std::size_t openEncoders() const;

  private:
    struct Slot;
    std::shared_ptr<Slot> slotFor(Dimensions coded, const Settings& settings);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::list<std::shared_ptr<Slot>> slots_;  // most recently used first
};

}  // namespace zt
