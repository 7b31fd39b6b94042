#include "ZTMedia/SegmentRecorder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "ZTFoundation/PrivateFiles.hpp"
#include "ZTFoundation/QueueCheck.hpp"
#include "ZTMedia/MediaError.hpp"

namespace zt {

namespace {

using SystemTime = std::chrono::system_clock::time_point;

MediaTime timeOf(const AccessUnit& unit) {
    return {unit.ptsTicks, unit.clockRate};
}

__extension__ typedef __int128 Int128;

// a − b as an exact fraction (numerator over a positive denominator); timescales are positive.
struct Difference {
    Int128 numerator;
    Int128 denominator;
    double seconds() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
};
Difference difference(MediaTime a, MediaTime b) {
    return {static_cast<Int128>(a.value) * b.timescale - static_cast<Int128>(b.value) * a.timescale,
            static_cast<Int128>(a.timescale) * b.timescale};
}

// The event text of a failure: the message a user can read.
std::string localizedDescription(const std::exception& error) {
    if (const auto* media = dynamic_cast<const MediaError*>(&error)) {
        return media->kind() == MediaError::Kind::writer ? media->message() : media->description();
    }
    if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        return file->code().message();
    }
    return error.what();
}

// An exact media time span as a duration of the system clock, to the nearest nanosecond;
// a camera's absurd times are held within about 146 years, so no date arithmetic overflows.
SystemTime::duration toSystemDuration(const Difference& span) {
    const Int128 ns = span.numerator * 1'000'000'000;
    const Int128 half = span.denominator / 2;
    constexpr Int128 limit = Int128{1} << 62;
    const Int128 rounded =
        std::clamp<Int128>((ns >= 0 ? ns + half : ns - half) / span.denominator, -limit, limit);
    return std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(rounded)));
}

std::string twoDigits(long value) {
    return fmt::format("{:02}", value);
}

// One small pool for the syncs of every recorder: one finished segment a minute per camera.
void runOnSyncPool(std::function<void()> job) {
    // Never destroyed: a sync still running at exit must not be joined by a static destructor.
    static asio::thread_pool* const pool = new asio::thread_pool(2);
    asio::post(*pool, std::move(job));
}

// The folders create_directories is about to make for `folder`, deepest first.
std::vector<std::filesystem::path> missingFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code ignored;
    for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ignored); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    return missing;
}

// A folder's own entry lives in its parent; a one-part relative path lives in ".". The
// failure, if any (a file system that cannot sync folders is none).
std::error_code syncParentOf(const std::filesystem::path& folder) {
    const auto parent = folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    int status;
    do {
        status = ::fsync(fd);
    } while (status != 0 && errno == EINTR);
    const int failure = status == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return {failure, std::generic_category()};
}

void logSyncFailure(const ZTLog::Logger& log, const std::filesystem::path& folder, std::error_code failure) {
    log.error("cannot sync recording folder: {} ({})", failure.message(), priv(folder.string()));
}

}  // namespace

std::string_view rawValue(SegmentRecorder::CloseReason reason) {
    using R = SegmentRecorder::CloseReason;
    switch (reason) {
        case R::duration:
            return "duration";
        case R::formatChange:
            return "formatChange";
        case R::discontinuity:
            return "discontinuity";
        case R::stopped:
            return "stopped";
        case R::writerFailed:
            return "writerFailed";
        case R::overflow:
            return "overflow";
    }
    return "stopped";
}

std::optional<SegmentRecorder::CloseReason> closeReasonFromRawValue(std::string_view text) {
    using R = SegmentRecorder::CloseReason;
    for (auto reason :
         {R::duration, R::formatChange, R::discontinuity, R::stopped, R::writerFailed, R::overflow}) {
        if (rawValue(reason) == text) return reason;
    }
    return std::nullopt;
}

std::shared_ptr<SegmentRecorder> SegmentRecorder::create(Configuration configuration, SerialQueue queue,
                                                         EventHandler onEvent, ThumbnailHandler onThumbnail,
                                                         Dependencies dependencies) {
    return std::shared_ptr<SegmentRecorder>(new SegmentRecorder(std::move(configuration), std::move(queue),
                                                                std::move(onEvent), std::move(onThumbnail),
                                                                std::move(dependencies)));
}

