/*
 * Prepares and checks the folder that recordings live in, either the default one under the user's
 * data folder or one the user picked. Picking creates the folder, makes sure it holds an identity
 * file and yields a bookmark of path and identity that can be kept as JSON. Resolving the bookmark
 * later reads that file again and refuses a folder whose identity differs, so another disk at the
 * same path is not mistaken for the archive. Both routes require a folder that others cannot write
 * and tag it as a cache directory. The capacity reader at the end shares no state with this and
 * feeds the storage limits.
 */
#include "ZTEngine/archive/RecordingFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/PrivateFiles.hpp"

namespace zt {

namespace {

namespace fs = std::filesystem;

// The error code is a parameter, not read from errno here, because callers that must close a
// descriptor first have to save it before that call.
[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

constexpr std::string_view cacheDirTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";

// Writes `text` to a new file; false (errno set) when the file exists or cannot be written.
bool writeNewFile(const fs::path& path, std::string_view text) {
    // O_EXCL makes creation fail with EEXIST for any existing name, a dangling link included, so
    // existing content is never overwritten and only one of two racing writers succeeds.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFileMode);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO is reported for it. The partial file is
            // removed because its name would make the next exclusive create fail.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            errno = error;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    // Callers decide by errno (EEXIST leads to a replacement in excludeFromBackup), so close must
    // not be allowed to change it.
    errno = error;
    return synced;
}

// A regular file (not a link, not a pipe) that begins with the tag's signature.
bool isCacheDirectoryTag(const fs::path& tag) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; fstat then rejects
    // whatever is not a regular file.
    const int fd = ::open(tag.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    std::string head(cacheDirTagSignature.size(), '\0');
    std::size_t done = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        while (done < head.size()) {
            const ssize_t n = ::read(fd, head.data() + done, head.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    // Both checks are needed: a file shorter than the 43-byte signature leaves `done` below
    // head.size().
    return done == head.size() && head == cacheDirTagSignature;
}

}  // namespace

// A fixed value, 15 zero bytes and then 1, so index rows of the default folder match again on
// every run without an identity file.
UUID RecordingFolder::defaultID() {
    UUID::Bytes16 bytes{};
    bytes[15] = 1;
    return UUID(bytes);
}

// An empty or relative XDG_DATA_HOME is ignored. With HOME=/home/u the result is
// /home/u/.local/share/Zentaro; without HOME it is relative to the working directory.
fs::path RecordingFolder::stateFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data && fs::path(data).is_absolute()) return fs::path(data) / "Zentaro";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".local" / "share" / "Zentaro";
}

// Uses stat, so for a link the target is judged. Mode 0755 passes, while 0775 fails on the group
// write bit. Being readable by others is not refused here.
void RecordingFolder::requirePrivate(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) fail("cannot inspect the recordings folder", folder, errno);
    if (!S_ISDIR(info.st_mode)) fail("cannot inspect the recordings folder", folder, ENOTDIR);
    // Another user's folder, or one others may write, can be emptied, swapped or read at will.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw RecordingIssueError(RecordingIssue::folderNotPrivate,
                                  "owned by another user or writable by others: " + folder.string());
    }
}

// The parent is checked before the child is created: whoever can write the parent could rename or
// replace the Recordings folder, however strict its own mode.
std::shared_ptr<const RecordingFolder> RecordingFolder::makeDefault(const fs::path& stateRoot) {
    const auto root = stateRoot / "Recordings";
    createPrivateDirectories(stateRoot);
    requirePrivate(stateRoot);
    createPrivateDirectories(root);
    requirePrivate(root);
    excludeFromBackup(root);
    return std::make_shared<const RecordingFolder>(defaultID(), root, std::nullopt);
}

// Returns nullopt only when the file, or a folder on its path, does not exist. Everything else
// throws, so make() never takes an unreadable or damaged identity for a missing one and issues a
// new id.
std::optional<UUID> RecordingFolder::readArchiveID(const fs::path& file) {
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    if (error || status.type() == fs::file_type::not_found) {
        // A missing file counts as absent whether it is reported through the status type alone or
        // through the error code as well.
        if (!error || error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            return std::nullopt;
        throw fs::filesystem_error("cannot read archive identity", file, error);
    }
    // As its lstat: a link is not followed, and a pipe or device is not waited on.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail("cannot read archive identity", file, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        fail("cannot read archive identity", file, error);
    }
    std::string text;
    char buffer[256];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int readError = errno;
            ::close(fd);
            fail("cannot read archive identity", file, readError);  // a directory: EISDIR
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Anything longer than a UUID is not one; never read an arbitrary file whole.
        if (text.size() > 64) break;
    }
    ::close(fd);
    const auto id = UUID::parse(text);
    if (!id)
        throw RecordingIssueError(RecordingIssue::storageUnavailable, "the archive identity is not a UUID");
    return id;
}

// The privacy check comes before the tag is written, so a folder that others can write gets no
// files from here.
fs::path RecordingFolder::createRecordingsFolder(const fs::path& picked) {
    const auto root = picked / recordingsFolderName;
    createPrivateDirectories(root);
    requirePrivate(root);
    excludeFromBackup(root);
    return root;
}

