// HEIC stills read back by libheif (with libde265): sizes, pixels, the encoders kept
// between pictures, and refused input.
#include "ZTMedia/HEICEncoder.hpp"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zt {
namespace {

// A picture's three planes, owned.
struct Planes {
    // The luma size; the chroma planes are derived from it.
    Dimensions size;
    std::vector<std::uint8_t> y, cb, cr;

    // Rounds up, so an odd last column or row still has chroma: 33x17 has 17x9 chroma samples, and
    // a height of 181 has 91 chroma rows.
    int chromaWidth() const { return (size.width + 1) / 2; }
    int chromaHeight() const { return (size.height + 1) / 2; }
    // Lends pointers into the vectors, with no padding between rows. The view is good as long as
    // this object lives and its vectors are not resized.
    YCbCr420Planes view() const {
        return {size, y.data(), size.width, cb.data(), chromaWidth(), cr.data(), chromaWidth()};
    }
};

using Pattern = std::function<std::uint8_t(int plane, int x, int y, Dimensions planeSize)>;

// Fills the planes by asking the pattern for each sample. The pattern gets the size of the plane
// at hand, not of the picture, so a gradient spans its full range in chroma as well.
Planes make(Dimensions size, const Pattern& pattern) {
    Planes p{size, {}, {}, {}};
    const Dimensions chroma{p.chromaWidth(), p.chromaHeight()};
    auto fill = [&](std::vector<std::uint8_t>& plane, int index, Dimensions planeSize) {
        plane.resize(static_cast<std::size_t>(planeSize.width) * planeSize.height);
        for (int y = 0; y < planeSize.height; ++y)
            for (int x = 0; x < planeSize.width; ++x)
                plane[static_cast<std::size_t>(y) * planeSize.width + x] = pattern(index, x, y, planeSize);
    };
    fill(p.y, 0, size);
    fill(p.cb, 1, chroma);
    fill(p.cr, 2, chroma);
    return p;
}

std::uint8_t flat(int plane, int, int, Dimensions) {
    // Three different values, so that exchanged planes show: Cb and Cr swapped would be off by 150
    // at each sample.
    return plane == 0 ? 81 : plane == 1 ? 90 : 240;
}

// Luma across, chroma down: a wrong row or column order, or a shifted crop, shows.
std::uint8_t gradient(int plane, int x, int y, Dimensions size) {
    // Runs from 16 in the first column to 235 in the last: at width 320, x = 319 gives 16 + 219.
    // The max() keeps a one-pixel side from dividing by zero.
    if (plane == 0) return static_cast<std::uint8_t>(16 + 219 * x / std::max(1, size.width - 1));
    return static_cast<std::uint8_t>(plane == 1 ? 64 + 128 * y / std::max(1, size.height - 1)
                                                : 192 - 128 * y / std::max(1, size.height - 1));
}

// What libheif reads back: the primary image decoded to 4:2:0 planes.
struct Decoded {
    // Stays 0 when the bytes cannot be read at all, which expectReadBack() then reports as a wrong
    // image count.
    int images = 0;
    Dimensions size;
    Planes planes;
};

Decoded decode(const Bytes& bytes) {
    Decoded out;
    // The handle and the image are declared after the context, so they are released before it on
    // each way out.
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_memory(context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok)
        return out;
    out.images = heif_context_get_number_of_top_level_images(context.get());
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return out;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle,
                                                                                  heif_image_handle_release);
    heif_image* rawImage = nullptr;
    // Asks for 4:2:0 planes, so that what comes back has the layout of Planes and can be compared
    // sample by sample.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_YCbCr, heif_chroma_420, nullptr).code !=
        heif_error_Ok)
        return out;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    out.size = {heif_image_get_width(image.get(), heif_channel_Y),
                heif_image_get_height(image.get(), heif_channel_Y)};
    out.planes.size = out.size;
    const std::pair<heif_channel, std::vector<std::uint8_t>*> channels[] = {
        {heif_channel_Y, &out.planes.y},
        {heif_channel_Cb, &out.planes.cb},
        {heif_channel_Cr, &out.planes.cr}};
    for (const auto& [channel, plane] : channels) {
        const int width = heif_image_get_width(image.get(), channel);
        const int height = heif_image_get_height(image.get(), channel);
        int stride = 0;
        const std::uint8_t* data = heif_image_get_plane_readonly(image.get(), channel, &stride);
        // The planes not yet read stay empty, and planeError() turns an empty or short plane into
        // a failure.
        if (!data) return out;
        // Rows may be padded to the stride, so they are copied one by one at their width, which
        // gives the same tight layout as make().
        for (int y = 0; y < height; ++y)
            plane->insert(plane->end(), data + y * stride, data + y * stride + width);
    }
    return out;
}

// The mean and the largest difference of one plane, read back, from what went in.
struct PlaneError {
    // The defaults stand for failure: both lie far above the limits of expectReadBack(), so planes
    // that cannot be compared never pass as equal.
    double mean = 1e9;
    int largest = 255;
};