SegmentRecorder::SegmentRecorder(Configuration configuration, SerialQueue queue, EventHandler onEvent,
                                 ThumbnailHandler onThumbnail, Dependencies dependencies)
    : queue_(std::move(queue)),
      config_(std::move(configuration)),
      onEvent_(std::move(onEvent)),
      log_(ZTLog::logger("recorder")),
      onThumbnail_(std::move(onThumbnail)),
      preRoll_(config_.preRoll, preRollMaxBytes),
      clock_(dependencies.clock ? std::move(dependencies.clock) : Clock::system()),
      makeWriter_(dependencies.makeWriter ? std::move(dependencies.makeWriter)
                                          : WriterFactory(&FragmentedFileWriter::create)),
      runBlocking_(dependencies.runBlocking ? std::move(dependencies.runBlocking)
                                            : BlockingRunner(&runOnSyncPool)),
      syncer_(dependencies.syncer ? std::move(dependencies.syncer) : FragmentSyncer::shared()) {}

void SegmentRecorder::append(AccessUnit unit, SystemTime receivedAt, bool discontinuity) {
    queue_.post([weak = weak_from_this(), unit = std::move(unit), receivedAt, discontinuity]() mutable {
        if (auto self = weak.lock()) self->process(std::move(unit), receivedAt, discontinuity);
    });
}

void SegmentRecorder::process(AccessUnit unit, SystemTime receivedAt, bool discontinuity) {
    ZT_DCHECK_ON_QUEUE(queue_);
    if (discontinuity) {
        if (current_) {
            current_->complete = false;
            close(CloseReason::overflow);
        }
        preRoll_.removeAll();
    }
    // A clock rate of 0 or below has no media time; such a unit cannot be placed in any file,
    // and the file it belonged to misses a picture.
    if (unit.clockRate <= 0) {
        log_.error("dropping unit with clock rate {}", unit.clockRate);
        if (isRecording_ && current_) current_->complete = false;
        return;
    }
    // Units the source did not mark get the depth seen here, so a B-frame stream's next
    // file carries decode times.
    unit.reorderDepth = std::max(unit.reorderDepth, reorder_.observe(unit));
    TimedAccessUnit item{std::move(unit), receivedAt, std::nullopt};
    if (isRecording_) {
        route(std::move(item));
    } else {
        preRoll_.append(std::move(item));
    }
}

std::optional<SegmentRecorder::CloseReason> SegmentRecorder::closeRule(Slot& slot,
                                                                       TimedAccessUnit& item) const {
    const AccessUnit& unit = item.unit;
    const auto& writer = *slot.writer;
    if (writer.hasFailed()) return CloseReason::writerFailed;
    if (unit.isKeyframe && unit.parameterSets != writer.parameterSets()) return CloseReason::formatChange;
    const MediaTime pts = timeOf(unit);
    if (slot.timeline) {
        // Presentation times fall back by design here; decode times must rise.
        if (unit.clockRate != writer.startPTS().timescale) return CloseReason::discontinuity;
        const std::int64_t decode = slot.timeline->next(unit.ptsTicks);
        const std::int64_t step = decode - slot.lastDecodeTicks;
        if (step <= 0) return CloseReason::discontinuity;
        if (double(step) / double(unit.clockRate) > config_.maxGap) return CloseReason::discontinuity;
        item.decodeTicks = decode;
        slot.lastDecodeTicks = decode;
    } else {
        const MediaTime last = slot.pending.empty() ? writer.lastPTS : timeOf(slot.pending.back().unit);
        const auto step = difference(pts, last);
        if (step.numerator <= 0) return CloseReason::discontinuity;
        if (step.seconds() > config_.maxGap) return CloseReason::discontinuity;
    }
    if (unit.isKeyframe && difference(pts, writer.startPTS()).seconds() >= config_.segmentDuration) {
        return CloseReason::duration;
    }
    return std::nullopt;
}

