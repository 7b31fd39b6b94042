/*
 * Drives a RecordingManager through a harness with synthetic camera buses, then checks the stored
 * defaults, the segment index, the files on disk and the published issue. The recording tests
 * share one path: register a bus, publish frames, drain the recorder, then stop or switch folders
 * so that the segment is finished before its row and file are read. Manager state is read inside
 * onMain, while work the manager returns goes through await. Defaults and folders that must exist
 * at start-up are put in place before makeManager.
 */
#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/archive/RecordingPlayback.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "ZTEngine/archive/ManagerTestSupport.hpp"
#include "support/recording/RecordingFiles.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::kCameraA;
using test::kCameraB;

TEST(RecordingManagerTest, NothingToDoTouchesNoDisk) {
    test::ManagerHarness h;
    h.settle();
    EXPECT_FALSE(std::filesystem::exists(h.state)) << "no folder before the first camera";
    EXPECT_FALSE(h.issue());
    EXPECT_EQ(h.search->startCount(), 0u);
    const auto prefs = h.onMain([&] { return h.manager->preferences(); });
    // Nothing is stored, so the retention numbers are the same 30 and 100 that the clamping cases
    // expect for absent keys.
    EXPECT_EQ(prefs, (RecordingPreferences{std::nullopt, false, 30, 100, true}));
}

TEST(RecordingManagerTest, ContinuousCamerasWriteSegmentsIdleOnesKeepOnlyPreRoll) {
    test::ManagerHarness h;
    test::SyntheticCamera a(h.clock->date()), b(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    h.registerBus(kCameraB, b.bus);
    EXPECT_TRUE(std::filesystem::is_directory(h.defaultRoot()));
    EXPECT_EQ(h.search->startCount(), 1u) << "the first archive opening starts the backfill";
    EXPECT_TRUE(h.onMain([&] { return h.manager->hasSession(kCameraA) && h.manager->hasSession(kCameraB); }));

    // Both cameras already have sessions from registration; this changes what camera A's session
    // does with its frames and leaves camera B's alone.
    h.await(h.manager->setRecording(true, kCameraA));
    EXPECT_TRUE(
        h.onMain([&] { return h.manager->isRecording(kCameraA) && !h.manager->isRecording(kCameraB); }));
    a.publishUntil(6);
    b.publishUntil(6);
    // Drained before recording is switched off, so the frames up to 6 s are in the segment and do
    // not race the stop.
    h.drainRecorder(kCameraA);
    h.drainRecorder(kCameraB);
    h.await(h.manager->setRecording(false, kCameraA));
    EXPECT_TRUE(h.onMain([&] { return h.manager->hasSession(kCameraA); })) << "idle again, not closed";

    const auto rows = h.segments(kCameraA);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].complete);
    const auto file = h.defaultRoot() / rows[0].path;
    const auto probed = test::probe(file);
    EXPECT_EQ(probed.errors, "");
    EXPECT_EQ(probed.codecName, "h264");
    // 6 s at 25 frames per second: a frame lost or repeated at the start or the stop would change
    // the count.
    EXPECT_EQ(probed.packets.size(), 150u);
    EXPECT_TRUE(probed.packets.front().keyframe);
    EXPECT_EQ(test::decodeErrors(file), "");
    // The range asks for 10 s but only 6 s were recorded, and the duration counts the recorded
    // part.
    auto playback = h.await(h.manager->playback(kCameraA, a.start, a.start + 10s));
    ASSERT_TRUE(playback);
    EXPECT_NEAR(playback->duration(), 6.0, 0.1);
    // A playback holds a lease on its files, so it is let go as soon as it has been read.
    playback.reset();
    // Camera B received the same 6 s but was not set to record, so it must leave neither a row nor
    // a file.
    EXPECT_TRUE(h.segments(kCameraB).empty());
    EXPECT_TRUE(h.filesOf(kCameraB, h.defaultRoot()).empty());

    // Switching off the last recording camera leaves an empty array under the key and does not
    // remove the key.
    const auto stored = h.defaults->array(RecordingManager::camerasKey);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());
}

