/*
 * Builds the avcC or hvcC record that describes a stream to a decoder, from its parameter sets.
 * Both builders first check that the sets are complete and that their counts fit the record, then
 * parse the first SPS for the profile, level and sample format fields. The sets themselves follow,
 * copied unchanged through appendSet. Any failure throws a MediaError, so a partial record is
 * never returned.
 */
#include "ZTMedia/DecoderConfiguration.hpp"

#include <cstdint>

#include "ZTMedia/H264SPS.hpp"
#include "ZTMedia/H265SPS.hpp"
#include "ZTMedia/MediaError.hpp"

namespace zt::DecoderConfiguration {
namespace {

[[noreturn]] void refuse(std::int32_t status) {
    throw MediaError::formatDescription(status);
}

// Writes a 16-bit length and then the bytes, so a 300-byte set begins 01 2C. An empty set is
// refused with the same status as one too long for the length field.
void appendSet(Bytes& out, const Bytes& set) {
    if (set.empty() || set.size() > 0xFFFF) refuse(MediaError::Status::parameterSetTooLarge);
    appendUInt16BE(out, static_cast<std::uint16_t>(set.size()));
    out.insert(out.end(), set.begin(), set.end());
}

}  // namespace

Bytes makeAVCC(const ParameterSets& sets) {
    if (!sets.isComplete(VideoCodec::h264)) throw MediaError::missingParameterSets();
    // The record holds the SPS count in five bits and the PPS count in one byte; larger counts
    // would be cut by the casts below.
    if (sets.sps.size() > 31 || sets.pps.size() > 255) refuse(MediaError::Status::parameterSetTooLarge);
    const auto sps = H264SPS::parse(sets.sps.front());
    if (!sps) refuse(MediaError::Status::invalidParameterSet);

    // Version, profile, constraints and level, then 0xFF: six reserved one bits and a length size
    // of 3, meaning four-byte NAL unit lengths. The last byte is three reserved one bits and the
    // SPS count, so one SPS gives 0xE1.
    Bytes out{1,
              sps->profileIdc,
              sps->constraintFlags,
              sps->levelIdc,
              0xFF,
              static_cast<std::uint8_t>(0xE0 | sets.sps.size())};
    for (const Bytes& set : sets.sps) appendSet(out, set);
    out.push_back(static_cast<std::uint8_t>(sets.pps.size()));
    for (const Bytes& set : sets.pps) appendSet(out, set);
    // The High-profile extension of ISO/IEC 14496-15 5.3.3.1.
    if (sps->profileIdc == 100 || sps->profileIdc == 110 || sps->profileIdc == 122 ||
        sps->profileIdc == 144) {
        out.push_back(static_cast<std::uint8_t>(0xFC | (sps->chromaFormatIdc & 3)));
        // Depths are stored less 8 under five reserved one bits: 8-bit luma gives 0xF8, 10-bit
        // 0xFA.
        out.push_back(static_cast<std::uint8_t>(0xF8 | ((sps->bitDepthLuma - 8) & 7)));
        out.push_back(static_cast<std::uint8_t>(0xF8 | ((sps->bitDepthChroma - 8) & 7)));
        // No SPS extension sets follow.
        out.push_back(0);
    }
    return out;
}

Bytes makeHVCC(const ParameterSets& sets) {
    if (!sets.isComplete(VideoCodec::hevc)) throw MediaError::missingParameterSets();
    if (sets.vps.size() > 0xFFFF || sets.sps.size() > 0xFFFF || sets.pps.size() > 0xFFFF)
        refuse(MediaError::Status::parameterSetTooLarge);
    const auto sps = H265SPS::parse(sets.sps.front());
    if (!sps) refuse(MediaError::Status::invalidParameterSet);
    const H265ProfileTierLevel& ptl = sps->profile;

    Bytes out;
    out.push_back(1);
    // Two bits of profile space, one of tier, five of profile: space 0, high tier and profile 1
    // give 0x21.
    out.push_back(static_cast<std::uint8_t>((ptl.profileSpace << 6) | (ptl.tierFlag ? 0x20 : 0) |
                                            (ptl.profileIdc & 0x1F)));
    appendUInt32BE(out, ptl.profileCompatibilityFlags);
    // Writes the low 48 bits, highest byte first, as six bytes.
    for (int shift = 40; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(ptl.constraintIndicatorFlags >> shift));
    out.push_back(ptl.levelIdc);
    appendUInt16BE(out, 0xF000);  // min_spatial_segmentation_idc 0: not given
    out.push_back(0xFC);          // parallelismType 0: unknown
    out.push_back(static_cast<std::uint8_t>(0xFC | (sps->chromaFormatIdc & 3)));
    out.push_back(static_cast<std::uint8_t>(0xF8 | ((sps->bitDepthLuma - 8) & 7)));
    out.push_back(static_cast<std::uint8_t>(0xF8 | ((sps->bitDepthChroma - 8) & 7)));
    appendUInt16BE(out, 0);  // avgFrameRate: not given
    // Constant frame rate 0 (unknown), the sub-layer count, the nesting flag, and 3 for four-byte
    // lengths. One nested sub-layer gives 0x08 | 0x04 | 3 = 0x0F.
    out.push_back(
        static_cast<std::uint8_t>(((sps->maxSubLayers & 7) << 3) | (sps->temporalIdNesting ? 0x04 : 0) | 3));
    // Number of arrays that follow; it must match the table below.
    out.push_back(3);
    // Keyed by NAL unit type: VPS 32, SPS 33, PPS 34.
    const std::pair<std::uint8_t, const std::vector<Bytes>*> arrays[] = {
        {32, &sets.vps.units()}, {33, &sets.sps.units()}, {34, &sets.pps.units()}};
    for (const auto& [type, list] : arrays) {
        out.push_back(static_cast<std::uint8_t>(0x80 | type));  // array_completeness: sets only in the record
        appendUInt16BE(out, static_cast<std::uint16_t>(list->size()));
        for (const Bytes& set : *list) appendSet(out, set);
    }
    return out;
}

Bytes make(VideoCodec codec, const ParameterSets& sets) {
    return codec == VideoCodec::hevc ? makeHVCC(sets) : makeAVCC(sets);
}

}  // namespace zt::DecoderConfiguration
