/*
 * Encodes pictures with EventCoverEncoder and reads the resulting HEIF bytes back through libheif
 * to check size, colour, detail and rejection of bad input. The pictures are flat colours,
 * checkerboards or a frame of decoded camera video, so the expected result can be computed from
 * the source samples. Each comparison goes through a full encode and decode, so colour and detail
 * checks use tolerances instead of exact values. One encoder object is reused across sizes and
 * formats within a test, because state left by one picture must not spoil the next. x265 opens are
 * counted by a counter outside the encoders, so that test compares the value before and after its
 * own work.
 */
#include "ZTAnalysis/EventCoverEncoder.hpp"

#include <gtest/gtest.h>

#include "AnnexBClip.hpp"
#include "support/media/HeifRead.hpp"
#include "support/media/X265EncoderOpens.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <libheif/heif.h>

namespace zt {
namespace {

// A picture of one colour (Y'CbCr, video range).
Picture solid(Dimensions size, std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    Picture p = Picture::allocate(size);
    // Rows are addressed through the stride, which may be larger than the width; bytes after the
    // last visible sample stay as allocated.
    for (int row = 0; row < size.height; ++row) std::fill_n(p.luma + row * p.lumaStride, size.width, y);
    // Cb and Cr share one plane as alternating bytes, so x is a byte offset that advances by two
    // per chroma sample.
    for (int row = 0; row < p.chromaHeight(); ++row)
        for (int x = 0; x < p.chromaWidthBytes(); x += 2) {
            p.chroma[row * p.chromaStride + x] = cb;
            p.chroma[row * p.chromaStride + x + 1] = cr;
        }
    return p;
}

TEST(EventCoverEncoderTest, CoversAreAtMost320WideAndKeepTheAspectRatio) {
    struct Case {
        Dimensions picture, cover;
    };
    // The width is capped at 320 and the height follows, rounded to nearest: 704x576 gives 576 *
    // 320 / 704 = 261.8, so 262, and 321x241 gives 240.2, so 240. Pictures already narrow enough
    // keep their size, odd ones such as 33x17 included.
    const std::vector<Case> cases = {
        {{1920, 1080}, {320, 180}}, {{2560, 1440}, {320, 180}},
        {{640, 480}, {320, 240}},   {{300, 200}, {300, 200}},  // never enlarged
        {{320, 240}, {320, 240}},   {{704, 576}, {320, 262}},  // 261.8
        {{321, 241}, {320, 240}},   {{33, 17}, {33, 17}},
    };
    EventCoverEncoder encoder;  // one encoder for every size, as an analyser keeps it
    for (const Case& c : cases) {
        // The computed size and the size stored in the file are checked separately, since callers
        // may rely on coverSize without decoding anything.
        EXPECT_EQ(EventCoverEncoder::coverSize(c.picture).width, c.cover.width);
        EXPECT_EQ(EventCoverEncoder::coverSize(c.picture).height, c.cover.height);
        const auto bytes = encoder.encode(solid(c.picture, 126, 128, 128));
        ASSERT_TRUE(bytes) << c.picture.width << "x" << c.picture.height;
        const auto d = test::readHeif(*bytes);
        EXPECT_EQ(d.images, 1);
        EXPECT_EQ(d.width, c.cover.width) << c.picture.width << "x" << c.picture.height;
        EXPECT_EQ(d.height, c.cover.height) << c.picture.width << "x" << c.picture.height;
    }
}

TEST(EventCoverEncoderTest, FileIsOneHEICImage) {
    EventCoverEncoder encoder;
    const auto bytes = encoder.encode(solid({1920, 1080}, 63, 102, 240));  // BT.709 red
    ASSERT_TRUE(bytes);
    // The twelve bytes copied next must exist, so this has to be a fatal check.
    ASSERT_GT(bytes->size(), 16u);
    const std::string head(bytes->begin(), bytes->begin() + 12);
    // An ISO media file begins with a four-byte box length, then the box type at offset 4 and, for
    // this box, the major brand at offset 8.
    EXPECT_EQ(head.substr(4, 4), "ftyp");
    const std::string brand = head.substr(8, 4);
    // Both brands mean HEVC-coded still images; which one is written depends on the coding
    // profile.
    EXPECT_TRUE(brand == "heic" || brand == "heix") << brand;
    const auto d = test::readHeif(*bytes);
    EXPECT_EQ(d.images, 1);
    // Worked in BT.709, 63/102/240 gives about 255, 1 and 0, so these limits leave wide room for
    // coding loss while still catching swapped or dropped chroma.
    EXPECT_GT(d.r, 200);  // the colours survive scaling, conversion and encoding
    EXPECT_LT(d.g, 60);
    EXPECT_LT(d.b, 60);
}

// The colour a decoder should show for a Y'CbCr value: in the signalled matrix, else
// BT.709 from 720 rows and BT.601 below, in video or full range.
std::array<double, 3> expectedRgb(Dimensions size, YCbCrMatrix matrix, bool fullRange, int y, int cb,
                                  int cr) {
    // displayMatrix settles an unspecified matrix by picture size; the red and blue weights then
    // determine green, because the three sum to one.
    const auto [kr, kb] = lumaWeights(displayMatrix(matrix, size));
    const double kg = 1 - kr - kb;
    // Video range puts black at 16 and white at 235, so 219 steps are stretched to 255: 16 becomes
    // 0 and 235 becomes 255. Chroma is centred on 128 and spans 224 steps. Full-range samples need
    // no stretching.
    const double l = fullRange ? y : (y - 16) * 255.0 / 219.0;
    const double u = (cb - 128) * (fullRange ? 1.0 : 255.0 / 224.0);
    const double v = (cr - 128) * (fullRange ? 1.0 : 255.0 / 224.0);
    // This inverts Y' = kr R + kg G + kb B. Red and blue each follow from one chroma difference,
    // and green is what remains of the luma, hence the division by kg.
    const double rgb[3] = {l + 2 * (1 - kr) * v, l - 2 * (1 - kb) * kb / kg * u - 2 * (1 - kr) * kr / kg * v,
                           l + 2 * (1 - kb) * u};
    // Some Y'CbCr triples lie outside RGB, and a decoder can only return 0 to 255, so the
    // expectation is cut to the same range.
    return {std::clamp(rgb[0], 0.0, 255.0), std::clamp(rgb[1], 0.0, 255.0), std::clamp(rgb[2], 0.0, 255.0)};
}

// The planes go to the encoder as they are, so the file must say which matrix and range
// they are in, or the colours come back wrong.
TEST(EventCoverEncoderTest, ColoursComeBackInThePicturesMatrixAndRange) {
    struct Case {
        Dimensions size;
        bool fullRange;
        std::uint8_t y, cb, cr;
        YCbCrMatrix matrix = YCbCrMatrix::unspecified;
    };
    // Several cases reuse the same samples under another matrix, so only the signalling can tell
    // them apart: 81/90/240 is red at 640x360 by default and must stay that red at 1280x720 when
    // tagged BT.601.
    const std::vector<Case> cases = {
        {{1920, 1080}, false, 63, 102, 240},                    // BT.709 red
        {{1920, 1080}, false, 173, 42, 26},                     // BT.709 green-yellow
        {{640, 360}, false, 81, 90, 240},                       // BT.601 red
        {{640, 360}, false, 41, 240, 110},                      // BT.601 blue
        {{1280, 720}, true, 150, 60, 200},                      // full range
        {{300, 200}, true, 90, 170, 80},                        // full range, not scaled
        {{704, 576}, false, 120, 150, 100},                     // scaled by a fraction
        {{1280, 720}, false, 81, 90, 240, YCbCrMatrix::bt601},  // an HD stream tagged BT.601
        {{640, 360}, false, 63, 102, 240, YCbCrMatrix::bt709},  // a substream tagged BT.709
        {{1280, 640}, false, 81, 90, 240},                      // wide but under 720 rows: BT.601
    };
    EventCoverEncoder encoder;
    for (const Case& c : cases) {
        Picture picture = solid(c.size, c.y, c.cb, c.cr);
        // Only the format tag changes; the sample bytes stay the same, so the encoder has to take
        // the range from the tag.
        if (c.fullRange) picture.pixelFormat = fourCharCode('4', '2', '0', 'f');
        picture.matrix = c.matrix;
        const auto bytes = encoder.encode(picture);
        ASSERT_TRUE(bytes);
        const auto d = test::readHeif(*bytes);
        const auto expected = expectedRgb(c.size, c.matrix, c.fullRange, c.y, c.cb, c.cr);
        const std::string what = std::to_string(c.size.width) + " " + std::to_string(c.y) + "/" +
                                 std::to_string(c.cb) + "/" + std::to_string(c.cr);
        // Eight steps absorb rounding and lossy coding but not a wrong matrix: 63/102/240 has a
        // red of 255 in BT.709 and only about 233 in BT.601.
        EXPECT_NEAR(d.r, expected[0], 8) << what;
        EXPECT_NEAR(d.g, expected[1], 8) << what;
        EXPECT_NEAR(d.b, expected[2], 8) << what;
    }
}

// A cover decoded by libheif to interleaved RGB.
struct CoverImage {
    // Members are destroyed in reverse order, so the image goes first, then the handle, then the
    // context they came from. Keep the declarations in this order.
    std::unique_ptr<heif_context, void (*)(heif_context*)> context{heif_context_alloc(), heif_context_free};
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle{nullptr,
                                                                                  heif_image_handle_release};
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image{nullptr, heif_image_release};
    // Points into the plane owned by image, so it is valid only while that member holds the
    // decoded picture.
    const std::uint8_t* rgb = nullptr;
    int stride = 0;
};

// Returns void because the fatal gtest assertions need it. They leave only this function, so the
// caller has to check for a fatal failure before using cover.
void decodeCover(const Bytes& bytes, CoverImage& cover) {
    // libheif reads straight from the caller's buffer here, so bytes must outlive cover.context.
    ASSERT_EQ(
        heif_context_read_from_memory_without_copy(cover.context.get(), bytes.data(), bytes.size(), nullptr)
            .code,
        heif_error_Ok);
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_get_primary_image_handle(cover.context.get(), &handle).code, heif_error_Ok);
    // Ownership is taken before the next assertion can return, so a failed decode does not leak
    // the handle.
    cover.handle.reset(handle);
    heif_image* image = nullptr;
    ASSERT_EQ(
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code,
        heif_error_Ok);
    cover.image.reset(image);
    // The stride comes from libheif and may exceed three bytes per pixel times the width; readers
    // must step rows by it.
    cover.rgb = heif_image_get_plane_readonly(image, heif_channel_interleaved, &cover.stride);
}

// A picture that shows whether a cover keeps its detail, and how large its cover may be.
struct DetailCase {
    const char* name;
    // A function instead of a finished picture, so nothing is allocated or decoded while the test
    // parameters are being registered.
    std::function<Picture()> picture;
    // Without a value the file size is not checked.
    std::optional<std::size_t> maxBytes;
};

// Blocks of two brightnesses on a gentle ramp, for whole and fractional scale factors.
Picture checkerboard(Dimensions size) {
    Picture picture = solid(size, 128, 128, 128);
    // The parity of the block column plus the block row picks 50 or 180, and the ramp adds less
    // than 30 from left to right, which stays inside video range. At 1920 wide, x = 194 and y = 61
    // give 2 + 1, odd, so 180 + 3.03, stored as 183. Blocks of 97 x 61 do not line up with the 8 x
    // 8 blocks compared later.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            picture.luma[y * picture.lumaStride + x] =
                static_cast<std::uint8_t>(((x / 97 + y / 61) % 2 ? 180 : 50) + 30.0 * x / size.width);
    return picture;
}

// Real camera video through the media pipeline's decoder.
Picture cameraPicture() {
    // Decoded once per process, on first use.
    static const auto clip =
        test::decodeAnnexBClip(std::string(ZT_FIXTURES_DIR) + "/analysis/vtest_walkers_640x360.h264");
    // An empty picture makes the test fail at its first assertion instead of indexing into an
    // empty clip.
    if (clip.empty()) return Picture{};
    return clip[clip.size() / 2];
}

// gtest finds this overload by the argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const DetailCase& c, std::ostream* os) {
    *os << c.name;
}

