/*
 * Checks the vehicle detector from the inside out: first the 16-bit float conversions, then the
 * static decoding of output tensors built by hand, then whole detectors running fixture models
 * through ONNX Runtime. The decoding tests build storage with make and pass its view to
 * decodeOutputs, so no model is involved. The model tests let predict or fillInput fill the
 * detector's input buffer and then read it through input(), comparing it with two independent
 * conversions written here. The last tests cover models, contract files and pictures that must be
 * refused, and which error each one raises.
 */
#include "ZTAnalysis/VehicleDetector.hpp"

#include "ZTAnalysis/OnnxRuntimeBackend.hpp"

#include <gtest/gtest.h>

#include "AnnexBClip.hpp"
#include "StillPictures.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <tuple>

extern "C" {
#include <libswscale/swscale.h>
}

namespace zt {
namespace {

// The __extension__ prefix keeps pedantic builds from warning about the non-standard type. The
// compiler's own conversions to and from it are the yardstick for halfToFloat and floatToHalf.
__extension__ typedef _Float16 CompilerHalf;

TEST(HalfTest, WideningMatchesTheCompilersHalfForEveryValue) {
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const auto h = static_cast<std::uint16_t>(bits);
        const float expected = static_cast<float>(std::bit_cast<CompilerHalf>(h));
        const float ours = halfToFloat(h);
        if (std::isnan(expected)) {
            // NaN differs from itself and its payload bits may differ between conversions, so
            // being NaN is enough here.
            ASSERT_TRUE(std::isnan(ours)) << bits;
        } else {
            // Comparing bits rather than values tells -0 from +0, which == treats as equal.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(ours), std::bit_cast<std::uint32_t>(expected)) << bits;
        }
    }
}

TEST(HalfTest, NarrowingRoundsLikeTheCompilersHalf) {
    // The fixed seed makes the sequence the same in each run, so a failure can be repeated.
    std::mt19937 random(1);
    // These sit at the rounding edges. 65504 is the largest finite half; 65519.99 still rounds
    // down to it, while 65520 is halfway to 65536 and becomes infinity. 5.96e-8 is about the
    // smallest subnormal half, and 2.98e-8 lies just under half of that. The last two are exact
    // ties that go to the even neighbour: 1 + 1/2048 becomes 1, and 1 + 3/2048 becomes 1 + 2/1024.
    std::vector<float> values{0.0f,
                              -0.0f,
                              65504.0f,
                              65519.99f,
                              65520.0f,
                              1e-8f,
                              2.98e-8f,
                              5.96e-8f,
                              6.1e-5f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::denorm_min(),
                              1.0f + 1.0f / 2048,
                              1.0f + 3.0f / 2048};
    // Random bit patterns reach the whole float range, NaNs and subnormals included, but few of
    // them fall where a half has finite, nonzero values.
    for (int i = 0; i < 2'000'000; ++i)
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    // The fraction has 11 bits after the point where a half keeps 10, so odd numerators from 2049
    // up are exact ties in the normal range. Exponents run from -26 to 15, and the largest
    // product, 4095 / 2048 * 2^15, is 65520, the first value that rounds to infinity.
    for (int i = 0; i < 200'000; ++i)  // the half range, densely
        values.push_back(
            std::ldexp(static_cast<float>(random() % 4096) / 2048.0f, static_cast<int>(random() % 42) - 26));
    for (float f : values) {
        const auto expected = std::bit_cast<std::uint16_t>(static_cast<CompilerHalf>(f));
        const auto ours = floatToHalf(f);
        if (std::isnan(f)) {
            ASSERT_TRUE(std::isnan(halfToFloat(ours)));
        } else {
            ASSERT_EQ(ours, expected) << f;
        }
    }
}

// Test outputs: values held as float, stored as fp32 or fp16 with chosen strides.
struct Array {
    TensorElement element;
    std::vector<std::int64_t> shape, strides;
    // One of f32 and f16 is filled, as element says; the other stays empty.
    std::vector<float> f32;
    std::vector<std::uint16_t> f16;
    // Elements in the storage with padding counted, so it can be larger than the product of the
    // shape.
    std::size_t count = 0;

    // The view's data pointer aims into this Array's vector, so the Array must outlive it. In
    // decodeOutputs(make(...).view(), ...) the temporary lives until the end of the full
    // expression, which is long enough.
    TensorView view() const {
        return {element, shape, strides,
                element == TensorElement::float16 ? static_cast<const void*>(f16.data()) : f32.data(), count};
    }
};

// rows[i][k] laid out at i * s1 + k * s2 (padding holds NaN, which must never be read).
Array make(const std::vector<std::vector<float>>& rows, TensorElement element, std::int64_t s1 = 0,
           std::int64_t s2 = 1) {
    const std::int64_t n = static_cast<std::int64_t>(rows.size());
    const std::int64_t w = rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size());
    // A row stride of 0 asks for dense rows: four boxes of 4 values with s2 = 1 get s1 = 4.
    if (s1 == 0) s1 = w * s2;
    Array a{element, {1, n, w}, {n * s1, s1, s2}, {}, {}, 0};
    // One past the index of the last value, so no padding follows the last row. Four boxes with s1
    // = 7 need 3 * 7 + 3 + 1 = 25 elements, and the transposed layout with s1 = 1 and s2 = 4 needs
    // 3 + 12 + 1 = 16. The clamp keeps the size from going negative when there are no rows.
    a.count = static_cast<std::size_t>(std::max<std::int64_t>((n - 1) * s1 + (w - 1) * s2 + 1, 0));
    std::vector<float> values(a.count, std::nanf(""));
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t k = 0; k < w; ++k) values[static_cast<std::size_t>(i * s1 + k * s2)] = rows[i][k];
    if (element == TensorElement::float16) {
        // The padding goes through the conversion too and stays NaN in 16 bits.
        for (float v : values) a.f16.push_back(floatToHalf(v));
    } else {
        a.f32 = values;
    }
    return a;
}