void SegmentRecorder::route(TimedAccessUnit item) {
    if (item.unit.parameterSets.hasDuplicates()) {
        item.unit.parameterSets = item.unit.parameterSets.withoutDuplicates();
    }
    if (current_) {
        if (const auto reason = closeRule(*current_, item)) {
            if (*reason == CloseReason::writerFailed) current_->quietFailure = !noteFailure();
            close(*reason);
        }
    }
    if (!current_) {
        // Waiting for a keyframe, or for the retry time after files could not be written.
        const std::int32_t depth = item.unit.reorderDepth;
        if (!item.unit.isKeyframe || (retryOpenAt_ && clock_->now() < *retryOpenAt_)) {
            ++statistics_.framesAwaitingKeyframe;
            return;
        }
        if (!openFile(item)) return;
        if (depth > 0) {
            current_->timeline.emplace(depth, item.unit.ptsTicks);
            item.decodeTicks = current_->timeline->next(item.unit.ptsTicks);
            current_->lastDecodeTicks = *item.decodeTicks;
        }
    }
    const SlotRef slot = current_;
    noteArrival(*slot, item);
    slot->pendingBytes += static_cast<std::int64_t>(item.unit.size());
    slot->pending.push_back(std::move(item));
    write(*slot);
    syncFragments(slot);
    if (slot->pendingBytes > config_.maxPendingBytes) {
        ++statistics_.overflows;
        log_.error("recorder backlog over {} bytes; closing file as incomplete", config_.maxPendingBytes);
        send(Event::problem("writer backlog overflow"));
        slot->pending.clear();
        slot->pendingBytes = 0;
        slot->complete = false;
        close(CloseReason::overflow);
    }
}

SystemTime SegmentRecorder::mediaDate(const Slot& slot, MediaTime pts) {
    return slot.writer->startedAt() + toSystemDuration(difference(pts, slot.writer->startPTS()));
}

void SegmentRecorder::noteArrival(Slot& slot, const TimedAccessUnit& item) const {
    const MediaTime pts = timeOf(item.unit);
    const auto lag = item.receivedAt - mediaDate(slot, pts);
    if (!slot.minLag || lag < *slot.minLag) slot.minLag = lag;
    if (difference(pts, slot.latestPTS).numerator > 0) slot.latestPTS = pts;
}

SystemTime SegmentRecorder::startDate(const TimedAccessUnit& item) const {
    const SystemTime arrival = item.receivedAt;
    if (!previous_) return arrival;
    // The stream goes on when the picture follows the previous file's on the same clock as a
    // unit of one file would; a new session starts its clock again.
    const MediaTime pts = timeOf(item.unit);
    const auto step = difference(pts, previous_->latestPTS);
    if (step.numerator <= 0 || step.seconds() > config_.maxGap) return arrival;
    const SystemTime predicted = previous_->start + toSystemDuration(difference(pts, previous_->startPTS));
    auto lag = arrival - predicted;
    if (previous_->minLag) lag = std::min(lag, *previous_->minLag);
    // A picture cannot be seen before it arrived; and when every picture of the previous file
    // arrived well after its date, the camera's clock runs slow against ours.
    if (lag < -SystemTime::duration(maxEarlyArrival) || lag > maxClockDrift) return predicted + lag;
    return predicted;
}

bool SegmentRecorder::noteFailure() {
    const bool first = !failing_;
    retryDelay_ = first ? BootClock::duration(openRetryDelay)
                        : std::min<BootClock::duration>(retryDelay_ * 2, maxOpenRetryDelay);
    failing_ = true;
    retryOpenAt_ = clock_->now() + retryDelay_;
    return first;
}