class EventCoverDetailTest : public ::testing::TestWithParam<DetailCase> {};

// Each 8 x 8 block of the cover, read back, against the mean brightness of the picture
// area it came from.
TEST_P(EventCoverDetailTest, CoverKeepsThePicturesDetail) {
    const Picture picture = GetParam().picture();
    ASSERT_TRUE(picture) << "no picture to encode";
    const Dimensions size = picture.size;
    EventCoverEncoder encoder;
    const auto bytes = encoder.encode(picture);
    ASSERT_TRUE(bytes);
    if (GetParam().maxBytes) {
        EXPECT_LT(bytes->size(), *GetParam().maxBytes);  // a small still
    }
    CoverImage decoded;
    ASSERT_NO_FATAL_FAILURE(decodeCover(*bytes, decoded));
    const Dimensions cover = EventCoverEncoder::coverSize(size);
    ASSERT_EQ(heif_image_get_width(decoded.image.get(), heif_channel_interleaved), cover.width);
    ASSERT_EQ(heif_image_get_height(decoded.image.get(), heif_channel_interleaved), cover.height);
    // The width ratio serves both axes. For 704x576 it is 2.2, while the heights give 576 / 262 =
    // 2.198, a difference too small to matter per block.
    const double scale = static_cast<double>(size.width) / cover.width;
    double error = 0;
    int blocks = 0;
    // Only whole blocks count: a cover 180 rows high is compared over 176 rows and the last four
    // are left out.
    for (int by = 0; by + 8 <= cover.height; by += 8)
        for (int bx = 0; bx + 8 <= cover.width; bx += 8) {
            double ours = 0, source = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    const std::uint8_t* p = decoded.rgb + y * decoded.stride + 3 * x;
                    // The weights sum to one, so a grey pixel contributes its own value, and
                    // dividing by the 64 pixels makes the sum a mean.
                    ours += (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 64.0;
                }
            // Edges are truncated to whole source pixels. At scale 2.2 the block at bx = 8 covers
            // columns 17 to 34, and the one at 0 covers 0 to 16, so areas differ and the mean
            // below divides by the actual one.
            const int x0 = static_cast<int>(bx * scale), x1 = static_cast<int>((bx + 8) * scale);
            const int y0 = static_cast<int>(by * scale), y1 = static_cast<int>((by + 8) * scale);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    source += (picture.luma[y * picture.lumaStride + x] - 16) * 255.0 / 219.0;
            error += std::abs(ours - source / ((x1 - x0) * (y1 - y0)));
            ++blocks;
        }
    EXPECT_LT(error / blocks, 3.0);  // mean error in 8-bit steps (about 0.6 seen on camera video)
}

