// Splitting of byte buffers into NAL units, as views into the buffer (no copies).
#pragma once

#include <cstddef>
#include <vector>

#include "ZTFoundation/Bytes.hpp"

namespace zt::NALUnitSplitter {

// Units preceded by an n-byte big-endian length.
std::vector<ByteView> splitLengthPrefixed(ByteView bytes, std::size_t lengthSize);
// Units after 00 00 01 start codes.
std::vector<ByteView> splitAnnexB(ByteView bytes);

}  // namespace zt::NALUnitSplitter