TEST(RecordingManagerTest, ARegisteredCameraFirstGetsTheCachedGroupOfPictures) {
    test::ManagerHarness h;
    // The stored list alone makes camera A record from registration on; no setRecording(true) is
    // needed.
    h.defaults->setValue(RecordingManager::camerasKey, nlohmann::json::array({kCameraA.toString()}));
    h.makeManager();
    test::SyntheticCamera a(h.clock->date());
    a.publishUntil(1.5);  // a keyframe at 0 and at 1 s: the cache holds the one at 1 s
    h.registerBus(kCameraA, a.bus);
    a.publishUntil(3);
    h.drainRecorder(kCameraA);
    h.await(h.manager->setRecording(false, kCameraA));
    const auto rows = h.segments(kCameraA);
    ASSERT_EQ(rows.size(), 1u);
    // The bus is registered at 1.5 s, yet the segment starts at the cached keyframe at 1 s,
    // because a file has to begin with a frame that decodes on its own.
    EXPECT_NEAR(test::secondsBetween(a.start, rows[0].start), 1.0, 1e-3);
    // From 1 s to 3 s at 25 frames per second is 50: the cached frames and the live ones join
    // without a gap or a repeat.
    EXPECT_EQ(test::probe(h.defaultRoot() / rows[0].path).packets.size(), 50u);
}

TEST(RecordingManagerTest, StoredNumbersAreReadClampedAndOtherTypesGiveTheDefault) {
    struct Case {
        const char* name;
        nlohmann::json days, quota;
        std::int64_t keepDays, quotaGB;
    };
    // Days are held to 1..365 and the quota to 1..100000. Fractions lose their decimals before the
    // lower bound applies: 30.7 gives 30, and 0.5 becomes 0 and then 1. Doubles such as 1e30 do
    // not fit a 64-bit integer, and converting one directly is undefined in C++, so they have to
    // be bounded first. A value of another type gives the default, even text that reads as a
    // number.
    const Case cases[] = {
        {"absent", nullptr, nullptr, 30, 100},
        {"in range", 7, 2500, 7, 2500},
        {"text", "12", "12", 30, 100},
        {"booleans", true, false, 30, 100},
        {"arrays", nlohmann::json::array({3}), nlohmann::json::object(), 30, 100},
        {"zero", 0, 0, 1, 1},
        {"negative", -5, -1e30, 1, 1},
        {"too large", 400, 250000, 365, 100000},
        {"huge doubles", 1e30, 1e30, 365, 100000},
        {"fractions", 30.7, 0.5, 30, 1},
        {"largest integer", INT64_MAX, INT64_MAX, 365, 100000},
    };
    test::ManagerHarness h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null in the days column stands for both keys being absent. All cases share one
        // harness, so removing the keys keeps this case independent of its place in the table.
        if (c.days.is_null()) {
            h.defaults->remove(RecordingManager::keepDaysKey);
            h.defaults->remove(RecordingManager::quotaKey);
        } else {
            h.defaults->setValue(RecordingManager::keepDaysKey, c.days);
            h.defaults->setValue(RecordingManager::quotaKey, c.quota);
        }
        // The same manager serves each case, so this also shows that preferences are read from the
        // defaults on each call and not kept from start-up.
        const auto prefs = h.onMain([&] { return h.manager->preferences(); });
        EXPECT_EQ(prefs.keepDays, c.keepDays);
        EXPECT_EQ(prefs.quotaGB, c.quotaGB);
    }
    // Text is not a boolean, so the default of true applies; a stored false is honoured.
    h.defaults->setValue(RecordingManager::keepAwakeKey, "yes");
    EXPECT_TRUE(h.onMain([&] { return h.manager->keepAwake(); }));
    h.defaults->setValue(RecordingManager::keepAwakeKey, false);
    EXPECT_FALSE(h.onMain([&] { return h.manager->keepAwake(); }));
}

TEST(RecordingManagerTest, SetRetentionWritesClampedValues) {
    // Each row holds the days and quota asked for, then the two values expected in the defaults:
    // 400 days and 200000 GB are stored as 365 and 100000.
    const std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> cases[] = {
        {0, 0, 1, 1},
        {-5, 1, 1, 1},
        {400, 200000, 365, 100000},
        {14, 500, 14, 500},
        {INT64_MIN, INT64_MAX, 1, 100000}};
    test::ManagerHarness h;
    for (const auto& [days, quota, storedDays, storedQuota] : cases) {
        h.await(h.manager->setRetention(days, quota));
        // Read straight from the defaults, because preferences() clamps on reading and would hide
        // an out-of-range value that had been written.
        EXPECT_EQ(h.defaults->integer(RecordingManager::keepDaysKey), storedDays);
        EXPECT_EQ(h.defaults->integer(RecordingManager::quotaKey), storedQuota);
    }
}

