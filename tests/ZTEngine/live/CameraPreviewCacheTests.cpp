// The preview cache against real coded pictures: sampling intervals, the 320-pixel
// JPEGs, stored files from an earlier run, menu images and removal.
#include "ZTEngine/live/CameraPreviewCache.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "ZTFoundation/ThreadPool.hpp"
#include "ZTMedia/FrameDecoder.hpp"
#include "support/media/TestStreams.hpp"
#include "support/recording/RecordingFiles.hpp"
#include "support/rtspserver/Blocking.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Source = CameraPreviewCache::Source;
using Date = CameraPreviewCache::Date;

// Encodes a test pattern once per size and keeps it for the whole run. With 21 frames and a
// keyframe every 10, units 0, 10 and 20 are keyframes, the last one being the final frame.
// References into a std::map stay valid when other sizes are added, so callers may hold on to the
// result.
const std::vector<AccessUnit>& units(int width, int height) {
    static std::map<std::pair<int, int>, std::vector<AccessUnit>> made;
    auto& u = made[{width, height}];
    // The lookup above inserts an empty vector for a new size, so empty means not encoded yet.
    if (u.empty()) {
        u = test::toAccessUnits(test::encodeTestPattern({.codec = VideoCodec::h264,
                                                         .width = width,
                                                         .height = height,
                                                         .frames = 21,
                                                         .fps = 25,
                                                         .gop = 10}));
    }
    return u;
}

// Arrival times are made up from a fixed day, so the sampling intervals are tested without
// waiting. The cast is needed because fractional seconds such as 1.5 do not convert implicitly to
// the clock's integer ticks.
Date at(double seconds) {
    return Date(std::chrono::sys_days(std::chrono::year(2026) / 6 / 1)) +
           std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

// Reads the size from the JPEG header alone, without decoding pixels.
Dimensions jpegSize(const Bytes& jpeg) {
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
    tjDestroy(handle);
    return {w, h};
}

// A file that cannot be opened gives empty bytes and no error, so a test that relies on the
// content has to check for that itself.
Bytes fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Member order matters: the cache works on the queue, the queue on the pool, and the files lie in
// the temporary folder. Members are destroyed in reverse, so the cache member goes first and the
// folder last.
class CameraPreviewCacheTest : public ::testing::Test {
  protected:
    test::TemporaryFolder folder;
    ThreadPool pool{2};
    SerialQueue queue = pool.makeQueue("preview");
    // Neither of the two levels is created here; the permission test depends on the cache making
    // both.
    fs::path directory = folder.path() / "Zentaro" / "Previews";
    std::shared_ptr<CameraPreviewCache> cache = CameraPreviewCache::create(directory, queue);
    UUID camera = UUID::random();

    // A bus whose cached group starts with the stream's keyframe `k` (0, 10, 20) arriving at `when`.
    static std::shared_ptr<PacketBus> busWith(int width, int height, int keyframe, Date when) {
        // One unit is published, so the bus holds a lone keyframe. An index outside the 21 units
        // throws from at().
        auto bus = PacketBus::create();
        bus->publish(units(width, height).at(keyframe), when);
        return bus;
    }
    // Starts the coroutine on the cache's queue and blocks the test thread until its result is
    // there, so the steps of a test run strictly one after another.
    template <class T>
    T run(asio::awaitable<T> body) {
        return test::runBlocking(queue, std::move(body));
    }
    // Asks on the cache's queue, unlike menuImages and fileFor, which the tests call straight from
    // their own thread.
    std::optional<Date> sampledAt(Source source) {
        return test::onQueue(queue, [&] { return cache->sampledAt(camera, source); });
    }
};

TEST_F(CameraPreviewCacheTest, SubstreamIsSampledEveryTwoSecondsOfKeyframeArrival) {
    run(cache->refresh(camera, nullptr, busWith(320, 180, 0, at(0))));
    ASSERT_EQ(sampledAt(Source::sub), at(0));
    const auto first = fileBytes(cache->fileFor(camera, Source::sub));
    // The source is already 320 wide, so the size is kept.
    EXPECT_EQ(jpegSize(first), (Dimensions{320, 180}));
    ASSERT_EQ(cache->menuImages({camera}).count(camera), 1u);
    EXPECT_EQ(cache->menuImages({camera}).at(camera)->width, 320);

    // The main bus has a picture that was never sampled, yet it must stay untouched: a substream
    // with a keyframe decides the matter even when that keyframe comes too soon.
    run(cache->refresh(camera, busWith(640, 360, 0, at(1.5)), busWith(320, 180, 10, at(1.5))));
    EXPECT_EQ(sampledAt(Source::sub), at(0)) << "1.5 s is too soon";
    EXPECT_EQ(sampledAt(Source::main), std::nullopt) << "a too-recent substream picture samples nothing";

    // Exactly 2 s after the last sample is enough. Keyframe 10 shows another moment of the pattern
    // than keyframe 0, which is why the stored bytes must differ.
    run(cache->refresh(camera, nullptr, busWith(320, 180, 10, at(2.0))));
    EXPECT_EQ(sampledAt(Source::sub), at(2.0));
    EXPECT_NE(fileBytes(cache->fileFor(camera, Source::sub)), first);
}

TEST_F(CameraPreviewCacheTest, MainOnlyCameraIsSampledEveryThirtySecondsAndGetsNoMenuImage) {
    run(cache->refresh(camera, busWith(640, 360, 0, at(0)), nullptr));
    // 29 s is one second short of the main stream's interval, so the time of the first sample
    // stays.
    run(cache->refresh(camera, busWith(640, 360, 10, at(29)), nullptr));
    EXPECT_EQ(sampledAt(Source::main), at(0));
    run(cache->refresh(camera, busWith(640, 360, 10, at(30)), PacketBus::create()));
    EXPECT_EQ(sampledAt(Source::main), at(30)) << "an empty substream bus falls back to main";
    EXPECT_TRUE(cache->menuImages({camera}).empty());
    // Only the main picture is on disk at this point, so an explicit load must find nothing to
    // use.
    run(cache->loadMenuImage(camera));
    EXPECT_TRUE(cache->menuImages({camera}).empty()) << "the main picture is never a menu image";
    EXPECT_EQ(jpegSize(fileBytes(cache->fileFor(camera, Source::main))), (Dimensions{320, 180}));
}

TEST_F(CameraPreviewCacheTest, PreviewsAreAtMost320PixelsWideAndNeverEnlarged) {
    struct Case {
        int width, height;
        Dimensions expected;
    };
    // The width is capped at 320 and the height follows: 1920 x 1080 is divided by 6 to give 320 x
    // 180, 640 x 480 is halved to 320 x 240, and 160 x 96 is under the cap and stays as it is.
    for (const auto& c :
         {Case{1920, 1080, {320, 180}}, Case{160, 96, {160, 96}}, Case{640, 480, {320, 240}}}) {
        SCOPED_TRACE(c.width);
        FrameDecoder decoder;
        auto picture = decoder.decode(units(c.width, c.height).at(0));
        ASSERT_TRUE(picture);
        auto jpeg = CameraPreviewCache::encodePreview(*picture);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpegSize(*jpeg), c.expected);
    }
}

