// Recording onto a full disk: the segment ends as writerFailed with a clear problem,
// and every file written before stays intact and playable.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ZTMedia/MP4Repair.hpp"
#include "support/media/TestStreams.hpp"
#include "support/recording/RecorderHarness.hpp"

namespace zt {
namespace {

using namespace std::chrono;
using Recorder = SegmentRecorder;

// A 640x360 H.264 test pattern at 25 fps and 1.5 Mbit/s, a keyframe every second.
std::vector<AccessUnit> clip(int frames) {
    test::EncodeOptions options;
    options.codec = VideoCodec::h264;
    options.width = 640;
    options.height = 360;
    options.frames = frames;
    options.fps = 25;
    options.gop = 25;
    options.bitrate = 1'500'000;
    return test::toAccessUnits(test::encodeTestPattern(options));
}

class SmallFilesystem {
  public:
    explicit SmallFilesystem(const std::filesystem::path& where, const char* size) : path_(where) {
        std::filesystem::create_directories(where);
        // In a mount namespace of our own the mount cannot outlive this process, even if it crashes.
        if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        const std::string options = std::string("size=") + size + ",mode=0755";
        if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            error_ = std::strerror(errno);
        }
    }
    ~SmallFilesystem() {
        if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    std::filesystem::path path_;
    std::string error_;
};

TEST(DiskFullTest, SegmentEndsAsWriterFailedAndEarlierSegmentsStayIntact) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a size-limited tmpfs needs root";
    const auto units = clip(500);  // 20 s

    test::RecorderHarness h([](Recorder::Configuration& c) {
        c.segmentDuration = 4;
        c.fragmentInterval = 0.5;
    });
    // Two 4 s segments of about 770 kB fit; the third fills the disk in its second 1 s fragment.
    SmallFilesystem disk(h.recorder->configuration().root, "1850k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();

    const auto base = sys_days{2026y / 3 / 7} + 14h;
    h.start();
    for (const auto& u : units) {
        h.process(u, base + duration_cast<system_clock::duration>(duration<double>(u.presentationSeconds())));
        h.clock->advance(40ms);
    }
    h.stop();
    EXPECT_TRUE(h.flush());

    const auto segments = h.closedSegments();
    const auto failed = std::find_if(segments.begin(), segments.end(), [](const auto& s) {
        return s.reason == Recorder::CloseReason::writerFailed;
    });
    ASSERT_NE(failed, segments.end()) << "the disk never filled up";
    EXPECT_FALSE(failed->complete);
    ASSERT_GE(failed - segments.begin(), 1) << "no segment finished before the disk was full";
    // One episode of a full disk: one problem, and new files only on the retry schedule
    // (1, 2, 4 s ... after the failure), not at every keyframe (once a second).
    EXPECT_EQ(h.problems(),
              std::vector<std::string>{"recording file did not finish cleanly: No space left on device"});
    const auto opened = h.openedFiles();
    EXPECT_LE(opened.size(), segments.size() + 4);
    // Every opened file ends exactly once: closed, or discarded (and gone) when none of it
    // reached the disk; the archive turns each into its index row's end.
    for (const auto& url : opened) {
        int ends = 0;
        for (const auto& e : h.events) {
            if (e.kind == Recorder::Event::Kind::closed && e.segment->url == url) ++ends;
            if (e.kind == Recorder::Event::Kind::discarded && e.url == url) {
                ++ends;
                EXPECT_FALSE(std::filesystem::exists(url));
            }
        }
        EXPECT_EQ(ends, 1) << url;
    }

    std::size_t first = 0;
    for (auto s = segments.begin(); s != segments.end(); ++s) {
        SCOPED_TRACE(s->url.string());
        const std::vector<AccessUnit> part(
            units.begin() + static_cast<std::ptrdiff_t>(first),
            units.begin() + static_cast<std::ptrdiff_t>(first + s->frameCount));
        first += static_cast<std::size_t>(s->frameCount);
        if (s < failed) {
            EXPECT_TRUE(s->complete);
            EXPECT_EQ(s->reason, Recorder::CloseReason::duration);
            test::expectPlayableRecording(s->url, part);
        }
        // The failed file too ends after a whole block: as far as it got, it plays.
        EXPECT_EQ(static_cast<std::uintmax_t>(s->bytes), std::filesystem::file_size(s->url));
        const auto outcome = MP4Repair::repair(s->url);
        EXPECT_EQ(outcome.kind, MP4Repair::Outcome::Kind::intact);
        EXPECT_GE(outcome.fragments, 1);
        const auto probed = test::probe(s->url);
        EXPECT_EQ(probed.errors, "");
        EXPECT_EQ(test::decodeErrors(s->url), "");
    }
    // Every file left holds at least one whole fragment: no empty file where a start failed, and
    // no header-only file where the disk refused the first fragment.
    std::size_t files = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(h.recorder->configuration().root)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const auto scanned = MP4Repair::scan(test::readFile(entry.path()));
        EXPECT_TRUE(scanned && scanned->fragments >= 1) << entry.path();
    }
    EXPECT_EQ(files, segments.size());
}

// The disk fills up in the middle of a fragment: the segment (its index row) ends where
// the last fragment that reached the disk whole ends, which is what its file holds.
TEST(DiskFullTest, ASegmentCutByAFullDiskEndsWithItsLastWholeFragment) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a size-limited tmpfs needs root";
    const auto units = clip(250);  // 10 s

    test::RecorderHarness h([](Recorder::Configuration& c) { c.fragmentInterval = 1; });
    // About three of the 1 s fragments fit.
    SmallFilesystem disk(h.recorder->configuration().root, "640k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();

    const auto base = sys_days{2026y / 3 / 7} + 14h;
    ZTLog::clearRecentEntries();
    h.start();
    for (const auto& u : units) {
        h.process(u, base + duration_cast<system_clock::duration>(duration<double>(u.presentationSeconds())));
        h.clock->advance(40ms);
    }
    h.stop();
    EXPECT_TRUE(h.flush());
    // The reason is no secret: it says what to do.
    std::vector<std::string> errors;
    for (const auto& entry : ZTLog::recentEntries()) {
        if (entry.level == ZTLog::Level::error) errors.push_back(entry.message);
    }
    EXPECT_EQ(errors,
              std::vector<std::string>{"recording file did not finish cleanly: No space left on device"});

    const auto segments = h.closedSegments();
    ASSERT_EQ(segments.size(), 1u);
    const auto& s = segments[0];
    EXPECT_EQ(s.reason, Recorder::CloseReason::writerFailed);
    EXPECT_FALSE(s.complete);
    const auto scanned = MP4Repair::inspect(s.url);
    ASSERT_TRUE(scanned);
    ASSERT_GE(scanned->fragments, 1);
    ASSERT_LT(scanned->timeline.samples, s.frameCount) << "the disk did not fill up within a fragment";
    EXPECT_EQ(static_cast<std::uintmax_t>(s.bytes), std::filesystem::file_size(s.url));
    EXPECT_EQ(MP4Repair::repair(s.url), MP4Repair::Outcome::intact(scanned->fragments));
    EXPECT_NEAR(duration<double>(s.end - s.start).count(), scanned->timeline.seconds(), 1e-6)
        << "the segment claims more than its whole fragments hold";
    const auto probed = test::probe(s.url);
    EXPECT_EQ(probed.errors, "");
    EXPECT_EQ(static_cast<std::int64_t>(probed.packets.size()), scanned->timeline.samples);
    EXPECT_NEAR(probed.duration - probed.startTime, scanned->timeline.seconds(), 1e-3);
}

}  // namespace
}  // namespace zt