// Classes not named in set get -8, a confidence of about 0.0003, far below the threshold, so a
// row's outcome depends on the named ones. The class numbers are not checked and must be below
// classes.
std::vector<float> logitRow(std::vector<std::pair<int, float>> set, int classes = 91) {
    std::vector<float> row(classes, -8.0f);
    for (auto [j, v] : set) row[j] = v;
    return row;
}

// Values exactly representable in 16 bits, so all four mixes decode alike.
const std::vector<std::vector<float>> someBoxes{{0.5f, 0.5f, 0.25f, 0.5f},
                                                {0.25f, 0.75f, 0.125f, 0.25f},
                                                {0.75f, 0.25f, 0.5f, 0.5f},
                                                {0.5f, 0.5f, 0.5f, 0.5f}};
// The best classes are 3, 8, 1 and 6. Query 2 is dropped for its class, and query 3 passes with a
// confidence of about 0.27 although its logit is negative, so results 0, 1 and 2 come from queries
// 0, 1 and 3.
const std::vector<std::vector<float>> someLogits{logitRow({{3, 2.0f}}), logitRow({{8, 0.5f}, {1, 0.25f}}),
                                                 logitRow({{1, 3.0f}}), logitRow({{6, -1.0f}})};

// The plain 32-bit dense layout is checked against known numbers first and then serves as the
// reference for the other layouts and element types.
TEST(VehicleDetectorDecodeTest, ElementTypesAndStridesAgree) {
    const auto reference = VehicleDetector::decodeOutputs(make(someBoxes, TensorElement::float32).view(),
                                                          make(someLogits, TensorElement::float32).view());
    ASSERT_EQ(reference.size(), 3u);  // class 1 dropped
    // The model gives centre and size, the result gives the top left corner and size: x = 0.5 -
    // 0.25 / 2 = 0.375 and y = 0.5 - 0.5 / 2 = 0.25.
    EXPECT_EQ(reference[0].box, (NormalizedRect{0.375, 0.25, 0.25, 0.5}));
    EXPECT_FLOAT_EQ(reference[0].confidence, 1.0f / (1.0f + std::exp(-2.0f)));
    EXPECT_EQ(reference[1].box, (NormalizedRect{0.1875, 0.625, 0.125, 0.25}));
    EXPECT_EQ(reference[2].kind, SceneKind::vehicle);
    // Boxes and confidences must be equal to the last bit, since neither storage type rounds the
    // inputs. The ASSERT leaves just this lambda, but it does so before d and reference could be
    // indexed past the shorter one.
    const auto same = [&](const std::vector<SceneDetection>& d) {
        ASSERT_EQ(d.size(), reference.size());
        for (std::size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(d[i].box, reference[i].box);
            EXPECT_EQ(d[i].confidence, reference[i].confidence);
        }
    };
    for (auto be : {TensorElement::float32, TensorElement::float16})
        for (auto le : {TensorElement::float32, TensorElement::float16}) {
            same(VehicleDetector::decodeOutputs(make(someBoxes, be).view(), make(someLogits, le).view()));
            // Padded rows, and transposed storage (query index fastest).
            same(VehicleDetector::decodeOutputs(make(someBoxes, be, 7).view(),
                                                make(someLogits, le, 100).view()));
            // With strides 1 and 4, value k of query i lies at i + 4 * k, so the first values of
            // the four queries come first.
            same(VehicleDetector::decodeOutputs(make(someBoxes, be, 1, 4).view(),
                                                make(someLogits, le, 1, 4).view()));
        }
}

// A query is kept when its highest logit belongs to a vehicle class (2, 3, 4, 6 or 8) and its
// sigmoid reaches the threshold. Only the logits vary in these cases; the box stays the same and
// valid.
TEST(VehicleDetectorDecodeTest, ClassesThresholdAndTies) {
    struct Case {
        const char* name;
        std::vector<float> logits;
        bool kept;
        // Compared for kept cases only; the 0 in the others is a filler.
        float confidence;
    };
    // The first two cases bracket the threshold: sigmoid(-1.3) = 0.2142 passes and
    // sigmoid(-1.3863), a hair under 0.2, does not. Equal logits go to the lower class number, so
    // a tie of 1 and 3 is lost while a tie of 3 and 7 is a car. Zeros of either sign count as
    // equal, which gives class 1 the three-way tie. A NaN is passed over: beside a car at 1.0 it
    // changes nothing, and a row of NaNs yields no detection.
    const std::vector<Case> cases = {
        {"class 3 at -1.3", logitRow({{3, -1.3f}}), true, 0.2142f},
        {"class 3 at -1.3863", logitRow({{3, -1.3863f}}), false, 0},
        {"class 1", logitRow({{1, 5.0f}}), false, 0},
        {"class 7", logitRow({{7, 5.0f}}), false, 0},
        {"class 9 (beyond 8)", logitRow({{9, 5.0f}}), false, 0},
        {"class 0", logitRow({{0, 5.0f}}), false, 0},
        {"tie of 1 and 3", logitRow({{1, 2.0f}, {3, 2.0f}}), false, 0},
        {"tie of 3 and 7", logitRow({{3, 2.0f}, {7, 2.0f}}), true, 0.8808f},
        {"bicycle", logitRow({{2, 0.0f}}), true, 0.5f},
        {"motorcycle", logitRow({{4, 0.0f}}), true, 0.5f},
        {"bus", logitRow({{6, 0.0f}}), true, 0.5f},
        {"truck", logitRow({{8, 0.0f}}), true, 0.5f},
        {"NaN best", logitRow({{3, std::nanf("")}}), false, 0},
        {"all NaN", std::vector<float>(91, std::nanf("")), false, 0},
        {"infinite car", logitRow({{3, std::numeric_limits<float>::infinity()}}), true, 1.0f},
        {"all minus infinity", std::vector<float>(91, -std::numeric_limits<float>::infinity()), false, 0},
        {"nine classes", logitRow({{8, 1.0f}}, 9), true, 0.7311f},
        {"less negative wins", logitRow({{1, -1.0f}, {3, -0.5f}}), true, 0.3775f},
        {"more negative loses", logitRow({{1, -0.5f}, {3, -1.0f}}), false, 0},
        {"-0 and +0 tie", logitRow({{1, -0.0f}, {3, 0.0f}, {6, -0.0f}}), false, 0},
        {"NaN beside a car", logitRow({{1, std::nanf("")}, {3, 1.0f}}), true, 0.7311f},
    };
    for (const Case& c : cases) {
        for (auto le : {TensorElement::float32, TensorElement::float16}) {
            const auto found = VehicleDetector::decodeOutputs(
                make({{0.5f, 0.5f, 0.2f, 0.2f}}, TensorElement::float32).view(), make({c.logits}, le).view());
            // Must be an ASSERT, because found[0] below would not exist if a wanted detection were
            // missing.
            ASSERT_EQ(found.size(), c.kept ? 1u : 0u) << c.name;
            if (c.kept) {
                // The tolerance covers the four-digit expected values and the rounding of logits
                // such as -1.3 to 16 bits.
                EXPECT_NEAR(found[0].confidence, c.confidence, 2e-3) << c.name;
            }
        }
    }
}

