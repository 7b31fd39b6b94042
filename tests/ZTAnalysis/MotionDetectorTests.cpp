/*
 * Checks a motion detector that shrinks each picture's luma to a fixed grid of cells, compares it
 * with a slowly adapting background, and reports motion when enough changed cells join into one
 * region. The early tests build flat or patched pictures whose cells are known exactly, so that
 * thresholds, region sizes and the background arithmetic can be checked at their limits. The
 * detector carries state from call to call: the first accepted picture after construction or a
 * reset seeds the background and gives no motion, so tests feed a seed picture first. Later tests
 * cover zones, unreadable pictures, scaling and decoded video.
 */
#include "ZTAnalysis/MotionDetector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "AnnexBClip.hpp"

namespace zt {
namespace {

// Cells are numbered row by row, so a cell index is row * W + column, with 90 rows.
constexpr int W = MotionDetector::columns;

Picture gray(int width, int height, std::uint8_t value) {
    Picture picture = Picture::allocate({width, height});
    // Rows are filled one at a time because the stride may be larger than the width.
    for (int y = 0; y < height; ++y) std::memset(picture.luma + y * picture.lumaStride, value, width);
    for (int y = 0; y < picture.chromaHeight(); ++y)
        std::memset(picture.chroma + y * picture.chromaStride, 128, picture.chromaWidthBytes());
    return picture;
}

// A copy of the grid-sized picture with the given cells set to a value.
Picture withCells(const Picture& source, const std::vector<int>& cells, std::uint8_t value) {
    // A fresh allocation keeps the source untouched, so one background can serve many cases. The
    // pixels match cells one to one only when the source is W wide and 90 high.
    Picture picture = gray(source.size.width, source.size.height, 0);
    for (int y = 0; y < source.size.height; ++y)
        std::memcpy(picture.luma + y * picture.lumaStride, source.luma + y * source.lumaStride,
                    source.size.width);
    for (int c : cells) picture.luma[(c / W) * picture.lumaStride + c % W] = value;
    return picture;
}

// The cells come out in row order, so the last entry is the bottom right cell. The blob of 34
// relies on this when it drops one.
std::vector<int> block(int row, int column, int rows, int columns) {
    std::vector<int> cells;
    for (int r = row; r < row + rows; ++r)
        for (int c = column; c < column + columns; ++c) cells.push_back(r * W + c);
    return cells;
}

SceneOptions at(double sensitivity) {
    SceneOptions options = SceneOptions::defaults();
    options.sensitivity = sensitivity;
    return options;
}

// The second picture against a background seeded with the first.
bool motionBetween(const Picture& first, const Picture& second, const SceneOptions& options) {
    // A new detector for each call keeps one case's background from leaking into the next.
    MotionDetector detector;
    EXPECT_FALSE(detector.detect(first, options));
    return detector.detect(second, options);
}

TEST(MotionDetectorTest, ThresholdsFromSensitivity) {
    struct Case {
        double sensitivity;
        int change, minRegion;
    };
    // The expected values follow 25 - 13 * s and 55 - 40 * s with the fraction dropped: 0.25 gives
    // 21.75, so 21, and 45. Out-of-range values, infinity included, act as the nearest end, and
    // NaN acts as 0.
    for (const Case c : {Case{0, 25, 55}, Case{0.5, 18, 35}, Case{1, 12, 15}, Case{1.5, 12, 15},
                         Case{-0.3, 25, 55}, Case{std::nan(""), 25, 55}, Case{0.25, 21, 45},
                         Case{0.99, 12, 15}, Case{std::numeric_limits<double>::infinity(), 12, 15}}) {
        const auto t = MotionDetector::thresholds(c.sensitivity);
        EXPECT_EQ(t.change, c.change) << c.sensitivity;
        EXPECT_EQ(t.minRegion, c.minRegion) << c.sensitivity;
    }
}

TEST(MotionDetectorTest, FirstPictureIsTheBackground) {
    MotionDetector detector;
    EXPECT_FALSE(detector.detect(gray(W, 90, 200), at(1)));
    // The background keeps 8 fractional bits, so a luma of 200 is stored as 200 * 256.
    EXPECT_EQ(detector.background()[0], 200 * 256);
    EXPECT_TRUE(detector.detect(gray(W, 90, 100), at(1)));
    detector.reset();
    // Without the reset this black picture would be compared with a background near 187 and count
    // as motion.
    EXPECT_FALSE(detector.detect(gray(W, 90, 0), at(1)));
    EXPECT_FALSE(detector.detect(gray(W, 90, 0), at(1)));
}

TEST(MotionDetectorTest, ChangeSizeAndRegionTable) {
    const Picture bg = gray(W, 90, 100);
    // Two 20-cell blocks meeting only at a corner: (rows 10-13, cols 10-14) and (rows 14-17, cols 15-19).
    std::vector<int> corner = block(10, 10, 4, 5);
    // Together the blocks have 40 cells, above the 35 needed at 0.5, so a false result shows that
    // cells touching only diagonally are not joined.
    for (int c : block(14, 15, 4, 5)) corner.push_back(c);
    std::vector<int> blob35 = block(20, 20, 5, 7);
    std::vector<int> blob34 = blob35;
    // Removes the bottom right cell; the other 34 remain one region, just under the limit.
    blob34.pop_back();
    std::vector<int> snake;  // 35 cells in an L, joined through edges only
    for (int c = 0; c < 30; ++c) snake.push_back(60 * W + 100 + c);
    // Column 129 is the last of the 30 cells in row 60, so these 5 cells hang from its end and
    // make 35.
    for (int r = 1; r <= 5; ++r) snake.push_back((60 + r) * W + 129);
    struct Case {
        const char* name;
        Picture picture;
        double sensitivity;
        bool motion;
    };
    // The cases sit on either side of the limits: change 18 and region 35 at 0.5, 12 and 15 at 1,
    // 25 and 55 at 0. Both limits are inclusive. The clamped sensitivities use sizes or changes
    // that fall just short at 0, so a lower limit would show up as motion.
    const std::vector<Case> cases = {
        {"whole picture +30", gray(W, 90, 130), 0.5, true},
        {"whole picture +17", gray(W, 90, 117), 0.5, false},
        {"whole picture -30", gray(W, 90, 70), 0.5, true},
        {"whole picture +18", gray(W, 90, 118), 0.5, true},
        {"blob of 35", withCells(bg, blob35, 130), 0.5, true},
        {"blob of 34", withCells(bg, blob34, 130), 0.5, false},
        {"L of 35", withCells(bg, snake, 130), 0.5, true},
        {"two 20s at a corner", withCells(bg, corner, 130), 0.5, false},
        {"15 cells at 1, +12", withCells(bg, block(0, 0, 3, 5), 112), 1, true},
        {"14 cells at 1", withCells(bg, block(0, 0, 2, 7), 130), 1, false},
        {"15 cells at 1, +11", withCells(bg, block(0, 0, 3, 5), 111), 1, false},
        {"55 cells at 0, +25", withCells(bg, block(80, 100, 5, 11), 125), 0, true},
        {"55 cells at 0, +24", withCells(bg, block(80, 100, 5, 11), 124), 0, false},
        {"54 cells at 0", withCells(bg, block(80, 100, 6, 9), 150), 0, false},
        {"1.5 behaves like 1", withCells(bg, block(0, 0, 3, 5), 112), 1.5, true},
        {"-0.3 behaves like 0", withCells(bg, block(80, 100, 5, 10), 150), -0.3, false},
        {"NaN behaves like 0", withCells(bg, block(80, 100, 5, 11), 124), std::nan(""), false},
        {"blob in the corner cells", withCells(bg, block(85, 153, 5, 7), 130), 0.5, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(motionBetween(bg, c.picture, at(c.sensitivity)), c.motion) << c.name;
}

TEST(MotionDetectorTest, BackgroundFollowsAStepChangeByAnEighth) {
    MotionDetector detector;
    const SceneOptions options = at(0.5);
    EXPECT_FALSE(detector.detect(gray(W, 90, 100), options));
    const Picture stepped = gray(W, 90, 140);
    // d = 40 * 256 = 10240, then d -= d / 8 per picture: 10240, 8960, 7840, 6860, 6003, 5253,
    // 4597 (below 18 * 256 = 4608).
    const std::vector<int> expected{10240, 8960, 7840, 6860, 6003, 5253, 4597, 4023};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Read before the call, since detect compares with the current background and then moves
        // it.
        EXPECT_EQ(140 * 256 - detector.background()[0], expected[i]) << i;
        EXPECT_EQ(detector.detect(stepped, options), expected[i] >= 4608) << i;
    }
}

TEST(MotionDetectorTest, ZonesMaskCellsButTheBackgroundStillAdapts) {
    SceneOptions left = at(0.5);
    // With the flag false the polygon selects where motion counts, here the left half; with true,
    // further down, it takes the area out.
    left.zones = {SceneZone::drawn({{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}}, false)};
    const Picture bg = gray(W, 90, 100);
    // Both patches have 800 cells changed by 60, far over the limits, so only the zone decides the
    // result.
    const Picture right = withCells(bg, block(10, 100, 20, 40), 160);
    const Picture leftChange = withCells(bg, block(10, 10, 20, 40), 160);

    MotionDetector detector;
    EXPECT_FALSE(detector.detect(bg, left));
    EXPECT_FALSE(detector.detect(right, left));
    // The masked cell still moved an eighth of the way, from 25600 to 27520.
    EXPECT_EQ(detector.background()[10 * W + 100], 100 * 256 + 60 * 256 / 8);
    EXPECT_TRUE(detector.detect(leftChange, left));
    // Dropping the zone recomputes the mask before the next picture is compared.
    MotionDetector again;
    EXPECT_FALSE(again.detect(bg, left));
    // The same detector now gets options without zones, so a mask kept from the first call would
    // wrongly hide the right half.
    EXPECT_TRUE(again.detect(right, at(0.5)));

    SceneOptions excluded = at(0.5);
    excluded.zones = {SceneZone::drawn({{0.5, 0}, {1, 0}, {1, 1}, {0.5, 1}}, true)};
    EXPECT_FALSE(motionBetween(bg, right, excluded));
    EXPECT_TRUE(motionBetween(bg, leftChange, excluded));
}

TEST(MotionDetectorTest, MaskMatchesThePointTestOfEveryCell) {
    // A fixed seed gives the same polygons on each run with the same library.
    std::mt19937 random(11);
    // Reaches past 0 and 1 so that polygons also cross the picture's edges.
    std::uniform_real_distribution<double> unit(-0.2, 1.2);
    for (int round = 0; round < 20; ++round) {
        SceneOptions options = at(0.5);
        for (int z = 0; z < 1 + round % 4; ++z) {
            std::vector<ScenePoint> points;
            // Gives 0 to 11 points, so polygons with too few corners are covered too.
            for (int p = static_cast<int>(random() % 12); p > 0; --p)
                points.push_back({unit(random), unit(random)});
            // Levels the closing edge, which runs from the last point back to the first.
            if (round % 5 == 0 && !points.empty()) points[0].y = points.back().y;  // horizontal edges
            if (round % 7 == 0 && !points.empty()) points[0].x = std::nan("");
            options.zones.push_back(SceneZone::drawn(points, random() % 3 == 0));
        }
        MotionDetector detector;
        (void)detector.detect(gray(W, 90, 0), options);
        for (int j = 0; j < MotionDetector::cells; ++j) {
            // Cells are tested at their centres: cell W, the first of the second row, lies at x =
            // 0.5 / W and y = 1.5 / 90.
            const double x = (j % W + 0.5) / W, y = (j / W + 0.5) / 90;
            // Stops at the first mismatch instead of reporting thousands of cells.
            ASSERT_EQ(detector.mask()[j] != 0, options.includes(x, y)) << "round " << round << " cell " << j;
        }
    }
}

TEST(MotionDetectorTest, PicturesItCannotReadGiveNoMotion) {
    MotionDetector detector;
    Picture bgra = gray(W, 90, 50);
    // Only the format tag changes; the planes stay valid, so the rejection can come from nothing
    // else.
    bgra.pixelFormat = fourCharCode('B', 'G', 'R', 'A');
    EXPECT_FALSE(detector.detect(bgra, at(1)));
    // A rejected picture must not seed the background, or the next good one would be compared with
    // it.
    EXPECT_FALSE(detector.isInitialized());
    EXPECT_FALSE(detector.detect(Picture{}, at(1)));
    Picture narrow = gray(W, 90, 50);
    // A stride shorter than the width would make rows overlap.
    narrow.lumaStride = W - 1;
    EXPECT_FALSE(detector.detect(narrow, at(1)));
    EXPECT_FALSE(detector.isInitialized());

    // Seeded, then a bad picture: the background stays as it was.
    EXPECT_FALSE(detector.detect(gray(W, 90, 50), at(1)));
    bgra = gray(W, 90, 250);
    // The luma differs from the background by 200, so reading it despite the format would report
    // motion and shift the background. The last check shows that the same luma in a readable
    // format does count.
    bgra.pixelFormat = 0;
    EXPECT_FALSE(detector.detect(bgra, at(1)));
    EXPECT_EQ(detector.background()[0], 50 * 256);
    EXPECT_TRUE(detector.detect(gray(W, 90, 250), at(1)));
}

TEST(MotionDetectorTest, OddSizesAndStrides) {
    // Covers pictures smaller than the grid, which must be stretched, and sizes that don't divide
    // evenly into it.
    for (const Dimensions size :
         {Dimensions{2, 2}, Dimensions{1, 1}, Dimensions{161, 91}, Dimensions{159, 89}, Dimensions{641, 359},
          Dimensions{320, 90}, Dimensions{160, 180}}) {
        // A stride that is neither the width nor a multiple of 64.
        const int stride = size.width + 7;
        // The picture only points into this vector, which must stay alive while the detector reads
        // it.
        std::vector<std::uint8_t> luma(static_cast<std::size_t>(stride) * size.height, 90);
        Picture picture;
        picture.size = size;
        picture.luma = luma.data();
        picture.lumaStride = stride;
        MotionDetector detector;
        EXPECT_FALSE(detector.detect(picture, at(1)));
        EXPECT_FALSE(detector.detect(picture, at(1))) << size.width << "x" << size.height;
        // The 7 padding bytes of each row stay at 90, so reading past the width would pull the
        // last cell below 200.
        for (int y = 0; y < size.height; ++y) std::memset(&luma[y * stride], 200, size.width);
        EXPECT_TRUE(detector.detect(picture, at(1))) << size.width << "x" << size.height;
        EXPECT_EQ(detector.image()[0], 200);
        EXPECT_EQ(detector.image()[MotionDetector::cells - 1], 200);
    }
}

TEST(MotionDetectorTest, IntegerRatiosAreBoxMeans) {
    for (const Dimensions size : {Dimensions{640, 360}, Dimensions{1280, 720}, Dimensions{1920, 1080}}) {
        Picture picture = gray(size.width, size.height, 0);
        std::mt19937 random(size.width);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) picture.luma[y * picture.lumaStride + x] = random() & 0xFF;
        MotionDetector detector;
        (void)detector.detect(picture, at(0.5));
        const int kx = size.width / W, ky = size.height / 90;
        // Takes the first cell, its neighbour, one from the second row, one from the middle and
        // the last, to catch errors in either direction.
        for (int cell : {0, 1, 161, 7777, MotionDetector::cells - 1}) {
            int sum = 0;
            for (int y = 0; y < ky; ++y)
                for (int x = 0; x < kx; ++x)
                    sum += picture.luma[((cell / W) * ky + y) * picture.lumaStride + (cell % W) * kx + x];
            // Adding half the pixel count rounds to nearest: 16 pixels summing to 24 give (24 + 8)
            // / 16 = 2.
            EXPECT_EQ(detector.image()[cell], (sum + kx * ky / 2) / (kx * ky))
                << size.width << " cell " << cell;
        }
    }
}

TEST(MotionDetectorTest, BadZonesAndSensitivities) {
    std::vector<ScenePoint> many;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 10'000; ++i) many.push_back({unit(random), unit(random)});
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& points : std::vector<std::vector<ScenePoint>>{{},
                                                                   {{0, 0}, {1, 1}},
                                                                   many,
                                                                   {{std::nan(""), 0}, {1, 0}, {1, 1}},
                                                                   {{-inf, 0}, {inf, 0}, {0, inf}}}) {
        SceneOptions options = at(std::nan(""));
        // The same points both include and exclude, so each odd polygon goes through both kinds of
        // zone.
        options.zones = {SceneZone::drawn(points, false), SceneZone::drawn(points, true)};
        MotionDetector detector;
        // The first picture gives no motion whatever the zones are. For the second, the test asks
        // only that the call returns.
        EXPECT_FALSE(detector.detect(gray(W, 90, 0), options));
        (void)detector.detect(gray(W, 90, 255), options);
    }
}

// Real video through the media pipeline's decoder.
std::vector<Picture> clip(const char* name) {
    return test::decodeAnnexBClip(std::string(ZT_FIXTURES_DIR) + "/analysis/" + name);
}

TEST(MotionDetectorVideoTest, PeopleWalkingGiveMotion) {
    const auto pictures = clip("vtest_walkers_640x360.h264");
    ASSERT_EQ(pictures.size(), 40u);
    MotionDetector detector;
    int motion = 0;
    for (const Picture& picture : pictures) motion += detector.detect(picture, at(0.5));
    EXPECT_GE(motion, 30);  // nearly every picture after the first
}

TEST(MotionDetectorVideoTest, StillSceneThenMovingBox) {
    const auto pictures = clip("lavfi_still_then_box_640x360.h264");
    // Also guards the fixed picture indexes used below.
    ASSERT_EQ(pictures.size(), 50u);
    for (double s : {0.0, 0.5, 1.0}) {
        MotionDetector detector;
        std::vector<bool> motion;
        for (const Picture& picture : pictures) motion.push_back(detector.detect(picture, at(s)));
        // Pictures 0 to 24 are still, and even the highest sensitivity must not take coding noise
        // for motion.
        for (int i = 0; i < 25; ++i) EXPECT_FALSE(motion[i]) << "still picture " << i << " at " << s;
        int moving = 0;
        for (int i = 25; i < 50; ++i) moving += motion[i];
        EXPECT_GE(moving, 20) << s;
    }

    // The box moves only inside the top-left 45% x 40%: excluded there, nothing moves.
    SceneOptions excluded = at(1);
    excluded.zones = {SceneZone::drawn({{0, 0}, {0.45, 0}, {0.45, 0.4}, {0, 0.4}}, true)};
    MotionDetector detector;
    for (const Picture& picture : pictures) EXPECT_FALSE(detector.detect(picture, excluded));

    // After a reset the next picture becomes the background: a still picture after the
    // box has gone shows no motion against it.
    MotionDetector resetting;
    // Runs five pictures into the moving part, so the background has already begun to take in the
    // box before the reset.
    for (int i = 0; i < 30; ++i) (void)resetting.detect(pictures[i], at(0.5));
    resetting.reset();
    EXPECT_FALSE(resetting.detect(pictures[0], at(0.5)));
    EXPECT_FALSE(resetting.detect(pictures[1], at(0.5)));
    // Shows that the detector still reports motion after a reset, so the two quiet results above
    // mean something.
    EXPECT_TRUE(resetting.detect(pictures[35], at(0.5)));
}

}  // namespace
}  // namespace zt
