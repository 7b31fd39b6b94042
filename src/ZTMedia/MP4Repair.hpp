// Cutting torn segment files back to their last complete fragment.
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

struct ScanResult {
    std::int64_t fragments = 0;
    // Offset just after the last complete fragment (or after the moov when there is none).
    std::int64_t validLength = 0;
    bool operator==(const ScanResult&) const = default;
};

// Walks the top-level boxes; no result without a movie header after a file type box.
std::optional<ScanResult> scan(ByteView bytes);

// Reads only box headers (pread) and truncates a torn tail (ftruncate). The caller
// must make sure no recorder writes the file. Throws std::filesystem::filesystem_error
// when the file cannot be opened, read or truncated.
Outcome repair(const std::filesystem::path& file);

}  // namespace zt::MP4Repair