// Boxes are clipped to the unit square, and those with nothing left, or with a value that is not
// finite, are dropped.
TEST(VehicleDetectorDecodeTest, BoxesAreCutToThePicture) {
    struct Case {
        std::vector<float> box;
        bool kept;
        NormalizedRect expected;
    };
    // In the first case x runs from 0.95 - 0.1 = 0.85 to 1.05 and is cut at 1, leaving a width of
    // 0.15. The 2 x 2 box spans -0.5 to 1.5 and becomes the whole picture. The box centred at 1.5
    // starts at 1.4 and lies wholly outside. An infinite width is dropped rather than cut to the
    // full picture.
    const std::vector<Case> cases = {
        {{0.95f, 0.5f, 0.2f, 0.2f}, true, {0.85, 0.4, 0.15, 0.2}},
        {{0.5f, 0.5f, 2.0f, 2.0f}, true, {0, 0, 1, 1}},
        {{1.5f, 0.5f, 0.2f, 0.2f}, false, {}},
        {{0.5f, -0.5f, 0.2f, 0.2f}, false, {}},
        {{0.5f, 0.5f, 0.0f, 0.2f}, false, {}},
        {{0.5f, 0.5f, std::nanf(""), 0.2f}, false, {}},
        {{std::numeric_limits<float>::infinity(), 0.5f, 0.2f, 0.2f}, false, {}},
        {{0.5f, 0.5f, std::numeric_limits<float>::infinity(), 0.2f}, false, {}},
    };
    for (const Case& c : cases) {
        const auto found =
            VehicleDetector::decodeOutputs(make({c.box}, TensorElement::float32).view(),
                                           make({logitRow({{3, 1.0f}})}, TensorElement::float32).view());
        ASSERT_EQ(found.size(), c.kept ? 1u : 0u) << c.box[0] << " " << c.box[2];
        // A dropped box has no found[0] to compare.
        if (!c.kept) continue;
        EXPECT_NEAR(found[0].box.x, c.expected.x, 1e-6);
        EXPECT_NEAR(found[0].box.y, c.expected.y, 1e-6);
        EXPECT_NEAR(found[0].box.width, c.expected.width, 1e-6);
        EXPECT_NEAR(found[0].box.height, c.expected.height, 1e-6);
    }
}

// Tensors of the wrong shape, layout or type must raise ModelError of kind incompatible before
// their data is used. The strides and counts here would otherwise lead to reads outside the
// storage or of the wrong values.
TEST(VehicleDetectorDecodeTest, IncompatibleOutputs) {
    const Array boxes = make(someBoxes, TensorElement::float32);
    const Array logits = make(someLogits, TensorElement::float32);
    // True just for a ModelError of the right kind. A normal return gives false, and an exception
    // of another type escapes and fails the test.
    const auto incompatible = [](const TensorView& b, const TensorView& l) {
        try {
            (void)VehicleDetector::decodeOutputs(b, l);
        } catch (const ModelError& e) {
            return e.kind() == ModelError::Kind::incompatible;
        }
        return false;
    };
    struct Case {
        const char* name;
        TensorView boxes, logits;
    };
    std::vector<Case> cases;
    // Starts from two good views for each case, so cases do not build on one another. The views
    // carry their own shape and strides but point at the storage of the Arrays declared in this
    // test, which must live until the loop at the end.
    const auto edit = [&](const char* name, auto change) {
        TensorView b = boxes.view(), l = logits.view();
        change(b, l);
        cases.push_back({name, b, l});
    };
    // One class short: class 8 is a vehicle class, so nine logits are the least that can hold it,
    // and nine are accepted in the test above.
    const Array eight =
        make({logitRow({}, 8), logitRow({}, 8), logitRow({}, 8), logitRow({}, 8)}, TensorElement::float32);
    const Array five = make({{0.5f, 0.5f, 0.1f, 0.1f, 1},
                             {0.5f, 0.5f, 0.1f, 0.1f, 1},
                             {0.5f, 0.5f, 0.1f, 0.1f, 1},
                             {0.5f, 0.5f, 0.1f, 0.1f, 1}},
                            TensorElement::float32);
    edit("8 classes", [&](auto&, auto& l) { l = eight.view(); });
    edit("5 box values", [&](auto& b, auto&) { b = five.view(); });
    edit("unequal N", [&](auto& b, auto&) { b.shape[1] = 3; });
    // The last value would be at 3 * 5 + 3 = 18, but the storage holds 16.
    edit("boxes stride past the end", [&](auto& b, auto&) { b.strides[1] = 5; });
    // The last logit would be at 3 * 91 + 90 * 2 = 453 of 364.
    edit("logits stride past the end", [&](auto&, auto& l) { l.strides[2] = 2; });
    // Dense logits end at index 3 * 91 + 90 = 363 and so need the full 364 elements; this probes
    // the bounds check at its exact edge.
    edit("storage one short", [&](auto&, auto& l) { l.count -= 1; });
    // Three such strides exceed the 64-bit range, so a bounds check that multiplied without care
    // could wrap round and accept the view.
    edit("overflowing stride",
         [&](auto& b, auto&) { b.strides[1] = std::numeric_limits<std::int64_t>::max() / 2; });
    // A zero stride stays within the storage, so a check of the last index alone would let it
    // through with the four box values read from one place.
    edit("zero stride", [&](auto& b, auto&) { b.strides[2] = 0; });
    edit("negative stride", [&](auto&, auto& l) { l.strides[1] = -91; });
    edit("batch of 2", [&](auto& b, auto&) { b.shape[0] = 2; });
    edit("two dimensions", [&](auto& b, auto&) {
        b.shape = {4, 4};
        b.strides = {4, 1};
    });
    edit("shape and strides differ in rank", [&](auto&, auto& l) { l.strides.push_back(1); });
    // Both counts change together, so the refusal comes from the emptiness and not from unequal
    // counts.
    edit("N = 0", [&](auto& b, auto& l) { b.shape[1] = l.shape[1] = 0; });
    edit("other element type", [&](auto&, auto& l) { l.element = TensorElement::other; });
    edit("no storage", [&](auto& b, auto&) { b.data = nullptr; });
    for (const Case& c : cases) EXPECT_TRUE(incompatible(c.boxes, c.logits)) << c.name;
}

