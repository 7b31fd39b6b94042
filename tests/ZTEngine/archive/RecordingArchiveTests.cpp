// The archive against a real index file, real segment files and real FFmpeg.
#include "ZTEngine/archive/RecordingArchive.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "ZTEngine/archive/ArchiveTestSupport.hpp"
#include "ZTMedia/MP4Repair.hpp"
#include "support/recording/RecorderHarness.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::kCamera;

// 03:07:30 UTC on 26 December 2026, the moment the paths below spell as 2026/12/26/03/07-30. With
// at() counting seconds from it, at(60) is 03:08:30, the start of the second file, 08-30.mp4.
const auto base = sys_days{2026y / 12 / 26} + 3h + 7min + 30s;
// The cast cuts any fraction the clock cannot hold. Negative seconds are fine and give times
// before base, which the tests use to open a query window a little early.
system_clock::time_point at(double seconds) {
    return base + duration_cast<system_clock::duration>(duration<double>(seconds));
}

TEST(RecordingArchiveTest, PathRules) {
    test::ArchiveFixture f;
    const auto& a = *f.archive;
    // Only CAM and the link's target exist on disk. The target has to be real, so that CAM/link
    // resolves to a place outside the root instead of being just a dangling name.
    fs::create_directories(f.root / "CAM");
    fs::create_directories(f.folder.path() / "outside");
    fs::create_symlink(f.folder.path() / "outside", f.root / "CAM" / "link");
    struct Case {
        std::string path;
        bool accepted;
    };
    // The case with a NUL gives its length, 5 + 1 + 5 = 11 characters. Without it the string would
    // end at the NUL and become the harmless name CAM/a.
    const Case cases[] = {
        {"CAM/2026/12/26/03/07-30.mp4", true},
        {"CAM/new/folder/file.mp4", true},  // folders that do not exist yet
        {"a/../b", false},
        {"./a", false},
        {"a/./b", false},
        {"a//b", false},
        {"a/", false},
        {"", false},
        {"..", false},
        {"../Recordings2/a.mp4", false},
        {"/etc/passwd", false},
        {f.root.string() + "/CAM/x.mp4", false},
        {std::string("CAM/a\0b.mp4", 11), false},
        {"CAM/link/x.mp4", false},  // through a symbolic link that leaves the root
    };
    // An accepted path must also come back unchanged through relativePath, so the two calls are
    // checked as inverses. A refused path has no URL to turn back.
    for (const auto& c : cases) {
        const auto url = a.fileURL(c.path);
        EXPECT_EQ(url.has_value(), c.accepted) << c.path;
        if (url) {
            EXPECT_EQ(a.relativePath(*url), c.path);
        }
    }
    // The root has no path relative to itself, with or without a trailing slash, so it can never
    // be taken for a segment.
    EXPECT_EQ(a.relativePath(f.root), std::nullopt);
    EXPECT_EQ(a.relativePath(f.root.string() + "/"), std::nullopt);
    EXPECT_EQ(a.relativePath(f.folder.path() / "Recordings2" / "a.mp4"), std::nullopt) << "a sibling";
    // The dots are folded here because the input is a URL, and what counts is where it ends up.
    // fileURL is stricter and refuses a relative path that holds them, such as a/../b above.
    EXPECT_EQ(a.relativePath(f.root / "CAM" / ".." / "x.mp4"), "x.mp4") << "standardised";
}

