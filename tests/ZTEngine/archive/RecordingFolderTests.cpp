// The recordings root: default and picked folders, their identity, the bookmark's JSON,
// backup exclusion and the volume's capacity, against real folders.
#include "ZTEngine/archive/RecordingFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "ZTFoundation/Base64.hpp"
#include "support/recording/RecordingFiles.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Runs the call and gives back the issue it threw, or nothing if it returned normally. One
// EXPECT_EQ thus checks both that it threw and why. Exceptions of other types are not caught and
// fail the test.
template <class F>
std::optional<RecordingIssue> issueOf(F&& f) {
    try {
        f();
    } catch (const RecordingIssueError& error) {
        return error.issue();
    }
    return std::nullopt;
}

TEST(RecordingIssueTest, RawValuesAreTheCaseNames) {
    const std::pair<RecordingIssue, std::string_view> cases[] = {
        {RecordingIssue::storageUnavailable, "storageUnavailable"},
        {RecordingIssue::indexUnavailable, "indexUnavailable"},
        {RecordingIssue::writeFailed, "writeFailed"},
        {RecordingIssue::lowSpace, "lowSpace"},
        {RecordingIssue::folderNotPrivate, "folderNotPrivate"},
    };
    for (const auto& [issue, text] : cases) {
        EXPECT_EQ(rawValue(issue), text);
        EXPECT_EQ(recordingIssueFromRawValue(text), issue);
    }
    // The lookup is case-sensitive, and an unknown text gives nothing instead of a default issue.
    EXPECT_EQ(recordingIssueFromRawValue("LowSpace"), std::nullopt);
}

TEST(RecordingFolderTest, DefaultRootHasTheFixedIdentityAndIsExcludedFromBackup) {
    test::TemporaryFolder state;
    // The Zentaro folder does not exist yet, so makeDefault has to create both it and Recordings
    // inside it.
    const auto folder = RecordingFolder::makeDefault(state.path() / "Zentaro");
    EXPECT_EQ(folder->id.toString(), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(folder->root, state.path() / "Zentaro" / "Recordings");
    EXPECT_FALSE(folder->scopedURL);
    EXPECT_TRUE(fs::is_directory(folder->root));
    // The default root's identity is a constant, so unlike a picked folder it needs no identity
    // file.
    EXPECT_FALSE(fs::exists(folder->root / ".archive-id"));
    const auto tag = test::readFile(folder->root / "CACHEDIR.TAG");
    // The signature line is 43 characters long: 11 for "Signature: " and 32 hexadecimal digits.
    // Backup tools that honour the tag look for exactly these first bytes.
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 43), "Signature: 8a477f597d28d172789f06886806bc55");
    // Already excluded: the tag stays as it is.
    struct stat before {};
    ::stat((folder->root / "CACHEDIR.TAG").c_str(), &before);
    RecordingFolder::excludeFromBackup(folder->root);
    EXPECT_EQ(test::readFile(folder->root / "CACHEDIR.TAG"), tag);
    // A pipe or a link in its place is neither waited on nor followed: a real tag replaces it.
    fs::remove(folder->root / "CACHEDIR.TAG");
    // Opening a pipe that has no writer normally blocks, so code that simply opened the tag to
    // check it would hang here.
    ASSERT_EQ(::mkfifo((folder->root / "CACHEDIR.TAG").c_str(), 0600), 0);
    RecordingFolder::excludeFromBackup(folder->root);
    // symlink_status does not follow links, so a link to some regular file would not pass for a
    // real tag.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder->root / "CACHEDIR.TAG")));
    EXPECT_EQ(test::readFile(folder->root / "CACHEDIR.TAG"), tag);
}

