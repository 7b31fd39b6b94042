// Real coded test streams for the media tests: a moving test pattern encoded by
// libx264 or libx265 the way a camera sends it (parameter sets in band; no B-frames
// unless asked for).
#pragma once

#include <cstdint>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTFoundation/VideoCodec.hpp"
#include "ZTRTP/AccessUnit.hpp"

namespace zt::test {

struct EncodeOptions {
    VideoCodec codec = VideoCodec::h264;
    int width = 640, height = 360;
    int frames = 60;
    int fps = 30;
    int gop = 30;
    int sarNum = 1, sarDen = 1;
    int bitrate = 1'000'000;
    // B-frames between references (0: none, as most cameras); pictures then come in
    // decode order with presentation times that fall back.
    int bframes = 0;
    // Still colour bars (barColours, left to right in equal widths) instead of the moving
    // pattern, made with the matrix the stream signals (untagged: BT.709 from 720 rows
    // up, BT.601 below) in its range.
    bool colourBars = false;
    // The VUI colour description: matrix_coefficients as FFmpeg's AVColorSpace codes
    // (ITU-T H.273: 1 BT.709, 2 unspecified, 6 SMPTE 170M, 9 BT.2020 non-constant) and
    // the full-range flag.
    int matrixCoefficients = 2;
    bool fullRange = false;
};

struct RGB {
    std::uint8_t r, g, b;
};
// White, yellow, cyan, green, magenta, red, blue and black at full strength.
const std::vector<RGB>& barColours();

struct EncodedPicture {
    Bytes annexB;  // as the encoder gave it: start codes, parameter sets in band
    std::int64_t pts90k = 0;
    bool keyframe = false;
};

struct EncodedStream {
    VideoCodec codec = VideoCodec::h264;
    int width = 0, height = 0;
    std::vector<EncodedPicture> pictures;
    ParameterSets parameterSets;  // from the first keyframe
};

// Throws std::runtime_error when the encoder is missing or fails.
EncodedStream encodeTestPattern(const EncodeOptions& options);

// Length-prefixed pictures without parameter sets, delimiters or filler, as the receive
// path delivers them: ptsTicks from the first picture at 90 kHz, the sets in force and
// their generation (1 for the first sets, one more at each change), decodeOrder counting
// from 0 (reorderDepth stays 0: the receive path does not set it).
std::vector<AccessUnit> toAccessUnits(const EncodedStream& stream);

// A small real stream as access units: 320x240 at 25 fps, a keyframe every `gop` pictures.
std::vector<AccessUnit> encodeSmallStream(VideoCodec codec, int frames, int gop, int bitrate);

// The NAL units of one Annex B picture (views into it).
std::vector<ByteView> nalUnitsOf(const EncodedPicture& picture);

struct DecodeResult {
    int frames = 0;              // pictures decoded without error
    int errors = 0;              // units the decoder refused
    int width = 0, height = 0;   // of the last picture
    int sarNum = 0, sarDen = 1;  // sample aspect ratio of the last picture (0 when unknown)
};
// FFmpeg's own view of the stream's last picture: decoded by libavcodec and turned into
// RGB24 rows by libswscale with the matrix and range the stream signals (`untagged`, an
// AVColorSpace code, when it signals none).
struct RGBPicture {
    int width = 0, height = 0;
    Bytes rgb;
    RGB at(int x, int y) const;
};
RGBPicture ffmpegRGB(const EncodedStream& stream, int untagged);

// Decodes access units with libavcodec (each unit's parameter sets sent before it when
// they change), so tests can check that what the receive path delivers plays.
DecodeResult decodeAccessUnits(const std::vector<AccessUnit>& units);

}  // namespace zt::test
