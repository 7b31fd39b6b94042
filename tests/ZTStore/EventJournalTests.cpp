#include "ZTStore/EventJournal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <memory>
#include <vector>

#include "StoreTestSupport.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "ZTStore/CameraEvent.hpp"
#include "ZTStore/DatabaseError.hpp"
#include "ZTStore/SceneKind.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

const std::string kCamera = "6F1A2B3C-0000-4000-8000-00000000CAFE";
const std::string kEvent = "0B5E9F1E-1111-4222-8333-444455556666";

struct JournalFixture {
    test::TemporaryDirectory folder;
    ThreadPool pool{2};
    std::shared_ptr<ManualClock> clock = ManualClock::create();

    std::shared_ptr<EventJournal> journal(const std::filesystem::path& root) {
        return EventJournal::create(root, pool.executor(), clock);
    }
    std::shared_ptr<RecordingIndex> open(EventJournal& journal) {
        return asio::co_spawn(pool.executor(), journal.open(), asio::use_future).get();
    }
};

TEST(EventJournalTest, FirstOpenCreatesTheFolderAndFileLaterOpensReturnTheSameIndex) {
    JournalFixture f;
    const auto root = f.folder / "state" / "Zentaro";
    auto journal = f.journal(root);
    EXPECT_FALSE(std::filesystem::exists(root)) << "construction touches no file";
    auto first = f.open(*journal);
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "Recordings.sqlite"));
    EXPECT_TRUE(
        first->events(test::at("2000-01-01 00:00:00.000"), test::at("2100-01-01 00:00:00.000"), 10).empty());
    std::filesystem::remove(root / "Recordings.sqlite-wal");
    auto second = f.open(*journal);
    EXPECT_EQ(first, second);
}

// The index and the folders made for it are their user's alone, whatever the umask; SQLite
// gives its -wal and -shm files the database file's mode.
TEST(EventJournalTest, TheIndexAndItsFoldersAreOwnerOnly) {
    JournalFixture f;
    const auto root = f.folder / "state" / "Zentaro";
    const auto previous = ::umask(022);
    auto index = f.open(*f.journal(root));
    index->beginSegment(*UUID::parse(kCamera), *UUID::parse(kCamera), "a.mp4",
                        test::at("2026-01-01 00:00:00.000"));
    ::umask(previous);
    const auto mode = [](const std::filesystem::path& p) {
        struct stat info {};
        return ::lstat(p.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0u;
    };
    EXPECT_EQ(mode(f.folder / "state"), 0700u);
    EXPECT_EQ(mode(root), 0700u);
    for (const char* name : {"Recordings.sqlite", "Recordings.sqlite-wal", "Recordings.sqlite-shm"})
        EXPECT_EQ(mode(root / name), 0600u) << name;
}

TEST(EventJournalTest, EventsLeftOpenByAnEarlierRunAreFinishedAtTheNextRunsFirstOpen) {
    JournalFixture f;
    const auto root = f.folder / "state";
    const auto started = f.clock->date();
    {
        auto journal = f.journal(root);
        auto index = f.open(*journal);
        index->insertSceneEvent(test::sceneEvent(kEvent, kCamera, "person", started));
    }
    f.clock->advance(90s);
    auto journal = f.journal(root);
    auto index = f.open(*journal);
    const auto rows = index->events(started - 1s, started + 1s, 10);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].finished.has_value());
    EXPECT_EQ(*rows[0].finished, started + 90s);
}

TEST(EventJournalTest, AFailedOpenKeepsNothingAndTheNextCallTriesAgain) {
    JournalFixture f;
    const auto blocker = f.folder / "blocker";
    std::ofstream(blocker) << "a file where the folder should be";
    auto journal = f.journal(blocker / "state");
    EXPECT_THROW(f.open(*journal), std::filesystem::filesystem_error);
    EXPECT_THROW(f.open(*journal), std::filesystem::filesystem_error);
    std::filesystem::remove(blocker);
    EXPECT_NE(f.open(*journal), nullptr);

    // A file that is no database fails the same way, and is tried again.
    const auto corrupt = f.folder / "corrupt";
    std::filesystem::create_directories(corrupt);
    std::ofstream(corrupt / "Recordings.sqlite") << std::string(8192, 'x');
    auto broken = f.journal(corrupt);
    EXPECT_THROW(f.open(*broken), DatabaseError);
    EXPECT_THROW(f.open(*broken), DatabaseError);
}

TEST(EventJournalTest, ConcurrentFirstOpensShareOneIndexAndTheStepRunsAfterOpening) {
    JournalFixture f;
    auto journal = f.journal(f.folder / "state");
    std::vector<std::future<std::shared_ptr<RecordingIndex>>> opens;
    for (int i = 0; i < 6; ++i) {
        opens.push_back(asio::co_spawn(f.pool.executor(), journal->open([&](RecordingIndex& index) {
            EXPECT_TRUE(journal->queue().isCurrent());
            (void)index;
        }),
                                       asio::use_future));
    }
    std::vector<std::shared_ptr<RecordingIndex>> indexes;
    for (auto& o : opens) indexes.push_back(o.get());
    for (const auto& index : indexes) EXPECT_EQ(index, indexes.front());
}

TEST(SceneKindTest, RawValuesRoundTripAndOtherTextsGiveNoKind) {
    for (const auto kind : allSceneKinds) EXPECT_EQ(sceneKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(SceneKind::vehicleDeparture), "vehicleDeparture");
    for (const auto* text : {"", "Person", "PET", "vehicle ", "package", "vehicledeparture"}) {
        EXPECT_FALSE(sceneKindFromRawValue(text)) << text;
    }
}

TEST(CameraEventTest, RowsMapFieldByFieldAndUnreadableRowsGiveNone) {
    auto row =
        test::sceneEvent(kEvent, kCamera, "pet", test::at("2026-03-01 12:00:00.000"), 0.9, Bytes{1, 2, 3});
    row.finished = test::at("2026-03-01 12:00:05.000");
    const auto event = CameraEvent::fromRow(row);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->id, *UUID::parse(kEvent));
    EXPECT_EQ(event->camera, *UUID::parse(kCamera));
    EXPECT_EQ(event->kind, SceneKind::pet);
    EXPECT_EQ(event->started, row.started);
    EXPECT_EQ(event->finished, row.finished);
    EXPECT_EQ(event->crop, (NormalizedRect{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(event->cover, (Bytes{1, 2, 3}));

    struct Case {
        const char* name;
        std::string id, camera, kind;
    };
    const Case bad[] = {
        {"bad id", "not-a-uuid", kCamera, "person"},
        {"empty camera", kEvent, "", "person"},
        {"unknown kind", kEvent, kCamera, "package"},
        {"kind in other case", kEvent, kCamera, "Vehicle"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CameraEvent::fromRow(test::sceneEvent(c.id, c.camera, c.kind, row.started)));
    }
}

}  // namespace
}  // namespace zt