TEST_F(CameraPreviewCacheTest, StoredFilesFromAnEarlierRunServeStartupOnly) {
    {
        // A second cache on the same directory plays the earlier run. The fixture's own cache has
        // sampled nothing, so whatever it returns below has to come from the file.
        auto earlier = CameraPreviewCache::create(directory, queue);
        run(earlier->sample(camera, Source::main, busWith(640, 360, 0, at(0)), 30s));
    }
    const auto mainFile = fileBytes(cache->fileFor(camera, Source::main));
    ASSERT_FALSE(mainFile.empty());
    EXPECT_EQ(run(cache->image(camera, CameraPreviewSource::startup, nullptr)), mainFile);
    // The stored main picture answers a startup request but must not pass for a substream picture.
    EXPECT_EQ(run(cache->image(camera, CameraPreviewSource::substream, nullptr)), std::nullopt);

    // A stored substream picture is preferred, and served for substream when the bus has nothing.
    {
        auto earlier = CameraPreviewCache::create(directory, queue);
        run(earlier->sample(camera, Source::sub, busWith(320, 180, 0, at(0)), 2s));
    }
    // Built after the substream file was written and with nothing in memory, so it shows what the
    // next run would serve.
    auto fresh = CameraPreviewCache::create(directory, queue);
    const auto subFile = fileBytes(fresh->fileFor(camera, Source::sub));
    EXPECT_EQ(run(fresh->image(camera, CameraPreviewSource::substream, PacketBus::create())), subFile);
    // Serving the stored file records no sample time; only a live keyframe sets one.
    EXPECT_EQ(test::onQueue(queue, [&] { return fresh->sampledAt(camera, Source::sub); }), std::nullopt);
    EXPECT_EQ(run(fresh->image(camera, CameraPreviewSource::startup, nullptr)), subFile);
    run(fresh->loadMenuImage(camera));
    // An unknown camera is simply absent from the result, so two ids give one entry.
    EXPECT_EQ(fresh->menuImages({camera, UUID::random()}).size(), 1u);

    // With a live substream, substream samples first.
    const auto live = run(fresh->image(camera, CameraPreviewSource::substream, busWith(320, 180, 10, at(5))));
    // The keyframe at 5 s is sampled before the answer is given, so the caller gets the live
    // picture and not the stored one.
    EXPECT_EQ(test::onQueue(queue, [&] { return fresh->sampledAt(camera, Source::sub); }), at(5));
    EXPECT_NE(live, subFile);
}