TEST(RecordingArchiveTest, RecordTurnsEventsIntoRows) {
    test::ArchiveFixture f;
    using Event = SegmentRecorder::Event;
    const auto url = f.file("CAM/2026/12/26/03/07-30.mp4");
    // The camera written is the argument, not the recorder's own text.
    f.archive->record(Event::opened(url, at(0)), kCamera);
    // A row is open from the opened event until its closed event supplies an end.
    auto open = f.index->openSegments(f.recordingFolder->id);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].path, "CAM/2026/12/26/03/07-30.mp4");
    EXPECT_EQ(open[0].camera, kCamera.toString());

    SegmentRecorder::Segment segment;
    segment.url = url;
    // This differs from kCamera on purpose. The query below finds the row under kCamera, so the
    // recorder's text did not decide the camera.
    segment.cameraID = "other";
    segment.start = at(0);
    segment.end = at(60);
    // The test writes no file at this URL, so the 1234 read back from the row can only come from
    // the event.
    segment.bytes = 1234;
    segment.complete = true;
    f.archive->record(Event::closed(segment), kCamera);
    EXPECT_TRUE(f.index->openSegments(f.recordingFolder->id).empty());
    auto rows = f.index->segments(f.recordingFolder->id, kCamera, at(-1), at(100));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].end, at(60));
    EXPECT_EQ(rows[0].bytes, 1234);

    // A file opened and then discarded leaves no row at all.
    const auto second = f.file("CAM/2026/12/26/03/08-30.mp4");
    f.archive->record(Event::opened(second, at(60)), kCamera);
    // The open row goes, and the finished row of the first file must stay. The count of one below
    // would catch a discard that removed too much.
    f.archive->record(Event::discarded(second), kCamera);
    EXPECT_TRUE(f.index->openSegments(f.recordingFolder->id).empty());
    EXPECT_EQ(f.index->segments(f.recordingFolder->id, kCamera, at(-1), at(100)).size(), 1u);

    f.archive->record(Event::problem("writer backlog overflow"), kCamera);  // nothing, no throw
    try {
        // A file outside the root has no relative path to store, so record must throw. An
        // exception of another type would miss the catch below and fail the test as well.
        f.archive->record(Event::opened(f.folder.path() / "elsewhere.mp4", at(0)), kCamera);
        ADD_FAILURE() << "no issue";
    } catch (const RecordingIssueError& error) {
        EXPECT_EQ(error.issue(), RecordingIssue::indexUnavailable);
    }
    // The refused event must not leave a half-made row behind.
    EXPECT_TRUE(f.index->openSegments(f.recordingFolder->id).empty());
}

// The recorder's events, the archive's rows: a refused file, a file whose writer failed
// before any fragment, bursts that run media time ahead of receive time.
TEST(RecordingArchiveTest, RecorderEventsLeaveNoOpenRowForAMissingFileAndNoOverlap) {
    test::ArchiveFixture f;
    test::RecorderHarness h([&](SegmentRecorder::Configuration& c) {
        // The recorder writes under the archive's own root. Otherwise record could not turn the
        // event URLs into relative paths and would throw, as it does for elsewhere.mp4 above.
        c.root = f.root;
        c.cameraID = kCamera.toString();
        c.segmentDuration = 2;
        c.fragmentInterval = 0.5;
    });
    const auto units = test::encodeSmallStream(VideoCodec::h264, 250, 25, 200'000);
    h.start();
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Up to 3 s each frame arrives on time. After that a frame at t = 9 arrives at 3 + 6 / 20
        // = 3.3, so six seconds of video come in within 0.3 s.
        const double t = units[i].presentationSeconds() - units[0].presentationSeconds();
        // Late, then a burst: media time runs far ahead of receive time.
        const double received = t < 3 ? t : 3 + (t - 3) / 20;
        h.process(units[i], at(received));
    }
    h.stop();
    // The events are replayed only after stop and a successful flush, when the last file has been
    // closed and its event is in the list.
    ASSERT_TRUE(h.flush());
    // The events go in the order they were raised, since a close or a discard needs the row its
    // opened event made.
    for (const auto& event : h.events) f.archive->record(event, kCamera);

    EXPECT_TRUE(f.index->openSegments(f.recordingFolder->id).empty());
    const auto rows = f.index->segments(f.recordingFolder->id, kCamera, at(-100), at(1000));
    ASSERT_GE(rows.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(fs::exists(f.file(rows[i].path))) << rows[i].path;
        if (i + 1 < rows.size()) {
            // If a row's end came from media time and the next start from receive time, a burst
            // would make the two rows overlap. A gap is allowed here, an overlap is not.
            EXPECT_LE(*rows[i].end, rows[i + 1].start) << i;
        }
    }
}

