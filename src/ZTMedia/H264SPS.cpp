/*
 * Reads an H.264 sequence parameter set bit by bit to learn the picture's size, sample format and
 * colour description. The syntax has no field offsets, so parse() must consume each field in coded
 * order, even those it drops; one misread field would shift all that follow. Codes that set loop
 * counts are range-checked first, and a set that fails a check gives no result.
 */
#include "ZTMedia/H264SPS.hpp"

#include <array>

#include "ZTMedia/BitReader.hpp"
#include "ZTMedia/SPSCommon.hpp"

namespace zt {

// Codes above 16, among them 255 for a ratio written out in the stream, fall back to the default
// value; 14 gives 4:3.
SampleAspectRatio sampleAspectRatioFromIdc(std::uint32_t idc) {
    static constexpr std::array<SampleAspectRatio, 17> table{{{0, 0},
                                                              {1, 1},
                                                              {12, 11},
                                                              {10, 11},
                                                              {16, 11},
                                                              {40, 33},
                                                              {24, 11},
                                                              {20, 11},
                                                              {32, 11},
                                                              {80, 33},
                                                              {18, 11},
                                                              {15, 11},
                                                              {64, 33},
                                                              {160, 99},
                                                              {4, 3},
                                                              {3, 2},
                                                              {2, 1}}};
    return idc < table.size() ? table[idc] : SampleAspectRatio{};
}

namespace {

// Only these profiles code chroma format, bit depths and scaling lists; for others, such as 66,
// the fields are absent and the 4:2:0, 8-bit defaults of H264SPS stand.
bool hasChromaInfo(std::uint8_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// A list ends early when nextScale becomes 0: a first delta of -8 gives (8 - 8 + 256) % 256 = 0,
// and the other entries have no code in the stream.
void skipScalingList(BitReader& r, int size) {
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size && r.ok(); ++j) {
        if (nextScale != 0) {
            std::int32_t delta = r.se();
            // With lastScale between 1 and 255, this range keeps the sum below positive, so %
            // never yields a negative scale.
            if (delta < -128 || delta > 127) {
                r.fail();
                return;
            }
            nextScale = (lastScale + delta + 256) % 256;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

}  // namespace

std::optional<H264SPS> H264SPS::parse(ByteView nalUnit) {
    if (nalUnit.size() < 4 || (nalUnit[0] & 0x1F) != 7) return std::nullopt;
    // Strips the 03 bytes put in after two zero bytes; left in, they would be read as data and
    // shift later fields.
    const Bytes rbsp = removeEmulationPrevention(nalUnit.subspan(1));
    BitReader r(rbsp);
    H264SPS sps;
    sps.profileIdc = static_cast<std::uint8_t>(r.bits(8));
    sps.constraintFlags = static_cast<std::uint8_t>(r.bits(8));
    sps.levelIdc = static_cast<std::uint8_t>(r.bits(8));
    sps.spsId = r.ue();
    if (!r.ok() || sps.spsId > 31) return std::nullopt;

    bool separateColourPlane = false;
    if (hasChromaInfo(sps.profileIdc)) {
        sps.chromaFormatIdc = r.ue();
        if (sps.chromaFormatIdc > 3) return std::nullopt;
        if (sps.chromaFormatIdc == 3) separateColourPlane = r.flag();
        // Compared before the + 8, which would wrap for codes near 2^32.
        const std::uint32_t lumaMinus8 = r.ue();
        const std::uint32_t chromaMinus8 = r.ue();
        if (lumaMinus8 > 6 || chromaMinus8 > 6) return std::nullopt;
        sps.bitDepthLuma = lumaMinus8 + 8;
        sps.bitDepthChroma = chromaMinus8 + 8;
        r.flag();  // qpprime_y_zero_transform_bypass_flag
        if (r.flag()) {
            // Six 4x4 lists come first, then two 8x8 lists, or six for 4:4:4.
            const int lists = sps.chromaFormatIdc != 3 ? 8 : 12;
            for (int i = 0; i < lists && r.ok(); ++i) {
                if (r.flag()) skipScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    if (r.ue() > 12) return std::nullopt;  // log2_max_frame_num_minus4
    const std::uint32_t pocType = r.ue();
    if (pocType == 0) {
        if (r.ue() > 12) return std::nullopt;
    } else if (pocType == 1) {
        r.flag();
        r.se();
        r.se();
        const std::uint32_t cycle = r.ue();
        if (cycle > 255) return std::nullopt;
        for (std::uint32_t i = 0; i < cycle && r.ok(); ++i) r.se();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    r.ue();    // max_num_ref_frames
    r.flag();  // gaps_in_frame_num_value_allowed_flag
    // The largest 32-bit code wraps to 0 here; the width or height is then 0 and the cropped-size
    // check rejects it.
    const std::uint32_t widthInMbs = r.ue() + 1;
    const std::uint32_t heightInMapUnits = r.ue() + 1;
    sps.frameMbsOnly = r.flag();
    if (!r.ok()) return std::nullopt;
    if (!sps.frameMbsOnly) r.flag();  // mb_adaptive_frame_field_flag
    r.flag();                         // direct_8x8_inference_flag

    const std::int64_t width = std::int64_t{widthInMbs} * 16;
    // With field coding a map unit covers two macroblock rows: 34 units give 34 * 16 * 2 = 1088
    // lines.
    const std::int64_t height = std::int64_t{heightInMapUnits} * 16 * (sps.frameMbsOnly ? 1 : 2);
    if (width > VideoFormat::maxDimension || height > VideoFormat::maxDimension ||
        width * height > VideoFormat::maxLumaSamples)
        return std::nullopt;

    std::int64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.flag()) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    const std::uint32_t chromaArrayType = separateColourPlane ? 0 : sps.chromaFormatIdc;
    // Crop offsets count chroma samples, and pairs of lines when fields are allowed: for 4:2:0
    // frames a bottom offset of 4 removes 4 * 2 lines, 1088 to 1080; with fields an offset of 2
    // does the same.
    const std::int64_t unitX = chromaArrayType == 0 ? 1 : (chromaArrayType == 3 ? 1 : 2);
    const std::int64_t unitY =
        (chromaArrayType == 0 ? 1 : (chromaArrayType == 1 ? 2 : 1)) * (sps.frameMbsOnly ? 1 : 2);
    const std::int64_t croppedWidth = width - (cropLeft + cropRight) * unitX;
    const std::int64_t croppedHeight = height - (cropTop + cropBottom) * unitY;
    if (!r.ok() || croppedWidth <= 0 || croppedHeight <= 0) return std::nullopt;

    // Read last and not followed by an ok() check, so a damaged VUI does not discard the size
    // already found.
    sps.maxNumReorderFrames = readH264VUI(r, sps.sampleAspectRatio, sps.fullRange, sps.matrixCoefficients);
    sps.codedStorage = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    sps.dimensions = {static_cast<std::int32_t>(croppedWidth), static_cast<std::int32_t>(croppedHeight)};
    return sps;
}

}  // namespace zt
