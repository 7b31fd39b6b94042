// Time ranges of several recorded MP4 files placed back to back as one item, and its
// passthrough export: the coded samples are copied, never decoded or re-encoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

// The first video track of a file: where its media begins and how long it lasts, in
// the track's own time scale. Only complete fragments count, so a file still being
// written or cut short reports what it holds so far.
struct VideoTrackRange {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    std::int32_t timescale = 0;
    double startSeconds() const { return timescale > 0 ? static_cast<double>(start) / timescale : 0; }
    double durationSeconds() const { return timescale > 0 ? static_cast<double>(duration) / timescale : 0; }
};

// Reads the file's boxes (not its samples). None when it has no video track or no
// complete fragment; throws std::filesystem::filesystem_error when it cannot be read.
std::optional<VideoTrackRange> loadVideoTrackRange(const std::filesystem::path& file);

// Media times at the composition's time scale, rounded to the nearest tick.
struct CompositionTime {
    static constexpr std::int32_t timescale = 90'000;
    static std::int64_t fromSeconds(double seconds);
    static double seconds(std::int64_t ticks) { return static_cast<double>(ticks) / timescale; }
};

class MediaComposition {
  public:
    struct Entry {
        std::filesystem::path file;
        std::int64_t sourceStart = 0;  // in the file's track time, at CompositionTime::timescale
        std::int64_t length = 0;
        std::int64_t at = 0;  // where it lies in the composition
    };

    // Appends `length` ticks of the file from `sourceStart` at `at`. False (and nothing
    // added) for an empty length, a negative start or a position before the end.
    bool insert(std::filesystem::path file, std::int64_t sourceStart, std::int64_t length, std::int64_t at);

    const std::vector<Entry>& entries() const { return entries_; }
    std::int64_t duration() const {
        return entries_.empty() ? 0 : entries_.back().at + entries_.back().length;
    }

  private:
    std::vector<Entry> entries_;
};

// The composition as one MPEG-4 file in memory, its samples passed through. An entry
// whose start falls between keyframes begins at the keyframe before it, the lead-in
// hidden by the file's edit list for the first entry; a later entry begins at its first
// keyframe from its start. None when the result would pass `maxBytes`, when the files'
// decoder configurations differ (one track has one), or when nothing could be copied.
// Throws MediaError::writer when a file cannot be read or the muxer fails.
std::optional<Bytes> exportPassthroughMP4(const MediaComposition& composition, std::int64_t maxBytes);

}  // namespace zt
