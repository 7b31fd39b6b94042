// Records one camera, without re-encoding, into a chain of fragmented MP4 segment files.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZTFoundation/AsioWaiter.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/FragmentSyncer.hpp"
#include "ZTMedia/FragmentedFileWriter.hpp"
#include "ZTMedia/PictureOrder.hpp"
#include "ZTMedia/PreRollBuffer.hpp"
#include "ZTMedia/SampleBufferFactory.hpp"
#include "ZTMedia/TimedAccessUnit.hpp"

namespace zt {

// Guarantees: every file starts at a keyframe, holds one set of parameter sets and
// is closed for one reason; file names are reserved by exclusive creation, so no
// recorder ever truncates another's file; every `opened` file gets exactly one
// terminal event: `closed`, or `discarded` when it got no frame (or none of its
// fragments reached the disk) and was deleted; each fragment is made durable within
// `syncBatchWindow` (or one fragment interval, if shorter) of being written, so a power
// loss costs the fragment being written and at most that window more; a file is on
// disk (data and directory entries synced) before its closed event reports it; a file
// that lost anything, or could not be synced, is reported incomplete; a segment's
// end is its start plus the media its file holds, and never lies after the start
// of the file that follows it.
// Dates: while the stream goes on, a file starts where the previous file's media time
// says (its start plus the media between their first pictures), not when its first
// picture arrived, so a link that holds pictures back and releases them in a burst
// moves no date and leaves no hole. A file after a real discontinuity (another
// session, a step over maxGap) is dated by its first picture's arrival, and so is one
// whose media date the arrivals contradict: a picture arriving more than
// maxEarlyArrival before its date, or every picture of the previous file more than
// maxClockDrift after it. Thumbnails are dated as their pictures' files are.
// While files cannot be opened or written (a full disk), opening is retried on a
// growing delay and one problem is reported per such episode. Nothing waits for a
// unit: the backlog of a file is bounded, and neither syncing nor finishing blocks
// the queue.
// Confined to its serial queue ("app.zentaro.recorder"): everything but append()
// must be called there. A finishing file's sync posts back to that queue, so await
// flush() before the queue's executor goes away.
class SegmentRecorder : public std::enable_shared_from_this<SegmentRecorder> {
  public:
    // The longest a written fragment waits for the sync it shares with other files.
    static constexpr std::chrono::milliseconds syncBatchWindow{250};

    struct Configuration {
        std::filesystem::path root;
        std::string cameraID;
        double segmentDuration = 60;
        double fragmentInterval = 2;
        double preRoll = 5;
        double maxGap = 5;
        std::int64_t maxPendingBytes = 33'554'432;

        Configuration(std::filesystem::path root, std::string cameraID)
            : root(std::move(root)), cameraID(std::move(cameraID)) {}
    };

    enum class CloseReason { duration, formatChange, discontinuity, stopped, writerFailed, overflow };

    struct Segment {
        std::filesystem::path url;
        std::string cameraID;
        std::chrono::system_clock::time_point start;
        std::chrono::system_clock::time_point end;
        std::int64_t frameCount = 0;
        std::int64_t bytes = 0;
        VideoCodec codec = VideoCodec::h264;
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool complete = false;
        CloseReason reason = CloseReason::stopped;
        bool operator==(const Segment&) const = default;
    };

    struct Event {
        enum class Kind { opened, closed, problem, discarded };
        Kind kind = Kind::problem;
        std::filesystem::path url;                    // opened, discarded
        std::chrono::system_clock::time_point start;  // opened
        std::optional<Segment> segment;               // closed
        std::string message;                          // problem

        static Event opened(std::filesystem::path url, std::chrono::system_clock::time_point start) {
            return {Kind::opened, std::move(url), start, std::nullopt, {}};
        }
        static Event closed(Segment segment) { return {Kind::closed, {}, {}, std::move(segment), {}}; }
        static Event problem(std::string message) {
            return {Kind::problem, {}, {}, std::nullopt, std::move(message)};
        }
        // An opened file that was deleted again: nothing of it reached the disk.
        static Event discarded(std::filesystem::path url) {
            return {Kind::discarded, std::move(url), {}, std::nullopt, {}};
        }
        bool operator==(const Event&) const = default;
    };

