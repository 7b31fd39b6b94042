#include "ZTMedia/SPSCommon.hpp"

#include "ZTMedia/H264SPS.hpp"

namespace zt {

void readVUIDisplayFields(BitReader& r, SampleAspectRatio& sampleAspectRatio, bool& fullRange) {
    if (r.flag()) {  // vui_parameters_present_flag
        if (r.flag()) {
            const std::uint32_t idc = r.bits(8);
            if (idc == 255) {
                sampleAspectRatio.num = r.bits(16);
                sampleAspectRatio.den = r.bits(16);
            } else {
                sampleAspectRatio = sampleAspectRatioFromIdc(idc);
            }
        }
        if (r.flag()) r.flag();  // overscan
        if (r.flag()) {          // video_signal_type_present_flag
            r.bits(3);
            fullRange = r.flag();
        }
        // The rest of the VUI says nothing about size or range.
        if (!r.ok()) {
            sampleAspectRatio = {};
            fullRange = false;
        }
    }
    if (!sampleAspectRatio.isSpecified()) sampleAspectRatio = {};
}

}  // namespace zt
