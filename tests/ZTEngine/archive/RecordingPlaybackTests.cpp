// Playback and clips over files our segment recorder writes into a real archive: the
// stretches, their mapping to dates, thumbnails and lease, and the passthrough clip read
// back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>

#include "ZTEngine/archive/ArchiveTestSupport.hpp"
#include "ZTEngine/archive/RecordingPlayback.hpp"
#include "ZTMedia/MediaError.hpp"
#include "support/recording/RecorderHarness.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::kCamera;
using TimePoint = system_clock::time_point;

const auto base = sys_days{2026y / 6 / 1} + 10h;
TimePoint at(double seconds) {
    return base + duration_cast<system_clock::duration>(duration<double>(seconds));
}
double since(TimePoint t) {
    return duration<double>(t - base).count();
}

constexpr int fps = 10;

// Records `seconds` of a real stream received from `start` on, in files of
// `segmentSeconds`, and feeds the recorder's events to the archive as the manager does.
void record(test::ArchiveFixture& f, double start, double seconds, double segmentSeconds = 10,
            VideoCodec codec = VideoCodec::h264) {
    test::EncodeOptions options;
    options.codec = codec;
    options.width = 320;
    options.height = 240;
    options.fps = fps;
    options.gop = fps;
    options.frames = static_cast<int>(std::lround(seconds * fps));
    options.bitrate = 300'000;
    const auto units = test::toAccessUnits(test::encodeTestPattern(options));
    test::RecorderHarness h([&](SegmentRecorder::Configuration& c) {
        c.root = f.root;
        c.segmentDuration = segmentSeconds;
        c.fragmentInterval = 1;
    });
    h.start();
    for (std::size_t i = 0; i < units.size(); ++i)
        h.process(units[i], at(start + static_cast<double>(i) / fps));
    h.stop();
    ASSERT_TRUE(h.flush(10s));
    for (const auto& event : h.events) f.archive->record(event, kCamera);
}

std::shared_ptr<RecordingPlayback> play(test::ArchiveFixture& f, double from, double to) {
    return f.run(RecordingPlayback::make(f.archive, kCamera, at(from), at(to)));
}

void expectNear(double actual, double expected, const char* what, double tolerance = 1e-6) {
    EXPECT_NEAR(actual, expected, tolerance) << what;
}

TEST(RecordingPlaybackTest, StretchesAreTrimmedToTheRangeAndNeverOverlap) {
    test::ArchiveFixture f;
    record(f, 0, 30);   // files at 0, 10, 20
    record(f, 27, 10);  // restarted 3 s before the last file ended
    record(f, 37, 2.5);
    auto playback = play(f, 5, 38);
    ASSERT_TRUE(playback);
    const auto& spans = playback->spans();
    ASSERT_EQ(spans.size(), 5u);
    // Entered 5 s into the first file; the restarted file joins where the earlier one ended.
    const double dates[] = {5, 10, 20, 30, 37}, lengths[] = {5, 10, 10, 7, 1};
    double offset = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        expectNear(since(spans[i].date), dates[i], "date", 1e-3);
        expectNear(spans[i].offset, offset, "offsets run on");
        expectNear(spans[i].duration, lengths[i], "duration", 0.002);
        EXPECT_FALSE(spans[i].incomplete);
        offset += spans[i].duration;
        if (i > 0) {
            EXPECT_GE(spans[i].date, spans[i - 1].date + duration_cast<system_clock::duration>(
                                                             duration<double>(spans[i - 1].duration)));
        }
    }
    expectNear(playback->duration(), offset, "duration");
    const auto& entries = playback->item().entries();
    ASSERT_EQ(entries.size(), 5u);
    expectNear(CompositionTime::seconds(entries[0].sourceStart), 5, "into the first file", 1e-3);
    expectNear(CompositionTime::seconds(entries[3].sourceStart), 3, "the restart's first 3 s are not played",
               1e-3);
    // A range whose end is not after its start, or without rows, gives nothing.
    EXPECT_FALSE(play(f, 20, 20));
    EXPECT_FALSE(play(f, 1000, 2000));
}

// A file cut short (as recovery finishes it) plays only what its whole fragments hold,
// however long its row says it is, and its span is marked incomplete.
TEST(RecordingPlaybackTest, AnIncompleteFileIsBoundedByItsMedia) {
    test::ArchiveFixture f;
    const std::string path = "6F1A2B3C-0000-4000-8000-00000000CAFE/torn.mp4";
    test::recordUnfinished(f.file(path), 100);  // 4 s at 25 fps, its last fragment torn
    f.index->beginSegment(f.recordingFolder->id, kCamera, path, at(0));
    f.index->finishSegment(f.recordingFolder->id, kCamera, path, at(0), at(60),
                           static_cast<std::int64_t>(fs::file_size(f.file(path))), false);
    const auto media = loadVideoTrackRange(f.file(path));
    ASSERT_TRUE(media);
    ASSERT_LT(media->durationSeconds(), 4.0);
    auto playback = play(f, 0, 60);
    ASSERT_TRUE(playback);
    ASSERT_EQ(playback->spans().size(), 1u);
    EXPECT_TRUE(playback->spans()[0].incomplete);
    expectNear(playback->duration(), media->durationSeconds(), "what the fragments hold", 1e-4);
}