// A congested link: a relay holds the camera's bytes 7 s of every 12 s, then releases them.
// The video is whole, so the timeline must be too: every row spans its file's media and
// the next row starts where it ends.
TEST(RecordingArchiveTest, RowsOfAStreamHeldBackByARelaySpanTheirWholeFiles) {
    test::ArchiveFixture f;
    test::RecorderHarness h([&](SegmentRecorder::Configuration& c) {
        c.root = f.root;
        c.cameraID = kCamera.toString();
        c.segmentDuration = 10;
        c.fragmentInterval = 2;
    });
    const auto units = test::encodeSmallStream(VideoCodec::h264, 900, 50, 100'000);  // 36 s
    h.start();
    double last = 0;
    for (const auto& unit : units) {
        const double t = unit.presentationSeconds() - units[0].presentationSeconds();
        // For t = 17, cycle is 12 and into is 5, so the frame arrives at 12 + 11.99 = 23.99. A
        // frame at 23.96 arrives just under 24, before the next cycle's first frame at 24, so
        // receive times never run backwards.
        const double cycle = std::floor(t / 12) * 12, into = t - cycle;
        const double received = into < 5 ? t : cycle + 11.99 + (into - 5) / 7 * 0.01;
        // The harness clock has to follow the receive times. Within a release the frames are about
        // 0.06 ms apart, which the cast cuts to 0 ms, so the clock stands still while a whole
        // burst is processed.
        h.clock->advance(duration_cast<milliseconds>(duration<double>(received - last)));
        last = received;
        h.process(unit, base + round<nanoseconds>(duration<double>(received)));
    }
    h.stop();
    ASSERT_TRUE(h.flush());
    for (const auto& event : h.events) f.archive->record(event, kCamera);

    const auto rows = f.index->segments(f.recordingFolder->id, kCamera, at(-100), at(1000));
    // 36 s of video in segments of 10 s makes three full files and a shorter last one.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].start, at(0));
    double indexed = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].path);
        // The length is checked against two readers, the project's own MP4 scan and FFmpeg, so a
        // mistake shared by the index and the scan would still show.
        const auto scanned = MP4Repair::inspect(f.file(rows[i].path));
        ASSERT_TRUE(scanned);
        const double length = duration<double>(*rows[i].end - rows[i].start).count();
        // The index keeps dates to the millisecond.
        EXPECT_NEAR(length, scanned->timeline.seconds(), 1e-3) << "the row is shorter than its file";
        const auto probed = test::probe(f.file(rows[i].path));
        EXPECT_NEAR(length, probed.duration - probed.startTime, 1e-3) << "as FFmpeg reads the file";
        if (i + 1 < rows.size()) {
            // Equality is stricter than the test above, which accepts gaps. A row ended by receive
            // time would leave a hole wherever the relay held data back.
            EXPECT_EQ(*rows[i].end, rows[i + 1].start) << "a hole the video does not have";
        }
        indexed += length;
    }
    // Because the rows touch, the sum is the last end minus the first start. The rounding at the
    // inner borders cancels out, so one millisecond is enough tolerance for all four rows.
    EXPECT_NEAR(indexed, 36.0, 1e-3);
}