// Decodes a large 16-bit output in which a single query deserves a detection, so a query wrongly
// kept or lost anywhere in the million shows in the count.
TEST(VehicleDetectorDecodeTest, MillionQueries) {
    std::vector<std::vector<float>> rows(1'000'000, {0.5f, 0.5f, 0.1f, 0.1f});
    // Nine classes instead of 91 keep this at 9 million logits.
    std::vector<std::vector<float>> scores(1'000'000, logitRow({}, 9));
    scores[777][3] = 1.0f;
    const auto found = VehicleDetector::decodeOutputs(make(rows, TensorElement::float16).view(),
                                                      make(scores, TensorElement::float16).view());
    EXPECT_EQ(found.size(), 1u);
}

// Construction and prediction through ONNX Runtime, on the generated fixture models
// (tests/ZTAnalysis/models/make_vehicle_models.py says what each one answers).
const std::filesystem::path models = ZT_ANALYSIS_MODELS_DIR;

// The real runtime, counting the models it was asked to load.
struct CountingBackend : InferenceBackend {
    OnnxRuntimeBackend runtime{1};
    int loads = 0;
    std::unique_ptr<InferenceSession> load(const std::filesystem::path& model) override {
        // Counted before the call, so a load that throws is counted as well; ConstructionFailures
        // depends on that.
        ++loads;
        return runtime.load(model);
    }
};

// A picture of one colour (Y'CbCr, video range).
AnalysisImage solid(Dimensions size, std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    AnalysisImage image{Picture::allocate(size)};
    const Picture& p = image.pixels;
    for (int row = 0; row < size.height; ++row) std::fill_n(p.luma + row * p.lumaStride, size.width, y);
    for (int row = 0; row < p.chromaHeight(); ++row)
        for (int x = 0; x < p.chromaWidthBytes(); x += 2) {
            // Cb and Cr alternate in one plane, so x advances by two bytes per chroma sample.
            p.chroma[row * p.chromaStride + x] = cb;
            p.chroma[row * p.chromaStride + x + 1] = cr;
        }
    return image;
}
// BT.709 video-range primaries (what an HD camera sends).
AnalysisImage red1080() {
    // For red, luma is 16 + 219 * 0.2126 = 62.6, Cb is 128 - 224 * 0.2126 / (2 * 0.9278) = 102.3,
    // and Cr is at its maximum of 240.
    return solid({1920, 1080}, 63, 102, 240);
}
AnalysisImage blue1080() {
    // For blue, luma is 16 + 219 * 0.0722 = 31.8, Cb is 240 and Cr is 128 - 224 * 0.0722 / (2 *
    // 0.7874) = 117.7.
    return solid({1920, 1080}, 32, 240, 118);
}

// The input holds three planes of 384 x 384 one after another, with red as plane 0 and blue as
// plane 2. The mean describes the picture last put in, so it has to be taken before the next
// predict.
double planeMean(const VehicleDetector& detector, int plane) {
    constexpr std::size_t p = 384 * 384;
    double sum = 0;
    for (std::size_t i = 0; i < p; ++i) sum += detector.input()[plane * p + i];
    return sum / p;
}

// One tolerance serves the box and the confidence; what names the detection in the failure
// message.
void expectNear(const SceneDetection& found, NormalizedRect box, double confidence, double tolerance,
                const char* what) {
    EXPECT_EQ(found.kind, SceneKind::vehicle) << what;
    EXPECT_NEAR(found.box.x, box.x, tolerance) << what;
    EXPECT_NEAR(found.box.y, box.y, tolerance) << what;
    EXPECT_NEAR(found.box.width, box.width, tolerance) << what;
    EXPECT_NEAR(found.box.height, box.height, tolerance) << what;
    EXPECT_NEAR(found.confidence, confidence, tolerance) << what;
}

float sigmoid(double logit) {
    return static_cast<float>(1 / (1 + std::exp(-logit)));
}