TEST(RecordingFolderTest, StateFolderFollowsXDGDataHome) {
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv. After this, previous only
    // tells whether the variable was set at all.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(RecordingFolder::stateFolder(), fs::path("/srv/data/Zentaro"));
    ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the spec of the variable says
    // The fallback depends on the machine's environment, so only its last part is checked, along
    // with the fact that the relative value was not used.
    EXPECT_EQ(RecordingFolder::stateFolder().filename(), "Zentaro");
    EXPECT_NE(RecordingFolder::stateFolder(), fs::path("relative/Zentaro"));
    // The environment belongs to the whole process, so later tests would see a change left behind.
    // A variable that was unset is unset again, which is not the same as setting it to an empty
    // string.
    if (previous) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

TEST(RecordingFolderTest, PickedFolderKeepsItsIdentityAcrossBookmarks) {
    test::TemporaryFolder picked;
    // Making the bookmark is also what prepares the folder: it creates Zentaro Recordings inside
    // the picked one and writes the identity there.
    const auto bookmark = RecordingBookmark::make(picked.path());
    const auto root = picked.path() / "Zentaro Recordings";
    const auto id = test::readFile(root / ".archive-id");
    // The exact bytes matter, as readArchiveID refuses an identity followed by a line end.
    EXPECT_EQ(std::string(id.begin(), id.end()), bookmark.id.toString()) << "upper case, no line end";
    EXPECT_TRUE(fs::exists(root / "CACHEDIR.TAG"));
    EXPECT_FALSE(fs::exists(picked.path() / "CACHEDIR.TAG")) << "the picked folder itself is not marked";
    EXPECT_EQ(RecordingBookmark::make(picked.path()).id, bookmark.id) << "an earlier identity is kept";

    const auto [folder, refreshed] = RecordingFolder::resolve(bookmark);
    EXPECT_EQ(folder->id, bookmark.id);
    EXPECT_EQ(folder->root, root);
    // The bookmark points at the folder the user picked, while recordings go one level below it,
    // in root.
    EXPECT_EQ(folder->scopedURL, picked.path());
    EXPECT_FALSE(refreshed) << "a path never goes stale";

    // Another archive's folder, or one whose recordings folder went, is refused and not recreated.
    RecordingBookmark other = bookmark;
    // The path is still right and only the identity differs, so the refusal must come from
    // comparing it with the .archive-id on disk.
    other.id = UUID::random();
    EXPECT_EQ(issueOf([&] { RecordingFolder::resolve(other); }), RecordingIssue::storageUnavailable);
    fs::remove_all(root);
    EXPECT_EQ(issueOf([&] { RecordingFolder::resolve(bookmark); }), RecordingIssue::storageUnavailable);
    EXPECT_FALSE(fs::exists(root));
}

// Counts direct entries, hidden ones such as .archive-id included, without going into subfolders.
std::size_t entriesIn(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
}

// A folder another user owns or others can write (a shared parent, another user's
// "Zentaro Recordings" left there) is refused before anything is written into it.
TEST(RecordingFolderTest, AFolderOthersCanChangeIsRefusedAndGainsNothing) {
    struct Case {
        const char* name;
        mode_t mode;
        bool anotherOwner;  // chown to nobody (needs root)
    };
    // The cases separate the two reasons for refusal. 0777 and 0775 stay with our own user, so
    // only the mode is wrong, while 0755 given to another user is wrong only in its owner.
    const Case cases[] = {
        {"writable by everyone", 0777, false},
        {"writable by the group", 0775, false},
        {"another user's", 0755, true},
        {"another user's, writable by everyone", 0777, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root may give a file away. Without it the two ownership cases are skipped and the
        // mode cases still run.
        if (c.anotherOwner && ::geteuid() != 0) {
            std::cout << "skipped (needs root to chown): " << c.name << "\n";
            continue;
        }
        // Gives a folder the case's mode and, if asked, its other owner. The folder must be
        // prepared beforehand, and each of the four checks below uses a temporary folder of its
        // own, so one spoiled folder does not affect the next.
        const auto handOver = [&](const fs::path& folder) {
            ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
            if (c.anotherOwner) {
                ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
            }
        };

        test::TemporaryFolder picked;
        const auto prepared = picked.path() / "Zentaro Recordings";
        // First check: the recordings folder was already there when the user picked its parent.
        fs::create_directory(prepared);
        handOver(prepared);
        EXPECT_EQ(issueOf([&] { RecordingBookmark::make(picked.path()); }), RecordingIssue::folderNotPrivate);
        EXPECT_EQ(entriesIn(prepared), 0u) << "no CACHEDIR.TAG, no .archive-id";

        test::TemporaryFolder remembered;
        // Second check: the bookmark is made while the folder is still private, and the folder
        // changes hands afterwards.
        const auto bookmark = RecordingBookmark::make(remembered.path());
        const auto root = remembered.path() / "Zentaro Recordings";
        // With the tag gone, one entry is left. Had resolve restored the tag before checking the
        // folder, the count below would be 2.
        fs::remove(root / "CACHEDIR.TAG");
        handOver(root);
        EXPECT_EQ(issueOf([&] { RecordingFolder::resolve(bookmark); }), RecordingIssue::folderNotPrivate);
        EXPECT_EQ(entriesIn(root), 1u) << "only its .archive-id";

        test::TemporaryFolder state;
        const auto stateRoot = state.path() / "Zentaro";
        // Third check: the state folder itself is the one others can change. A Recordings folder
        // created inside it before the refusal would raise the count from 0 to 1.
        fs::create_directory(stateRoot);
        handOver(stateRoot);
        EXPECT_EQ(issueOf([&] { RecordingFolder::makeDefault(stateRoot); }),
                  RecordingIssue::folderNotPrivate);
        EXPECT_EQ(entriesIn(stateRoot), 0u) << "the state folder is refused before its recordings folder";

        test::TemporaryFolder otherState;
        // Fourth check: the state folder is fine, but the recordings folder from an earlier start
        // is not. It has no identity file, so removing the tag leaves it empty.
        const auto defaultRoot = RecordingFolder::makeDefault(otherState.path() / "Zentaro")->root;
        fs::remove(defaultRoot / "CACHEDIR.TAG");
        handOver(defaultRoot);
        EXPECT_EQ(issueOf([&] { RecordingFolder::makeDefault(otherState.path() / "Zentaro"); }),
                  RecordingIssue::folderNotPrivate);
        EXPECT_EQ(entriesIn(defaultRoot), 0u);
    }
}

TEST(RecordingFolderTest, FoldersItCreatesAreOwnerOnly) {
    // Under this umask a folder created with the usual 0777 would end up as 0755, so 0700 below
    // shows that the mode is asked for explicitly.
    test::ScopedUmask mask(022);
    test::TemporaryFolder state;
    // Two levels are missing here, data and Zentaro, and both must come out private along with
    // Recordings.
    const auto folder = RecordingFolder::makeDefault(state.path() / "data" / "Zentaro");
    EXPECT_EQ(test::permissionsOf(state.path() / "data"), 0700u) << "a missing parent too";
    EXPECT_EQ(test::permissionsOf(state.path() / "data" / "Zentaro"), 0700u);
    EXPECT_EQ(test::permissionsOf(folder->root), 0700u);
    test::TemporaryFolder picked;
    // 0755 can be told apart from the 0700 given to new folders, so a picked folder that was
    // tightened would show up below.
    fs::permissions(picked.path(), fs::perms(0755));
    RecordingBookmark::make(picked.path());
    EXPECT_EQ(test::permissionsOf(picked.path() / "Zentaro Recordings"), 0700u);
    EXPECT_EQ(test::permissionsOf(picked.path()), 0755u) << "the picked folder itself is left as it was";
}

TEST(RecordingFolderTest, BadBookmarks) {
    test::TemporaryFolder picked;
    const auto good = RecordingBookmark::make(picked.path());
    const auto file = picked.path() / "a file";
    test::writeFile(file, toBytes("x"));
    // Each bad bookmark keeps the valid identity, so the path in its data is the only thing that
    // can be refused.
    auto withData = [&](const std::string& text) { return RecordingBookmark{good.id, toBytes(text)}; };
    // The NUL case gives its length, 6 + 1 + 1 = 8, to keep the byte inside the path. Treated as a
    // C string it would be cut to /tmp/a, a different folder.
    const RecordingBookmark cases[] = {
        withData("relative/folder"),
        withData(""),
        withData(std::string("/tmp/a\0b", 8)),
        withData(file.string()),
        withData((picked.path() / "missing").string()),
    };
    for (const auto& bookmark : cases) {
        // Every case must end in the same issue. A filesystem_error from the path given as a file,
        // or from the missing one, would get past issueOf and fail the test.
        EXPECT_EQ(issueOf([&] { RecordingFolder::resolve(bookmark); }), RecordingIssue::storageUnavailable)
            << std::string(bookmark.data.begin(), bookmark.data.end());
    }
}

TEST(RecordingFolderTest, ArchiveIdentityFile) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / ".archive-id";
    // A missing file is an ordinary answer and not an error, unlike a file with bad content.
    EXPECT_EQ(RecordingFolder::readArchiveID(file), std::nullopt) << "no file";
    const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Letter case is free, but the text must be the 36 characters and nothing else, with no
    // trimming. The long case is about a million letters A, each a valid hexadecimal digit, so its
    // length is what rules it out.
    const Case cases[] = {
        {"exact", id, true},
        {"lower case", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"with a line end", id + "\n", false},
        {"with a space before", " " + id, false},
        {"garbage", "not an id at all", false},
        {"empty", "", false},
        {"long", std::string(1 << 20, 'A'), false},
    };
    for (const auto& c : cases) {
        test::writeFile(file, toBytes(c.text));
        if (c.accepted) {
            EXPECT_EQ(RecordingFolder::readArchiveID(file), UUID::parse(id)) << c.name;
        } else {
            EXPECT_EQ(issueOf([&] { RecordingFolder::readArchiveID(file); }),
                      RecordingIssue::storageUnavailable)
                << c.name;
        }
    }
    fs::remove(file);
    fs::create_directory(file);
    // Something that is not a regular file raises filesystem_error, while a regular file with bad
    // content raises storageUnavailable, so callers can tell the two apart.
    EXPECT_THROW(RecordingFolder::readArchiveID(file), fs::filesystem_error) << "a directory";
    fs::remove(file);
    // A link is not followed, even to a good identity: another archive's folder is not ours.
    test::writeFile(folder.path() / "elsewhere", toBytes(id));
    fs::create_symlink(folder.path() / "elsewhere", file);
    EXPECT_THROW(RecordingFolder::readArchiveID(file), fs::filesystem_error) << "a link";
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_THROW(RecordingFolder::readArchiveID(file), fs::filesystem_error)
        << "a pipe: no wait for a writer";
}

TEST(RecordingBookmarkTest, JSONHasExactlyIdAndData) {
    const RecordingBookmark bookmark{*UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                                     toBytes("/srv/cams")};
    const auto json = nlohmann::json::parse(bookmark.toJSON());
    // Comparing parsed values leaves key order and spacing open, but an extra or missing key would
    // still make the two unequal.
    EXPECT_EQ(json, (nlohmann::json{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                    {"data", base64::encode(std::string_view("/srv/cams"))}}));
    EXPECT_EQ(RecordingBookmark::fromJSON(bookmark.toJSON()), bookmark);
    // The nine bytes of /srv/cams fill twelve Base64 characters exactly, so an added = is wrong
    // padding. A number as id, an array at the top or cut-off text must also give nothing and let
    // no JSON exception out.
    const char* bad[] = {
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})",
        R"({"data":"L3Nydi9jYW1z"})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","data":"L3Nydi9jYW1z="})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","data":"L3N y"})",
        R"({"id":"not-a-uuid","data":"L3Nydi9jYW1z"})",
        R"({"id":7,"data":"L3Nydi9jYW1z"})",
        R"(["id","data"])",
        "{",
        "",
    };
    for (const char* text : bad) EXPECT_EQ(RecordingBookmark::fromJSON(text), std::nullopt) << text;
}

TEST(VolumeCapacityTest, ReadsTheVolumeOfAFolder) {
    test::TemporaryFolder folder;
    const auto capacity = VolumeCapacity::read(folder.path());
    ASSERT_TRUE(capacity);
    EXPECT_GT(capacity->total, 0);
    // Zero is allowed because a full volume is still a valid reading.
    EXPECT_GE(capacity->available, 0);
    EXPECT_LE(capacity->available, capacity->total);
    // A folder that is not there gives no value instead of an exception or a capacity of zero.
    EXPECT_EQ(VolumeCapacity::read(folder.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace zt