TEST_F(CameraPreviewCacheTest, RemovedCameraIsForgottenForGood) {
    // Main goes first and alone: a refresh with a usable substream would not sample the main bus,
    // and both files are needed before the removal.
    run(cache->refresh(camera, busWith(640, 360, 0, at(0)), nullptr));
    run(cache->refresh(camera, nullptr, busWith(320, 180, 0, at(0))));
    ASSERT_TRUE(fs::exists(cache->fileFor(camera, Source::main)));
    ASSERT_TRUE(fs::exists(cache->fileFor(camera, Source::sub)));

    run(cache->remove(camera));
    EXPECT_FALSE(fs::exists(cache->fileFor(camera, Source::main)));
    EXPECT_FALSE(fs::exists(cache->fileFor(camera, Source::sub)));
    EXPECT_TRUE(cache->menuImages({camera}).empty());
    // 10 s and 20 s are well past the 2 s interval, so it is the removal and not the timing that
    // keeps these calls from bringing the camera back.
    run(cache->refresh(camera, nullptr, busWith(320, 180, 10, at(10))));
    run(cache->loadMenuImage(camera));
    EXPECT_EQ(run(cache->image(camera, CameraPreviewSource::startup, busWith(320, 180, 20, at(20)))),
              std::nullopt);
    EXPECT_FALSE(fs::exists(cache->fileFor(camera, Source::sub)));
    EXPECT_TRUE(cache->menuImages({camera}).empty());
    run(cache->remove(camera));  // again: nothing left, no failure
}

TEST_F(CameraPreviewCacheTest, KeyframeThatDoesNotDecodeIsTriedAgainLater) {
    auto broken = units(320, 180).at(0);
    // The unit is a copy, but its data pointer is shared with the units kept by units(). A new
    // buffer is filled and swapped in, so the other tests still see the intact keyframe.
    Bytes garbage(broken.data->size(), 0x5A);
    std::copy_n(broken.data->begin(), 5, garbage.begin());  // length prefix and NAL header survive
    broken.data = makeShared(std::move(garbage));
    auto bus = PacketBus::create();
    bus->publish(broken, at(0));
    run(cache->sample(camera, Source::sub, bus, 2s));
    // A failed decode must leave no sample time. The good keyframe below arrives at the same
    // instant, 0 s, and would be refused as too soon if the failure had been recorded.
    EXPECT_EQ(sampledAt(Source::sub), std::nullopt);
    EXPECT_FALSE(fs::exists(cache->fileFor(camera, Source::sub)));

    run(cache->sample(camera, Source::sub, busWith(320, 180, 0, at(0)), 2s));
    EXPECT_EQ(sampledAt(Source::sub), at(0));
}

