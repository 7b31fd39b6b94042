// Fuzzes the box walk that decides how much of a torn recording is kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ZTMedia/MP4Repair.hpp"
#include "common/FuzzChecks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zt;
    const ByteView input(data, size);
    const auto result = MP4Repair::scan(input);
    if (result) {
        // At least an ftyp and a moov header lie before the valid end, which never passes the data.
        zt::fuzz::check(result->fragments >= 0);
        zt::fuzz::check(result->validLength >= 16 && static_cast<std::size_t>(result->validLength) <= size);
        // Every complete fragment holds a sample; the media it reads has a time scale.
        zt::fuzz::check(result->timeline.samples >= result->fragments && result->timeline.duration >= 0);
        zt::fuzz::check(result->timeline.timescale > 0);
        // Repair is a fixed point: the kept prefix scans to the same result.
        const auto again = MP4Repair::scan(input.first(static_cast<std::size_t>(result->validLength)));
        zt::fuzz::check(again == result);
    }
    // Bytes appended after a prefix never take a complete fragment away.
    const auto prefix = MP4Repair::scan(input.first(size / 2));
    if (prefix) {
        zt::fuzz::check(result.has_value());
        zt::fuzz::check(result->fragments >= prefix->fragments && result->validLength >= prefix->validLength);
    }
    return 0;
}
