/*
 * Writes real MP4 files into a temporary folder and reads them back to check the fragment sink and
 * the writer on top of it. The sink tests push plain byte blocks; the writer tests encode a small
 * stream, wrap each unit with the sample buffer factory, append it, finish the writer and then
 * close its sink for the final totals. Those totals are compared with the file size, with what
 * MP4Repair finds in the boxes and with what a probe reads. A full disk is imitated by lowering
 * the process's file size limit for a short scope.
 */
#include "ZTMedia/FragmentedFileWriter.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <numeric>

#include "ZTMedia/MP4Repair.hpp"
#include "ZTMedia/MediaError.hpp"
#include "ZTMedia/SampleBufferFactory.hpp"
#include "support/media/TestStreams.hpp"
#include "support/recording/RecordingFiles.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using Sink = FragmentFileSink;
// Fixed, so that startedAt() can be compared exactly.
const auto startDate = std::chrono::system_clock::time_point(std::chrono::seconds(1'772'892'309));

// Limits the size of files this process writes, as a full disk would; writes past it fail with EFBIG.
class FileSizeLimit {
  public:
    // The limit holds for the whole process, so an instance should live only around the writes
    // that are meant to fail.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Must come before the limit is lowered: the default action of SIGXFSZ ends the process,
        // while with the signal ignored the write returns an error.
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit changes. An unprivileged process cannot raise a lowered hard limit
        // again, so the destructor could not restore it.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit is lifted while the signal is still ignored, so no
    // write can meet the low limit with the old handler back in place.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    sighandler_t previous_{};
};

TEST(FragmentFileSinkTest, CountsBlocksByKind) {
    test::TemporaryFolder folder;
    const auto path = folder.path() / "a.mp4";
    Sink sink(path);
    sink.receive(Bytes(100, 1), Sink::SegmentType::initialization);
    // The initialization block counts towards the bytes but not as a fragment. After the two
    // blocks below the totals are 100 + 50 + 70 = 220 bytes and 2 fragments.
    EXPECT_EQ(sink.totals(), (Sink::Totals{100, 0, std::nullopt}));
    sink.receive(Bytes(50, 2), Sink::SegmentType::separable);
    sink.receive(Bytes(70, 3), Sink::SegmentType::separable);
    const auto totals = sink.close();
    EXPECT_EQ(totals, (Sink::Totals{220, 2, std::nullopt}));
    // Closing again is harmless and returns the same totals, which record() and the write error
    // test rely on to read them after finish().
    EXPECT_EQ(sink.close(), totals);
    sink.receive(Bytes(10, 4), Sink::SegmentType::separable);
    EXPECT_EQ(sink.close(), totals) << "output after close is ignored";
    EXPECT_EQ(std::filesystem::file_size(path), 220u);
}

TEST(FragmentFileSinkTest, SyncMakesWhatWasReceivedDurable) {
    test::TemporaryFolder folder;
    const auto path = folder.path() / "s.mp4";
    Sink sink(path);
    // A new sink counts as unsynced even before its first block.
    EXPECT_FALSE(sink.isSynced());
    sink.receive(Bytes(100, 1), Sink::SegmentType::initialization);
    sink.sync();
    EXPECT_TRUE(sink.isSynced());
    EXPECT_EQ(sink.totals(), (Sink::Totals{100, 0, std::nullopt}));
    sink.receive(Bytes(50, 2), Sink::SegmentType::separable);
    EXPECT_FALSE(sink.isSynced()) << "a block received since";
    sink.sync();
    EXPECT_TRUE(sink.isSynced());
    sink.close();
    sink.sync();  // after close: nothing to do, no error
    EXPECT_EQ(sink.totals(), (Sink::Totals{150, 1, std::nullopt}));
}

TEST(FragmentFileSinkTest, NeverTakesAnExistingFile) {
    test::TemporaryFolder folder;
    const auto path = folder.path() / "taken.mp4";
    test::writeFile(path, Bytes(33, 7));
    try {
        Sink sink(path);
        // Reached only if the constructor did not throw.
        FAIL() << "created over an existing file";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
        EXPECT_EQ(error.path1(), path);
    }
    // The refused open must neither truncate nor remove the file that was there.
    EXPECT_EQ(test::readFile(path), Bytes(33, 7));
    // The sink does not create missing parent folders.
    EXPECT_THROW(Sink(folder.path() / "missing" / "x.mp4"), std::filesystem::filesystem_error);
}

TEST(FragmentFileSinkTest, FirstWriteErrorStopsWritingAndLeavesWholeBlocks) {
    test::TemporaryFolder folder;
    const auto path = folder.path() / "full.mp4";
    Sink sink(path);
    {
        FileSizeLimit limit(1000);
        sink.receive(Bytes(400, 1), Sink::SegmentType::initialization);
        sink.receive(Bytes(400, 2), Sink::SegmentType::separable);
        sink.receive(Bytes(400, 3), Sink::SegmentType::separable);  // torn at 1000: cut back to 800
        // At 800 bytes these 10 would fit under the limit of 1000. They are refused all the same,
        // because the first error is final and a block after a lost one would leave a hole in the
        // stream.
        sink.receive(Bytes(10, 4), Sink::SegmentType::separable);
    }
    sink.receive(Bytes(10, 5), Sink::SegmentType::separable);  // after the error: never written
    sink.sync();
    EXPECT_TRUE(sink.isSynced()) << "the whole blocks before the error are still made durable";
    const auto totals = sink.close();
    EXPECT_EQ(totals.bytes, 800);
    // One, not two: the other whole block is the initialization.
    EXPECT_EQ(totals.fragments, 1);
    ASSERT_TRUE(totals.error);
    EXPECT_EQ(*totals.error, std::errc::file_too_large);
    EXPECT_EQ(std::filesystem::file_size(path), 800u);
}

// What record() leaves behind: the closed file's path and totals, with the units that went in, so
// that the checks can compare output with input.
struct WrittenFile {
    std::filesystem::path path;
    Sink::Totals totals;
    std::vector<AccessUnit> units;
    FragmentedFileWriter::Status status{};
};

class FragmentedFileWriterTest : public ::testing::Test {
  protected:
    test::TemporaryFolder folder;
    SampleBufferFactory factory;

    // The first unit fixes the codec, start time and format description of the file. The interval
    // is the target fragment length in seconds.
    std::unique_ptr<FragmentedFileWriter> open(const std::string& name, const AccessUnit& first,
                                               double interval = 2) {
        return FragmentedFileWriter::create(folder.path() / name, startDate, first,
                                            factory.formatDescriptionFor(first).description, interval);
    }

    WrittenFile record(const std::string& name, std::vector<AccessUnit> units, double interval = 2) {
        auto writer = open(name, units.front(), interval);
        for (const auto& unit : units)
            EXPECT_TRUE(writer->append(factory.makeSampleBuffer(unit, false, false)));
        bool completed = false;
        // The completion has run by the time finish() returns, which is why a local captured by
        // reference is enough and is checked on the next line.
        writer->finish([&] { completed = true; });
        EXPECT_TRUE(completed);
        // A braced list is evaluated from left to right, so the sink is closed before the status
        // is read, and the units are moved out after their last use.
        return {writer->url(), writer->sink().close(), std::move(units), writer->status()};
    }
};

std::vector<AccessUnit> stream(VideoCodec codec, int frames, int gop, std::int64_t offsetTicks = 0) {
    auto units = test::encodeSmallStream(codec, frames, gop, 300'000);
    // Shifts the whole stream in 90 kHz ticks: 900'000 starts it at 10 s.
    for (auto& u : units) u.ptsTicks += offsetTicks;
    return units;
}

void expectPlayableRecording(const WrittenFile& f, VideoCodec codec, double startSeconds) {
    SCOPED_TRACE(f.path.string());
    EXPECT_EQ(f.status, FragmentedFileWriter::Status::completed);
    EXPECT_FALSE(f.totals.error);
    EXPECT_EQ(f.units.front().codec, codec);
    EXPECT_DOUBLE_EQ(f.units.front().presentationSeconds(), startSeconds);
    const Bytes file = test::readFile(f.path);
    EXPECT_EQ(static_cast<std::int64_t>(file.size()), f.totals.bytes);
    const auto scanned = MP4Repair::scan(file);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->fragments, f.totals.fragments);
    // The valid part reaches the end of the file, so no torn fragment trails behind.
    EXPECT_EQ(scanned->validLength, f.totals.bytes);
    // One sample per unit: none was dropped or written twice.
    EXPECT_EQ(scanned->timeline.samples, static_cast<std::int64_t>(f.units.size()));
    EXPECT_EQ(test::expectPlayableRecording(f.path, f.units), f.totals.fragments);
    const auto probed = test::probe(f.path);
    EXPECT_EQ(probed.width, 320);
    EXPECT_EQ(probed.height, 240);
}

TEST_F(FragmentedFileWriterTest, WritesPlayableFragmentedFilesForBothCodecs) {
    for (auto codec : {VideoCodec::h264, VideoCodec::hevc}) {
        const auto file = record(codec == VideoCodec::hevc ? "h265.mp4" : "h264.mp4", stream(codec, 125, 25));
        expectPlayableRecording(file, codec, 0);
        // 125 frames at 25 fps last 5 s. With a keyframe each second, cuts at 2 s and 4 s plus the
        // rest give three fragments; two are accepted as well.
        EXPECT_GE(file.totals.fragments, 2);
        EXPECT_LE(file.totals.fragments, 3);
    }
}

TEST_F(FragmentedFileWriterTest, TimelineStartsAtTheFirstUnitsPresentationTime) {
    const auto file = record("late.mp4", stream(VideoCodec::h264, 30, 10, 900'000));
    expectPlayableRecording(file, VideoCodec::h264, 10.0);
    // No edit list shifts it; the first fragment's decode time is the first unit's ticks.
    const Bytes bytes = test::readFile(file.path);
    // Box types are four plain characters, so a text search over the raw bytes finds them without
    // a parser.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(text.find("elst"), std::string_view::npos);
    const auto tfdt = text.find("tfdt");
    ASSERT_NE(tfdt, std::string_view::npos);
    // Skips the four characters of the type. p[0] is then the box version, followed by three bytes
    // of flags, with the decode time from p + 4.
    const std::uint8_t* p = bytes.data() + tfdt + 4;
    // Version 1 stores the time in 64 bits, read here as two big-endian halves; version 0 stores
    // 32 bits.
    const std::uint64_t decodeTime =
        p[0] == 1 ? (std::uint64_t{readUInt32BE(p + 4)} << 32) | readUInt32BE(p + 8) : readUInt32BE(p + 4);
    EXPECT_EQ(decodeTime, 900'000u);
}

TEST_F(FragmentedFileWriterTest, WriterFieldsComeFromTheFirstUnitAndDescription) {
    for (auto codec : {VideoCodec::h264, VideoCodec::hevc}) {
        auto units = stream(codec, 3, 3, 900'000);
        auto writer = open(codec == VideoCodec::hevc ? "f5.mp4" : "f4.mp4", units.front());
        EXPECT_EQ(writer->codec(), codec);
        EXPECT_EQ(writer->startPTS(), (MediaTime{900'000, 90'000}));
        EXPECT_DOUBLE_EQ(writer->startPTS().seconds(), 10.0);
        // Before the first append the last time equals the start time, with a frame count of 0.
        // Creating the writer from a unit does not write that unit.
        EXPECT_EQ(writer->lastPTS, writer->startPTS());
        EXPECT_EQ(writer->frameCount, 0);
        EXPECT_EQ(writer->parameterSets(), units.front().parameterSets);
        EXPECT_EQ(writer->dimensions(), (Dimensions{320, 240}));
        EXPECT_EQ(writer->startedAt(), startDate);
        EXPECT_EQ(writer->status(), FragmentedFileWriter::Status::writing);
        // Only the initialization block so far.
        const auto totals = writer->sink().totals();
        EXPECT_EQ(totals.fragments, 0);
        // The initialization block is already in the file, not held in a buffer, when create()
        // returns.
        EXPECT_EQ(static_cast<std::uintmax_t>(totals.bytes), std::filesystem::file_size(writer->url()));
        EXPECT_EQ(test::topLevelBoxes(test::readFile(writer->url())),
                  (std::vector<std::string>{"ftyp", "moov"}));
    }
}

TEST_F(FragmentedFileWriterTest, FragmentsFollowTheIntervalAndKeyframes) {
    struct Case {
        const char* name;
        int frames, gop;
        double interval;
        // Includes the last fragment, which finish() writes whatever its length. For "gop 10 s"
        // the forced cuts fall at 4 s and 8 s, and 8 to 10 s is the third.
        std::int64_t fragments;
    };
    // 25 fps. Keyframes every second and 2 s fragments: cut at 2, 4 → 3 fragments of 6 s.
    // Keyframes every 10 s: cut without a keyframe after 4 s (twice the interval).
    // Keyframes every 3 s, 1 s fragments: 0-2 (forced), 2-3 (keyframe), 3-5 (forced), 5-6.
    for (const auto& c : {Case{"gop 1 s", 150, 25, 2, 3}, Case{"gop 10 s", 250, 250, 2, 3},
                          Case{"gop 3 s, 1 s fragments", 150, 75, 1, 4}}) {
        const auto file =
            record(std::string(c.name) + ".mp4", stream(VideoCodec::h264, c.frames, c.gop), c.interval);
        EXPECT_EQ(file.totals.fragments, c.fragments) << c.name;
        expectPlayableRecording(file, VideoCodec::h264, 0);
    }
}

TEST_F(FragmentedFileWriterTest, RefusesSamplesThatDoNotMoveForward) {
    auto units = stream(VideoCodec::h264, 3, 3);
    auto writer = open("refuse.mp4", units.front());
    EXPECT_TRUE(writer->append(factory.makeSampleBuffer(units[0], false, false)));
    // The same unit again has an equal time, and equal is not forward.
    EXPECT_FALSE(writer->append(factory.makeSampleBuffer(units[0], false, false)));
    auto empty = units[1];
    empty.data = makeShared({});
    EXPECT_FALSE(writer->append(factory.makeSampleBuffer(empty, false, false)));
    // The empty sample had this same time. Its refusal therefore did not advance the writer's last
    // time, nor did it make the writer fail.
    EXPECT_TRUE(writer->append(factory.makeSampleBuffer(units[1], false, false)));
    writer->finish({});
    EXPECT_FALSE(writer->isReadyForMoreMediaData());
    // Unit 2 does move forward, so it is refused only because the writer is finished.
    EXPECT_FALSE(writer->append(factory.makeSampleBuffer(units[2], false, false)));
    EXPECT_EQ(test::probe(writer->url()).packets.size(), 2u);
}

TEST_F(FragmentedFileWriterTest, OneFrameFile) {
    const auto units = stream(VideoCodec::h264, 1, 1);
    const auto file = record("one.mp4", units);
    // The stream ends long before the interval, so the only fragment comes from finish().
    EXPECT_EQ(file.totals.fragments, 1);
    const auto probed = test::probe(file.path);
    EXPECT_EQ(probed.errors, "");
    ASSERT_EQ(probed.packets.size(), 1u);
    EXPECT_TRUE(probed.packets[0].keyframe);
    EXPECT_EQ(test::decodeErrors(file.path), "");
}

TEST_F(FragmentedFileWriterTest, AFailedStartLeavesNoFileBehind) {
    auto units = stream(VideoCodec::h264, 1, 1);
    // A copy, so that clearing the configuration leaves the factory's own description as it is.
    auto broken =
        std::make_shared<FormatDescription>(*factory.formatDescriptionFor(units.front()).description);
    broken->decoderConfiguration.clear();
    const auto path = folder.path() / "broken.mp4";
    try {
        FragmentedFileWriter::create(path, startDate, units.front(), broken, 2);
        FAIL() << "a writer without decoder configuration started";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::writer);
        EXPECT_EQ(error.message(), "cannot add passthrough input");
    }
    // The file was created before the start failed, or would have been; either way nothing may
    // remain under that name.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Here the file itself cannot be created, and the filesystem error comes through as it is, not
    // as a MediaError.
    EXPECT_THROW(FragmentedFileWriter::create(folder.path() / "no" / "folder.mp4", startDate, units.front(),
                                              factory.formatDescriptionFor(units.front()).description, 2),
                 std::filesystem::filesystem_error);
}

TEST_F(FragmentedFileWriterTest, AWriteErrorFailsTheWriterAndKeepsWholeFragments) {
    auto units = stream(VideoCodec::h264, 150, 25);
    auto writer = open("limited.mp4", units.front(), 1);
    const auto initBytes = writer->sink().totals().bytes;
    std::int64_t accepted = 0;
    {
        // Measured from the size of the initialization block, so that the room left for fragments
        // does not depend on how large that block is. The stream needs more than these 60'000
        // bytes, so a later fragment hits the limit.
        FileSizeLimit limit(static_cast<rlim_t>(initBytes + 60'000));
        for (const auto& u : units) {
            // append() starts to refuse once a fragment could not be written, and the count stops
            // at the last sample taken.
            if (!writer->append(factory.makeSampleBuffer(u, false, false))) break;
            ++accepted;
        }
    }
    EXPECT_TRUE(writer->hasFailed());
    EXPECT_FALSE(writer->isReadyForMoreMediaData());
    writer->finish({});
    const auto totals = writer->sink().close();
    ASSERT_TRUE(totals.error);
    EXPECT_GE(totals.fragments, 1);
    EXPECT_EQ(static_cast<std::uintmax_t>(totals.bytes), std::filesystem::file_size(writer->url()));
    // The sink has already cut off the torn fragment, so the repair finds nothing to remove.
    EXPECT_EQ(MP4Repair::repair(writer->url()), MP4Repair::Outcome::intact(totals.fragments));
    EXPECT_EQ(test::probe(writer->url()).errors, "");
    EXPECT_EQ(test::decodeErrors(writer->url()), "");
    // What the file holds, not what the input took: the refused fragment's samples are not in it.
    const auto scanned = MP4Repair::inspect(writer->url());
    ASSERT_TRUE(scanned);
    // Samples are collected until their fragment is cut, so those of the failed fragment had been
    // accepted without reaching the file.
    EXPECT_LT(scanned->timeline.samples, accepted);
    // The written duration covers whole fragments on disk only, and equals what a scan of the file
    // adds up.
    EXPECT_EQ(writer->writtenDuration(), (MediaTime{scanned->timeline.duration,
                                                    static_cast<std::int32_t>(scanned->timeline.timescale)}));
}

}  // namespace
}  // namespace zt