// Uses pictures of one colour to tie each plane to the query it drives, so swapped red and blue
// planes would bring up the wrong box.
TEST(VehicleDetectorModelTest, PicturePlanesReachTheModelInOrder) {
    OnnxRuntimeBackend runtime(1);
    VehicleDetector detector(models / "vehicle.onnx", models / "vehicle.json", runtime);

    // Red: query 0 (class 3, scored by the red plane) passes, query 1 (blue plane) does not.
    const auto red = detector.predict(red1080());
    const double redMean = planeMean(detector, 0);
    EXPECT_GT(redMean, 2.0);                  // (255 / 255 - 0.485) / 0.229 = 2.25
    EXPECT_LT(planeMean(detector, 2), -1.5);  // (0 - 0.406) / 0.225 = -1.80
    ASSERT_EQ(red.size(), 3u);
    // The expected confidence is computed from the detector's own input: with a plane mean near
    // 2.25 it is about 0.905. The following two results do not depend on the picture.
    expectNear(red[0], {0.4, 0.4, 0.2, 0.2}, sigmoid(redMean), 1e-4, "red plane query");
    expectNear(red[1], {0.85, 0.4, 0.15, 0.2}, sigmoid(2.0), 1e-6, "box cut at the right edge");
    expectNear(red[2], {0.2, 0.65, 0.2, 0.1}, 0.2142, 1e-4, "logit -1.3");

    const auto blue = detector.predict(blue1080());
    const double blueMean = planeMean(detector, 2);
    EXPECT_GT(blueMean, 2.0);
    ASSERT_EQ(blue.size(), 3u);
    expectNear(blue[0], {0.2, 0.2, 0.1, 0.1}, sigmoid(blueMean), 1e-4, "blue plane query");

    // Black: neither plane query reaches the threshold; the fixed ones still do.
    EXPECT_EQ(detector.predict(solid({640, 480}, 16, 128, 128)).size(), 2u);
}

// Checks that the picture fills the whole square input without bars or cropping.
TEST(VehicleDetectorModelTest, PictureIsStretchedToTheInput) {
    OnnxRuntimeBackend runtime(1);
    VehicleDetector detector(models / "vehicle.onnx", models / "vehicle.json", runtime);
    // Left half white, right half black, in a 16:9 picture: the model's columns split
    // at 192 whatever the aspect ratio.
    AnalysisImage image = solid({1920, 1080}, 16, 128, 128);
    // With chroma left at the neutral 128, luma 235 is white and 16 is black.
    for (int row = 0; row < 1080; ++row)
        std::fill_n(image.pixels.luma + row * image.pixels.lumaStride, 960, 235);
    (void)detector.predict(image);
    const auto& in = detector.input();
    for (int plane = 0; plane < 3; ++plane)
        for (int y : {0, 100, 383}) {
            // Columns 190 and 194 leave room for blended values around the edge at 192. White
            // normalises to 2.25 or more in the three planes and black to -1.80 or less, so 1.5
            // separates them clearly.
            EXPECT_GT(in[plane * 384 * 384 + y * 384 + 190], 1.5f) << plane << " " << y;
            EXPECT_LT(in[plane * 384 * 384 + y * 384 + 194], -1.5f) << plane << " " << y;
        }
    // A picture of odd size and a tiny one are stretched as well.
    EXPECT_EQ(detector.predict(solid({33, 17}, 16, 128, 128)).size(), 2u);
    EXPECT_EQ(detector.predict(solid({2, 2}, 16, 128, 128)).size(), 2u);
}

// The model input the slow, obvious way, in doubles: each plane stretched on its own
// by bilinear sampling with pixel centres (luma to 384 x 384, chroma to 192 x 192), then
// every input pixel to R'G'B' bytes with the chroma of its 2 x 2 block, then normalised.
std::vector<double> referenceInput(const Picture& p) {
    const bool full = p.pixelFormat == fourCharCode('4', '2', '0', 'f');
    // The matrix goes by size: BT.709 from 720 rows or 1280 columns up, BT.601 below.
    const bool hd = p.size.height >= 720 || p.size.width >= 1280;
    const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1 - kr - kb;
    // Video range spreads 219 luma and 224 chroma steps over 255, with black at 16; full range
    // needs neither scaling nor offset.
    const double ys = full ? 1.0 : 255.0 / 219.0, cs = full ? 1.0 : 255.0 / 224.0, y0 = full ? 0 : 16;
    // Value at output (x, y) of a plane of w x h samples, `step` bytes apart, stretched to n x n.
    const auto stretched = [](const std::uint8_t* plane, int stride, int step, int w, int h, int n, int x,
                              int y) {
        const auto source = [n](int out, int in, int& i0, int& i1, double& t) {
            // Maps the centre of an output pixel into the source: output 0 of 384 over 1920
            // samples falls at 0.5 * 5 - 0.5 = 2.0. When enlarging 33 samples it falls at -0.46
            // and is clamped to 0, so the edge sample is repeated.
            const double at = std::clamp((out + 0.5) * in / n - 0.5, 0.0, in - 1.0);
            i0 = static_cast<int>(at);
            // At the last sample both neighbours are the same one, which also covers a plane a
            // single sample wide.
            i1 = std::min(i0 + 1, in - 1);
            t = at - i0;
        };
        int xa, xb, ya, yb;
        double tx, ty;
        source(x, w, xa, xb, tx);
        source(y, h, ya, yb, ty);
        const auto at = [&](int sy, int sx) { return static_cast<double>(plane[sy * stride + sx * step]); };
        return (1 - ty) * ((1 - tx) * at(ya, xa) + tx * at(ya, xb)) +
               ty * ((1 - tx) * at(yb, xa) + tx * at(yb, xb));
    };
    const int w = p.size.width, h = p.size.height, cw = p.chromaWidthBytes() / 2, ch = p.chromaHeight();
    const double mean[3] = {0.485, 0.456, 0.406}, deviation[3] = {0.229, 0.224, 0.225};
    std::vector<double> input(3 * 384 * 384);
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 384; ++x) {
            const double luma = ys * (stretched(p.luma, p.lumaStride, 1, w, h, 384, x, y) - y0);
            // Halving x and y gives the four pixels of an output block one chroma sample. The step
            // of 2 skips the other component, and starting at chroma + 1 selects Cr.
            const double cb = cs * (stretched(p.chroma, p.chromaStride, 2, cw, ch, 192, x / 2, y / 2) - 128);
            const double cr =
                cs * (stretched(p.chroma + 1, p.chromaStride, 2, cw, ch, 192, x / 2, y / 2) - 128);
            // Red and blue follow directly from their differences to luma. Green is what remains
            // when luma = kr * R + kg * G + kb * B is solved for G, hence the divisions by kg.
            const double rgb[3] = {luma + 2 * (1 - kr) * cr,
                                   luma - 2 * (1 - kb) * kb / kg * cb - 2 * (1 - kr) * kr / kg * cr,
                                   luma + 2 * (1 - kb) * cb};
            for (int c = 0; c < 3; ++c) {
                // Rounded to a whole byte before normalising, as the conversion under test works
                // in 8-bit R'G'B'; without it the comparison would carry an extra error of up to
                // half a step.
                const double byte = std::round(std::clamp(rgb[c], 0.0, 255.0));
                input[c * 384 * 384 + y * 384 + x] = (byte / 255 - mean[c]) / deviation[c];
            }
        }
    return input;
}

