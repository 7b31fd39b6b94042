// Loads a committed raw H.264 clip (one access unit delimiter per picture) and decodes
// it with the media pipeline's FrameDecoder, as the stream analyser would. Header-only
// and free of test-support libraries, so the benchmarks use it too.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZTFoundation/NALHeader.hpp"
#include "ZTFoundation/NALUnitSplitter.hpp"
#include "ZTFoundation/ParameterSets.hpp"
#include "ZTMedia/FrameDecoder.hpp"

namespace zt::test {

// Cuts the clip at its delimiters into one access unit per picture. Slices are joined with 4-byte
// big-endian lengths in place of start codes, and parameter sets travel beside the data. Times
// follow from the position: at 9000 ticks the third picture gets 18000. Throws when the file
// cannot be opened.
inline std::vector<AccessUnit> readAnnexBClip(const std::string& path, int ticksPerPicture = 9000) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("missing fixture " + path);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<AccessUnit> units;
    ParameterSets inForce;
    std::uint32_t generation = 0;
    Bytes data;
    std::vector<ByteView> sets;
    bool key = false;
    const auto finish = [&] {
        // The delimiter that opens the clip closes nothing. Parameter sets gathered without a
        // slice stay in sets for the next picture.
        if (data.empty()) return;
        if (!sets.empty()) {
            ParameterSets found = ParameterSets::fromNALUnits(sets, VideoCodec::h264);
            // Sets repeated unchanged keep the generation, so it rises only when the format in
            // force differs.
            if (!(found == inForce)) {
                inForce = std::move(found);
                ++generation;
            }
        }
        AccessUnit unit;
        unit.data = makeShared(std::move(data));
        unit.ptsTicks = static_cast<std::int64_t>(units.size()) * ticksPerPicture;
        unit.isKeyframe = key;
        unit.formatGeneration = generation;
        unit.parameterSets = inForce;
        units.push_back(std::move(unit));
        // data was moved from; the next data.empty() check needs it to be truly empty.
        data = Bytes();
        sets.clear();
        key = false;
    };
    for (ByteView nal : NALUnitSplitter::splitAnnexB(bytes)) {
        if (nal.empty()) continue;
        if (NALHeader::h264Type(nal[0]) == 9) {  // access unit delimiter: a new picture
            finish();
            continue;
        }
        const auto role = NALHeader::role(nal[0], VideoCodec::h264);
        if (role == NALHeader::Role::sps || role == NALHeader::Role::pps) {
            sets.push_back(nal);
            continue;
        }
        if (role == NALHeader::Role::discardable) continue;
        // One key slice marks the whole picture until finish() resets the flag.
        if (role == NALHeader::Role::keySlice) key = true;
        appendUInt32BE(data, static_cast<std::uint32_t>(nal.size()));
        data.insert(data.end(), nal.begin(), nal.end());
    }
    // No delimiter follows the last picture, so it is closed here.
    finish();
    return units;
}

inline std::vector<Picture> decodeAnnexBClip(const std::string& path) {
    FrameDecoder decoder;
    std::vector<Picture> pictures;
    // One decoder takes the units in order, since a picture may refer to earlier ones. Units that
    // yield no picture are skipped, so the result can be shorter than the clip.
    for (const AccessUnit& unit : readAnnexBClip(path))
        if (auto picture = decoder.decode(unit)) pictures.push_back(std::move(*picture));
    return pictures;
}

}  // namespace zt::test
