/*
 * Walks an H.265 sequence parameter set up to its VUI to get the size, sample format, profile
 * fields and reordering depth. The size comes early, but the VUI display fields sit behind scaling
 * lists and reference picture sets of variable length, so the skip functions decode just enough of
 * these to find where they end. A failure found before the VUI makes parse() return nothing;
 * readVUIDisplayFields() comes last and its outcome is not checked.
 */
#include "ZTMedia/H265SPS.hpp"

#include <algorithm>
#include <array>

#include "ZTMedia/BitReader.hpp"
#include "ZTMedia/H264SPS.hpp"
#include "ZTMedia/SPSCommon.hpp"

namespace zt {
namespace {

bool readProfileTierLevel(BitReader& r, int maxSubLayersMinus1, H265ProfileTierLevel& ptl) {
    ptl.profileSpace = static_cast<std::uint8_t>(r.bits(2));
    ptl.tierFlag = r.flag();
    ptl.profileIdc = static_cast<std::uint8_t>(r.bits(5));
    ptl.profileCompatibilityFlags = r.bits(32);
    ptl.constraintIndicatorFlags = (std::uint64_t{r.bits(16)} << 32) | r.bits(32);
    ptl.levelIdc = static_cast<std::uint8_t>(r.bits(8));
    std::array<bool, 8> profilePresent{};
    std::array<bool, 8> levelPresent{};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.flag();
        levelPresent[i] = r.flag();
    }
    // The flag pairs are padded to eight whenever there are sub-layers: with maxSubLayersMinus1 of
    // 2, two pairs were read and six more, 12 bits, are skipped.
    if (maxSubLayersMinus1 > 0) {
        for (int i = maxSubLayersMinus1; i < 8; ++i) r.skip(2);
    }
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        // A sub-layer profile has the general one's layout without the level: 2 + 1 + 5 + 32 + 48
        // = 88 bits.
        if (profilePresent[i]) r.skip(88);
        if (levelPresent[i]) r.skip(8);
    }
    return r.ok();
}

bool skipScalingListData(BitReader& r) {
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size codes two matrices, 0 and 3, where the others code six.
        for (int matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            if (!r.flag()) {
                if (r.ue() > 5) return false;  // scaling_list_pred_matrix_id_delta
            } else {
                // 16 entries for sizeId 0 and 64 for 1; 2 and 3 would give 256 and 1024, but the
                // stream stops at 64 and sends a separate DC value first.
                const int coefNum = std::min(64, 1 << (4 + (sizeId << 1)));
                if (sizeId > 1) r.se();
                for (int i = 0; i < coefNum; ++i) r.se();
            }
            if (!r.ok()) return false;
        }
    }
    return true;
}

// st_ref_pic_set() of the SPS (7.3.7); counts[i] keeps NumDeltaPocs of each set.
bool skipShortTermRefPicSet(BitReader& r, std::uint32_t index, std::array<std::uint32_t, 65>& counts) {
    // The first set has no predecessor, so its flag is not in the stream and must not be read.
    bool interPrediction = index != 0 && r.flag();
    if (interPrediction) {
        r.flag();                          // delta_rps_sign
        if (r.ue() > 32767) return false;  // abs_delta_rps_minus1
        const std::uint32_t reference = index - 1;
        std::uint32_t total = 0;
        // Runs once more than the reference has entries, as the reference picture itself is a
        // candidate too; a count of 3 reads four.
        for (std::uint32_t j = 0; j <= counts[reference] && r.ok(); ++j) {
            const bool used = r.flag();
            const bool useDelta = used || r.flag();
            if (useDelta) ++total;
        }
        if (total > 32) return false;
        counts[index] = total;
    } else {
        const std::uint32_t negative = r.ue();
        const std::uint32_t positive = r.ue();
        // Tested one by one before they are added, so the sum cannot wrap and stays at most 32.
        if (negative > 16 || positive > 16) return false;
        for (std::uint32_t i = 0; i < negative + positive && r.ok(); ++i) {
            r.ue();
            r.flag();
        }
        counts[index] = negative + positive;
    }
    return r.ok();
}

}  // namespace

