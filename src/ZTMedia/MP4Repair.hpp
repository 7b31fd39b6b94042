// Cutting torn segment files back to their last complete fragment, and reading how
// much media the complete fragments hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "ZTFoundation/Bytes.hpp"

namespace zt::MP4Repair {

// What `repair` found and did. A file is only ever shortened, and only to the end
// of its last complete moof…mdat fragment after its ftyp and moov.
struct Outcome {
    enum class Kind { intact, truncated, unplayable };
    Kind kind = Kind::unplayable;
    std::int64_t fragments = 0;
    std::int64_t removedBytes = 0;

    // The file already ends after its last complete fragment; untouched.
    static Outcome intact(std::int64_t fragments) { return {Kind::intact, fragments, 0}; }
    static Outcome truncated(std::int64_t fragments, std::int64_t removedBytes) {
        return {Kind::truncated, fragments, removedBytes};
    }
    // No movie header or no complete fragment; untouched.
    static Outcome unplayable() { return {}; }

    bool operator==(const Outcome&) const = default;
};

// The media of the complete fragments, in the track's own time scale (mdhd).
struct Timeline {
    std::uint32_t timescale = 0;
    // The first fragment's decode time (tfdt): where the file's timeline begins.
    std::int64_t start = 0;
    // Sum of the durations of every sample (trun, else the tfhd or trex default).
    std::int64_t duration = 0;
    std::int64_t samples = 0;
    double seconds() const {
        return timescale > 0 ? static_cast<double>(duration) / static_cast<double>(timescale) : 0;
    }
    bool operator==(const Timeline&) const = default;
};

struct ScanResult {
    std::int64_t fragments = 0;
    // Offset just after the last complete fragment (or after the moov when there is none).
    std::int64_t validLength = 0;
    Timeline timeline;
    bool operator==(const ScanResult&) const = default;
};

// Walks the top-level boxes; no result without a movie header after a file type box
// from which the video track (tkhd track id, mdhd time scale) can be read.
//
// A fragment is complete only when its boxes hold together, not only their headers:
// the moof's boxes fill it exactly; one mfhd whose sequence number rises; one traf
// whose tfhd names the moov's track; truns whose sample tables fill their boxes, with
// at least one sample, and whose sample data (from the data offset, with the sizes of
// trun, tfhd or trex) lies inside the mdat that follows, every sample non-empty. The
// walk ends at the first fragment that fails, as at a torn box.
//
// In a file whose moov names our writer (FragmentedFileWriter::encodingTool) the samples
// must also fill each mdat exactly, as that writer lays them out: from its payload's
// start, run after run, to its end. Other writers' mdats may hold padding or bytes the
// runs skip, and an mdat of size 0 declares no end to fill; both are read as above.
//
// A box of size 0 runs to the end of the data; only an mdat may, since bytes appended
// later would change what any other box holds. Any other top-level box of size 0 ends
// the walk, so a prefix the walk accepts stays accepted when bytes are appended.
std::optional<ScanResult> scan(ByteView bytes);

// Reads box headers and the small boxes it checks (moov, each moof) with pread and
// truncates a torn or damaged tail (ftruncate, then fsync). The caller must make sure
// no recorder writes the file. Throws std::filesystem::filesystem_error when the file
// cannot be opened, read or truncated.
Outcome repair(const std::filesystem::path& file);

// The same walk over a file, without changing it: the file's complete fragments.
// Throws like repair.
std::optional<ScanResult> inspect(const std::filesystem::path& file);

}  // namespace zt::MP4Repair