// Smooth colour gradients inside the gamut, as camera pictures mostly are.
Picture gradient(Dimensions size, std::uint32_t format) {
    Picture p = Picture::allocate(size);
    // Relabels the same two-plane layout, so identical bytes can be tested as video or full range.
    p.pixelFormat = format;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            p.luma[y * p.lumaStride + x] =
                static_cast<std::uint8_t>(60 + 120.0 * x / size.width + 30.0 * y / size.height);
    // Cb rises down the picture from 100 towards 150 and Cr falls across it from 150 towards 105.
    // As they vary along different axes, swapping them or mixing up rows and columns changes the
    // result.
    for (int y = 0; y < p.chromaHeight(); ++y)
        for (int x = 0; x < p.chromaWidthBytes() / 2; ++x) {
            p.chroma[y * p.chromaStride + 2 * x] =
                static_cast<std::uint8_t>(100 + 50.0 * y / p.chromaHeight());
            p.chroma[y * p.chromaStride + 2 * x + 1] =
                static_cast<std::uint8_t>(150 - 45.0 * x / (p.chromaWidthBytes() / 2));
        }
    return p;
}

// Compares the detector's input value by value with referenceInput, over both range types, both
// matrices and both shrinking and enlarging.
TEST(VehicleDetectorModelTest, InputMatchesThePerPixelConversion) {
    CountingBackend backend;
    VehicleDetector detector(models / "vehicle.onnx", models / "vehicle.json", backend);
    const std::uint32_t video = Picture::format420v, full = fourCharCode('4', '2', '0', 'f');
    struct Case {
        Dimensions size;
        std::uint32_t format;
    };
    const std::vector<Case> cases = {
        {{640, 360}, video},    // a substream: BT.601, stretched up in height
        {{1920, 1080}, video},  // HD: BT.709
        {{1280, 720}, full},    // full range
        {{33, 17}, video},      // odd sizes, enlarged
    };
    // Both conversions are held to the same reference and the same limits, so neither can drift
    // away from the other unnoticed.
    for (const auto conversion :
         {VehicleDetector::Conversion::fastest, VehicleDetector::Conversion::baseline})
        for (const Case& c : cases) {
            const Picture picture = gradient(c.size, c.format);
            ASSERT_TRUE(detector.fillInput(picture, conversion));
            const std::vector<double> expected = referenceInput(picture);
            const std::vector<float>& ours = detector.input();
            ASSERT_EQ(ours.size(), expected.size());
            // The worst value catches local errors such as a bad edge column, while the mean
            // catches small shifts spread over the whole input.
            double worst = 0, sum = 0;
            for (std::size_t i = 0; i < ours.size(); ++i) {
                const double d = std::abs(ours[i] - expected[i]);
                worst = std::max(worst, d);
                sum += d;
            }
            // One 8-bit step is at most 1 / (255 * 0.224) = 0.0175. The scaled planes are
            // rounded to bytes, and a chroma step weighs up to 2.1 R'G'B' steps, so single values
            // may land 3 steps off (seen: 2 to 3, means 0.03 to 0.5). A wrong matrix, range or
            // chroma order is off by far more on average.
            EXPECT_LT(worst, 3.5 * 0.0175)
                << c.size.width << "x" << c.size.height << " " << static_cast<int>(conversion);
            EXPECT_LT(sum / ours.size(), 0.6 * 0.0175)
                << c.size.width << "x" << c.size.height << " " << static_cast<int>(conversion);
        }
}