std::optional<H265SPS> H265SPS::parse(ByteView nalUnit) {
    // The type is the six bits after the top one: 0x42 gives 0x21, which is 33.
    if (nalUnit.size() < 4 || ((nalUnit[0] >> 1) & 0x3F) != 33) return std::nullopt;
    const Bytes rbsp = removeEmulationPrevention(nalUnit.subspan(2));
    BitReader r(rbsp);
    H265SPS sps;
    sps.vpsId = static_cast<std::uint8_t>(r.bits(4));
    const int maxSubLayersMinus1 = static_cast<int>(r.bits(3));
    if (maxSubLayersMinus1 > 6) return std::nullopt;
    sps.maxSubLayers = static_cast<std::uint8_t>(maxSubLayersMinus1 + 1);
    sps.temporalIdNesting = r.flag();
    if (!readProfileTierLevel(r, maxSubLayersMinus1, sps.profile)) return std::nullopt;
    sps.spsId = r.ue();
    if (!r.ok() || sps.spsId > 15) return std::nullopt;
    sps.chromaFormatIdc = r.ue();
    if (sps.chromaFormatIdc > 3) return std::nullopt;
    bool separateColourPlane = false;
    if (sps.chromaFormatIdc == 3) separateColourPlane = r.flag();
    const std::uint32_t width = r.ue();
    const std::uint32_t height = r.ue();
    if (!r.ok() || width == 0 || height == 0 || width > std::uint32_t(VideoFormat::maxDimension) ||
        height > std::uint32_t(VideoFormat::maxDimension) ||
        std::int64_t{width} * height > VideoFormat::maxLumaSamples)
        return std::nullopt;
    std::int64_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.flag()) {
        left = r.ue();
        right = r.ue();
        top = r.ue();
        bottom = r.ue();
    }
    const std::uint32_t chromaArrayType = separateColourPlane ? 0 : sps.chromaFormatIdc;
    const std::int64_t subWidth = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
    const std::int64_t subHeight = chromaArrayType == 1 ? 2 : 1;
    // Window offsets count chroma units: for 4:2:0, height 1088 with a bottom offset of 4 gives
    // 1088 - 4 * 2 = 1080.
    const std::int64_t croppedWidth = std::int64_t{width} - (left + right) * subWidth;
    const std::int64_t croppedHeight = std::int64_t{height} - (top + bottom) * subHeight;
    if (!r.ok() || croppedWidth <= 0 || croppedHeight <= 0) return std::nullopt;
    sps.codedStorage = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    sps.dimensions = {static_cast<std::int32_t>(croppedWidth), static_cast<std::int32_t>(croppedHeight)};

    // Compared before the offsets are added, which would wrap for codes near 2^32.
    const std::uint32_t lumaMinus8 = r.ue();
    const std::uint32_t chromaMinus8 = r.ue();
    if (lumaMinus8 > 8 || chromaMinus8 > 8) return std::nullopt;
    sps.bitDepthLuma = lumaMinus8 + 8;
    sps.bitDepthChroma = chromaMinus8 + 8;
    const std::uint32_t log2MaxPocLsbMinus4 = r.ue();
    if (log2MaxPocLsbMinus4 > 12) return std::nullopt;
    // Between 4 and 16; the long-term entries further down are this many bits wide, so a wrong
    // value would misplace the VUI.
    const std::uint32_t log2MaxPocLsb = log2MaxPocLsbMinus4 + 4;
    const bool orderingInfo = r.flag();
    // Without the flag only the highest sub-layer's triple is coded, so the loop starts there;
    // with maxSubLayersMinus1 of 2 it reads one triple instead of three.
    for (int i = orderingInfo ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        r.ue();
        const std::uint32_t reorder = r.ue();  // the highest sub-layer's value is the last
        if (i == maxSubLayersMinus1 && r.ok()) sps.maxNumReorderPics = std::min<std::uint32_t>(reorder, 16);
        r.ue();
    }
    r.ue();  // log2_min_luma_coding_block_size_minus3
    r.ue();  // log2_diff_max_min_luma_coding_block_size
    r.ue();  // log2_min_luma_transform_block_size_minus2
    r.ue();  // log2_diff_max_min_luma_transform_block_size
    r.ue();  // max_transform_hierarchy_depth_inter
    r.ue();  // max_transform_hierarchy_depth_intra
    if (!r.ok()) return std::nullopt;
    // Each part is read only if the one before it is set: lists enabled, lists present, then the
    // data.
    if (r.flag() && r.flag() && !skipScalingListData(r)) return std::nullopt;
    r.flag();        // amp_enabled_flag
    r.flag();        // sample_adaptive_offset_enabled_flag
    if (r.flag()) {  // pcm_enabled_flag
        r.bits(4);
        r.bits(4);
        r.ue();
        r.ue();
        r.flag();
    }
    const std::uint32_t shortTermSets = r.ue();
    if (!r.ok() || shortTermSets > 64) return std::nullopt;
    std::array<std::uint32_t, 65> counts{};
    // In order, since a predicted set needs the count of the set before it.
    for (std::uint32_t i = 0; i < shortTermSets; ++i) {
        if (!skipShortTermRefPicSet(r, i, counts)) return std::nullopt;
    }
    if (r.flag()) {  // long_term_ref_pics_present_flag
        const std::uint32_t longTerm = r.ue();
        if (longTerm > 32) return std::nullopt;
        for (std::uint32_t i = 0; i < longTerm; ++i) {
            r.bits(static_cast<int>(log2MaxPocLsb));
            r.flag();
        }
    }
    r.flag();  // sps_temporal_mvp_enabled_flag
    r.flag();  // strong_intra_smoothing_enabled_flag
    if (!r.ok()) return std::nullopt;
    readVUIDisplayFields(r, sps.sampleAspectRatio, sps.fullRange, sps.matrixCoefficients);
    return sps;
}

}  // namespace zt
