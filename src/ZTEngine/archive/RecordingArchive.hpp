// The segment files of one recordings root and their index rows, kept in step:
// recorder events become rows, unfinished rows are recovered, files are lent to
// playback, thumbnails are stored beside their segment, and storage limits delete.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZTEngine/archive/RecordingFolder.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTFoundation/UUID.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/SegmentRecorder.hpp"
#include "ZTStore/RecordingIndex.hpp"

namespace zt {

namespace detail {
// Runs fn() on the queue and resumes the caller with its result; fn lives in the frame.
template <class F>
auto callOnQueue(SerialQueue queue, F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    // Named before the co_await: g++ 12 destroys such temporaries twice (see Asio.hpp).
    auto work = [](F body) -> asio::awaitable<T> {
        if constexpr (std::is_void_v<T>) {
            body();
            co_return;
        } else {
            co_return body();
        }
    }(std::move(fn));
    co_return co_await queue.run(std::move(work));
}
}  // namespace detail

class RecordingArchive;

// A playback's hold on its files: while it lives, no deletion removes them.
// Releasing it posts endLease to the archive's queue.
class RecordingLease {
  public:
    RecordingLease(std::shared_ptr<RecordingArchive> archive, UUID id)
        : archive_(std::move(archive)), id_(id) {}
    ~RecordingLease();
    RecordingLease(const RecordingLease&) = delete;
    RecordingLease& operator=(const RecordingLease&) = delete;
    const UUID& id() const { return id_; }

  private:
    std::shared_ptr<RecordingArchive> archive_;
    UUID id_;
};

struct RecordingThumbnail {
    std::chrono::system_clock::time_point date;
    std::filesystem::path url;
    bool operator==(const RecordingThumbnail&) const = default;
};

// Guarantees: no file is read, written or deleted through a path that fileURL refuses
// (not in canonical form, outside the root, through a symbolic link that leaves it);
// files lent to playback are never deleted; a file with other hard links is never
// counted as freed space. Every operation but the path rules and `record` runs on the
// archive's own queue, a strand of the blocking pool it is given; a storage pass runs
// there to its end without suspending, so the leased set it reads stays exact.
class RecordingArchive : public std::enable_shared_from_this<RecordingArchive> {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    using CapacityReader = std::function<std::optional<VolumeCapacity>(const std::filesystem::path&)>;

    // `blocking`: the engine's pool for blocking work; the archive's queue is a strand of it.
    static std::shared_ptr<RecordingArchive> create(std::shared_ptr<const RecordingFolder> folder,
                                                    std::shared_ptr<RecordingIndex> index,
                                                    asio::any_io_executor blocking,
                                                    CapacityReader readCapacity = &VolumeCapacity::read);

    const RecordingFolder& folder() const { return *folder_; }
    const SerialQueue& queue() const { return queue_; }

    // Path rules; any thread.
    std::optional<std::string> relativePath(const std::filesystem::path& url) const;
    std::optional<std::filesystem::path> fileURL(std::string_view relativePath) const;

    // On the recorder's event path (any thread): opened begins a row, closed finishes it
    // (its end kept before the start of the camera's next row), discarded deletes it,
    // problem does nothing. Throws RecordingIssueError(indexUnavailable) for a file outside
    // the root, DatabaseError from the index.
    void record(const SegmentRecorder::Event& event, const UUID& camera) const;

    // Finishes the rows left open by the last run: repaired, measured, marked incomplete.
    asio::awaitable<void> recoverUnfinishedSegments();