// The model input of a picture computed the other way round: the whole picture to
// R'G'B' by libswscale first, then stretched in floats with pixel centres, then normalised.
std::vector<double> inputFromSwscaleRGB(const Picture& p) {
    const int w = p.size.width, h = p.size.height;
    const bool hd = h >= 720 || w >= 1280;
    // Source and destination have the same size, so this step changes the colour format alone and
    // leaves the stretching to the float code below.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_NV12, w, h, AV_PIX_FMT_RGB24,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                     nullptr, nullptr, nullptr);
    const int full = p.pixelFormat == fourCharCode('4', '2', '0', 'f') ? 1 : 0;
    const int* matrix = sws_getCoefficients(hd ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // Sets the matrix and the source range explicitly, because swscale would otherwise assume
    // BT.601 for HD pictures too. The output is full range, with brightness 0 and with contrast
    // and saturation at 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(sws, matrix, full, matrix, 1, 0, 1 << 16, 1 << 16);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    const std::uint8_t* planes[] = {p.luma, p.chroma};
    const int strides[] = {p.lumaStride, p.chromaStride};
    std::uint8_t* out[] = {rgb.data()};
    const int outStride[] = {3 * w};
    sws_scale(sws, planes, strides, 0, h, out, outStride);
    sws_freeContext(sws);
    const double mean[3] = {0.485, 0.456, 0.406}, deviation[3] = {0.229, 0.224, 0.225};
    std::vector<double> input(3 * 384 * 384);
    // Returns the two neighbouring samples and the weight of the second, using the same
    // pixel-centre mapping as referenceInput.
    const auto source = [](int o, int n) {
        const double at = std::clamp((o + 0.5) * n / 384 - 0.5, 0.0, n - 1.0);
        const int i0 = static_cast<int>(at);
        return std::tuple{i0, std::min(i0 + 1, n - 1), at - i0};
    };
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 384; ++x) {
            const auto [ya, yb, ty] = source(y, h);
            const auto [xa, xb, tx] = source(x, w);
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int sy, int sx) {
                    return double(rgb[(std::size_t(sy) * w + sx) * 3 + c]);
                };
                const double v = (1 - ty) * ((1 - tx) * at(ya, xa) + tx * at(ya, xb)) +
                                 ty * ((1 - tx) * at(yb, xa) + tx * at(yb, xb));
                // The blended value is normalised without rounding, so this reference differs from
                // a byte-based conversion by fractions of a step even in flat areas.
                input[c * 384 * 384 + y * 384 + x] = (v / 255 - mean[c]) / deviation[c];
            }
        }
    return input;
}

// Repeats the comparison on photographs and decoded video against a conversion that does the steps
// in the opposite order and takes its matrices from libswscale, so a mistake shared with
// referenceInput would show here.
TEST(VehicleDetectorModelTest, RealPicturesGiveTheInputOfAnRGBStretch) {
    CountingBackend backend;
    VehicleDetector detector(models / "vehicle.onnx", models / "vehicle.json", backend);
    std::vector<std::pair<std::string, Picture>> pictures;
    for (const char* name : {"black_car.jpg", "white_car.jpg", "cat_det.jpg", "messi5.jpg"})
        pictures.emplace_back(name, test::stillPicture(name).pixels);
    // Pictures decoded from H.264 as a camera's stream gives them.
    const auto clip =
        test::decodeAnnexBClip(std::string(ZT_FIXTURES_DIR) + "/analysis/vtest_walkers_640x360.h264");
    // Picture 30 is used below, so at least 31 must have been decoded.
    ASSERT_GT(clip.size(), 30u);
    pictures.emplace_back("vtest picture 0", clip[0]);
    pictures.emplace_back("vtest picture 30", clip[30]);
    for (const auto& [name, picture] : pictures) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(detector.fillInput(picture));
        const std::vector<double> expected = inputFromSwscaleRGB(picture);
        const std::vector<float>& ours = detector.input();
        ASSERT_EQ(ours.size(), expected.size());
        double sum = 0;
        std::array<double, 3> planeSum{};
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const double d = ours[i] - expected[i];
            sum += std::abs(d);
            // The sign is kept here, so scattered differences at edges cancel out while a constant
            // shift of a plane adds up. The index divided by the plane size is the plane number.
            planeSum[i / (384 * 384)] += d;
        }
        // Converting before or after the stretch differs at sharp edges only; a wrong
        // matrix, range or plane order moves whole planes by many steps.
        constexpr double step = 1 / (255 * 0.224);
        EXPECT_LT(sum / ours.size(), 2.5 * step);  // seen: 0.4 to 1.3
        for (int c = 0; c < 3; ++c)
            EXPECT_LT(std::abs(planeSum[c]) / (384 * 384), 0.75 * step) << "plane " << c;  // seen: up to 0.33
    }
}

// The fixtures store boxes, logits or both in 16 bits and must give the same detections as the
// 32-bit model. A logit near 2.25 is off by at most 1/1024 after rounding, which moves its
// confidence by less than 0.0001.
TEST(VehicleDetectorModelTest, SixteenBitOutputsDecodeLikeThirtyTwoBit) {
    OnnxRuntimeBackend runtime(1);
    VehicleDetector reference(models / "vehicle.onnx", models / "vehicle.json", runtime);
    const auto expected = reference.predict(red1080());
    for (const char* name : {"vehicle-f16-boxes.onnx", "vehicle-f16-logits.onnx", "vehicle-f16.onnx"}) {
        VehicleDetector detector(models / name, models / "vehicle.json", runtime);
        const auto found = detector.predict(red1080());
        ASSERT_EQ(found.size(), expected.size()) << name;
        for (std::size_t i = 0; i < found.size(); ++i)
            expectNear(found[i], expected[i].box, expected[i].confidence, 2e-3, name);  // 16-bit rounding
    }
}

// These models and contracts get through construction, and a mismatch shows up when predict runs.
// A ModelError means the outputs do not fit the contract, an InferenceError that the run itself
// failed.
TEST(VehicleDetectorModelTest, ModelsThatBreakTheContract) {
    OnnxRuntimeBackend runtime(1);
    struct Case {
        const char* model;
        const char* contract;
        const char* error;  // where predict fails: "incompatible", "inference" or nullptr
    };
    const std::vector<Case> cases = {
        {"vehicle-8-classes.onnx", "vehicle.json", "incompatible"},
        {"vehicle-5-values.onnx", "vehicle.json", "incompatible"},
        {"vehicle-query-mismatch.onnx", "vehicle.json", "incompatible"},
        {"vehicle-int-logits.onnx", "vehicle.json", "incompatible"},
        {"vehicle-other-names.onnx", "vehicle.json", "incompatible"},  // no "boxes" or "logits" output
        {"vehicle-other-names.onnx", "vehicle-other-names.json", nullptr},
        {"vehicle.onnx", "vehicle-wrong-input.json", "inference"},
        {"vehicle-640.onnx", "vehicle.json", "inference"},  // the model wants another size
    };
    for (const Case& c : cases) {
        // Built outside the try block on purpose: an exception from the constructor would fail the
        // test instead of passing as a predict error.
        VehicleDetector detector(models / c.model, models / c.contract, runtime);
        try {
            EXPECT_EQ(detector.predict(red1080()).size(), 3u) << c.model;
            // Reached when predict did not throw, so a case that names an error fails here.
            EXPECT_EQ(c.error, nullptr) << c.model;
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelError::Kind::incompatible);
            EXPECT_STREQ(c.error, "incompatible") << c.model << ": " << e.what();
        } catch (const InferenceError& e) {
            EXPECT_STREQ(c.error, "inference") << c.model << ": " << e.what();
        }
    }
}

