// What every delivered access unit must satisfy, whatever the packets were.
#pragma once

#include <cstdlib>

#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTRTP/AccessUnit.hpp"
#include "ZTRTP/AccessUnitAssembler.hpp"

namespace zt::fuzz {

// Aborts the process when a condition is false, so the rules hold in builds with NDEBUG too, where
// assert would vanish. checkAccessUnit tests a unit's metadata with it first, then walks the
// length-prefixed data once and compares the slices it met with the keyframe flag.
inline void check(bool condition) {
    if (!condition) std::abort();
}

inline void checkAccessUnit(const AccessUnit& unit, VideoCodec codec) {
    check(unit.codec == codec);
    check(unit.data != nullptr);
    check(unit.clockRate > 0);
    check(unit.formatGeneration >= 1);
    check(unit.parameterSets.isComplete(codec));
    const ByteView data = unit.bytes();
    check(!data.empty() && data.size() <= AccessUnitAssembler::kMaxPictureSize);
    // The length prefixes split the data exactly, into units that belong in a picture.
    std::size_t offset = 0;
    bool key = false, slice = false;
    while (offset < data.size()) {
        check(data.size() - offset >= 4);
        const std::size_t length = readUInt32BE(data.data() + offset);
        // The subtraction cannot wrap, since four bytes were just shown to remain. With 10 bytes
        // left, length may be 1 to 6; at least 1, because the role is read from the byte after the
        // prefix.
        check(length >= 1 && length <= data.size() - offset - 4);
        using Role = NALHeader::Role;
        const Role role = NALHeader::role(data[offset + 4], codec);
        check(role != Role::vps && role != Role::sps && role != Role::pps && role != Role::discardable);
        key = key || role == Role::keySlice;
        slice = slice || role == Role::slice || role == Role::keySlice;
        offset += 4 + length;
    }
    check(slice);
    // One key slice makes the whole picture key, so the flag must agree in both directions.
    check(key == unit.isKeyframe);
}

}  // namespace zt::fuzz
