// Storage limits of the archive: the low-space floor and the retention rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "ZTEngine/archive/BeneathRoot.hpp"
#include "ZTEngine/archive/RecordingArchive.hpp"

namespace zt {

namespace fs = std::filesystem;

asio::awaitable<bool> RecordingArchive::enforceStorage(std::int64_t quotaBytes, TimePoint now,
                                                       double maximumAge) {
    auto body = [self = shared_from_this(), quotaBytes, now, maximumAge] {
        return self->enforceStorageNow(quotaBytes, now, maximumAge);
    };
    co_return co_await detail::callOnQueue(queue_, std::move(body));
}

bool RecordingArchive::enforceStorageNow(std::int64_t quotaBytes, TimePoint now, double maximumAge) {
    const auto capacity = readCapacity_(folder_->root);
    const auto leased = leasedPaths();
    if (capacity && capacity->available < capacity->total / 20) {
        freeEmergencySpace(capacity->available, capacity->total, leased);
        return true;
    }
    if (capacity) {
        lastEmergencySample_.reset();
        pendingEmergencyBytes_ = 0;
    }
    applyRetention(quotaBytes, now, leased, maximumAge);
    return false;
}

void RecordingArchive::freeEmergencySpace(std::int64_t available, std::int64_t total,
                                          const std::set<std::string>& leased) {
    std::int64_t pending = 0;
    if (lastEmergencySample_ && lastEmergencySample_->total == total) {
        const std::int64_t gained = std::max<std::int64_t>(0, available - lastEmergencySample_->available);
        pending = std::max<std::int64_t>(0, pendingEmergencyBytes_ - gained);
    }
    pendingEmergencyBytes_ = pending;
    lastEmergencySample_ = VolumeCapacity{available, total};

    std::int64_t budget =
        std::min(std::max<std::int64_t>(0, total / 20 - available) - pending, emergencyBudgetCap);
    std::int64_t offset = 0;
    int removals = 0;
    std::int64_t deleted = 0;  // bytes of files this pass removed
    bool done = budget <= 0;
    std::vector<std::string> gone;
    std::size_t dropped = 0;
    while (!done) {
        const auto page = index_->retentionCandidates(folder_->id, true, std::nullopt, pageSize, offset);
        for (const auto& row : page) {
            // Protected rows come only after every unprotected one was removed, none skipped.
            if (row.eventProtected && offset > 0) {
                done = true;
                break;
            }
            if (leased.contains(row.path)) {
                ++offset;
                continue;
            }
            const std::int64_t size = std::max<std::int64_t>(0, row.bytes);
            if (size > budget) {
                done = true;
                break;
            }
            const auto freed = deleteSegment(row, gone);
            if (!freed) {
                ++offset;
                continue;
            }
            ++removals;
            if (*freed) {
                deleted += size;
                pendingEmergencyBytes_ += size;
                budget -= size;
            }
            if (budget <= 0 || removals >= emergencyRemovalCap) {
                done = true;
                break;
            }
        }
        // Before the next page is read: its offset counts only the rows that stay.
        dropped += dropRows(gone);
        if (static_cast<std::int64_t>(page.size()) < pageSize) done = true;
    }
    // What the deletions freed is measured right after them: recorders keep writing
    // until the next pass, and their bytes are no space that is still to come free.
    if (deleted > 0) {
        if (const auto after = readCapacity_(folder_->root); after && after->total == total) {
            const std::int64_t freed = std::max<std::int64_t>(0, after->available - available);
            pendingEmergencyBytes_ = std::max<std::int64_t>(0, pendingEmergencyBytes_ - freed);
            lastEmergencySample_ = *after;
        }
    }
    // After the measurement: the log's own bytes are no part of what the files freed.
    if (dropped > 0) index_->compactLog();
}

void RecordingArchive::applyRetention(std::int64_t quotaBytes, TimePoint now,
                                      const std::set<std::string>& leased, double maximumAge) {
    std::int64_t total = index_->totalBytes(folder_->id);
    const auto maxAge = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(std::clamp(maximumAge, 0.0, 1e12)));
    std::optional<TimePoint> cutoff;
    if (quotaBytes >= total) cutoff = now - maxAge;
    std::int64_t offset = 0;
    std::vector<std::string> gone;
    std::size_t dropped = 0;
    for (bool more = true; more;) {
        const auto page = index_->retentionCandidates(folder_->id, false, cutoff, pageSize, offset);
        more = static_cast<std::int64_t>(page.size()) == pageSize;
        for (const auto& row : page) {
            const bool old = row.end && now - *row.end > maxAge;
            if (!row.end || row.eventProtected || !(quotaBytes < total || old)) {
                more = false;
                break;
            }
            if (leased.contains(row.path)) {
                ++offset;
                continue;
            }
            if (!deleteSegment(row, gone)) {
                ++offset;
                continue;
            }
            total -= row.bytes;
        }
        // Before the next page is read: its offset counts only the rows that stay.
        dropped += dropRows(gone);
    }
    if (dropped > 0) index_->compactLog();
}

