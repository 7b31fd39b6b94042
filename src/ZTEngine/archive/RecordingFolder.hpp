// The recordings root: where it is, what identifies it, how a picked folder is
// remembered, and how much room its volume has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "ZTEngine/archive/RecordingIssue.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/UUID.hpp"

namespace zt {

// A remembered user-picked folder: the identity in its ".archive-id" and a token
// from which the folder is found again (here: the folder's absolute path, UTF-8).
// JSON: {"id": UUID text, "data": Base64 of the token}; both keys required.
struct RecordingBookmark {
    UUID id;
    Bytes data;

    bool operator==(const RecordingBookmark&) const = default;

    // Prepares "Zentaro Recordings" inside the picked folder (created, excluded from
    // backup, identity read or written without overwriting) and returns its bookmark.
    // Throws std::filesystem::filesystem_error, RecordingIssueError(storageUnavailable)
    // for an ".archive-id" that is no UUID, or RecordingIssueError(folderNotPrivate) for a
    // "Zentaro Recordings" that is not private (nothing is written into it then).
    static RecordingBookmark make(const std::filesystem::path& picked);

    std::string toJSON() const;
    // None for text that is not such an object (a key missing, bad UUID or Base64).
    static std::optional<RecordingBookmark> fromJSON(std::string_view text);
};

void to_json(nlohmann::json& json, const RecordingBookmark& bookmark);
// Throws nlohmann::json::exception for a missing key, std::invalid_argument for a bad value.
void from_json(const nlohmann::json& json, RecordingBookmark& bookmark);

// One reading of the root's volume: `available` never negative, `total` above zero.
struct VolumeCapacity {
    std::int64_t available = 0;
    std::int64_t total = 0;
    bool operator==(const VolumeCapacity&) const = default;

    // statvfs: available = f_bavail × f_frsize, total = f_blocks × f_frsize; none when the
    // volume cannot be read or reports no size.
    static std::optional<VolumeCapacity> read(const std::filesystem::path& root);
};

// One opened recordings root; immutable, shared by the archive and its callers.
class RecordingFolder {
  public:
    const UUID id;
    const std::filesystem::path root;
    // The picked folder of a remembered root (access to it needs no holding here).
    const std::optional<std::filesystem::path> scopedURL;

    RecordingFolder(UUID id, std::filesystem::path root, std::optional<std::filesystem::path> scopedURL)
        : id(id), root(std::move(root)), scopedURL(std::move(scopedURL)) {}

    // 00000000-0000-0000-0000-000000000001: the default root's identity.
    static UUID defaultID();
    static constexpr const char* recordingsFolderName = "Zentaro Recordings";
    static constexpr const char* archiveIDFileName = ".archive-id";

    // The state folder: $XDG_DATA_HOME/Zentaro, else ~/.local/share/Zentaro.
    static std::filesystem::path stateFolder();

    // stateRoot/"Recordings", created (the folders it makes 0700) and excluded from backup.
    // Throws filesystem_error, RecordingIssueError(folderNotPrivate) when the state folder or
    // the root is not private (requirePrivate), before anything is written into it.
    static std::shared_ptr<const RecordingFolder> makeDefault(const std::filesystem::path& stateRoot);
    // Opens a remembered folder; the second value is a refreshed bookmark (never: paths do
    // not go stale). Throws RecordingIssueError(storageUnavailable) for a token that is no
    // absolute path, a missing or different ".archive-id", a root that is not writable;
    // RecordingIssueError(folderNotPrivate) for a root that is not private.
    static std::pair<std::shared_ptr<const RecordingFolder>, std::optional<RecordingBookmark>> resolve(
        const RecordingBookmark& bookmark);
    // None when nothing is at the path; throws filesystem_error when it cannot be read,
    // RecordingIssueError(storageUnavailable) when its text is not exactly a UUID.
    static std::optional<UUID> readArchiveID(const std::filesystem::path& file);
    // picked/"Zentaro Recordings", made 0700 when missing; refused unless private.
    static std::filesystem::path createRecordingsFolder(const std::filesystem::path& picked);
    // Throws RecordingIssueError(folderNotPrivate) unless `folder` belongs to this process's
    // user and neither its group nor others may write it; filesystem_error when it cannot be
    // inspected.
    static void requirePrivate(const std::filesystem::path& folder);
    // A CACHEDIR.TAG in the folder (what Linux backup tools skip); kept when already there.
    static void excludeFromBackup(const std::filesystem::path& folder);
};

}  // namespace zt
