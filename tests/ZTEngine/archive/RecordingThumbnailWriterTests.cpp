// Timeline thumbnails from real keyframes: the stored HEIC is read back with libheif;
// one picture in flight, with the archive's queue held to catch the writer mid-save.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <thread>

#include "ZTEngine/archive/ArchiveTestSupport.hpp"
#include "ZTEngine/archive/RecordingThumbnailWriter.hpp"
#include "support/media/X265EncoderOpens.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const auto base = sys_days{2026y / 6 / 1};
// Whole and fractional seconds both work: the cast drops only what is finer than the clock's tick,
// so at(2.0004) still lies 0.4 ms past a whole millisecond.
system_clock::time_point at(double seconds) {
    return base + duration_cast<system_clock::duration>(duration<double>(seconds));
}

// A single encoded frame has no earlier picture to refer to, so its access unit decodes by itself.
// The at(0) throws if the encoder gave no unit.
AccessUnit keyframeOf(int width, int height, VideoCodec codec = VideoCodec::h264) {
    test::EncodeOptions options;
    options.codec = codec;
    options.width = width;
    options.height = height;
    options.frames = 1;
    const auto units = test::toAccessUnits(test::encodeTestPattern(options));
    return units.at(0);
}

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
// Lets a failed EXPECT_EQ print sizes as 320x180 instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Size& s) {
    return out << s.width << "x" << s.height;
}

