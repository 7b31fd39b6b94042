// One camera's recordings over a wall-clock range as one seamless item, with the
// stretches that map positions in it to dates and back, their thumbnails, and the lease
// that keeps its files from deletion while it lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "ZTEngine/archive/RecordingArchive.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTMedia/MediaComposition.hpp"

namespace zt {

struct RecordingSpan {
    std::chrono::system_clock::time_point date;  // shown at the stretch's first picture
    double offset = 0;                           // seconds from the item's start
    double duration = 0;                         // seconds, above 0
    bool incomplete = false;
    bool operator==(const RecordingSpan&) const = default;
};

// Guarantees: spans are never empty, their offsets are contiguous from 0 and their
// dates never run backwards nor overlap; only leased files are read; the caller's
// queue never waits on a file (each is read on a queue of the blocking pool); the clip
// copies the recorded samples unchanged. Fixed at construction.
class RecordingPlayback {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    static constexpr double minimumClipSeconds = 15;
    static constexpr double maximumClipSeconds = 30.1;
    static constexpr std::int64_t clipByteLimit = 134'217'728;

    // None when no stretch could be built. Throws the archive's failures and, when the
    // calling coroutine is cancelled, operation_aborted (its lease then ends).
    static asio::awaitable<std::shared_ptr<RecordingPlayback>> make(std::shared_ptr<RecordingArchive> archive,
                                                                    UUID camera, TimePoint from,
                                                                    TimePoint to);

    const MediaComposition& item() const { return item_; }
    const std::vector<RecordingSpan>& spans() const { return spans_; }
    const std::vector<RecordingThumbnail>& thumbnails() const { return thumbnails_; }
    double duration() const { return duration_; }
    const std::shared_ptr<RecordingLease>& lease() const { return lease_; }

    std::optional<TimePoint> date(double offset) const;
    double offset(TimePoint date) const;
    std::optional<std::filesystem::path> thumbnail(double offset) const;

    // The item as MPEG-4 bytes, or none outside 15 to 30.1 seconds, over `maxBytes`, or
    // when the files cannot form one track. Throws MediaError when the export fails.
    asio::awaitable<std::optional<Bytes>> exportClip(std::int64_t maxBytes = clipByteLimit) const;

    RecordingPlayback(MediaComposition item, std::vector<RecordingSpan> spans,
                      std::vector<RecordingThumbnail> thumbnails, double duration,
                      std::shared_ptr<RecordingLease> lease, SerialQueue files);

  private:
    const RecordingSpan* spanAt(double offset) const;

    MediaComposition item_;
    std::vector<RecordingSpan> spans_;
    std::vector<RecordingThumbnail> thumbnails_;
    double duration_ = 0;
    std::shared_ptr<RecordingLease> lease_;
    SerialQueue files_;
};

}  // namespace zt