TEST_F(CameraPreviewCacheTest, EveryPictureIsWhatAFreshDecoderMakesOfItsKeyframe) {
    // One cache goes from camera to camera, size to size, through a keyframe that does
    // not decode: nothing of an earlier picture may reach a later one.
    struct Step {
        int camera;
        int width, height, keyframe;
        bool damaged;
    };
    // The order is what counts: the damaged unit sits between a 320 x 180 picture and a good 640 x
    // 360 one for the same camera, camera 0 grows to 1920 x 1080, and camera 1 then returns to the
    // small size.
    const Step steps[] = {
        {0, 640, 360, 10, false}, {1, 320, 180, 0, false},   {2, 640, 360, 0, true},
        {2, 640, 360, 20, false}, {0, 1920, 1080, 0, false}, {1, 320, 180, 10, false},
    };
    const UUID cameras[] = {UUID::random(), UUID::random(), UUID::random()};
    double seconds = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.camera << " " << step.width << " " << step.keyframe);
        auto unit = units(step.width, step.height).at(static_cast<std::size_t>(step.keyframe));
        if (step.damaged) {
            Bytes garbage(unit.data->size(), 0x5A);
            std::copy_n(unit.data->begin(), 5, garbage.begin());
            unit.data = makeShared(std::move(garbage));
        }
        // Each step gets its own arrival time, so a sample left from an earlier step cannot be
        // taken for this one. The interval of 0 s below rules out any skip for timing.
        seconds += 60;
        auto bus = PacketBus::create();
        bus->publish(unit, at(seconds));
        const auto& id = cameras[step.camera];
        run(cache->sample(id, Source::main, bus, 0s));
        const auto sampled = test::onQueue(queue, [&] { return cache->sampledAt(id, Source::main); });
        if (step.damaged) {
            EXPECT_NE(sampled, at(seconds));
            continue;
        }
        EXPECT_EQ(sampled, at(seconds));
        FrameDecoder fresh;
        auto picture = fresh.decode(unit);
        ASSERT_TRUE(picture);
        // Byte equality is the strictest check: a trace of an earlier picture in the shared cache
        // would change the JPEG made from this keyframe.
        EXPECT_EQ(fileBytes(cache->fileFor(id, Source::main)), *CameraPreviewCache::encodePreview(*picture));
    }
}

TEST_F(CameraPreviewCacheTest, PreviewsAndTheirFoldersAreOwnerOnly) {
    // With this mask, default modes would come out as 0755 for folders and 0644 for files, so 0700
    // and 0600 below prove that the cache narrows them itself.
    test::ScopedUmask mask(022);
    run(cache->refresh(camera, busWith(640, 360, 0, at(0)), busWith(320, 180, 0, at(0))));
    EXPECT_EQ(test::permissionsOf(directory.parent_path()), 0700u) << "the state folder it made";
    EXPECT_EQ(test::permissionsOf(directory), 0700u);
    EXPECT_EQ(test::permissionsOf(cache->fileFor(camera, Source::sub)), 0600u);
}

TEST_F(CameraPreviewCacheTest, UnwritableFolderKeepsThePictureInMemory) {
    fs::create_directories(directory.parent_path());
    // A regular file takes the directory's path, so the folder cannot be made and no preview can
    // be stored below it.
    std::ofstream(directory) << "a file where the folder should be";
    run(cache->sample(camera, Source::sub, busWith(320, 180, 0, at(0)), 2s));
    EXPECT_EQ(sampledAt(Source::sub), at(0));
    // With no bus and no file to read, the bytes can only come from memory.
    auto image = run(cache->image(camera, CameraPreviewSource::startup, nullptr));
    ASSERT_TRUE(image);
    EXPECT_EQ(jpegSize(*image), (Dimensions{320, 180}));
}

TEST_F(CameraPreviewCacheTest, MenuImagesComeOnlyFromWholeSmallPictures) {
    FrameDecoder decoder;
    auto picture = decoder.decode(units(320, 180).at(0));
    ASSERT_TRUE(picture);
    const auto jpeg = *CameraPreviewCache::encodePreview(*picture);

    // The first 40 bytes start like a real JPEG but end long before a whole picture.
    const Bytes truncated(jpeg.begin(), jpeg.begin() + 40);
    // A frame header claiming 60000 x 60000 pixels.
    Bytes huge = jpeg;
    // Looks for the first baseline or progressive frame header. After the two marker bytes come
    // two of length and one of precision, then height and width as big-endian pairs at offsets 5
    // and 7; 0xEA60 is 60000. The loop bound keeps offset 8 inside the buffer.
    for (std::size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC2)) {
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            break;
        }
    }
    for (const auto& bad : {truncated, huge, Bytes{}}) {
        cache->setMenuImage(camera, bad);
        EXPECT_TRUE(cache->menuImages({camera}).empty());
    }
    cache->setMenuImage(camera, jpeg);
    auto images = cache->menuImages({camera});
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.at(camera)->width, 320);
    // Four bytes per pixel with no row padding: 320 x 180 x 4 = 230400.
    EXPECT_EQ(images.at(camera)->rgba.size(), 320u * 180 * 4);
    cache->setMenuImage(camera, truncated);
    EXPECT_EQ(cache->menuImages({camera}).at(camera), images.at(camera)) << "a bad picture changes nothing";
}

}  // namespace
}  // namespace zt