void SegmentRecorder::syncFragments(const SlotRef& slot) {
    const auto totals = slot->writer->sink().totals();
    if (totals.fragments <= slot->fragmentsSynced || totals.error) return;
    if (failing_) {
        // A fragment reached the file: the episode of failures is over.
        failing_ = false;
        retryOpenAt_.reset();
    }
    if (slot->syncRunning) {
        slot->syncAgain = true;
        return;
    }
    // The first sync also makes the file's name (and the folders made for it) durable.
    const bool first = slot->fragmentsSynced == 0;
    slot->fragmentsSynced = totals.fragments;
    slot->syncRunning = true;
    auto folders = first ? slot->newFolders : std::vector<std::filesystem::path>{};
    auto home = asio::prefer(queue_.executor(), asio::execution::outstanding_work.tracked);
    // Batched with the other open files' fragments, but never held long: what a power cut
    // loses stays about the fragment still in memory.
    const auto within =
        std::min(std::chrono::duration_cast<BootClock::duration>(
                     std::chrono::duration<double>(std::clamp(config_.fragmentInterval, 0.001, 3600.0))),
                 std::chrono::duration_cast<BootClock::duration>(syncBatchWindow));
    std::shared_ptr<FragmentSyncer::Target> target(slot, &slot->writer->sink());
    syncer_->schedule(std::move(target), within, first,
                      [weak = weak_from_this(), slot, folders = std::move(folders), home, log = log_] {
                          for (const auto& folder : folders) {
                              if (const auto failure = syncParentOf(folder))
                                  logSyncFailure(log, folder, failure);
                          }
                          asio::post(home, [weak, slot] {
                              if (auto self = weak.lock()) self->fragmentsSynced(slot);
                          });
                      });
}

void SegmentRecorder::fragmentsSynced(const SlotRef& slot) {
    slot->syncRunning = false;
    if (slot->syncAgain && !slot->finished) {
        slot->syncAgain = false;
        syncFragments(slot);
    }
}

void SegmentRecorder::write(Slot& slot) {
    auto& writer = *slot.writer;
    std::size_t taken = 0;
    while (taken < slot.pending.size()) {
        if (!writer.isReadyForMoreMediaData() || writer.status() == FragmentedFileWriter::Status::failed ||
            writer.sink().error()) {
            break;
        }
        const TimedAccessUnit& item = slot.pending[taken];
        try {
            SampleBuffer sample = factory_.makeSampleBuffer(item.unit, false, false);
            if (item.decodeTicks) sample.decodeTime = {*item.decodeTicks, item.unit.clockRate};
            if (writer.append(sample)) {
                // The latest presentation time so far: in a reordered file not the last sample's.
                if (!slot.timeline || difference(sample.presentationTime, writer.lastPTS).numerator > 0)
                    writer.lastPTS = sample.presentationTime;
                ++writer.frameCount;
                ++statistics_.framesWritten;
                thumbnailRule(item, slot);
            } else {
                slot.complete = false;
            }
        } catch (const MediaError& error) {
            log_.error("cannot wrap frame for recording: {}", priv(error.description()));
            slot.complete = false;
        }
        ++taken;
    }
    for (std::size_t i = 0; i < taken; ++i) {
        slot.pendingBytes -= static_cast<std::int64_t>(slot.pending.front().unit.size());
        slot.pending.pop_front();
    }
}

void SegmentRecorder::thumbnailRule(const TimedAccessUnit& item, const Slot& slot) {
    if (!item.unit.isKeyframe || !onThumbnail_) return;
    // Dated where the picture lies on the timeline, as its file is.
    const SystemTime date = mediaDate(slot, timeOf(item.unit));
    if (lastThumbnailAt_ && date - *lastThumbnailAt_ < thumbnailInterval) return;
    lastThumbnailAt_ = date;
    onThumbnail_(item.unit, slot.writer->url(), date);
}

std::filesystem::path SegmentRecorder::folderFor(const Configuration& config, SystemTime start) {
    using namespace std::chrono;
    const auto day = floor<days>(start);
    const year_month_day date(day);
    const hh_mm_ss<SystemTime::duration> time(start - day);
    return config.root / config.cameraID / std::to_string(static_cast<int>(date.year())) /
           twoDigits(static_cast<unsigned>(date.month())) / twoDigits(static_cast<unsigned>(date.day())) /
           twoDigits(time.hours().count());
}

std::string SegmentRecorder::fileName(SystemTime start, int n) {
    using namespace std::chrono;
    const hh_mm_ss<SystemTime::duration> time(start - floor<days>(start));
    const long minute = time.minutes().count(), second = time.seconds().count();
    if (n > 1) return fmt::format("{:02}-{:02}-{}.mp4", minute, second, n);
    return fmt::format("{:02}-{:02}.mp4", minute, second);
}