namespace {

std::vector<std::string_view> names(std::string_view path) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto end = path.find('/', start);
        out.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Two digits from `low` to `high`.
bool isTwoDigits(std::string_view text, int low, int high) {
    if (text.size() != 2 || !isDigits(text)) return false;
    const int value = (text[0] - '0') * 10 + (text[1] - '0');
    return value >= low && value <= high;
}

}  // namespace

bool RecordingArchive::isSegmentPath(std::string_view relative) {
    if (!isPlainRelativePath(relative)) return false;
    const auto parts = names(relative);
    if (parts.size() != 6) return false;
    const auto camera = UUID::parse(parts[0]);
    if (!camera || camera->toString() != parts[0]) return false;
    const auto year = parts[1];
    if (!isDigits(year) || year.size() > 5 || (year.size() > 1 && year[0] == '0')) return false;
    if (!isTwoDigits(parts[2], 1, 12) || !isTwoDigits(parts[3], 1, 31) || !isTwoDigits(parts[4], 0, 23))
        return false;
    const auto file = parts[5];
    return file.size() > 4 && file[0] != '.' && file.ends_with(".mp4");
}

std::optional<bool> RecordingArchive::deleteSegment(const IndexedSegment& segment) {
    std::vector<std::string> gone;
    const auto outcome = deleteSegment(segment, gone);
    dropRows(gone);
    return outcome;
}

std::size_t RecordingArchive::dropRows(std::vector<std::string>& goneRows) {
    const std::size_t count = goneRows.size();
    index_->deleteSegments(folder_->id, goneRows);
    goneRows.clear();
    return count;
}

// A row goes only once its file is gone. A pass removes its page's rows together after the
// page's files: a crash in between leaves rows naming missing files, which the next pass
// finds gone and drops.
std::optional<bool> RecordingArchive::deleteSegment(const IndexedSegment& segment,
                                                    std::vector<std::string>& goneRows) {
    const auto root = openFolder(folder_->root);
    if (!root) return std::nullopt;  // the volume went
    const auto dropRow = [&] {
        goneRows.push_back(segment.path);
        return false;
    };
    if (!fileURL(segment.path)) return dropRow();
    // The index names only what the recorder wrote; a row naming anything else (the archive's
    // own CACHEDIR.TAG or .archive-id, a stray file) is damaged and never deletes.
    if (!isSegmentPath(segment.path)) {
        log_.error("A recording row names no segment file; dropped: {}", priv(segment.path));
        return dropRow();
    }
    // From the root's descriptor, one folder at a time and never through a link, to the
    // folder that holds the file: what is inspected there is what is unlinked, whatever a
    // writer inside the tree swaps in meanwhile.
    const auto place = openParentBeneath(root.get(), segment.path);
    const auto cannotInspect = [&](int error) {
        const std::error_code reason(error, std::generic_category());
        log_.error("Could not inspect recording: {} ({})", reason.message(),
                   priv((folder_->root / segment.path).string()));
        return std::nullopt;
    };
    if (!place.folder) {
        const int error = place.folder.error();
        // Nothing there, or a link on the way: as for a path the rules refuse.
        if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV) return dropRow();
        return cannotInspect(error);
    }
    const int folder = place.folder.get();
    const char* name = place.name.c_str();
    const auto gone = [&] {
        removeThumbnailsBeside(folder, place.name);
        return dropRow();
    };
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<bool>(gone());
        return cannotInspect(errno);
    }
    if (!S_ISREG(info.st_mode)) return std::optional<bool>(gone());  // the item itself stays
    const bool single = info.st_nlink == 1;
    if (::unlinkat(folder, name, 0) != 0) {
        if (errno != ENOENT) return std::nullopt;
        return std::optional<bool>(gone());
    }
    removeThumbnailsBeside(folder, place.name);
    goneRows.push_back(segment.path);
    return single;
}

}  // namespace zt