PlaneError planeError(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& theirs) {
    // Returns those failing defaults, which also keeps the division by the size below from meeting
    // zero.
    if (ours.size() != theirs.size() || ours.empty()) return {};
    PlaneError e{0, 0};
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(int(ours[i]) - int(theirs[i]));
        e.mean += d;
        e.largest = std::max(e.largest, d);
    }
    e.mean /= static_cast<double>(ours.size());
    return e;
}

// libheif hands planes back in full-range BT.601, converting from any other colour
// description; pictures described so come back as they went in.
const HEICEncoder::Settings asRead{{6, 6, 6, true}};

// Every picture comes back at its size, with pixels close to what went in: libheif's own
// encode of these pictures comes back with mean errors of up to 2.5 (luma) and 5.4
// (chroma, the 33 x 17 gradient), at most 46 in one pixel.
void expectReadBack(const Planes& input, const Bytes& bytes, const std::string& what) {
    // A fatal check in this helper returns from the helper alone, so the calling test goes on with
    // its next picture.
    const Decoded d = decode(bytes);
    EXPECT_EQ(d.images, 1) << what;
    ASSERT_EQ(d.size, input.size) << what << ": read back " << d.size.width << "x" << d.size.height;
    const std::vector<std::uint8_t>* planes[3][2] = {
        {&input.y, &d.planes.y}, {&input.cb, &d.planes.cb}, {&input.cr, &d.planes.cr}};
    for (int i = 0; i < 3; ++i) {
        const PlaneError e = planeError(*planes[i][0], *planes[i][1]);
        // The limits lie a little above the errors measured for libheif's own encode: 3.0 over 2.5
        // for luma, 6.0 over 5.4 for chroma, and 64 over 46 for a single pixel.
        EXPECT_LT(e.mean, i == 0 ? 3.0 : 6.0) << what << ", plane " << i;
        EXPECT_LE(e.largest, 64) << what << ", plane " << i;
    }
}

std::string name(Dimensions size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

TEST(HEICEncoderTest, PicturesReadBackAtTheirSizeWithTheirPixels) {
    struct Case {
        Dimensions size;
        const char* patternName;
        Pattern pattern;
    };
    const Case cases[] = {
        {{320, 180}, "flat", flat},
        {{320, 180}, "gradient", gradient},  // a thumbnail of 16:9
        {{320, 181}, "gradient", gradient},  // odd height
        {{300, 201}, "gradient", gradient},  // a small cover, odd
        {{33, 17}, "flat", flat},
        {{33, 17}, "gradient", gradient},  // smaller than one CTU
        {{1, 1}, "flat", flat},
        {{320, 2400}, "gradient", gradient},  // a portrait camera
        {{64, 64}, "gradient", gradient},
    };
    // One encoder takes the whole list, so a size change that left something behind would spoil a
    // later picture.
    HEICEncoder encoder;
    for (const Case& c : cases) {
        const Planes input = make(c.size, c.pattern);
        const Bytes bytes = encoder.encode(input.view(), asRead);
        expectReadBack(input, bytes, name(c.size) + " " + c.patternName);
    }
}

TEST(HEICEncoderTest, FileIsOneHEICImageItem) {
    HEICEncoder encoder;
    const Bytes bytes = encoder.encode(make({320, 181}, gradient).view(), {});
    // The brand checks below cut up the first 24 bytes, so a shorter result must stop the test
    // here.
    ASSERT_GT(bytes.size(), 24u);
    // An ISO media file opens with its ftyp box: a four-byte size, the type at 4, the major brand
    // at 8, a version at 12 and the compatible brands from 16, here mif1 and heic.
    const std::string head(bytes.begin(), bytes.begin() + 24);
    EXPECT_EQ(head.substr(4, 4), "ftyp");
    EXPECT_EQ(head.substr(8, 4), "heic");
    EXPECT_EQ(head.substr(16, 8), "mif1heic");
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    ASSERT_EQ(heif_context_read_from_memory(context.get(), bytes.data(), bytes.size(), nullptr).code,
              heif_error_Ok);
    heif_image_handle* handle = nullptr;
    // Held as a raw pointer and released at the end. The checks in between are EXPECTs, which do
    // not return, so the release is reached.
    ASSERT_EQ(heif_context_get_primary_image_handle(context.get(), &handle).code, heif_error_Ok);
    EXPECT_EQ(heif_image_handle_get_width(handle), 320);
    // The odd height must survive: the file has to describe 181 rows, not a size rounded up for
    // coding.
    EXPECT_EQ(heif_image_handle_get_height(handle), 181);
    EXPECT_EQ(heif_image_handle_get_luma_bits_per_pixel(handle), 8);
    EXPECT_FALSE(heif_image_handle_has_alpha_channel(handle));
    EXPECT_EQ(heif_image_handle_get_number_of_thumbnails(handle), 0);
    heif_image_handle_release(handle);
}

// Two cameras' thumbnails in turn: each size keeps its encoder, and no picture carries
// anything of the one before it.
TEST(HEICEncoderTest, AlternatingSizesKeepTheirEncoders) {
    struct Case {
        // How many encoders may stay open, and how many are expected to be open after the last
        // picture.
        std::size_t capacity, openAfter;
    };
    const Case cases[] = {
        {HEICEncoder::defaultCapacity, 2}, {1, 1},  // each size closes the other's encoder
    };
    // Neighbours differ in size, and the two pictures of one size differ in content, so remains of
    // the previous picture from a reused encoder would show up in the comparison.
    const Planes pictures[] = {make({320, 180}, gradient), make({320, 240}, flat), make({320, 180}, flat),
                               make({320, 240}, gradient)};
    for (const Case& c : cases) {
        HEICEncoder encoder(c.capacity);
        // Ten rounds of the four pictures. With a capacity of 1, each picture after the first
        // finds the other size's encoder open and has to replace it.
        for (int i = 0; i < 40; ++i) {
            const Planes& input = pictures[i % 4];
            expectReadBack(input, encoder.encode(input.view(), asRead),
                           "capacity " + std::to_string(c.capacity) + ", picture " + std::to_string(i));
        }
        EXPECT_EQ(encoder.openEncoders(), c.openAfter) << "capacity " << c.capacity;
    }
}

TEST(HEICEncoderTest, SettingsOfTheirOwnGetEncodersOfTheirOwn) {
    HEICEncoder encoder;
    const Planes input = make({320, 180}, gradient);
    // Differs from asRead in two settings and not in size, so a second encoder can come just from
    // the settings.
    HEICEncoder::Settings cover = asRead;
    cover.workerThread = false;
    cover.fastDecode = true;
    expectReadBack(input, encoder.encode(input.view(), asRead), "thumbnail settings");
    expectReadBack(input, encoder.encode(input.view(), cover), "cover settings");
    expectReadBack(input, encoder.encode(input.view(), asRead), "thumbnail settings again");
    // Still two after three pictures: the return to the first settings found their encoder open
    // and did not add a third.
    EXPECT_EQ(encoder.openEncoders(), 2u);
}

// Covers of several analysers and thumbnails at once, of one size: they take turns.
TEST(HEICEncoderTest, PicturesFromManyThreadsAtOnce) {
    HEICEncoder encoder;
    const Planes inputs[] = {make({320, 180}, gradient), make({320, 180}, flat)};
    // Sized before the threads start, so each thread writes to its own element and the vector is
    // never reallocated under them.
    std::vector<Bytes> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // t is captured by value because the loop variable moves on while the thread runs.
            // Each thread encodes its picture five times and keeps the last result.
            for (int i = 0; i < 5; ++i) results[t] = encoder.encode(inputs[t % 2].view(), asRead);
        });
    // The results may be read just after the joins, which make the threads' writes visible here.
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < results.size(); ++t)
        expectReadBack(inputs[t % 2], results[t], "thread " + std::to_string(t));
    // Forty pictures of one size and one setting end with a single open encoder, so calls that
    // overlapped did not leave extra ones behind.
    EXPECT_EQ(encoder.openEncoders(), 1u);
}

