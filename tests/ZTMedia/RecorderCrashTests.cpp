// A recording process killed without warning leaves files that repair cuts to whole
// fragments and that then play; a torn file is never made worse by repair.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "ZTMedia/MP4Repair.hpp"
#include "ZTMedia/SegmentRecorder.hpp"
#include "support/media/TestStreams.hpp"
#include "support/recording/RecordingFiles.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Two tests check what repair leaves of a recording cut short. The first forks a child that
// records in a loop, polls its file from the parent until enough fragments are complete, kills it
// and repairs what is on disk. The second writes one short file, tears it at each byte length and
// compares repair's outcome with fragment ends read independently from the box layout. Both finish
// by probing and decoding the repaired files, so a right length alone does not pass.
std::vector<AccessUnit> encode(int width, int height, int frames, int gop) {
    test::EncodeOptions options;
    options.codec = VideoCodec::h264;
    options.width = width;
    options.height = height;
    options.frames = frames;
    options.fps = 25;
    options.gop = gop;
    options.bitrate = 400'000;
    return test::toAccessUnits(test::encodeTestPattern(options));
}

// The child: records the stream over and over at about 250 frames a second until killed.
[[noreturn]] void recordUntilKilled(const std::filesystem::path& root, const std::vector<AccessUnit>& units) {
    asio::io_context io;
    SerialQueue queue(io.get_executor(), "app.zentaro.recorder");
    SegmentRecorder::Configuration config(root, "CRASH");
    // Keeps the run within one segment, since the parent expects exactly one file.
    config.segmentDuration = 3600;
    config.fragmentInterval = 0.2;
    auto recorder = SegmentRecorder::create(config, queue, [](const SegmentRecorder::Event&) {});
    const auto start = std::chrono::system_clock::now();
    // One pass of the stream plus one frame interval (90,000 ticks / 25 fps = 3600). Adding it on
    // each pass keeps presentation times rising where the stream wraps back to its first unit.
    const std::int64_t loopTicks = units.back().ptsTicks + 3600;
    asio::post(queue.executor(), [&] { recorder->startRecording(); });
    // The time limit ends the child even if the parent stops before killing it. It is longer than
    // the parent's 30 s wait, so the kill normally comes first.
    for (std::int64_t i = 0; std::chrono::system_clock::now() - start < 60s; ++i) {
        AccessUnit unit = units[static_cast<std::size_t>(i) % units.size()];
        unit.ptsTicks += (i / static_cast<std::int64_t>(units.size())) * loopTicks;
        asio::post(queue.executor(),
                   [&, unit] { recorder->process(unit, start + std::chrono::milliseconds(40 * i), false); });
        // A poll that runs out of work leaves the context stopped, and later polls would run
        // nothing without the restart. Polling in each pass also runs the handler while the i it
        // captured by reference still has this frame's value.
        io.restart();
        io.poll();
        std::this_thread::sleep_for(4ms);
    }
    ::_exit(3);  // never killed: the parent reports it
}

// The folder may not exist yet while the child is starting, and iterating a missing folder throws,
// so that case counts as no files.
std::vector<std::filesystem::path> recordings(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".mp4") files.push_back(entry.path());
    }
    return files;
}

// Reads a snapshot of a file that may still be growing. A scan without a result counts as zero
// fragments, so the caller just polls again.
std::int64_t completeFragments(const std::filesystem::path& file) {
    const auto result = MP4Repair::scan(test::readFile(file));
    return result ? result->fragments : 0;
}

TEST(RecorderCrashTest, KilledRecordingIsRepairedToWholeFragmentsThatPlay) {
    const auto units = encode(320, 240, 50, 10);
    std::mt19937 random(20261231);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        test::TemporaryFolder folder;
        const auto root = folder.path() / "Recordings";
        // The units are encoded before the fork, so the child inherits them. It enters a function
        // that never returns and so never runs the parent's checks below.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) recordUntilKilled(root, units);

        // Wait for a few fragments, then kill at a random moment inside a fragment.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto files = recordings(root);
            // The three runs wait for at least 4, 5 and 6 fragments, so the kill lands at
            // different file lengths.
            if (files.size() == 1 && completeFragments(files[0]) >= 4 + run) break;
            std::this_thread::sleep_for(5ms);
        }
        // Adds 0 to 39 ms; at about 4 ms a frame the child records up to roughly nine more frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Reaps the child before its file is read, so nothing is still writing during the repair.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself";

        const auto files = recordings(root);
        ASSERT_EQ(files.size(), 1u);
        const auto before = test::readFile(files[0]);
        const auto outcome = MP4Repair::repair(files[0]);
        ASSERT_NE(outcome.kind, MP4Repair::Outcome::Kind::unplayable);
        // A lower bound only, because the child can complete more fragments between the last poll
        // and the kill.
        EXPECT_GE(outcome.fragments, 4 + run);
        const auto after = test::readFile(files[0]);
        EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin())) << "repair only cuts";
        // A second repair must find nothing left to cut and count the same fragments.
        EXPECT_EQ(MP4Repair::repair(files[0]), MP4Repair::Outcome::intact(outcome.fragments));

        const auto probed = test::probe(files[0]);
        EXPECT_EQ(probed.errors, "");
        EXPECT_EQ(probed.codecTag, "avc1");
        ASSERT_GE(probed.packets.size(), 40u);
        EXPECT_TRUE(probed.packets.front().keyframe);
        for (std::size_t i = 1; i < probed.packets.size(); ++i)
            EXPECT_GT(probed.packets[i].pts, probed.packets[i - 1].pts);
        EXPECT_EQ(test::decodeErrors(files[0]), "");
    }
}