    struct Statistics {
        std::int64_t framesWritten = 0;
        std::int64_t framesAwaitingKeyframe = 0;
        std::int64_t filesOpened = 0;
        std::int64_t overflows = 0;
        bool operator==(const Statistics&) const = default;
    };

    using EventHandler = std::function<void(const Event&)>;
    using ThumbnailHandler = std::function<void(const AccessUnit&, const std::filesystem::path&,
                                                std::chrono::system_clock::time_point)>;
    using WriterFactory = std::function<std::unique_ptr<FragmentedFileWriter>(
        const std::filesystem::path&, std::chrono::system_clock::time_point, const AccessUnit&,
        FormatDescriptionRef, double)>;

    // Runs blocking file work (making fragments and finished files durable) away from the
    // recorder's queue; the job posts its result back to the queue itself.
    using BlockingRunner = std::function<void(std::function<void()>)>;

    // Seams: the clock that times drain retries, how file writers are made, where
    // blocking syncs of finished files run (default: a small pool shared by every
    // recorder), and what makes fragments durable (default: the program's syncer, which
    // syncs each file within one fragment interval of its fragment).
    struct Dependencies {
        std::shared_ptr<Clock> clock;
        WriterFactory makeWriter;
        BlockingRunner runBlocking;
        std::shared_ptr<FragmentSyncer> syncer;
    };

    static std::shared_ptr<SegmentRecorder> create(Configuration configuration, SerialQueue queue,
                                                   EventHandler onEvent, ThumbnailHandler onThumbnail = {},
                                                   Dependencies dependencies = {});

    bool isRecording() const { return isRecording_; }
    const Statistics& statistics() const { return statistics_; }
    const Configuration& configuration() const { return config_; }
    const SerialQueue& queue() const { return queue_; }

    // From any thread: queues process() on the recorder's queue.
    void append(AccessUnit unit, std::chrono::system_clock::time_point receivedAt, bool discontinuity);
    // On the queue: the entry for every unit; `discontinuity` means units were lost before it.
    void process(AccessUnit unit, std::chrono::system_clock::time_point receivedAt, bool discontinuity);
    void startRecording();
    void stopRecording();
    // Completes when no file is being finished; neither closes nor waits for the current file.
    asio::awaitable<void> flush();

    // The path of a file that starts at `start` (UTC), with clash counter `n` (1: none).
    static std::filesystem::path folderFor(const Configuration& config,
                                           std::chrono::system_clock::time_point start);
    static std::string fileName(std::chrono::system_clock::time_point start, int n);

    static constexpr std::int64_t preRollMaxBytes = 50'331'648;
    static constexpr int maxDrainAttempts = 400;
    static constexpr std::chrono::milliseconds drainRetryDelay{5};
    static constexpr std::chrono::seconds thumbnailInterval{10};
    // After a file could not be opened or written, the next open waits this long, doubling
    // up to the maximum while the failures go on.
    static constexpr std::chrono::seconds openRetryDelay{1};
    static constexpr std::chrono::seconds maxOpenRetryDelay{30};
    // How far every picture of a file may arrive after its media date before the next file
    // is dated by arrival (the camera's clock has fallen behind ours), and how far before
    // it any one may (the jitter of the two clocks; beyond it the date would be impossible).
    static constexpr std::chrono::seconds maxClockDrift{1};
    static constexpr std::chrono::milliseconds maxEarlyArrival{100};