std::unique_ptr<FragmentedFileWriter> SegmentRecorder::createWriter(const std::filesystem::path& folder,
                                                                    SystemTime start, const AccessUnit& unit,
                                                                    FormatDescriptionRef format) {
    // Names are taken by exclusive creation; the existence test only skips known clashes cheaply.
    constexpr int maxCounter = 10'000;
    for (int n = 1;; ++n) {
        const auto path = folder / fileName(start, n);
        std::error_code ignored;
        if (n < maxCounter && std::filesystem::exists(path, ignored)) continue;
        try {
            return makeWriter_(path, start, unit, format, config_.fragmentInterval);
        } catch (const std::filesystem::filesystem_error& error) {
            if (error.code() != std::errc::file_exists || n >= maxCounter) throw;
        }
    }
}

bool SegmentRecorder::openFile(const TimedAccessUnit& item) {
    try {
        FormatDescriptionRef format = factory_.formatDescriptionFor(item.unit).description;
        const SystemTime start = startDate(item);
        const auto folder = folderFor(config_, start);
        auto missing = missingFolders(folder);
        createPrivateDirectories(folder);
        newFolders_.insert(newFolders_.end(), missing.begin(), missing.end());
        auto slot = std::make_shared<Slot>();
        slot->writer = createWriter(folder, start, item.unit, std::move(format));
        slot->latestPTS = slot->writer->startPTS();
        slot->newFolders = std::move(newFolders_);
        newFolders_.clear();
        current_ = slot;
        ++statistics_.filesOpened;
        // Files still finishing end before this one starts.
        for (auto& [key, closing] : closing_) {
            if (!closing->boundary || start < *closing->boundary) closing->boundary = start;
        }
        send(Event::opened(slot->writer->url(), start));
        return true;
    } catch (const std::exception& error) {
        if (!noteFailure()) {
            log_.debug("cannot open recording file (again): {}", failure(error));
            return false;
        }
        log_.error("cannot open recording file: {}", failure(error));
        send(Event::problem("cannot open recording file: " + localizedDescription(error)));
        return false;
    }
}

void SegmentRecorder::close(CloseReason reason) {
    if (!current_) return;
    SlotRef slot = std::move(current_);
    current_.reset();
    slot->reason = reason;
    previous_ =
        Continuation{slot->writer->startedAt(), slot->writer->startPTS(), slot->latestPTS, slot->minLag};
    closing_[slot.get()] = slot;
    finish(slot);
}

void SegmentRecorder::finish(const SlotRef& slot) {
    write(*slot);
    auto& writer = *slot->writer;
    if (!slot->pending.empty() && !writer.hasFailed() && slot->drainAttempts < maxDrainAttempts) {
        ++slot->drainAttempts;
        scheduleRetry(slot);
        return;
    }
    if (!slot->pending.empty()) {
        slot->complete = false;
        slot->pending.clear();
        slot->pendingBytes = 0;
    }
    slot->finished = true;
    // The closed event must not report a file a power loss could still take away, and a
    // sync blocks: it runs away from the queue, which it keeps alive until didFinish is queued.
    auto done = [weak = weak_from_this(), slot, queue = queue_, runBlocking = runBlocking_] {
        // A file without frames is deleted next: nothing of it needs to last, and the folders
        // made for it are synced with the next file instead.
        const bool keep = slot->writer->frameCount > 0;
        auto folders = std::move(slot->newFolders);
        slot->newFolders.clear();
        if (!keep) {
            if (auto self = weak.lock()) {
                self->newFolders_.insert(self->newFolders_.end(), folders.begin(), folders.end());
            }
            folders.clear();
        }
        auto home = asio::prefer(queue.executor(), asio::execution::outstanding_work.tracked);
        runBlocking([weak, slot, keep, folders = std::move(folders), home, log = ZTLog::logger("recorder")] {
            if (keep) {
                slot->writer->sink().sync();
                for (const auto& folder : folders) {
                    if (const auto failure = syncParentOf(folder)) logSyncFailure(log, folder, failure);
                }
            }
            asio::post(home, [weak, slot] {
                if (auto self = weak.lock()) self->didFinish(slot);
            });
        });
    };
    if (writer.status() != FragmentedFileWriter::Status::writing) {
        done();
    } else {
        writer.finish(std::move(done));
    }
}