// Separates failures of the contract file from failures of the model file by error type and by the
// number of loads attempted.
TEST(VehicleDetectorModelTest, ConstructionFailures) {
    CountingBackend backend;
    const auto contract = [](const char* name) { return models / name; };
    EXPECT_THROW(VehicleDetector(models / "vehicle.onnx", contract("vehicle-640.json"), backend), ModelError);
    EXPECT_THROW(VehicleDetector(models / "vehicle.onnx", contract("vehicle-no-logits.json"), backend),
                 ModelContractError);
    EXPECT_THROW(VehicleDetector(models / "vehicle.onnx", contract("missing.json"), backend),
                 ModelContractError);
    EXPECT_EQ(backend.loads, 0);  // the model is loaded only after the contract passed
    EXPECT_THROW(VehicleDetector(models / "damaged.onnx", contract("vehicle.json"), backend), InferenceError);
    EXPECT_THROW(VehicleDetector(models / "missing.onnx", contract("vehicle.json"), backend), InferenceError);
    EXPECT_THROW(VehicleDetector(models, contract("vehicle.json"), backend), InferenceError);  // a folder
    // The three failed loads count too, since the backend counts before it calls the runtime.
    EXPECT_EQ(backend.loads, 3);
}

struct ContractFilesTest : ::testing::Test {
    std::filesystem::path dir = std::filesystem::path(ZT_BINARY_DIR) / "vehicle-contract-test";
    void SetUp() override {
        // Emptied before a test starts, so a contract left by an earlier run cannot be read by
        // mistake.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    std::filesystem::path write(const std::string& text) {
        const auto path = dir / "contract.json";
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a detector opens it. The same file is overwritten each time, so a path returned
        // earlier then leads to the new text.
        std::ofstream(path, std::ios::trunc) << text;
        return path;
    }
};

// Only construction is tested. A contract that parses but asks for another input shape is
// incompatible; one that cannot be read as a contract raises ModelContractError.
TEST_F(ContractFilesTest, ContractCases) {
    CountingBackend backend;
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // "contract", "incompatible" or nullptr
    };
    // 9223372036854775808 is one more than a signed 64-bit integer can hold, so it counts as an
    // unreadable contract and not as a wrong size. Unknown keys are ignored.
    const std::vector<Case> cases = {
        {"as meant", R"({"input":"tensors","shape":[1,3,384,384],"boxes":"boxes","logits":"logits"})",
         nullptr},
        {"extra key", R"({"input":"i","shape":[1,3,384,384],"boxes":"b","logits":"l","note":1})", nullptr},
        {"640 input", R"({"input":"i","shape":[1,3,640,640],"boxes":"b","logits":"l"})", "incompatible"},
        {"rank 3", R"({"input":"i","shape":[3,384,384],"boxes":"b","logits":"l"})", "incompatible"},
        {"2^63", R"({"input":"i","shape":[1,3,384,9223372036854775808],"boxes":"b","logits":"l"})",
         "contract"},
        {"float in shape", R"({"input":"i","shape":[1,3,384,384.5],"boxes":"b","logits":"l"})", "contract"},
        {"no logits", R"({"input":"i","shape":[1,3,384,384],"boxes":"b"})", "contract"},
        {"input not a string", R"({"input":5,"shape":[1,3,384,384],"boxes":"b","logits":"l"})", "contract"},
        {"shape not an array", R"({"input":"i","shape":"1,3,384,384","boxes":"b","logits":"l"})", "contract"},
        {"not JSON", "input: tensors", "contract"},
        {"empty", "", "contract"},
        {"an array", "[1,3,384,384]", "contract"},
    };
    for (const Case& c : cases) {
        const auto path = write(c.text);
        try {
            VehicleDetector detector(models / "vehicle.onnx", path, backend);
            EXPECT_EQ(c.error, nullptr) << c.name;
        } catch (const ModelError& e) {
            EXPECT_STREQ(c.error, "incompatible") << c.name;
        } catch (const ModelContractError&) {
            EXPECT_STREQ(c.error, "contract") << c.name;
        }
    }
    // Just the first two cases reach the model; the refused contracts must not cause a load.
    EXPECT_EQ(backend.loads, 2);
}

// Pictures the conversion cannot read must raise InferenceError instead of being converted.
TEST(VehicleDetectorModelTest, PictureThatIsNotBiPlanarFails) {
    OnnxRuntimeBackend runtime(1);
    VehicleDetector detector(models / "vehicle.onnx", models / "vehicle.json", runtime);
    Picture bgra = red1080().pixels;
    // The planes stay as they were and only the format code changes, so the refusal rests on the
    // code.
    bgra.pixelFormat = fourCharCode('B', 'G', 'R', 'A');
    EXPECT_THROW((void)detector.predict({bgra}), InferenceError);
    Picture empty;
    EXPECT_THROW((void)detector.predict({empty}), InferenceError);
    Picture narrowStride = red1080().pixels;
    // A stride of 100 bytes is less than the 1920 bytes of a row, so rows would overlap.
    narrowStride.lumaStride = 100;
    EXPECT_THROW((void)detector.predict({narrowStride}), InferenceError);
}

}  // namespace
}  // namespace zt