    // Storage limits. enforceStorage is true when the volume was below its floor and a
    // low-space pass ran instead of retention.
    asio::awaitable<bool> enforceStorage(std::int64_t quotaBytes, TimePoint now, double maximumAge);
    // The same pass, for code already on the archive's queue.
    bool enforceStorageNow(std::int64_t quotaBytes, TimePoint now, double maximumAge);
    void freeEmergencySpace(std::int64_t available, std::int64_t total, const std::set<std::string>& leased);
    void applyRetention(std::int64_t quotaBytes, TimePoint now, const std::set<std::string>& leased,
                        double maximumAge);
    // Absent: left in place. True: removed and its bytes freed. False: the row went, no space freed.
    // Only a file in the recorder's layout (isSegmentPath) is ever removed.
    std::optional<bool> deleteSegment(const IndexedSegment& segment);
    // The recorder's layout: "<camera UUID>/<year>/<MM>/<DD>/<HH>/<name>.mp4", the UUID in its
    // upper-case text, the UTC year in plain decimal, two-digit month, day and hour, a name
    // that does not start with ".".
    static bool isSegmentPath(std::string_view relative);

    asio::awaitable<std::pair<std::vector<IndexedSegment>, std::shared_ptr<RecordingLease>>> leaseForPlayback(
        UUID camera, TimePoint from, TimePoint to);
    asio::awaitable<void> endLease(UUID lease);
    void endLeaseNow(const UUID& lease);

    asio::awaitable<std::vector<RecordingThumbnail>> thumbnails(std::filesystem::path segment, TimePoint from,
                                                                TimePoint to);
    asio::awaitable<void> saveThumbnail(Bytes heic, std::filesystem::path segment, TimePoint date);
    void removeThumbnails(const std::filesystem::path& segment);

    // The size of a regular file (with the flag: only with exactly one hard link); throws
    // std::filesystem::filesystem_error when its attributes cannot be read (missing included).
    static std::optional<std::int64_t> fileSize(const std::filesystem::path& url, bool requireSingleLink);
    // A thumbnail file name ("1001.heic") read back as milliseconds since 1970.
    static std::optional<std::int64_t> thumbnailMilliseconds(const std::filesystem::path& name);

    // Low-space state carried between passes (tests read it).
    std::optional<VolumeCapacity> lastEmergencySample() const { return lastEmergencySample_; }
    std::int64_t pendingEmergencyBytes() const { return pendingEmergencyBytes_; }

    static constexpr std::int64_t emergencyBudgetCap = 1'073'741'824;
    static constexpr int emergencyRemovalCap = 256;
    static constexpr std::int64_t pageSize = 128;

  private:
    RecordingArchive(std::shared_ptr<const RecordingFolder> folder, std::shared_ptr<RecordingIndex> index,
                     asio::any_io_executor blocking, CapacityReader readCapacity);

    std::set<std::string> leasedPaths() const;
    // deleteSegment for a pass: the row to remove is added to `goneRows` (after its file
    // is gone) instead of being removed at once.
    std::optional<bool> deleteSegment(const IndexedSegment& segment, std::vector<std::string>& goneRows);
    // Removes the rows in one transaction and empties the list; the count removed.
    std::size_t dropRows(std::vector<std::string>& goneRows);
    std::optional<std::filesystem::path> thumbnailFolder(const std::filesystem::path& segment) const;
    void recoverRow(const IndexedSegment& row);
    std::pair<std::vector<IndexedSegment>, std::shared_ptr<RecordingLease>> leaseNow(const UUID& camera,
                                                                                     TimePoint from,
                                                                                     TimePoint to);
    std::vector<RecordingThumbnail> thumbnailsNow(const std::filesystem::path& segment, TimePoint from,
                                                  TimePoint to) const;
    void saveThumbnailNow(const Bytes& heic, const std::filesystem::path& segment, TimePoint date);
    // The thumbnails of the segment `segmentName` in the open folder `folder`.
    static void removeThumbnailsBeside(int folder, const std::string& segmentName);

    std::shared_ptr<const RecordingFolder> folder_;
    std::shared_ptr<RecordingIndex> index_;
    SerialQueue queue_;
    ZTLog::Logger log_;
    CapacityReader readCapacity_;
    std::map<UUID, std::set<std::string>> playbackFiles_;
    std::optional<VolumeCapacity> lastEmergencySample_;
    std::int64_t pendingEmergencyBytes_ = 0;
};

}  // namespace zt