// Backup tools that honour CACHEDIR.TAG can skip the folder. A valid tag ends the call early, so
// repeating it on every resolve is cheap.
void RecordingFolder::excludeFromBackup(const fs::path& folder) {
    const auto tag = folder / "CACHEDIR.TAG";
    if (isCacheDirectoryTag(tag)) return;  // already excluded
    const std::string text = std::string(cacheDirTagSignature) +
                             "\n# This file is a cache directory tag created by Zentaro.\n"
                             "# Recordings are large; back them up on purpose, not by accident.\n";
    if (writeNewFile(tag, text)) return;
    if (errno != EEXIST) fail("cannot exclude the recordings from backup", tag, errno);
    // Something else named CACHEDIR.TAG: replace it atomically with the tag.
    const auto temporary = folder / ".CACHEDIR.TAG.new";
    ::unlink(temporary.c_str());
    // The exclusive create would fail on a leftover from an interrupted run, hence the unlink
    // before it. The temporary file sits in the same folder, so the rename stays on one file
    // system and replaces a link itself, not its target.
    if (!writeNewFile(temporary, text)) fail("cannot exclude the recordings from backup", tag, errno);
    std::error_code error;
    fs::rename(temporary, tag, error);
    if (error) throw fs::filesystem_error("cannot exclude the recordings from backup", tag, error);
}

// The token is the picked folder, not the recordings folder inside it, because resolve() appends
// that name again. "/mnt/a/../b" is stored as "/mnt/b". Picking a folder that already has an
// identity adopts it, so rows indexed under that id still belong to it.
RecordingBookmark RecordingBookmark::make(const fs::path& picked) {
    const auto folder = fs::absolute(picked).lexically_normal();
    const std::string token = folder.string();
    Bytes data(token.begin(), token.end());
    const auto root = RecordingFolder::createRecordingsFolder(folder);
    const auto file = root / RecordingFolder::archiveIDFileName;
    auto id = RecordingFolder::readArchiveID(file);
    if (!id) {
        const UUID fresh = UUID::random();
        if (!writeNewFile(file, fresh.toString())) {
            const int error = errno;
            id = RecordingFolder::readArchiveID(file);  // another writer was first
            if (!id) fail("cannot write archive identity", file, error);
        } else {
            id = fresh;
        }
    }
    return {*id, std::move(data)};
}

std::pair<std::shared_ptr<const RecordingFolder>, std::optional<RecordingBookmark>> RecordingFolder::resolve(
    const RecordingBookmark& bookmark) {
    const std::string token(bookmark.data.begin(), bookmark.data.end());
    const fs::path folder(token);
    // An embedded NUL would cut the path short once it is passed as a C string, so a different
    // folder would be opened.
    if (token.empty() || token.find('\0') != std::string::npos || !folder.is_absolute()) {
        throw RecordingIssueError(RecordingIssue::storageUnavailable, "the remembered folder is not a path");
    }
    const auto root = folder / recordingsFolderName;
    // Compared before anything is written. A missing identity file gives nullopt, which differs
    // from every id, so an unmounted disk is refused and no folder is created at its mount point.
    const auto stored = readArchiveID(root / archiveIDFileName);
    if (stored != bookmark.id) {
        throw RecordingIssueError(RecordingIssue::storageUnavailable,
                                  "the folder belongs to another archive");
    }
    requirePrivate(root);
    // Mode bits say nothing about a read-only mount; access() reports that too.
    if (::access(root.c_str(), W_OK) != 0) {
        throw RecordingIssueError(RecordingIssue::storageUnavailable,
                                  "the recordings folder is not writable");
    }
    excludeFromBackup(root);
    return {std::make_shared<const RecordingFolder>(bookmark.id, root, folder), std::nullopt};
}

std::string RecordingBookmark::toJSON() const {
    return nlohmann::json(*this).dump();
}

// Malformed text, a missing key, a wrong value type, a bad UUID and bad Base64 all end as nullopt:
// the parser is told not to throw, and the conversion's exceptions are caught.
std::optional<RecordingBookmark> RecordingBookmark::fromJSON(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    try {
        return json.get<RecordingBookmark>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void to_json(nlohmann::json& json, const RecordingBookmark& bookmark) {
    json = nlohmann::json{{"id", bookmark.id.toString()}, {"data", base64::encode(ByteView(bookmark.data))}};
}

void from_json(const nlohmann::json& json, RecordingBookmark& bookmark) {
    const auto id = UUID::parse(json.at("id").get<std::string>());
    auto data = base64::decode(json.at("data").get<std::string>());
    if (!id) throw std::invalid_argument("bookmark id is not a UUID");
    if (!data) throw std::invalid_argument("bookmark data is not Base64");
    // Assigned only after both values passed, so a failed conversion leaves the bookmark
    // unchanged.
    bookmark.id = *id;
    bookmark.data = std::move(*data);
}

// On nullopt, enforceStorageNow skips the low-space test, keeps its carried sample and applies
// retention.
std::optional<VolumeCapacity> VolumeCapacity::read(const fs::path& root) {
    struct statvfs info {};
    int status;
    do {
        status = ::statvfs(root.c_str(), &info);
    } while (status != 0 && errno == EINTR);
    if (status != 0) return std::nullopt;
    __extension__ using Wide = unsigned __int128;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1,000,000
    // blocks of 4096 bytes give 4,096,000,000. The 128-bit product cannot overflow and is capped
    // at INT64_MAX below, so it never turns negative.
    const Wide available = Wide{info.f_bavail} * info.f_frsize;
    const Wide total = Wide{info.f_blocks} * info.f_frsize;
    constexpr Wide limit = static_cast<Wide>(INT64_MAX);
    if (total == 0) return std::nullopt;
    return VolumeCapacity{static_cast<std::int64_t>(available > limit ? limit : available),
                          static_cast<std::int64_t>(total > limit ? limit : total)};
}

}  // namespace zt