// The picture size of HEIC bytes, or 0x0 when libheif cannot read them.
Size heicSize(const Bytes& data) {
    Size size;
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    // The context reads straight from data's memory, so data must outlive it; it is freed before
    // returning. The handle is requested only after a successful read, and is released only if it
    // was obtained.
    if (heif_context_read_from_memory_without_copy(context, data.data(), data.size(), nullptr).code ==
            heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        heif_image* image = nullptr;
        // Decoded, so a file that only claims a size does not pass.
        if (heif_decode_image(handle, &image, heif_colorspace_YCbCr, heif_chroma_420, nullptr).code ==
            heif_error_Ok) {
            // Measured on the luma plane, since 4:2:0 chroma planes have half the width and
            // height.
            size = {heif_image_get_width(image, heif_channel_Y),
                    heif_image_get_height(image, heif_channel_Y)};
            heif_image_release(image);
        }
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    return size;
}

// Waits for the writer's job chain (encode, then save on the archive) to end.
void waitUntilIdle(const RecordingThumbnailWriter& writer) {
    // The deadline turns a job chain that never ends into a failure instead of a hung test run.
    const auto deadline = steady_clock::now() + 60s;
    while (writer.isBusy() && steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_FALSE(writer.isBusy());
}

// A missing folder counts as no files, because directory_iterator would throw on it. Every entry
// is listed whatever its extension, so a stray leftover would also upset the tests' counts.
std::vector<fs::path> heicFiles(const fs::path& folder) {
    std::vector<fs::path> out;
    if (!fs::is_directory(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

TEST(RecordingThumbnailWriterTest, PicturesAre320WideKeepingTheAspectRatio) {
    struct Case {
        int width, height;
        VideoCodec codec;
        Size expected;
    };
    // Expected heights are 320 * height / width: 320 * 1080 / 1920 = 180 and 320 * 120 / 160 =
    // 240.
    const Case cases[] = {
        {1920, 1080, VideoCodec::h264, {320, 180}},
        {160, 120, VideoCodec::h264, {320, 240}},  // enlarged
        {640, 360, VideoCodec::hevc, {320, 180}},
    };
    for (const auto& c : cases) {
        const auto data = RecordingThumbnailWriter::encodeThumbnail(keyframeOf(c.width, c.height, c.codec));
        ASSERT_TRUE(data) << c.width << "x" << c.height;
        EXPECT_EQ(heicSize(*data), c.expected) << c.width << "x" << c.height;
    }
    // 320 * 721 / 1280 = 180.25, so rounding up would give 181.
    EXPECT_EQ(RecordingThumbnailWriter::thumbnailSize({1280, 721}).height, 180) << "rounded to nearest";
}

// x265 leaves about 12 KiB behind per encoder it opens and closes: a camera's thumbnail
// every 10 s must not open one each time.
TEST(RecordingThumbnailWriterTest, ThumbnailsOfOneSizeShareOneEncoder) {
    const auto keyframe = keyframeOf(1280, 720);
    // The counter spans the whole process, so only its growth from here on is compared.
    const int before = test::x265EncodersOpened;
    for (int i = 0; i < 12; ++i) {
        const auto data = RecordingThumbnailWriter::encodeThumbnail(keyframe);
        ASSERT_TRUE(data);
        ASSERT_EQ(heicSize(*data), (Size{320, 180}));
    }
    // Not exactly 1: an earlier test in the same process may already have opened the encoder for
    // 320x180, and then none is opened here.
    EXPECT_LE(test::x265EncodersOpened - before, 1);
}

TEST(RecordingThumbnailWriterTest, UndecodableKeyframesGiveNothingAndDoNotBlock) {
    test::ArchiveFixture f;
    f.addSegment("CAM/00-00.mp4", at(0), 60, 100);
    const auto segment = f.file("CAM/00-00.mp4");
    auto writer = RecordingThumbnailWriter::create(f.archive, f.pool.executor());
    auto broken = keyframeOf(320, 240);
    // Only the data is replaced; the other fields stay those of a real keyframe, so it is the
    // picture itself that fails to decode.
    broken.data = std::make_shared<const Bytes>(Bytes{0, 0, 0, 4, 0x65, 0xff, 0xff, 0xff});
    EXPECT_FALSE(RecordingThumbnailWriter::encodeThumbnail(broken));
    writer->write(broken, segment, at(1));
    waitUntilIdle(*writer);
    EXPECT_TRUE(heicFiles(segment.string() + ".thumbnails").empty());

    // The same writer is used again: a failure that left it busy would make it drop this picture.
    writer->write(keyframeOf(320, 240), segment, at(2.0004));
    waitUntilIdle(*writer);
    const auto files = heicFiles(segment.string() + ".thumbnails");
    ASSERT_EQ(files.size(), 1u);
    // 2.0004 s is 2000.4 ms after midnight; the cast cuts that to 2000 and the added 1 gives 2001.
    // This works only because the time is not a whole millisecond.
    const auto ms = duration_cast<milliseconds>(at(2.0004).time_since_epoch()).count() + 1;
    EXPECT_EQ(files[0].filename(), std::to_string(ms) + ".heic") << "milliseconds rounded up";
    EXPECT_EQ(heicSize(test::readFile(files[0])), (Size{320, 240}));
}

TEST(RecordingThumbnailWriterTest, OnePictureInFlightAndAGoneSegmentStoresNothing) {
    test::ArchiveFixture f;
    f.addSegment("CAM/00-00.mp4", at(0), 60, 100);
    const auto segment = f.file("CAM/00-00.mp4");
    auto writer = RecordingThumbnailWriter::create(f.archive, f.pool.executor());
    const auto keyframe = keyframeOf(320, 240);

    // Hold the archive's queue: the first picture waits there to be saved.
    std::promise<void> release;
    auto held = asio::post(f.archive->queue().executor(),
                           asio::use_future([gate = release.get_future().share()] { gate.wait(); }));
    writer->write(keyframe, segment, at(10));
    // Certain however fast the encoding is, since the save cannot run while the queue is held.
    EXPECT_TRUE(writer->isBusy());
    writer->write(keyframe, segment, at(20));  // dropped, not queued
    // Must precede held.get(): the posted task ends only once the promise is set, so the reverse
    // order would wait forever.
    release.set_value();
    held.get();
    waitUntilIdle(*writer);
    // Files are named by picture time, so a stored second picture would appear as a second file,
    // not overwrite the first.
    EXPECT_EQ(heicFiles(segment.string() + ".thumbnails").size(), 1u);

    // The old thumbnails go too, so that a folder found afterwards could only have been made by
    // the next write.
    fs::remove_all(segment.string() + ".thumbnails");
    fs::remove(segment);
    writer->write(keyframe, segment, at(30));
    waitUntilIdle(*writer);
    EXPECT_FALSE(fs::exists(segment.string() + ".thumbnails"));
    writer->write(keyframe, segment, at(40));  // accepted again
    // A refused picture would leave the writer idle, so being busy shows that the abandoned save
    // freed its place.
    EXPECT_TRUE(writer->isBusy());
    waitUntilIdle(*writer);
}

}  // namespace
}  // namespace zt