TEST(RecordingArchiveTest, DiscardedFilesLeaveNoRow) {
    test::ArchiveFixture f;
    // The writer factory below captures this by reference and reads it each time a file is
    // created, so setting it between recordings spoils just the middle one.
    bool lose = false;
    test::RecorderHarness h(
        [&](SegmentRecorder::Configuration& c) {
            c.root = f.root;
            c.cameraID = kCamera.toString();
            c.fragmentInterval = 0.1;
        },
        [&](const fs::path& url, system_clock::time_point startedAt, const AccessUnit& first,
            FormatDescriptionRef format, double interval) {
            auto writer = FragmentedFileWriter::create(url, startedAt, first, std::move(format), interval);
            if (lose) writer->sink().close();  // every block after the header is lost
            return writer;
        });
    const auto units = test::encodeSmallStream(VideoCodec::h264, 30, 10, 200'000);
    // Each call is a full start, stop and flush, and so makes its own file. The three calls take
    // units 0 to 9, 10 to 19 and 20 to 29, starting at 0, 10 and 20 s. A failed ASSERT in here
    // leaves the lambda, not the test.
    auto recordFrom = [&](std::size_t first, double start) {
        h.start();
        for (std::size_t i = first; i < first + 10; ++i) h.process(units[i], at(start + 0.04 * (i - first)));
        h.stop();
        ASSERT_TRUE(h.flush());
    };
    recordFrom(0, 0);
    lose = true;
    recordFrom(10, 10);
    lose = false;
    recordFrom(20, 20);
    // All three files were opened, so the missing second row is due to the discard and not to a
    // recording that never began.
    ASSERT_EQ(h.openedFiles().size(), 3u);
    EXPECT_FALSE(fs::exists(h.openedFiles()[1]));
    for (const auto& event : h.events) f.archive->record(event, kCamera);
    EXPECT_TRUE(f.index->openSegments(f.recordingFolder->id).empty());
    const auto rows = f.index->segments(f.recordingFolder->id, kCamera, at(-10), at(100));
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_TRUE(fs::exists(f.file(row.path))) << row.path;
}

TEST(RecordingArchiveTest, RecoveryFinishesUnfinishedRows) {
    test::ArchiveFixture f;
    const auto id = f.recordingFolder->id;
    // A torn file: whole fragments, then half of a fragment's worth of bytes.
    const std::string torn = "CAM/torn.mp4";
    test::recordUnfinished(f.file(torn), 60);
    {
        // Read as an MP4 box header, four bytes of 0x42 claim a size of over a billion, far beyond
        // the 3000 bytes present. The tail therefore looks like a box that was cut off.
        Bytes tail(3000, 0x42);
        // Opened for appending, so the good fragments stay. The stream closes at the end of this
        // block, which puts the tail on disk before the file is read again.
        std::ofstream out(f.file(torn), std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    }
    // Header only: unplayable.
    const std::string empty = "CAM/header-only.mp4";
    {
        const auto whole = test::readFile(f.file(torn));
        const auto scanned = MP4Repair::scan(whole);
        ASSERT_TRUE(scanned);
        std::size_t moovEnd = 0;
        // Walks the top-level boxes, each starting with a 4-byte size and a 4-byte type. The
        // offset moves on before the type is compared, so on a match it is already the end of
        // moov: a 24-byte box followed by a 600-byte moov would give 624.
        for (std::size_t offset = 0; offset < whole.size();) {
            const auto size = readUInt32BE(whole.data() + offset);
            offset += size;
            if (std::string_view(reinterpret_cast<const char*>(whole.data() + offset - size + 4), 4) ==
                "moov") {
                moovEnd = offset;
                break;
            }
        }
        // Everything up to the end of moov is kept, which is the header without a single fragment
        // of video.
        test::writeFile(f.file(empty),
                        Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(moovEnd)));
    }
    const std::string missing = "CAM/missing.mp4";
    const std::string linked = "CAM/linked.mp4";
    test::recordUnfinished(f.file(linked), 20);
    // A second name for the same data means that a repair in place would also change
    // elsewhere.mp4, so recovery has to leave this file alone.
    fs::create_hard_link(f.file(linked), f.folder.path() / "elsewhere.mp4");
    for (const auto& [path, start] : std::vector<std::pair<std::string, double>>{
             {torn, 0}, {empty, 100}, {missing, 200}, {linked, 300}}) {
        f.index->beginSegment(id, kCamera, path, at(start));
    }
    // Put straight into the index, which does not check paths. Going through record would not
    // work, as this path has no valid file URL.
    f.index->beginSegment(id, kCamera, "CAM/../escape.mp4", at(400));
    const auto linkedBefore = test::readFile(f.file(linked));

    // Drops what recording the sample files may have logged, so that the count below covers
    // recovery alone.
    ZTLog::clearRecentEntries();
    f.run(f.archive->recoverUnfinishedSegments());
    // The missing file's failure says why, and not where.
    std::vector<std::string> logged;
    for (const auto& entry : ZTLog::recentEntries()) {
        if (entry.category == "recording.archive") logged.push_back(entry.message);
    }
    // Exactly one entry, for the missing file. The hard-linked file and the bad path are passed
    // over without a message in this category.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Unfinished segment recovery failed: No such file or directory"),
              std::string::npos)
        << logged[0];
    EXPECT_EQ(logged[0].find("missing.mp4"), std::string::npos) << logged[0];

    const auto rows = f.index->segments(id, kCamera, at(-1), at(1000));
    std::map<std::string, IndexedSegment> byPath;
    for (const auto& r : rows) byPath[r.path] = r;
    // The check comes before the lookup because operator[] on the map would insert a blank segment
    // for a path that is not there.
    ASSERT_TRUE(byPath.contains(torn));
    const auto& t = byPath[torn];
    const auto probed = test::probe(f.file(torn));
    EXPECT_EQ(probed.errors, "");
    // One frame lasts 0.04 s at 25 frames a second.
    EXPECT_NEAR(duration<double>(*t.end - t.start).count(), probed.duration, 0.04) << "within one frame";
    // The size is compared with the file as it is after recovery, so the row must hold the
    // repaired length and not the one with the torn tail.
    EXPECT_EQ(t.bytes, static_cast<std::int64_t>(fs::file_size(f.file(torn))));
    // The file plays, but it was never closed by its recorder, so the row stays marked as
    // incomplete.
    EXPECT_FALSE(t.complete);
    EXPECT_EQ(test::decodeErrors(f.file(torn)), "");
    ASSERT_TRUE(byPath.contains(empty));
    EXPECT_EQ(byPath[empty].end, byPath[empty].start) << "unplayable: no time span";
    EXPECT_FALSE(byPath[empty].complete);
    // The archive's size follows the recovered rows (open ones hold no bytes yet).
    EXPECT_EQ(f.index->totalBytes(id), t.bytes + byPath[empty].bytes);

    // Left open: the missing file (tried again next time), the hard-linked one (untouched), the bad path.
    std::set<std::string> open;
    for (const auto& r : f.index->openSegments(id)) open.insert(r.path);
    EXPECT_EQ(open, (std::set<std::string>{missing, linked, "CAM/../escape.mp4"}));
    EXPECT_EQ(test::readFile(f.file(linked)), linkedBefore);
}