TEST(RecordingPlaybackTest, GapsShowInTheDatesAndTheMappingsFollowThem) {
    test::ArchiveFixture f;
    record(f, 0, 10);
    record(f, 600, 10);
    auto playback = play(f, -60, 1000);
    ASSERT_TRUE(playback);
    ASSERT_EQ(playback->spans().size(), 2u);
    const auto& second = playback->spans()[1];
    expectNear(second.offset, playback->spans()[0].duration, "contiguous offsets");
    expectNear(since(second.date), 600, "ten minutes later", 1e-3);

    struct OffsetCase {
        double date, offset;
    };
    const OffsetCase offsets[] = {
        {-30, 0},              // before the first span
        {5, 5},                // inside it
        {300, second.offset},  // in the gap: the next span's start
        {since(playback->spans()[0].date) + playback->spans()[0].duration, second.offset},  // at its end
        {605, second.offset + 5},
        {2000, playback->duration()},  // after every span
    };
    for (const auto& c : offsets) expectNear(playback->offset(at(c.date)), c.offset, "offset", 1e-3);
    struct DateCase {
        double offset, date;
    };
    const DateCase dates[] = {
        {-1, 0},
        {2.5, 2.5},
        {second.offset, 600},
        {playback->duration() + 50, since(second.date) + second.duration},
    };
    for (const auto& c : dates) expectNear(since(*playback->date(c.offset)), c.date, "date", 1e-3);
}

TEST(RecordingPlaybackTest, ThumbnailsOfEachStretchAndTheNearestOne) {
    test::ArchiveFixture f;
    record(f, 0, 20);  // two files
    record(f, 100, 10);
    const auto rows = f.index->segments(f.recordingFolder->id, kCamera, at(-1), at(1000));
    ASSERT_EQ(rows.size(), 3u);
    const auto first = *f.archive->fileURL(rows[0].path), second = *f.archive->fileURL(rows[1].path);
    for (double t : {2.0, 6.0, 4.0}) f.run(f.archive->saveThumbnail(toBytes("h"), first, at(t)));
    f.run(f.archive->saveThumbnail(toBytes("h"), second, at(12)));
    f.run(f.archive->saveThumbnail(toBytes("h"), first, at(0.5)));  // before the range

    auto playback = play(f, 1, 200);
    ASSERT_TRUE(playback);
    std::vector<double> dates;
    for (const auto& t : playback->thumbnails()) dates.push_back(std::round(since(t.date) * 1000) / 1000);
    EXPECT_EQ(dates, (std::vector<double>{2, 4, 6, 12})) << "inside the stretches, ascending";
    const auto name = [&](double offset) {
        const auto url = playback->thumbnail(offset);
        return url ? url->filename().string() : std::string("none");
    };
    const auto ms = [](double t) {
        return std::to_string(duration_cast<milliseconds>(at(t).time_since_epoch()).count()) + ".heic";
    };
    EXPECT_EQ(name(0), ms(2));    // 1 s: nearest is 2 s
    EXPECT_EQ(name(2), ms(2));    // 3 s: 2 and 4 equally near, the earlier wins
    EXPECT_EQ(name(4.6), ms(6));  // 5.6 s
    EXPECT_EQ(name(9.5), ms(12));
    EXPECT_EQ(name(playback->spans()[2].offset + 1), "none") << "a span without thumbnails";
}

TEST(RecordingPlaybackTest, ItsLeaseKeepsItsFilesUntilItGoes) {
    auto reading = std::make_shared<VolumeCapacity>(VolumeCapacity{1'000'000'000'000, 2'000'000'000'000});
    test::ArchiveFixture f([reading](const fs::path&) { return std::optional<VolumeCapacity>(*reading); });
    record(f, 0, 20);
    record(f, 60, 10);
    const auto all = [&] {
        return f.index->segments(f.recordingFolder->id, kCamera, at(-1), at(1000)).size();
    };
    auto playback = play(f, 0, 15);  // the first two files
    ASSERT_TRUE(playback);
    *reading = {0, 2'000'000'000'000};  // out of space
    f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
    EXPECT_EQ(all(), 2u) << "only the unleased file went";
    playback.reset();
    f.onArchive([] {});  // the lease's end runs on the archive
    f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
    EXPECT_EQ(all(), 0u);
}

