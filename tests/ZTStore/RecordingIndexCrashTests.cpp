// A writer process killed with SIGKILL mid-stream leaves an index that opens,
// passes the integrity check and holds every transaction it reported committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "StoreTestSupport.hpp"
#include "ZTStore/RecordingIndex.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using test::at;

const UUID location = *UUID::parse("11111111-1111-4111-8111-111111111111");
const UUID camera = *UUID::parse("22222222-2222-4222-8222-222222222222");

std::string pathOf(std::uint32_t n) {
    return "crash/" + std::to_string(n) + ".mp4";
}

// The child: an endless stream of write transactions, each reported on the pipe once committed.
[[noreturn]] void writeUntilKilled(const std::filesystem::path& file, int reportFD) {
    try {
        auto index = RecordingIndex::create(file);
        const Bytes cover(64 * 1024, 0xC0);
        const auto base = at("2026-01-01 00:00:00.000");
        for (std::uint32_t n = 0;; ++n) {
            const auto start = base + std::chrono::minutes(n);
            // Several statements with a large value, so the kill often lands inside a transaction.
            index->database().write([&](Connection& c) {
                c.execute(
                    "INSERT INTO recordingSegment (location, camera, path, start, end, bytes, complete)"
                    " VALUES (?, ?, ?, ?, ?, ?, 1)",
                    {location.toString(), camera.toString(), pathOf(n), IndexDate::format(start),
                     IndexDate::format(start + 60s), static_cast<std::int64_t>(n)});
                c.execute(
                    "INSERT INTO sceneEvent (id, camera, kind, started, protectFrom, x, y, width, height, "
                    "confidence,"
                    " cover) VALUES (?, ?, 'person', ?, ?, 0, 0, 1, 1, 0.5, ?)",
                    {UUID::random().toString(), camera.toString(), IndexDate::format(start),
                     IndexDate::format(start - 5s), SQLValue::borrowedBlob(ByteView(cover))});
            });
            if (n % 3 == 0) index->beginSegment(location, camera, "open/" + std::to_string(n), start);
            if (::write(reportFD, &n, sizeof n) != sizeof n) _exit(3);
        }
    } catch (...) {
        _exit(2);
    }
}

struct Counts {
    std::int64_t segments, events;
    static Counts decode(const Row& r) { return {r.int64("segments"), r.int64("events")}; }
};

class CrashTest : public ::testing::TestWithParam<int> {};

TEST_P(CrashTest, KilledWriterLosesNoCommittedTransactionAndLeavesAHealthyFile) {
    test::TemporaryDirectory dir;
    const auto file = dir / "Recordings.sqlite";
    const int commitsBeforeKill = GetParam();

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        writeUntilKilled(file, fds[1]);
    }
    close(fds[1]);
    std::set<std::uint32_t> committed;
    std::uint32_t n = 0;
    while (static_cast<int>(committed.size()) < commitsBeforeKill) {
        const auto got = ::read(fds[0], &n, sizeof n);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof n)) << "child stopped early";
        committed.insert(n);
    }
    kill(child, SIGKILL);
    // Commits reported between our last read and the kill count too.
    while (::read(fds[0], &n, sizeof n) == sizeof n) committed.insert(n);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child exited with " << status;

    auto index = RecordingIndex::create(file);
    EXPECT_EQ(index->database().read([](Connection& c) { return *c.fetchText("PRAGMA integrity_check"); }),
              "ok");
    EXPECT_FALSE(index->database().read([](Connection& c) {
        return c.fetchText("PRAGMA foreign_key_check");
    })) << "no foreign key problems";

    const auto finished = index->retentionCandidates(location, true, std::nullopt, 1'000'000, 0);
    std::set<std::string> stored;
    for (const auto& s : finished) stored.insert(s.path);
    for (const std::uint32_t c : committed) EXPECT_TRUE(stored.count(pathOf(c))) << "lost commit " << c;
    // Each transaction is whole: one event per finished segment, at most one transaction beyond the reports.
    const auto counts = index->database().read([](Connection& c) {
        return c
            .fetchAll<Counts>(
                "SELECT (SELECT count(*) FROM recordingSegment WHERE end IS NOT NULL) AS segments,"
                " (SELECT count(*) FROM sceneEvent) AS events")
            .at(0);
    });
    EXPECT_EQ(counts.segments, counts.events);
    EXPECT_GE(counts.segments, static_cast<std::int64_t>(committed.size()));
    EXPECT_LE(counts.segments, static_cast<std::int64_t>(committed.size()) + 1);
    // The total moved with every committed row and with none of the lost transaction's.
    const auto summed = index->database().read([](Connection& c) {
        return *c.fetchInt64("SELECT COALESCE(SUM(bytes), 0) FROM recordingSegment WHERE location = ?",
                             {location.toString()});
    });
    EXPECT_EQ(index->totalBytes(location), summed);
    // The index keeps working after recovery.
    index->beginSegment(location, camera, "after.mp4", at("2030-01-01 00:00:00.000"));
    EXPECT_FALSE(index->openSegments(location).empty());
    index->finishSegment(location, camera, "after.mp4", at("2030-01-01 00:00:00.000"),
                         at("2030-01-01 00:01:00.000"), 1000, true);
    EXPECT_EQ(index->totalBytes(location), summed + 1000);
}

INSTANTIATE_TEST_SUITE_P(AtSeveralMoments, CrashTest, ::testing::Values(1, 40, 250));

}  // namespace
}  // namespace zt