TEST(RecordingManagerTest, JunkInStoredCamerasIsSkippedAndDroppedAtTheNextWrite) {
    test::TemporaryFolder scratch;
    struct Case {
        const char* name;
        nlohmann::json stored;
        std::size_t loaded;
    };
    // Two of the six mixed items parse as UUIDs, one of them in lower case. A UUID as bare text
    // loads nothing, since the list has to be an array.
    const Case cases[] = {
        {"mixed",
         nlohmann::json::array({"not a uuid", 5, nullptr, kCameraA.toString(), nlohmann::json::object(),
                                "6f1a2b3c-0000-4000-8000-00000000000b"}),
         2},
        {"not an array", "6F1A2B3C-0000-4000-8000-00000000000A", 0},
        {"bytes", UserDefaults::bytesValue(Bytes{1, 2, 3}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ManagerHarness h(false);
        h.defaults->setValue(RecordingManager::camerasKey, c.stored);
        h.makeManager();
        // Each bool counts as 0 or 1, so the sum is the number of known cameras that were loaded.
        const auto loaded = h.onMain([&] {
            return static_cast<std::size_t>(h.manager->isRecording(kCameraA)) +
                   static_cast<std::size_t>(h.manager->isRecording(kCameraB));
        });
        EXPECT_EQ(loaded, c.loaded);
        // A camera that is in no stored list changes the set and so forces a write of the whole
        // array.
        const auto other = UUID::random();
        h.await(h.manager->setRecording(true, other));
        const auto written = h.defaults->array(RecordingManager::camerasKey);
        ASSERT_TRUE(written);
        // For the mixed case this is 2 + 1 = 3: the four junk items are gone, and the two loaded
        // cameras survive beside the new one.
        EXPECT_EQ(written->size(), c.loaded + 1);
        for (const auto& item : *written) {
            ASSERT_TRUE(item.is_string());
            // Each entry must equal the text UUID prints for itself, so an entry loaded in another
            // letter case has to be rewritten in that form.
            EXPECT_EQ(UUID::parse(item.get<std::string>())->toString(), item.get<std::string>());
        }
    }
}

TEST(RecordingManagerTest, SwitchingFoldersClosesEverySessionBeforeTheNextRoot) {
    test::ManagerHarness h;
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    h.await(h.manager->setRecording(true, kCameraA));
    a.publishUntil(3);
    h.drainRecorder(kCameraA);
    // Kept from before the switch, because the manager moves on to another archive and the first
    // folder's id is needed to query its rows.
    const auto firstArchive = h.onMain([&] { return h.manager->archive(); });

    const auto picked = h.folder.path() / "picked";
    std::filesystem::create_directories(picked);
    h.await(h.manager->setFolder(picked));
    const auto prefs = h.onMain([&] { return h.manager->preferences(); });
    EXPECT_TRUE(prefs.usesCustomFolder);
    // Recordings go into a subfolder of the picked folder, not into the picked folder itself.
    EXPECT_EQ(prefs.folderPath, (picked / "Zentaro Recordings").string());
    EXPECT_TRUE(h.defaults->bytes(RecordingManager::bookmarkKey));
    // The first root's file was finished before the switch.
    EXPECT_TRUE(h.index()->openSegments(firstArchive->folder().id).empty());
    const auto firstFiles = h.filesOf(kCameraA, h.defaultRoot());
    ASSERT_EQ(firstFiles.size(), 1u);
    EXPECT_EQ(test::decodeErrors(firstFiles[0]), "");

    // The bus is not registered again and recording is not switched on again: both have to carry
    // over to the new root.
    a.publishUntil(6);
    h.drainRecorder(kCameraA);
    h.await(h.manager->setFolder(std::nullopt));
    EXPECT_FALSE(h.defaults->bytes(RecordingManager::bookmarkKey));
    EXPECT_EQ(h.onMain([&] { return h.manager->preferences().folderPath; }), h.defaultRoot().string());
    const auto pickedFiles = h.filesOf(kCameraA, picked / "Zentaro Recordings");
    ASSERT_EQ(pickedFiles.size(), 1u);
    EXPECT_EQ(test::decodeErrors(pickedFiles[0]), "");
    EXPECT_EQ(h.search->startCount(), 1u) << "the backfill starts once per run";
}

TEST(RecordingManagerTest, UnusableBookmarksPublishStorageUnavailableUntilTheRootOpens) {
    test::TemporaryFolder scratch;
    // A picked folder that belongs to another archive, one that is gone, and stored junk.
    const auto other = scratch.path() / "other";
    std::filesystem::create_directories(other);
    // The copy below keeps this bookmark's path but takes a new id, so the folder exists and just
    // its identity does not match.
    const auto made = RecordingBookmark::make(other);
    auto foreign = made;
    foreign.id = UUID::random();
    auto gone = RecordingBookmark::make(scratch.path() / "gone");
    std::filesystem::remove_all(scratch.path() / "gone");
    struct Case {
        const char* name;
        std::string json;
        bool decodes;
    };
    const Case cases[] = {
        {"another archive", foreign.toJSON(), true},
        {"gone folder", gone.toJSON(), true},
        {"not a path", RecordingBookmark{UUID::random(), Bytes{'r', 'e', 'l'}}.toJSON(), true},
        {"junk", "{\"id\": 5}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ManagerHarness h(false);
        h.defaults->setBytes(RecordingManager::bookmarkKey,
                             ByteView(reinterpret_cast<const std::uint8_t*>(c.json.data()), c.json.size()));
        h.makeManager();
        EXPECT_EQ(h.onMain([&] { return h.manager->preferences().usesCustomFolder; }), c.decodes);
        test::SyntheticCamera a(h.clock->date());
        h.registerBus(kCameraA, a.bus);
        // Data that does not decode counts as no bookmark: the default root is used and no issue
        // appears. A bookmark that decodes but cannot be used still counts as a custom folder, and
        // recording waits instead of falling back to the default root.
        if (!c.decodes) {
            EXPECT_FALSE(h.issue());
            continue;
        }
        EXPECT_EQ(h.issue(), RecordingIssue::storageUnavailable);
        EXPECT_FALSE(h.onMain([&] { return h.manager->hasSession(kCameraA); }));
        // Caught by hand and not with EXPECT_THROW, so that the issue carried by the error can be
        // checked.
        try {
            h.await(h.manager->playback(kCameraA, a.start, a.start + 10s));
            ADD_FAILURE() << "playback without an archive";
        } catch (const RecordingIssueError& e) {
            EXPECT_EQ(e.issue(), RecordingIssue::storageUnavailable);
        }
        // Dropping the bookmark opens the default root, and the camera registered earlier gets its
        // session in the same pass.
        h.await(h.manager->setFolder(std::nullopt));
        EXPECT_FALSE(h.issue()) << "the next pass that opens the root clears it";
        EXPECT_TRUE(h.onMain([&] { return h.manager->hasSession(kCameraA); }));
    }
}

// A state folder or a picked root that others can change is not recorded into: the issue
// says so, nothing is written there, and the first pass after it is made private records.
TEST(RecordingManagerTest, AFolderOthersCanChangePublishesFolderNotPrivate) {
    test::TemporaryFolder scratch;
    const auto picked = scratch.path() / "picked";
    std::filesystem::create_directories(picked);
    const auto bookmark = RecordingBookmark::make(picked).toJSON();
    const auto pickedRoot = picked / "Zentaro Recordings";
    // With the tag removed, finding it later would prove that the manager wrote into the picked
    // root. Removing a file that is not there is no error.
    std::filesystem::remove(pickedRoot / "CACHEDIR.TAG");
    struct Case {
        const char* name;
        bool usesPicked;
        bool stateShared;  // else the picked root is
    };
    const Case cases[] = {
        {"the default root's state folder", false, true},
        {"the state folder of a picked root", true, true},
        {"a picked root", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ManagerHarness h(false);
        if (c.usesPicked)
            h.defaults->setBytes(
                RecordingManager::bookmarkKey,
                ByteView(reinterpret_cast<const std::uint8_t*>(bookmark.data()), bookmark.size()));
        // The folder has to exist before the manager does, so that its mode can be opened to group
        // and others first.
        std::filesystem::create_directories(h.state);
        const auto shared = c.stateShared ? h.state : pickedRoot;
        ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
        h.makeManager();
        test::SyntheticCamera a(h.clock->date());
        h.registerBus(kCameraA, a.bus);
        EXPECT_EQ(h.issue(), RecordingIssue::folderNotPrivate);
        EXPECT_FALSE(h.onMain([&] { return h.manager->hasSession(kCameraA); }));
        EXPECT_FALSE(std::filesystem::exists(h.state / "Recordings.sqlite")) << "no index in a shared place";
        // Checked for the picked-root cases too: a refused root must not lead to recording in the
        // default one.
        EXPECT_FALSE(std::filesystem::exists(h.defaultRoot()));
        EXPECT_FALSE(std::filesystem::exists(pickedRoot / "CACHEDIR.TAG"));

        ASSERT_EQ(::chmod(shared.c_str(), 0700), 0);
        // A pass is enough to recover; the bus registered above stays known and gets its session.
        h.settle();
        EXPECT_FALSE(h.issue()) << "cleared by the pass that opens the root";
        EXPECT_TRUE(h.onMain([&] { return h.manager->hasSession(kCameraA); }));
        // The picked root is shared by all cases. The manager is finished before the tag is
        // removed, so that a tag left by the second case cannot fail the third case's check.
        h.finish();
        std::filesystem::remove(pickedRoot / "CACHEDIR.TAG");
    }
}

TEST(RecordingManagerTest, PlaybackWithoutArchiveAndIssueThrowsStorageUnavailable) {
    test::ManagerHarness h;
    try {
        h.await(h.manager->playback(kCameraA, h.clock->date(), h.clock->date() + 1s));
        ADD_FAILURE() << "no archive";
    } catch (const RecordingIssueError& e) {
        EXPECT_EQ(e.issue(), RecordingIssue::storageUnavailable);
    }
    // Registering a camera opens the archive, and the same request then gives a null playback
    // instead of an error: an empty range is not a failure.
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    EXPECT_EQ(h.await(h.manager->playback(kCameraA, a.start, a.start + 1s)), nullptr) << "nothing recorded";
}

TEST(RecordingManagerTest, ACorruptIndexPublishesIndexUnavailableAndEventReadsThrow) {
    test::ManagerHarness h;
    std::filesystem::create_directories(h.state);
    // Filler without the SQLite header, so opening it as a database fails. It is written before
    // the bus is registered, since the first camera is what makes the manager open the index.
    std::ofstream(h.state / "Recordings.sqlite") << std::string(16384, 'z');
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    EXPECT_EQ(h.issue(), RecordingIssue::indexUnavailable);
    EXPECT_FALSE(h.onMain([&] { return h.manager->archive(); }));
    EXPECT_FALSE(h.onMain([&] { return h.manager->hasSession(kCameraA); }));
    EXPECT_ANY_THROW(h.await(h.manager->events(a.start, a.start + 1s)));
    EXPECT_EQ(h.search->startCount(), 0u);
}

TEST(RecordingManagerTest, RecorderEventsPublishOncePerRunOfTheSameOutcome) {
    test::ManagerHarness h;
    test::SyntheticCamera a(h.clock->date());
    h.registerBus(kCameraA, a.bus);
    const auto archive = h.onMain([&] { return h.manager->archive(); });
    auto streamPair = h.onMain([&] { return h.manager->recordingIssues(); });
    // Carries the last outcome from one event to the next, so it has to outlive the single calls
    // for repeats to be recognised.
    RecordingManager::IssueCell cell;
    std::weak_ptr<RecordingManager> weak = h.manager;
    const auto problem = SegmentRecorder::Event::problem("disk trouble");
    auto send = [&](const SegmentRecorder::Event& e) {
        RecordingManager::handleRecorderEvent(weak, h.main.queue(), e, archive, kCameraA, cell);
        // The handler posts its publish to the main queue; an empty task queued behind it returns
        // once that publish is done.
        h.onMain([] {});  // the posted publish has run
    };
    send(problem);
    EXPECT_EQ(h.issue(), RecordingIssue::writeFailed);
    send(problem);
    // Nobody reads the stream, so the initial none is dropped when writeFailed arrives; publishing
    // the repeated problem would have raised the count to 2.
    EXPECT_EQ(streamPair.dropped(), 1u) << "the first none, then writeFailed once";
    // A file outside the root cannot be recorded: the index's issue.
    send(SegmentRecorder::Event::opened(h.folder.path() / "elsewhere.mp4", a.start));
    EXPECT_EQ(h.issue(), RecordingIssue::indexUnavailable);
    // An event of a replaced archive publishes nothing.
    auto stale = RecordingArchive::create(
        std::make_shared<const RecordingFolder>(UUID::random(), archive->folder().root, std::nullopt),
        h.index(), h.pool.executor());
    // A fresh cell has no earlier outcome, so the event cannot be held back as a repeat and the
    // archive mismatch alone has to stop it.
    RecordingManager::IssueCell staleCell;
    RecordingManager::handleRecorderEvent(weak, h.main.queue(), problem, stale, kCameraA, staleCell);
    h.onMain([] {});
    // Had the stale event been published, the issue would now be writeFailed.
    EXPECT_EQ(h.issue(), RecordingIssue::indexUnavailable);
}

}  // namespace
}  // namespace zt
