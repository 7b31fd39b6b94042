/*
 * Joins a camera's recordings in a time range into one composition without gaps and maps between
 * its offsets and wall-clock dates. Making a playback takes a lease, loads each file on a serial
 * queue and appends the usable part, adding one span per inserted piece. Those spans, ascending in
 * both date and offset, are what every later lookup walks. The finished object keeps the lease and
 * the queue, and clip export runs on that same queue.
 */
#include "ZTEngine/archive/RecordingPlayback.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace zt {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

namespace {

double secondsBetween(RecordingPlayback::TimePoint later, RecordingPlayback::TimePoint earlier) {
    return std::chrono::duration_cast<Seconds>(later - earlier).count();
}
RecordingPlayback::TimePoint plus(RecordingPlayback::TimePoint t, double seconds) {
    return t + std::chrono::duration_cast<std::chrono::system_clock::duration>(Seconds(seconds));
}

// Ends the calling coroutine with operation_aborted, so a cancelled load is not mistaken for an
// unreadable file and skipped.
asio::awaitable<void> throwIfCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

RecordingPlayback::RecordingPlayback(MediaComposition item, std::vector<RecordingSpan> spans,
                                     std::vector<RecordingThumbnail> thumbnails, double duration,
                                     std::shared_ptr<RecordingLease> lease, SerialQueue files)
    : item_(std::move(item)),
      spans_(std::move(spans)),
      thumbnails_(std::move(thumbnails)),
      duration_(duration),
      lease_(std::move(lease)),
      files_(std::move(files)) {}

asio::awaitable<std::shared_ptr<RecordingPlayback>> RecordingPlayback::make(
    std::shared_ptr<RecordingArchive> archive, UUID camera, TimePoint from, TimePoint to) {
    auto leasing = archive->leaseForPlayback(camera, from, to);
    auto [rows, lease] = co_await std::move(leasing);
    // File reads run here, never on the caller's queue nor the archive's.
    SerialQueue files(archive->queue().executor().get_inner_executor(), "app.zentaro.playback");
    MediaComposition composition;
    // End of the composition so far, in composition units. It grows only by inserted lengths, so
    // time without recordings takes up no playback time.
    std::int64_t cursor = 0;
    TimePoint lastEnd = from;
    std::vector<RecordingSpan> spans;
    std::vector<RecordingThumbnail> thumbnails;

    for (const auto& row : rows) {
        co_await throwIfCancelled();
        // The path rules resolve links and the load reads the file: both off the caller's queue.
        struct Loaded {
            std::optional<fs::path> url;
            std::optional<VideoTrackRange> range;
        };
        Loaded loaded;
        // C++ forbids co_await inside a catch handler, so the flag carries the failure out to
        // where cancellation can be checked.
        bool failed = false;
        try {
            auto load = [archive, path = row.path] {
                Loaded result;
                result.url = archive->fileURL(path);
                std::error_code error;
                if (!result.url || !fs::exists(*result.url, error)) return Loaded{};
                result.range = loadVideoTrackRange(*result.url);
                return result;
            };
            auto loading = detail::callOnQueue(files, std::move(load));
            loaded = co_await std::move(loading);
        } catch (const std::exception&) {
            failed = true;
        }
        if (failed) {
            co_await throwIfCancelled();
            continue;
        }
        if (!loaded.url || !loaded.range) continue;
        const auto& url = loaded.url;
        const auto& range = loaded.range;
        const double trackSeconds = range->durationSeconds();
        if (!std::isfinite(trackSeconds)) continue;

        // Starting no earlier than lastEnd keeps overlapping files from playing the same moment
        // twice. With from 10:00:00, to 10:00:30 and a 60 s file begun at 09:59:50, skip is 10 s
        // and length min(40, 60) - 10 = 30 s. A next file begun at 10:00:28 gets skip 2 s and
        // length 0, and is dropped.
        const TimePoint start = std::max(lastEnd, std::max(from, row.start));
        const std::int64_t skip = CompositionTime::fromSeconds(secondsBetween(start, row.start));
        const double lengthSeconds =
            std::min(secondsBetween(to, row.start), trackSeconds) - CompositionTime::seconds(skip);
        const std::int64_t length = CompositionTime::fromSeconds(lengthSeconds);
        if (CompositionTime::seconds(length) <= 0) continue;
        // The track need not begin at zero in its file, so skip is counted from the track's own
        // start.
        const std::int64_t trackStart = CompositionTime::fromSeconds(range->startSeconds());
        // A refused insert leaves cursor, lastEnd and spans untouched, so the next file takes its
        // place.
        if (!composition.insert(*url, trackStart + skip, length, cursor)) {
            co_await throwIfCancelled();
            continue;
        }
        // Uses the converted length rather than lengthSeconds, so spans agree with the cursor.
        spans.push_back(
            {start, CompositionTime::seconds(cursor), CompositionTime::seconds(length), !row.complete});
        cursor += length;
        lastEnd = plus(start, CompositionTime::seconds(length));
        auto listing = archive->thumbnails(*url, start, lastEnd);
        auto listed = co_await std::move(listing);
        thumbnails.insert(thumbnails.end(), listed.begin(), listed.end());
    }
    // Nothing usable in the range gives null, not an exception.
    if (spans.empty()) co_return nullptr;
    std::stable_sort(
        thumbnails.begin(), thumbnails.end(),
        [](const RecordingThumbnail& a, const RecordingThumbnail& b) { return a.date < b.date; });
    co_return std::make_shared<RecordingPlayback>(std::move(composition), std::move(spans),
                                                  std::move(thumbnails), CompositionTime::seconds(cursor),
                                                  std::move(lease), std::move(files));
}

// The last span starting at or before the offset: a shared boundary belongs to the later span, and
// a negative offset falls back to the first. Null only without spans.
const RecordingSpan* RecordingPlayback::spanAt(double offset) const {
    if (spans_.empty()) return nullptr;
    const RecordingSpan* found = &spans_.front();
    for (const auto& span : spans_) {
        if (span.offset <= offset) found = &span;
    }
    return found;
}

// For a 20 s span at offset 30 dated 10:05:00, offset 42 gives 10:05:12 and offset 60 is clamped
// to 10:05:20.
std::optional<RecordingPlayback::TimePoint> RecordingPlayback::date(double offset) const {
    const RecordingSpan* span = spanAt(offset);
    if (!span) return std::nullopt;
    return plus(span->date, std::clamp(offset - span->offset, 0.0, span->duration));
}

// A date in a gap gives the start of the next span, one before the first span gives that span's
// offset, and one past the last gives the full duration.
double RecordingPlayback::offset(TimePoint date) const {
    for (const auto& span : spans_) {
        if (plus(span.date, span.duration) > date)
            return span.offset + std::max(0.0, secondsBetween(date, span.date));
    }
    return duration_;
}

std::optional<fs::path> RecordingPlayback::thumbnail(double offset) const {
    const auto target = date(offset);
    if (!target) return std::nullopt;
    const RecordingSpan* span = spanAt(offset);
    const TimePoint end = plus(span->date, span->duration);
    const RecordingThumbnail* best = nullptr;
    for (const auto& thumbnail : thumbnails_) {
        // Stays within the span being played, so a closer picture from across a gap is not chosen.
        if (thumbnail.date < span->date || thumbnail.date >= end) continue;
        if (!best ||
            std::abs(secondsBetween(thumbnail.date, *target)) < std::abs(secondsBetween(best->date, *target)))
            best = &thumbnail;
    }
    if (!best) return std::nullopt;
    return best->url;
}

asio::awaitable<std::optional<Bytes>> RecordingPlayback::exportClip(std::int64_t maxBytes) const {
    // Written as a negated range so that a NaN duration is rejected too; both limits are allowed.
    if (!(duration_ >= minimumClipSeconds && duration_ <= maximumClipSeconds)) co_return std::nullopt;
    // The job owns a copy of the composition and does not reach into this object from the queue.
    auto body = [item = item_, maxBytes] { return exportPassthroughMP4(item, maxBytes); };
    auto exporting = detail::callOnQueue(files_, std::move(body));
    co_return co_await std::move(exporting);
}

}  // namespace zt
