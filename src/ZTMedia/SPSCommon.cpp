/*
 * Reads the few VUI fields of a sequence parameter set that affect display and picture order. Both
 * public readers start with readDisplayFields(), and the H.264 one then goes on to the reorder
 * depth. Fields have no offsets of their own, so an unwanted one must still be read in its place,
 * or all that follow would be misread.
 */
#include "ZTMedia/SPSCommon.hpp"

#include "ZTMedia/H264SPS.hpp"

namespace zt {

namespace {

// Reads the display fields after vui_parameters_present_flag was found set; true while
// the reader is still inside the VUI with video_signal_type read up to its range flag.
bool readDisplayFields(BitReader& r, SampleAspectRatio& sampleAspectRatio, bool& fullRange,
                       std::uint32_t& matrixCoefficients) {
    if (r.flag()) {
        const std::uint32_t idc = r.bits(8);
        // 255 means that the ratio itself follows as two 16-bit numbers; other values are looked
        // up.
        if (idc == 255) {
            sampleAspectRatio.num = r.bits(16);
            sampleAspectRatio.den = r.bits(16);
        } else {
            sampleAspectRatio = sampleAspectRatioFromIdc(idc);
        }
    }
    if (r.flag()) r.flag();  // overscan
    bool colourDescription = false;
    if (r.flag()) {  // video_signal_type_present_flag
        r.bits(3);
        fullRange = r.flag();
        colourDescription = r.flag();
    }
    // The data ended early, so values read so far are put back to their defaults, and false keeps
    // readH264VUI() from reading on.
    if (!r.ok()) {
        sampleAspectRatio = {};
        fullRange = false;
        return false;
    }
    if (colourDescription) {
        r.bits(16);  // colour_primaries, transfer_characteristics
        const std::uint32_t matrix = r.bits(8);
        if (r.ok()) matrixCoefficients = matrix;
    }
    return true;
}

// H.264 E.1.2 hrd_parameters.
void skipHRD(BitReader& r) {
    // The count is coded less one, so 0 means one entry. The limit of 32 and r.ok() stop a damaged
    // count from looping for long.
    const std::uint32_t count = r.ue() + 1;
    r.bits(4);
    r.bits(4);
    for (std::uint32_t i = 0; i < count && i < 32 && r.ok(); ++i) {
        r.ue();
        r.ue();
        r.flag();
    }
    r.bits(20);
}

}  // namespace

std::optional<std::uint32_t> readH264VUI(BitReader& r, SampleAspectRatio& sampleAspectRatio, bool& fullRange,
                                         std::uint32_t& matrixCoefficients) {
    std::optional<std::uint32_t> reorder;
    if (r.flag() && readDisplayFields(r, sampleAspectRatio, fullRange, matrixCoefficients)) {
        if (r.flag()) {  // chroma_loc_info_present_flag
            r.ue();
            r.ue();
        }
        if (r.flag()) {  // timing_info_present_flag
            r.bits(32);
            r.bits(32);
            r.flag();
        }
        const bool nalHRD = r.flag();
        if (nalHRD) skipHRD(r);
        const bool vclHRD = r.flag();
        if (vclHRD) skipHRD(r);
        // This flag is present only after at least one HRD block.
        if (nalHRD || vclHRD) r.flag();  // low_delay_hrd_flag
        r.flag();                        // pic_struct_present_flag
        if (r.flag()) {                  // bitstream_restriction_flag
            r.flag();
            for (int i = 0; i < 4; ++i) r.ue();
            const std::uint32_t frames = r.ue();
            r.ue();  // max_dec_frame_buffering
            // Checked after the following field too, so a restriction cut short there gives none.
            // A depth of 16 is accepted, 17 is not.
            if (r.ok() && frames <= 16) reorder = frames;
        }
    }
    if (!sampleAspectRatio.isSpecified()) sampleAspectRatio = {};
    return reorder;
}

void readVUIDisplayFields(BitReader& r, SampleAspectRatio& sampleAspectRatio, bool& fullRange,
                          std::uint32_t& matrixCoefficients) {
    if (r.flag()) readDisplayFields(r, sampleAspectRatio, fullRange, matrixCoefficients);
    if (!sampleAspectRatio.isSpecified()) sampleAspectRatio = {};
}

}  // namespace zt
