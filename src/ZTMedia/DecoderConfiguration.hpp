// ISO/IEC 14496-15 decoder configuration records (avcC, hvcC) with 4-byte NAL lengths.
#pragma once

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTFoundation/VideoCodec.hpp"

namespace zt::DecoderConfiguration {

// Profile and level come from the first SPS. Throws MediaError::formatDescription
// when a set is unreadable, too many, or larger than the record can hold, and
// missingParameterSets when the sets are incomplete.
Bytes makeAVCC(const ParameterSets& sets);
Bytes makeHVCC(const ParameterSets& sets);
Bytes make(VideoCodec codec, const ParameterSets& sets);

}  // namespace zt::DecoderConfiguration