TEST(RecordingPlaybackTest, MissingFilesAndCancellationGiveNothingAndReleaseTheLease) {
    auto reading = std::make_shared<VolumeCapacity>(VolumeCapacity{0, 2'000'000'000'000});
    test::ArchiveFixture f([reading](const fs::path&) { return std::optional<VolumeCapacity>(*reading); });
    const auto rows = [&] { return f.index->segments(f.recordingFolder->id, kCamera, at(-1), at(1000)); };
    record(f, 0, 20);
    for (const auto& row : rows()) fs::remove(*f.archive->fileURL(row.path));
    EXPECT_FALSE(play(f, 0, 20));
    f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
    EXPECT_EQ(rows().size(), 0u);

    // Cancelled while the archive lends the files: the first row sees it.
    record(f, 100, 30);
    std::promise<void> gate;
    auto held = asio::post(f.archive->queue().executor(),
                           asio::use_future([open = gate.get_future().share()] { open.wait(); }));
    asio::cancellation_signal cancel;
    auto result =
        asio::co_spawn(f.caller.executor(), RecordingPlayback::make(f.archive, kCamera, at(100), at(130)),
                       asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    asio::post(f.caller.executor(), asio::use_future([&] { cancel.emit(asio::cancellation_type::terminal); }))
        .get();
    gate.set_value();
    held.get();
    try {
        result.get();
        ADD_FAILURE() << "expected the cancellation error";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    f.onArchive([] {});  // the lease's end
    f.onArchive([&] { f.archive->enforceStorageNow(INT64_MAX, at(1e6), 1e9); });
    EXPECT_EQ(rows().size(), 0u) << "no lease is left behind";
}

// A clip is the playback's item, its samples passed through; read back by ffprobe and
// decoded by ffmpeg.
TEST(RecordingClipTest, PassthroughOfTheItemWithItsGapsClosed) {
    for (const auto codec : {VideoCodec::h264, VideoCodec::hevc}) {
        SCOPED_TRACE(codec == VideoCodec::h264 ? "h264" : "hevc");
        test::ArchiveFixture f;
        record(f, 0, 14, 10, codec);
        record(f, 100, 10, 10, codec);
        auto playback = play(f, 2.5, 104);  // 11.5 s + 4 s
        ASSERT_TRUE(playback);
        expectNear(playback->duration(), 15.5, "duration", 0.002);
        const auto clip = f.run(playback->exportClip());
        ASSERT_TRUE(clip);
        const auto file = f.folder.path() / "clip.mp4";
        test::writeFile(file, *clip);
        const auto probed = test::probe(file);
        EXPECT_EQ(probed.errors, "");
        EXPECT_EQ(probed.codecTag, codec == VideoCodec::h264 ? "avc1" : "hvc1");
        EXPECT_NEAR(probed.duration, 15.5, 0.15);
        EXPECT_EQ(test::decodeErrors(file), "");
        // Only the recorded samples, none re-encoded: every sample of the clip is in a file.
        const Bytes clipSamples = test::mediaBytes(*clip);
        Bytes recorded;
        for (const auto& entry : playback->item().entries()) {
            const auto bytes = test::mediaBytes(test::readFile(entry.file));
            recorded.insert(recorded.end(), bytes.begin(), bytes.end());
        }
        ASSERT_FALSE(clipSamples.empty());
        EXPECT_NE(std::search(recorded.begin(), recorded.end(), clipSamples.end() - 200, clipSamples.end()),
                  recorded.end());
    }
}

TEST(RecordingClipTest, LengthBoundsAndTheSizeCap) {
    test::ArchiveFixture f;
    record(f, 0, 40, 20);
    struct Case {
        double length;
        bool exported;
    };
    const Case cases[] = {{14.99, false}, {15, true}, {30.1, true}, {30.2, false}};
    for (const auto& c : cases) {
        auto playback = play(f, 1, 1 + c.length);
        ASSERT_TRUE(playback);
        expectNear(playback->duration(), c.length, "duration", 1e-4);
        EXPECT_EQ(f.run(playback->exportClip()).has_value(), c.exported) << c.length;
    }
    // A 20-second window over a 6-second gap: 14 s of recording, no clip.
    test::ArchiveFixture g;
    record(g, 0, 7);
    record(g, 13, 7);
    auto gapped = play(g, 0, 20);
    ASSERT_TRUE(gapped);
    expectNear(gapped->duration(), 14, "duration", 0.002);
    EXPECT_FALSE(g.run(gapped->exportClip()));

    auto playback = play(f, 1, 17);
    const auto clip = f.run(playback->exportClip());
    ASSERT_TRUE(clip);
    const auto size = static_cast<std::int64_t>(clip->size());
    EXPECT_EQ(f.run(playback->exportClip(size)), clip) << "exactly at the cap";
    EXPECT_FALSE(f.run(playback->exportClip(size - 1)));
}

// One track has one decoder configuration: files of another codec give no clip; a
// file that cannot be read fails the export with its error.
TEST(RecordingClipTest, AnotherConfigurationGivesNothingAndAnUnreadableFileFails) {
    test::ArchiveFixture f;
    record(f, 0, 10, 10, VideoCodec::h264);
    record(f, 10, 10, 10, VideoCodec::hevc);
    auto mixed = play(f, 0, 20);
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->spans().size(), 2u);
    EXPECT_FALSE(f.run(mixed->exportClip()));

    test::ArchiveFixture g;
    record(g, 0, 20);
    auto playback = play(g, 0, 20);
    ASSERT_TRUE(playback);
    test::writeFile(playback->item().entries().back().file, Bytes(4096, 0x5a));
    EXPECT_THROW(g.run(playback->exportClip()), MediaError);
}

}  // namespace
}  // namespace zt