// Every prefix of a small recording, as a crash or power loss could leave it.
TEST(RecorderCrashTest, RepairOfEveryTornPrefixIsPlayableOrUntouched) {
    // A keyframe every 5 frames at 25 fps is one every 0.2 s, matching the fragment interval given
    // to the writer below.
    const auto units = encode(128, 96, 30, 5);
    test::TemporaryFolder folder;
    SampleBufferFactory factory;
    const auto path = folder.path() / "small.mp4";
    {
        auto writer =
            FragmentedFileWriter::create(path, std::chrono::system_clock::now(), units.front(),
                                         factory.formatDescriptionFor(units.front()).description, 0.2);
        for (const auto& u : units) ASSERT_TRUE(writer->append(factory.makeSampleBuffer(u, false, false)));
        writer->finish({});
    }
    const Bytes whole = test::readFile(path);
    const auto full = MP4Repair::scan(whole);
    ASSERT_TRUE(full);
    ASSERT_GE(full->fragments, 4);
    ASSERT_EQ(full->validLength, static_cast<std::int64_t>(whole.size()));

    // Fragment ends, from the box layout.
    std::vector<std::int64_t> fragmentEnds;
    std::int64_t initEnd = 0;
    // Each box starts with a 32-bit big-endian size, which includes the header, and a
    // four-character type, so adding the size lands on the next box. A fragment counts as ended
    // only after its mdat.
    for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(whole.size());) {
        const auto size = readUInt32BE(whole.data() + offset);
        const std::string type(reinterpret_cast<const char*>(whole.data() + offset + 4), 4);
        offset += size;
        if (type == "moov") initEnd = offset;
        if (type == "mdat") fragmentEnds.push_back(offset);
    }

    // From the longest prefix down: shrink the file to the cut, or append what repair cut off before.
    const auto torn = folder.path() / "torn.mp4";
    test::writeFile(torn, whole);
    std::map<std::int64_t, std::int64_t> repairedLengths;  // length → fragments
    // The decrement follows the test, so the body sees every length from the full size down to 0
    // and the unsigned counter stops before wrapping.
    for (std::size_t cut = whole.size() + 1; cut-- > 0;) {
        // The file still has the length the previous repair left. If repair cut 1000 bytes to 800,
        // the next cut of 999 appends bytes 800 to 998; if 800 was intact, the cut of 799 shrinks
        // it.
        const auto length = std::filesystem::file_size(torn);
        if (length > cut) {
            std::filesystem::resize_file(torn, cut);
        } else if (length < cut) {
            // The stream closes at the end of this block, so the bytes are written out before
            // repair opens the file.
            std::ofstream out(torn, std::ios::binary | std::ios::app);
            out.write(reinterpret_cast<const char*>(whole.data() + length),
                      static_cast<std::streamsize>(cut - length));
        }
        const auto outcome = MP4Repair::repair(torn);
        const auto complete = std::count_if(fragmentEnds.begin(), fragmentEnds.end(), [&](std::int64_t end) {
            return end <= static_cast<std::int64_t>(cut);
        });
        // Covers the empty file, cuts inside the header boxes and cuts inside the first fragment.
        if (complete == 0) {
            ASSERT_EQ(outcome, MP4Repair::Outcome::unplayable()) << cut;
            ASSERT_EQ(std::filesystem::file_size(torn), cut) << "unplayable files stay untouched";
            continue;
        }
        const std::int64_t validEnd = fragmentEnds[static_cast<std::size_t>(complete - 1)];
        // With fragment ends at 500 and 800, a cut at 650 has one complete fragment and expects
        // truncated(1, 150), while a cut at 800 expects intact(2).
        const auto expected =
            validEnd == static_cast<std::int64_t>(cut)
                ? MP4Repair::Outcome::intact(complete)
                : MP4Repair::Outcome::truncated(complete, static_cast<std::int64_t>(cut) - validEnd);
        ASSERT_EQ(outcome, expected) << cut;
        ASSERT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(torn)), validEnd) << cut;
        // Many cuts repair to the same length and share one entry, so the map ends with one entry
        // per fragment end.
        repairedLengths[validEnd] = complete;
    }
    EXPECT_GT(initEnd, 0);
    ASSERT_EQ(repairedLengths.size(), fragmentEnds.size());

    // Each repaired length is a prefix of whole fragments: it plays, and holds every frame before its end.
    std::size_t previousFrames = 0;
    // The map iterates by rising length, so each file holds one more fragment than the last and
    // must show more frames.
    for (const auto& [length, fragments] : repairedLengths) {
        SCOPED_TRACE(length);
        test::writeFile(torn, Bytes(whole.begin(), whole.begin() + length));
        const auto probed = test::probe(torn);
        EXPECT_EQ(probed.errors, "");
        ASSERT_FALSE(probed.packets.empty());
        EXPECT_TRUE(probed.packets.front().keyframe);
        EXPECT_GT(probed.packets.size(), previousFrames);
        previousFrames = probed.packets.size();
        EXPECT_EQ(test::decodeErrors(torn), "");
    }
    // The last entry is the whole file, so it must hold all 30 frames.
    EXPECT_EQ(previousFrames, units.size());
}

}  // namespace
}  // namespace zt