  private:
    struct Slot {
        std::unique_ptr<FragmentedFileWriter> writer;
        std::deque<TimedAccessUnit> pending;
        std::int64_t pendingBytes = 0;
        bool complete = true;
        CloseReason reason = CloseReason::stopped;
        std::int64_t drainAttempts = 0;
        // The latest presentation time routed here, and the least time any unit arrived
        // after its media date (negative: before it).
        MediaTime latestPTS;
        std::optional<std::chrono::system_clock::duration> minLag;
        // The start of a file opened after this one closed: this one ends before it.
        std::optional<std::chrono::system_clock::time_point> boundary;
        // Fragment syncs: fragments asked for so far, one sync running at a time.
        std::int64_t fragmentsSynced = 0;
        bool syncRunning = false;
        bool syncAgain = false;
        bool finished = false;
        // This file's failure is a later one of an episode already reported.
        bool quietFailure = false;
        // A file of a reordered stream (B-frames) carries decode times; its rules use them.
        std::optional<DecodeTimeline> timeline;
        std::int64_t lastDecodeTicks = 0;
        // Folders made for this file (or for an earlier one that failed to open) whose
        // entries are synced together with the file.
        std::vector<std::filesystem::path> newFolders;
    };
    using SlotRef = std::shared_ptr<Slot>;

    SegmentRecorder(Configuration configuration, SerialQueue queue, EventHandler onEvent,
                    ThumbnailHandler onThumbnail, Dependencies dependencies);

    void route(TimedAccessUnit item);
    std::optional<CloseReason> closeRule(Slot& slot, TimedAccessUnit& item) const;
    void write(Slot& slot);
    bool openFile(const TimedAccessUnit& item);
    std::unique_ptr<FragmentedFileWriter> createWriter(const std::filesystem::path& folder,
                                                       std::chrono::system_clock::time_point start,
                                                       const AccessUnit& unit, FormatDescriptionRef format);
    // Where the file opening with this unit starts (see Dates above).
    std::chrono::system_clock::time_point startDate(const TimedAccessUnit& item) const;
    // The date of a picture at `pts` in the slot's file.
    static std::chrono::system_clock::time_point mediaDate(const Slot& slot, MediaTime pts);
    void noteArrival(Slot& slot, const TimedAccessUnit& item) const;
    void close(CloseReason reason);
    void syncFragments(const SlotRef& slot);
    void fragmentsSynced(const SlotRef& slot);
    // Notes a failure to open or write a file; true when it starts a new episode.
    bool noteFailure();
    void finish(const SlotRef& slot);
    void scheduleRetry(const SlotRef& slot);
    void didFinish(const SlotRef& slot);
    void thumbnailRule(const TimedAccessUnit& item, const Slot& slot);
    void send(const Event& event) const;

    SerialQueue queue_;
    Configuration config_;
    EventHandler onEvent_;
    ZTLog::Logger log_;
    SampleBufferFactory factory_;
    ThumbnailHandler onThumbnail_;
    std::optional<std::chrono::system_clock::time_point> lastThumbnailAt_;
    PreRollBuffer preRoll_;
    ReorderDetector reorder_;
    SlotRef current_;
    // The last file closed: where the next one continues from.
    struct Continuation {
        std::chrono::system_clock::time_point start;
        MediaTime startPTS;
        MediaTime latestPTS;
        std::optional<std::chrono::system_clock::duration> minLag;
    };
    std::optional<Continuation> previous_;
    std::map<const Slot*, SlotRef> closing_;
    std::vector<detail::Waiter<>> flushWaiters_;
    bool isRecording_ = false;
    Statistics statistics_;
    std::shared_ptr<Clock> clock_;
    WriterFactory makeWriter_;
    BlockingRunner runBlocking_;
    std::shared_ptr<FragmentSyncer> syncer_;
    std::vector<std::filesystem::path> newFolders_;
    // The current episode of open or write failures, and when the next open may be tried.
    bool failing_ = false;
    BootClock::duration retryDelay_{};
    std::optional<BootClock::time_point> retryOpenAt_;
};

std::string_view rawValue(SegmentRecorder::CloseReason reason);
std::optional<SegmentRecorder::CloseReason> closeReasonFromRawValue(std::string_view text);

}  // namespace zt

template <>
struct std::hash<zt::SegmentRecorder::CloseReason> {
    std::size_t operator()(zt::SegmentRecorder::CloseReason reason) const noexcept {
        return std::hash<std::string_view>{}(zt::rawValue(reason));
    }
};