// The scale factors are 6, 8 and 2.2 for the checkerboards, and only the camera picture has a size
// limit.
INSTANTIATE_TEST_SUITE_P(Pictures, EventCoverDetailTest,
                         ::testing::Values(DetailCase{"Checkerboard1080p",
                                                      [] {
                                                          return checkerboard({1920, 1080});
                                                      },
                                                      std::nullopt},
                                           DetailCase{"Checkerboard1440p",
                                                      [] {
                                                          return checkerboard({2560, 1440});
                                                      },
                                                      std::nullopt},
                                           DetailCase{"Checkerboard576p",
                                                      [] {
                                                          return checkerboard({704, 576});
                                                      },
                                                      std::nullopt},
                                           DetailCase{"CameraPicture", cameraPicture, 60'000}),
                         [](const ::testing::TestParamInfo<DetailCase>& info) {
                             // gtest builds the test name from this, so case names must be unique
                             // and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// x265 leaves about 12 KiB behind per encoder it opens and closes; the analysers of
// several cameras make covers of a few sizes, alternately.
TEST(EventCoverEncoderTest, CoversOfFewSizesKeepTheirEncoders) {
    const Picture pictures[] = {solid({1920, 1080}, 90, 120, 140), solid({640, 480}, 150, 100, 160),
                                solid({300, 201}, 60, 128, 128)};
    const Dimensions covers[] = {{320, 180}, {320, 240}, {300, 201}};
    EventCoverEncoder first, second;
    // The counter keeps running across tests, so only its growth counts.
    const int before = test::x265EncodersOpened;
    for (int round = 0; round < 6; ++round)
        for (int i = 0; i < 3; ++i) {
            // Even rounds use one encoder and odd rounds the other, 18 covers in all. The limit of
            // three opens holds only if both objects share what they open; keeping their own would
            // take six. Fewer than three passes too.
            const auto bytes = (round % 2 ? first : second).encode(pictures[i]);
            ASSERT_TRUE(bytes);
            // Reading each size back shows that a kept encoder is not handed a picture meant for
            // another size.
            const auto d = test::readHeif(*bytes);
            ASSERT_EQ(d.width, covers[i].width);
            ASSERT_EQ(d.height, covers[i].height);
        }
    EXPECT_LE(test::x265EncodersOpened - before, 3);
}

TEST(EventCoverEncoderTest, UnreadablePicturesGiveNoCover) {
    EventCoverEncoder encoder;
    Picture bgra = solid({640, 480}, 126, 128, 128);
    // The planes stay valid; only the tag names a format the encoder must refuse.
    bgra.pixelFormat = fourCharCode('B', 'G', 'R', 'A');
    EXPECT_FALSE(encoder.encode(bgra));
    EXPECT_FALSE(encoder.encode(Picture{}));
    Picture narrow = solid({640, 480}, 126, 128, 128);
    // A row of 640 pixels needs 640 chroma bytes, 320 pairs, so a stride of 10 cannot describe it.
    narrow.chromaStride = 10;
    EXPECT_FALSE(encoder.encode(narrow));
    Picture noChroma = solid({640, 480}, 126, 128, 128);
    noChroma.chroma = nullptr;
    EXPECT_FALSE(encoder.encode(noChroma));
    // The encoder is still usable afterwards.
    EXPECT_TRUE(encoder.encode(solid({640, 480}, 126, 128, 128)));
}

}  // namespace
}  // namespace zt