TEST(RecordingArchiveTest, LeasesLendFinishedNonEmptyFilesAndCorrectSizes) {
    test::ArchiveFixture f;
    const auto id = f.recordingFolder->id;
    const std::string hour = kCamera.toString() + "/2026/12/26/03/";
    f.addSegment(hour + "a.mp4", at(0), 60, 100);
    f.addSegment(hour + "b.mp4", at(60), 60, 100);
    f.addSegment(hour + "c.mp4", at(120), 60, 0);                       // empty: not lent
    test::ArchiveFixture::writeFileOfSize(f.file(hour + "b.mp4"), 80);  // shrank on disk
    // This row has a file with bytes in it but no end, so it is left out of the lease for being
    // open, not for being empty.
    f.index->beginSegment(id, kCamera, hour + "open.mp4", at(180));
    test::ArchiveFixture::writeFileOfSize(f.file(hour + "open.mp4"), 50);
    // The lease must stay in scope through the first enforceStorage call, because holding it is
    // what protects the lent files.
    auto [rows, lease] = f.run(f.archive->leaseForPlayback(kCamera, at(0), at(1000)));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, hour + "a.mp4");
    EXPECT_EQ(rows[1].path, hour + "b.mp4");
    // b.mp4 was indexed with 100 bytes and has 80 on disk. The lent row carries the real size and
    // is no longer complete.
    EXPECT_EQ(rows[1].bytes, 80);
    EXPECT_FALSE(rows[1].complete);
    // A leased file survives retention; after the lease ends it goes.
    EXPECT_FALSE(f.run(f.archive->enforceStorage(0, at(10'000), 1)));
    EXPECT_TRUE(fs::exists(f.file(hour + "a.mp4")));
    // c.mp4 was not lent, so the same pass removes it. This shows that retention really ran and
    // that a.mp4 was spared by the lease.
    EXPECT_FALSE(fs::exists(f.file(hour + "c.mp4")));
    lease.reset();
    // The empty task queues behind the posted endLease. Once it has run the lease is gone, and the
    // next pass cannot overtake it.
    f.onArchive([] {});  // the release posted endLease
    EXPECT_FALSE(f.run(f.archive->enforceStorage(0, at(10'000), 1)));
    EXPECT_FALSE(fs::exists(f.file(hour + "a.mp4")));
    EXPECT_TRUE(fs::exists(f.file(hour + "open.mp4"))) << "open rows are never candidates";
}

TEST(RecordingArchiveTest, ThumbnailNames) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> ms;
    };
    // A name is an optional sign, digits and exactly .heic in lower case. The largest positive
    // value is 9223372036854775807 and one more is refused, yet those same digits with a minus are
    // INT64_MIN and valid, so the sign has to be part of the parse.
    const Case cases[] = {
        {"1001.heic", 1001},
        {"+12.heic", 12},
        {"-5.heic", -5},
        {"0.heic", 0},
        {"9223372036854775807.heic", INT64_MAX},
        {"9223372036854775808.heic", std::nullopt},
        {"-9223372036854775808.heic", INT64_MIN},
        {"12.HEIC", std::nullopt},
        {"12.jpg", std::nullopt},
        {"abc.heic", std::nullopt},
        {"+.heic", std::nullopt},
        {"1 2.heic", std::nullopt},
        {".heic", std::nullopt},
        {"12.heic.tmp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RecordingArchive::thumbnailMilliseconds(c.name), c.ms) << c.name;
}

TEST(RecordingArchiveTest, ThumbnailsAreSavedListedAndRemoved) {
    test::ArchiveFixture f;
    f.addSegment("CAM/07-30.mp4", at(0), 60, 100);
    const auto segment = f.file("CAM/07-30.mp4");
    // 1.0004 s is 1000.4 ms, and the file is named 1001.heic, so the time is rounded up. Rounding
    // to the nearest or cutting would both give 1000.
    const system_clock::time_point t1{duration_cast<system_clock::duration>(duration<double>(1.0004))};
    f.run(f.archive->saveThumbnail(toBytes("heic one"), segment, t1));
    const auto folder = f.file("CAM/07-30.mp4.thumbnails");
    EXPECT_EQ(test::readFile(folder / "1001.heic"), toBytes("heic one"));
    // There is no segment at this path, so nothing is saved and no thumbnails folder appears for
    // it.
    f.run(f.archive->saveThumbnail(toBytes("x"), f.file("CAM/gone.mp4"), t1));
    EXPECT_FALSE(fs::exists(f.file("CAM/gone.mp4.thumbnails")));
    // Of these three only +2000.heic is a valid thumbnail name. The others check that listing and
    // removal ignore files they do not recognise.
    test::writeFile(folder / "+2000.heic", toBytes("b"));
    test::writeFile(folder / "3000.HEIC", toBytes("c"));
    test::writeFile(folder / "notes.txt", toBytes("d"));
    const system_clock::time_point zero{};
    auto listed = f.run(f.archive->thumbnails(segment, zero + 1001ms, zero + 2000ms));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].url, folder / "1001.heic") << "the start included, the end excluded";
    // The wider window takes in 1001 and 2000. 3000.HEIC lies inside it too, but its name does not
    // count.
    EXPECT_EQ(f.run(f.archive->thumbnails(segment, zero, zero + 10s)).size(), 2u);

    f.onArchive([&] { f.archive->removeThumbnails(segment); });
    EXPECT_FALSE(fs::exists(folder / "1001.heic"));
    EXPECT_FALSE(fs::exists(folder / "+2000.heic"));
    // Removal deletes by name rule, not the whole folder, so files it does not recognise survive.
    EXPECT_TRUE(fs::exists(folder / "3000.HEIC"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt")) << "and so the folder stays";
}

}  // namespace
}  // namespace zt