void SegmentRecorder::scheduleRetry(const SlotRef& slot) {
    asio::co_spawn(
        queue_.executor(),
        [](std::weak_ptr<SegmentRecorder> weak, std::weak_ptr<Slot> weakSlot,
           std::shared_ptr<Clock> clock) -> asio::awaitable<void> {
            co_await clock->sleepFor(drainRetryDelay);
            auto self = weak.lock();
            auto slot = weakSlot.lock();
            if (self && slot && self->closing_.contains(slot.get())) self->finish(slot);
        }(weak_from_this(), slot, clock_),
        asio::detached);
}

void SegmentRecorder::didFinish(const SlotRef& slot) {
    ZT_DCHECK_ON_QUEUE(queue_);
    const auto it = closing_.find(slot.get());
    if (it == closing_.end()) return;
    closing_.erase(it);
    auto& writer = *slot->writer;
    const auto totals = writer.sink().close();
    const bool clean = writer.status() == FragmentedFileWriter::Status::completed && !totals.error;
    if (writer.frameCount > 0 && !clean) {
        const std::string message = totals.error     ? totals.error->message()
                                    : writer.error() ? *writer.error()
                                                     : "unknown";
        if (slot->quietFailure) {
            log_.debug("recording file did not finish cleanly (again): {}", message);
        } else {
            // A system's or the muxer's error text: nothing of the camera or the user in it.
            log_.error("recording file did not finish cleanly: {}", message);
            send(Event::problem("recording file did not finish cleanly: " + message));
        }
    }
    // Frames that never reached the disk (a full disk refused the first fragment) leave
    // only a header: like a file without frames, it is removed, and its opened event gets
    // the discarded event as its end.
    if (writer.frameCount == 0 || totals.fragments == 0) {
        std::error_code ignored;
        std::filesystem::remove(writer.url(), ignored);
        send(Event::discarded(writer.url()));
    } else {
        log_.event("record.segment");
        // What the file holds: its whole fragments, not the samples of one the disk refused.
        const MediaTime held = writer.writtenDuration();
        auto end = writer.startedAt() + toSystemDuration({held.value, held.timescale});
        if (slot->boundary && end > *slot->boundary) end = std::max(writer.startedAt(), *slot->boundary);
        Segment segment;
        segment.url = writer.url();
        segment.cameraID = config_.cameraID;
        segment.start = writer.startedAt();
        segment.end = end;
        segment.frameCount = writer.frameCount;
        segment.bytes = totals.bytes;
        segment.codec = writer.codec();
        segment.width = writer.dimensions().width;
        segment.height = writer.dimensions().height;
        segment.complete = slot->complete && clean;
        segment.reason = slot->reason;
        send(Event::closed(std::move(segment)));
    }
    if (closing_.empty()) {
        auto waiters = std::move(flushWaiters_);
        flushWaiters_.clear();
        for (auto& waiter : waiters) waiter.complete();
    }
}

void SegmentRecorder::startRecording() {
    ZT_DCHECK_ON_QUEUE(queue_);
    if (isRecording_) return;
    isRecording_ = true;
    for (auto& item : preRoll_.drain()) route(std::move(item));
}

void SegmentRecorder::stopRecording() {
    ZT_DCHECK_ON_QUEUE(queue_);
    if (!isRecording_) return;
    isRecording_ = false;
    if (current_) close(CloseReason::stopped);
}

asio::awaitable<void> SegmentRecorder::flush() {
    auto self = shared_from_this();
    co_await queue_.run([](std::shared_ptr<SegmentRecorder> self) -> asio::awaitable<void> {
        if (self->closing_.empty()) co_return;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&](auto handler) { self->flushWaiters_.emplace_back(std::move(handler)); }, asio::use_awaitable);
    }(self));
}

void SegmentRecorder::send(const Event& event) const {
    if (onEvent_) onEvent_(event);
}

}  // namespace zt
