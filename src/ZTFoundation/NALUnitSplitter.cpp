/*
 * Cuts a buffer into NAL units by length prefixes or start codes. The returned views point into
 * the caller's buffer, which must outlive them.
 */
#include "ZTFoundation/NALUnitSplitter.hpp"

#include <optional>

namespace zt {

std::vector<ByteView> NALUnitSplitter::splitLengthPrefixed(ByteView bytes, std::size_t lengthSize) {
    std::vector<ByteView> units;
    if (lengthSize == 0 || lengthSize > 8) return units;
    std::size_t p = 0;
    while (bytes.size() - p >= lengthSize) {
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < lengthSize; ++i) length = (length << 8) | bytes[p + i];
        // A zero length ends the split; units found so far are still returned.
        if (length < 1) break;
        const std::size_t start = p + lengthSize;
        // Comparing with the bytes left, not adding to start, keeps a huge length from
        // overflowing.
        if (length > bytes.size() - start) break;
        units.push_back(bytes.subspan(start, static_cast<std::size_t>(length)));
        p = start + static_cast<std::size_t>(length);
    }
    return units;
}

std::vector<ByteView> NALUnitSplitter::splitAnnexB(ByteView bytes) {
    std::vector<ByteView> units;
    if (bytes.size() < 3) return units;
    const std::size_t n = bytes.size();
    std::optional<std::size_t> unitStart;
    std::size_t i = 0;
    while (n - i >= 3) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            if (unitStart) {
                // Zeros before a start code are not part of the unit: in 00 00 01 67 00 00 00 01
                // 68, end moves from 5 to 4, leaving just 67.
                std::size_t end = i;
                while (end > *unitStart && bytes[end - 1] == 0) --end;
                if (end > *unitStart) units.push_back(bytes.subspan(*unitStart, end - *unitStart));
            }
            i += 3;
            unitStart = i;
        } else {
            ++i;
        }
    }
    // The last unit runs to the buffer's end, trailing zeros included.
    if (unitStart && *unitStart < n) units.push_back(bytes.subspan(*unitStart));
    return units;
}

}  // namespace zt