TEST(HEICEncoderTest, UnusablePlanesAreRefused) {
    const Planes good = make({320, 180}, flat);
    struct Case {
        const char* what;
        // Spoils one property of an otherwise good view, so a refusal can be put down to that
        // property.
        std::function<void(YCbCr420Planes&)> change;
    };
    // Several cases sit right at the limit: maxSide + 1 is the first width too large, 319 is one
    // byte short of a 320-pixel luma row and 159 one short of its 160 Cb samples. The widened
    // picture has no samples behind it, so it must be refused before they are read.
    const Case cases[] = {
        {"no width", [](YCbCr420Planes& p) { p.size.width = 0; }},
        {"negative height", [](YCbCr420Planes& p) { p.size.height = -2; }},
        {"too wide", [](YCbCr420Planes& p) { p.size.width = HEICEncoder::maxSide + 1; }},
        {"no luma", [](YCbCr420Planes& p) { p.y = nullptr; }},
        {"no Cr", [](YCbCr420Planes& p) { p.cr = nullptr; }},
        {"short luma rows", [](YCbCr420Planes& p) { p.yStride = 319; }},
        {"short Cb rows", [](YCbCr420Planes& p) { p.cbStride = 159; }},
    };
    HEICEncoder encoder;
    for (const Case& c : cases) {
        // Taken anew for each case; the change touches this copy of pointers and sizes, not the
        // planes in good.
        YCbCr420Planes planes = good.view();
        c.change(planes);
        try {
            encoder.encode(planes, {});
            ADD_FAILURE() << c.what << ": encoded";
        } catch (const HEICError& error) {
            EXPECT_EQ(error.kind(), HEICError::Kind::invalidPicture) << c.what;
            // The message has to name the kind, so that a log line is enough to recognise the
            // refusal.
            EXPECT_NE(std::string(error.what()).find("invalidPicture"), std::string::npos) << error.what();
        }
    }
    // The same encoder object is used, which shows that the refusals left it in working order.
    expectReadBack(good, encoder.encode(good.view(), asRead), "after the refusals");
}

}  // namespace
}  // namespace zt
