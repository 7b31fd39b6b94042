/*
 * Keeps an index of recordings in step with the files below one root folder, and stores thumbnails
 * beside those files. Recorder events open, finish or delete rows, and recovery finishes the rows
 * that were left open. Playback takes a lease that names the files it uses until the lease ends.
 * The coroutines hop to the archive's queue and do their work there in one piece, so leases,
 * recovery and thumbnail work do not interleave. Index paths are relative to the root and must
 * pass fileURL before a file is touched through them.
 */
#include "ZTEngine/archive/RecordingArchive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include "ZTEngine/archive/BeneathRoot.hpp"
#include "ZTFoundation/PrivateFiles.hpp"
#include "ZTMedia/MP4Repair.hpp"

namespace zt {

namespace fs = std::filesystem;

namespace {

// The standardised path text, without a trailing separator.
std::string standardised(const fs::path& path) {
    // Works on the text alone: "a/../b" becomes "b" without a look at the disk. Trailing
    // separators go so that callers can append exactly one "/", and a lone "/" stays.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

RecordingArchive::TimePoint afterSeconds(RecordingArchive::TimePoint start, double seconds) {
    // NaN and infinity cannot be converted to a whole number of clock ticks, and a negative length
    // would put the end before the start. All of them count as zero.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::duration<double>(seconds));
}

// Appends instead of replacing: "a.mp4" becomes "a.mp4.thumbnails", so the full segment name can
// be read from the folder name.
fs::path withExtension(const fs::path& path, std::string_view extension) {
    fs::path out = path;
    out += ".";
    out += std::string(extension);
    return out;
}

}  // namespace

// The last holder may let go on any thread, so the lease is ended by a task posted to the queue.
// That task has its own share of the archive, which keeps the archive alive until the entry is
// erased.
RecordingLease::~RecordingLease() {
    if (!archive_) return;
    asio::post(archive_->queue().executor(), [archive = archive_, id = id_] { archive->endLeaseNow(id); });
}

std::shared_ptr<RecordingArchive> RecordingArchive::create(std::shared_ptr<const RecordingFolder> folder,
                                                           std::shared_ptr<RecordingIndex> index,
                                                           asio::any_io_executor blocking,
                                                           CapacityReader readCapacity) {
    // The archive must be owned by a shared_ptr from the start, because its methods call
    // shared_from_this.
    return std::shared_ptr<RecordingArchive>(new RecordingArchive(
        std::move(folder), std::move(index), std::move(blocking), std::move(readCapacity)));
}

RecordingArchive::RecordingArchive(std::shared_ptr<const RecordingFolder> folder,
                                   std::shared_ptr<RecordingIndex> index, asio::any_io_executor blocking,
                                   CapacityReader readCapacity)
    : folder_(std::move(folder)),
      index_(std::move(index)),
      queue_(std::move(blocking), "app.zentaro.recording.archive"),
      log_(ZTLog::logger("recording.archive")),
      readCapacity_(readCapacity ? std::move(readCapacity) : CapacityReader(&VolumeCapacity::read)) {}

// ---- Path rules

std::optional<std::string> RecordingArchive::relativePath(const fs::path& url) const {
    // The separator belongs to the comparison: with the root "/rec", the path "/rec2/a.mp4" does
    // not match. The root itself is refused by the length test below.
    const std::string base = standardised(folder_->root) + "/";
    const std::string path = url.lexically_normal().string();
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return std::nullopt;
    return path.substr(base.size());
}

// Turns a stored path into a full one in two stages: first the text must be in normal form and
// below the root, then the path on disk must not be diverted by a link.
std::optional<fs::path> RecordingArchive::fileURL(std::string_view relative) const {
    if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string rel(relative);
    if (fs::path(rel).is_absolute()) return std::nullopt;
    const fs::path candidate = folder_->root / rel;
    // The path must survive the round trip unchanged. "a/../b.mp4" comes back as "b.mp4" and
    // "../b.mp4" gives nothing, so both are refused.
    if (relativePath(candidate) != rel) return std::nullopt;
    std::error_code error;
    // Links are resolved in the part that exists and the rest is taken as text, so a file that
    // does not exist yet can pass. The root is resolved too, because it may itself be reached
    // through a link.
    const auto realRoot = fs::weakly_canonical(folder_->root, error);
    if (error) return std::nullopt;
    const auto realCandidate = fs::weakly_canonical(candidate, error);
    if (error) return std::nullopt;
    // If "cam" is a link to "/other", then "cam/a.mp4" resolves to "/other/a.mp4" and is refused
    // here.
    if (standardised(realCandidate) != standardised(realRoot) + "/" + rel) return std::nullopt;
    return candidate;
}

// ---- Recorder events

namespace {
// The earliest start of another row of the camera that begins after `start`.
std::optional<RecordingArchive::TimePoint> nextStart(const RecordingIndex& index, const UUID& location,
                                                     const UUID& camera, const std::string& path,
                                                     RecordingArchive::TimePoint start,
                                                     RecordingArchive::TimePoint end) {
    std::optional<RecordingArchive::TimePoint> next;
    const auto consider = [&](const IndexedSegment& row) {
        // The segment's own row is no neighbour, and a row that starts at the same moment or
        // earlier sets no limit for its end.
        if (row.path == path || row.start <= start) return;
        if (!next || row.start < *next) next = row.start;
    };
    const std::string cameraText = camera.toString();
    // Open rows are fetched for the whole location, so they are narrowed to this camera by its
    // text form.
    for (const auto& row : index.openSegments(location)) {
        if (row.camera == cameraText) consider(row);
    }
    // An empty span has no rows to ask for. With a span from 10:00 to 10:10 and rows starting at
    // 10:04 and 10:07, the result is 10:04.
    if (end > start) {
        for (const auto& row : index.segments(location, camera, start, end)) consider(row);
    }
    return next;
}
}  // namespace

// Applies one recorder event to the index in the caller's own context; unlike the coroutines, it
// does not hop to the queue.
void RecordingArchive::record(const SegmentRecorder::Event& event, const UUID& camera) const {
    using Kind = SegmentRecorder::Event::Kind;
    if (event.kind == Kind::problem) return;
    const fs::path& url = event.kind == Kind::closed ? event.segment->url : event.url;
    // A closed event is located by the segment it carries, the other kinds by the event's own URL.
    const auto path = relativePath(url);
    if (!path) throw RecordingIssueError(RecordingIssue::indexUnavailable, "a recording outside its root");
    switch (event.kind) {
        case Kind::opened:
            index_->beginSegment(folder_->id, camera, *path, event.start);
            break;
        case Kind::closed: {
            const auto& segment = *event.segment;
            // A measured end before the start is raised to the start, which gives a row of zero
            // length.
            auto end = std::max(segment.end, segment.start);
            // Rows of one camera never overlap, whatever the recorder measured.
            if (const auto next = nextStart(*index_, folder_->id, camera, *path, segment.start, end);
                next && *next < end) {
                // A segment measured from 10:00 to 10:06, with the camera's next row at 10:05, is
                // stored as ending at 10:05.
                end = *next;
            }
            index_->finishSegment(folder_->id, camera, *path, segment.start, end, segment.bytes,
                                  segment.complete);
            break;
        }
        case Kind::discarded:
            // The file is gone and held nothing: no row may point at it.
            index_->deleteSegment(folder_->id, *path);
            break;
        case Kind::problem:
            break;
    }
}

// ---- Recovery

asio::awaitable<void> RecordingArchive::recoverUnfinishedSegments() {
    auto body = [self = shared_from_this()] {
        // recoverRow catches its own standard exceptions, so one damaged file does not keep the
        // remaining rows from being recovered.
        for (const auto& row : self->index_->openSegments(self->folder_->id)) self->recoverRow(row);
    };
    co_await detail::callOnQueue(queue_, std::move(body));
}

// Finishes one open row: repairs the file, measures what it holds, cuts the end at the camera's
// next row and stores the result as incomplete. A row whose camera or path does not parse stays
// open.
void RecordingArchive::recoverRow(const IndexedSegment& row) {
    const auto camera = UUID::parse(row.camera);
    const auto url = fileURL(row.path);
    if (!camera || !url) return;
    const auto failed = [&](const std::exception& error) {
        log_.error("Unfinished segment recovery failed: {}", failure(error));
    };
    try {
        // A missing file makes fileSize throw; that is logged below and the row stays open as
        // well.
        if (!fileSize(*url, true)) return;  // not a regular file, or linked elsewhere: never touched
        const auto outcome = MP4Repair::repair(*url);
        // An unplayable file keeps this end and so becomes a row of zero length.
        TimePoint end = row.start;
        if (outcome.kind != MP4Repair::Outcome::Kind::unplayable) {
            // Measured after the repair, since the row should describe the repaired file. A
            // timeline of 42.5 seconds from 10:00:00 ends at 10:00:42.5.
            const auto scanned = MP4Repair::inspect(*url);
            end = afterSeconds(row.start, scanned ? scanned->timeline.seconds() : 0);
        }
        std::int64_t bytes = 0;
        // Has its own handler so that an unreadable size costs only the byte count: the row is
        // still finished, with 0 bytes.
        try {
            bytes = fileSize(*url, false).value_or(0);
        } catch (const fs::filesystem_error& error) {
            failed(error);
        }
        if (const auto next = nextStart(*index_, folder_->id, *camera, row.path, row.start, end);
            next && *next < end)
            end = *next;
        index_->finishSegment(folder_->id, *camera, row.path, row.start, end, bytes, false);
    } catch (const std::exception& error) {
        failed(error);
    }
}

// ---- Leases

std::set<std::string> RecordingArchive::leasedPaths() const {
    // Leases may overlap. A path held by two of them appears once here and remains until the
    // second has ended too.
    std::set<std::string> all;
    for (const auto& [id, paths] : playbackFiles_) all.insert(paths.begin(), paths.end());
    return all;
}

asio::awaitable<std::pair<std::vector<IndexedSegment>, std::shared_ptr<RecordingLease>>>
RecordingArchive::leaseForPlayback(UUID camera, TimePoint from, TimePoint to) {
    auto body = [self = shared_from_this(), camera, from, to] { return self->leaseNow(camera, from, to); };
    co_return co_await detail::callOnQueue(queue_, std::move(body));
}

// Picks the camera's rows in the range, compares each with its file and leases those that have
// something to play. All of it runs as one queue task, so no other task of the queue comes between
// the size check and the lease.
std::pair<std::vector<IndexedSegment>, std::shared_ptr<RecordingLease>> RecordingArchive::leaseNow(
    const UUID& camera, TimePoint from, TimePoint to) {
    auto rows = index_->segments(folder_->id, camera, from, to);
    std::set<std::string> leased;
    std::vector<std::pair<IndexedSegment, std::int64_t>> corrections;
    for (const auto& row : rows) {
        const auto url = fileURL(row.path);
        // A row skipped in this loop never enters `leased` and is therefore left out of the result
        // as well.
        if (!url) continue;
        std::optional<std::int64_t> size;
        try {
            size = fileSize(*url, false);
        } catch (const fs::filesystem_error&) {
            continue;
        }
        if (!size) continue;
        // The size on disk wins over the index. A row of 5000 bytes with a file of 3000 is
        // corrected; an empty file is corrected too, but not leased.
        if (*size != row.bytes) corrections.emplace_back(row, *size);
        if (*size >= 1) leased.insert(row.path);
    }
    if (!corrections.empty()) {
        index_->markTruncated(folder_->id, corrections);
        // Read again because the rows in hand still carry the values from before the correction.
        rows = index_->segments(folder_->id, camera, from, to);
    }
    std::vector<IndexedSegment> result;
    for (auto& row : rows) {
        // Filtering the final rows by the leased paths means playback receives no file that its
        // lease does not cover.
        if (leased.contains(row.path)) result.push_back(std::move(row));
    }
    const UUID id = UUID::random();
    // An entry is made even when no file was leased, so a lease can be ended the same way in
    // either case.
    playbackFiles_[id] = std::move(leased);
    return {std::move(result), std::make_shared<RecordingLease>(shared_from_this(), id)};
}

asio::awaitable<void> RecordingArchive::endLease(UUID lease) {
    auto body = [self = shared_from_this(), lease] { self->endLeaseNow(lease); };
    co_await detail::callOnQueue(queue_, std::move(body));
}

void RecordingArchive::endLeaseNow(const UUID& lease) {
    // Erasing an unknown id does nothing, so a lease ended explicitly may be ended again by its
    // destructor.
    playbackFiles_.erase(lease);
}

// ---- Files

std::optional<std::int64_t> RecordingArchive::fileSize(const fs::path& url, bool requireSingleLink) {
    struct stat info {};
    // lstat describes a link itself rather than its target, so a symbolic link fails the
    // regular-file test.
    if (::lstat(url.c_str(), &info) != 0) {
        throw fs::filesystem_error("cannot read recording attributes", url,
                                   std::error_code(errno, std::generic_category()));
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    // A file with a second hard link would also change under its other name, so a caller about to
    // modify it can insist on a single link.
    if (requireSingleLink && info.st_nlink != 1) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

// ---- Thumbnails

std::optional<std::int64_t> RecordingArchive::thumbnailMilliseconds(const fs::path& name) {
    if (name.extension() != ".heic") return std::nullopt;
    std::string stem = name.stem().string();
    if (stem.empty()) return std::nullopt;
    std::size_t at = 0;
    bool negative = false;
    if (stem[0] == '+' || stem[0] == '-') {
        negative = stem[0] == '-';
        at = 1;
    }
    if (at >= stem.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const char* first = stem.data() + at;
    const char* last = stem.data() + stem.size();
    // Parsing an unsigned number accepts no sign of its own, so "+-5" fails here after its first
    // sign was taken off.
    const auto [end, error] = std::from_chars(first, last, magnitude);
    if (error != std::errc() || end != last) return std::nullopt;
    // The negative range reaches one further than the positive: 2^63 is allowed after a minus,
    // otherwise 2^63 - 1 is the limit.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (magnitude > limit) return std::nullopt;
    // 2^63 does not fit a signed 64-bit value before it is negated, so the smallest number is
    // returned directly.
    if (negative) return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::optional<fs::path> RecordingArchive::thumbnailFolder(const fs::path& segment) const {
    const auto folder = withExtension(segment, "thumbnails");
    const auto rel = relativePath(folder);
    if (!rel) return std::nullopt;
    // The folder passes the same checks as a segment path, so a link bearing its name is refused.
    return fileURL(*rel);
}

asio::awaitable<std::vector<RecordingThumbnail>> RecordingArchive::thumbnails(fs::path segment,
                                                                              TimePoint from, TimePoint to) {
    auto body = [self = shared_from_this(), segment = std::move(segment), from, to] {
        return self->thumbnailsNow(segment, from, to);
    };
    co_return co_await detail::callOnQueue(queue_, std::move(body));
}

// Returns the thumbnails in the order the directory lists them, which is not sorted by time. A
// segment without a thumbnail folder gives an empty list, as the iterator's error ends the loop
// before it starts.
std::vector<RecordingThumbnail> RecordingArchive::thumbnailsNow(const fs::path& segment, TimePoint from,
                                                                TimePoint to) const {
    std::vector<RecordingThumbnail> found;
    const auto folder = thumbnailFolder(segment);
    if (!folder) return found;
    std::error_code error;
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        const auto& entry = it->path();
        const auto rel = relativePath(entry);
        // Each entry is checked by itself, so a link placed among the thumbnails is left out.
        if (!rel || !fileURL(*rel)) continue;
        const auto ms = thumbnailMilliseconds(entry.filename());
        if (!ms) continue;
        const TimePoint date{std::chrono::milliseconds(*ms)};
        // The start is included and the end is not, so two adjoining ranges never both return the
        // same thumbnail.
        if (from <= date && date < to) found.push_back({date, entry});
    }
    return found;
}

asio::awaitable<void> RecordingArchive::saveThumbnail(Bytes heic, fs::path segment, TimePoint date) {
    // The bytes and the path move into the task, so they do not depend on the caller's objects
    // when the queue gets to it.
    auto body = [self = shared_from_this(), heic = std::move(heic), segment = std::move(segment), date] {
        self->saveThumbnailNow(heic, segment, date);
    };
    co_await detail::callOnQueue(queue_, std::move(body));
}

void RecordingArchive::saveThumbnailNow(const Bytes& heic, const fs::path& segment, TimePoint date) {
    const auto rel = relativePath(segment);
    if (!rel || !fileURL(*rel)) return;
    // Reached from the root one folder at a time: a link swapped in on the way leads nowhere.
    const auto root = openFolder(folder_->root);
    if (!root) return;
    const auto place = openParentBeneath(root.get(), *rel);
    struct stat info {};
    // The segment must still be there, so a thumbnail that arrives after its recording was removed
    // does not bring back a folder for it.
    if (!place.folder || ::fstatat(place.folder.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // Rounded up to whole milliseconds: 1.0004 s is "1001".
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const std::string target = std::to_string(ms) + ".heic";
    const auto failed = [&](int error) {
        const fs::filesystem_error problem("cannot write thumbnail",
                                           folder_->root / (*rel + ".thumbnails") / target,
                                           std::error_code(error, std::generic_category()));
        log_.error("Could not save recording thumbnail: {}", failure(problem));
    };
    const std::string folderName = place.name + ".thumbnails";
    // An existing entry is expected from the second thumbnail on. Whether it really is a folder
    // and not a link is settled by the open that follows.
    if (::mkdirat(place.folder.get(), folderName.c_str(), privateFolderMode) != 0 && errno != EEXIST)
        return failed(errno);
    const FileDescriptor thumbnails(
        ::openat(place.folder.get(), folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!thumbnails) return failed(thumbnails.error());
    // Written under a hidden name and renamed into place, so a reader never sees half a file.
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    FileDescriptor out;
    // A name looks like ".1001.heic.77-0": the process id keeps processes apart and the counter
    // keeps attempts apart. Only a name already taken leads to another attempt; any other error
    // would just repeat.
    for (int attempt = 0; attempt < 16 && !out; ++attempt) {
        // Appended piece by piece: g++ 12 -O3 warns falsely on "." + std::string.
        temporary = ".";
        temporary += target;
        temporary += '.';
        temporary += std::to_string(::getpid());
        temporary += '-';
        temporary += std::to_string(counter.fetch_add(1));
        out = FileDescriptor(::openat(thumbnails.get(), temporary.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFileMode));
        if (!out && out.error() != EEXIST) break;
    }
    if (!out) return failed(out.error());
    std::size_t done = 0;
    // Holds the first error. Each later step runs only while it is 0, so every failure after the
    // file was created meets in the one cleanup below.
    int writeError = 0;
    while (done < heic.size()) {
        const ssize_t n = ::write(out.get(), heic.data() + done, heic.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno and would repeat forever, so it counts as an
        // input/output error.
        if (n <= 0) {
            writeError = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The mode given at creation is reduced by the process's umask; this sets it exactly. It comes
    // before the rename, so the file has its final mode when it appears under its real name.
    if (writeError == 0 && ::fchmod(out.get(), privateFileMode) != 0) writeError = errno;
    // The rename replaces an existing thumbnail of the same millisecond in a single step.
    if (writeError == 0 &&
        ::renameat(thumbnails.get(), temporary.c_str(), thumbnails.get(), target.c_str()) != 0)
        writeError = errno;
    if (writeError != 0) {
        ::unlinkat(thumbnails.get(), temporary.c_str(), 0);
        failed(writeError);
    }
}

// Needs only the folder that holds the segment, so it also works once the segment file itself is
// gone.
void RecordingArchive::removeThumbnails(const fs::path& segment) {
    const auto rel = relativePath(segment);
    if (!rel || !fileURL(*rel)) return;
    const auto root = openFolder(folder_->root);
    if (!root) return;
    const auto place = openParentBeneath(root.get(), *rel);
    if (place.folder) removeThumbnailsBeside(place.folder.get(), place.name);
}

// Deletes the thumbnails of one segment, given the open folder that holds it. A link in place of
// the thumbnail folder is not opened, and then nothing is removed.
void RecordingArchive::removeThumbnailsBeside(int folder, const std::string& segmentName) {
    const std::string folderName = segmentName + ".thumbnails";
    const FileDescriptor thumbnails(
        ::openat(folder, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!thumbnails) return;
    // Names are collected first and removed afterwards, because removing entries during a listing
    // can affect what the listing still returns.
    std::vector<std::string> doomed;
    forEachEntry(thumbnails.get(), [&](std::string_view name) {
        const std::string entry(name);
        // Only names that parse as thumbnails are considered. Any other file stays, and with it
        // the folder, since a folder that is not empty cannot be removed.
        if (!thumbnailMilliseconds(entry)) return;
        struct stat info {};
        if (::fstatat(thumbnails.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_nlink == 1)
            doomed.push_back(entry);
    });
    // unlinkat removes the entry itself, whatever was swapped in since it was inspected.
    for (const auto& entry : doomed) ::unlinkat(thumbnails.get(), entry.c_str(), 0);
    ::unlinkat(folder, folderName.c_str(), AT_REMOVEDIR);  // only when nothing else is left in it
}

}  // namespace zt
