/*
 * Finds vehicles in a camera picture with a detection model whose tensor names, input shape and
 * optional score maps come from a JSON contract. The constructor checks the contract before it
 * loads the model. predict() then goes through runModel(), where fillInput() stretches the picture
 * and converts it to normalised R, G, B planes and the session returns boxes and logits, to
 * decodeOutputs(), which keeps vehicle queries and calibrates their confidence. The input buffer
 * and scratch images are reused from picture to picture, so calls on one detector must not
 * overlap.
 */
#include "ZTAnalysis/VehicleDetector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ZTAnalysis/PictureColour.hpp"

namespace zt {

namespace {

using nlohmann::json;

// Both are in R, G, B order and apply to channels scaled to 0...1.
constexpr std::array<float, 3> mean{0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> deviation{0.229f, 0.224f, 0.225f};

const json& key(const json& contract, const char* name) {
    const auto it = contract.find(name);
    if (it == contract.end()) throw ModelContractError(std::string("contract lacks \"") + name + "\"");
    return *it;
}

std::string text(const json& contract, const char* name) {
    const json& value = key(contract, name);
    if (!value.is_string())
        throw ModelContractError(std::string("contract \"") + name + "\" is not a string");
    return value.get<std::string>();
}

// The last element a layout addresses, or -1 when the index does not fit 64 bits.
std::int64_t lastIndex(const VehicleDetector::Layout& layout) {
    // With 300 queries of 4 values and strides 4 and 1 this is 299 * 4 + 3 = 1199, so the storage
    // must hold 1200 elements. Counts and strides of at least 1, which outputLayout() ensures,
    // keep a valid result from being negative and so distinct from -1.
    std::int64_t a = 0, b = 0, sum = 0;
    if (__builtin_mul_overflow(layout.count - 1, layout.stride1, &a) ||
        __builtin_mul_overflow(layout.width - 1, layout.stride2, &b) || __builtin_add_overflow(a, b, &sum))
        return -1;
    return sum;
}

// Must pass before decodeQueries() reads raw memory, since those loops have no bounds checks of
// their own. The type check matters too: TensorView::at reads whatever is not float16 as four-byte
// floats.
void checkStorage(const TensorView& view, const VehicleDetector::Layout& layout, const char* name) {
    if (view.element != TensorElement::float32 && view.element != TensorElement::float16)
        throw ModelError::incompatible(std::string(name) + " are neither 32-bit nor 16-bit floats");
    const std::int64_t last = lastIndex(layout);
    if (view.data == nullptr || last < 0 || static_cast<std::uint64_t>(last) >= view.count)
        throw ModelError::incompatible(std::string(name) + " strides run past the array");
}

// One bad map fails the whole contract, so a model does not run with part of its calibration.
// Kinds that are not named keep no map.
ScoreCalibration scoreMaps(const json& value) {
    if (!value.is_object()) throw ModelContractError("contract \"calibration\" is not an object");
    ScoreCalibration result;
    for (const auto& [name, map] : value.items()) {
        const auto kind = sceneKindFromRawValue(name);
        if (!kind || *kind == SceneKind::vehicleDeparture)
            throw ModelContractError("contract \"calibration\" names no kind a model scores: " + name);
        if (!map.is_array())
            throw ModelContractError("contract \"calibration\" map of " + name + " is not an array");
        // Checked before the points are copied, so an oversized map costs no conversion work.
        if (map.size() > ScoreCalibration::maxPoints)
            throw ModelContractError("contract \"calibration\" map of " + name + " holds too many points");
        std::vector<ScoreCalibration::Point> points;
        for (const json& point : map) {
            if (!point.is_array() || point.size() != 2 || !point[0].is_number() || !point[1].is_number())
                throw ModelContractError("contract \"calibration\" map of " + name +
                                         " holds a point that is not two numbers");
            // Range checked as doubles: a float cannot hold every number JSON can.
            const double raw = point[0].get<double>(), calibrated = point[1].get<double>();
            if (!(raw >= 0 && raw <= 1) || !(calibrated >= 0 && calibrated <= 1))
                throw ModelContractError("contract \"calibration\" map of " + name +
                                         " holds a point outside 0...1");
            points.push_back({static_cast<float>(raw), static_cast<float>(calibrated)});
        }
        // Runs on the floats that will be used: two raw scores that differ as doubles can round to
        // the same float and then no longer rise. Checking here also reports a ModelContractError
        // with the kind's name, rather than the std::invalid_argument of set().
        if (const auto why = ScoreCalibration::problem(points))
            throw ModelContractError("contract \"calibration\" map of " + name + ": " + *why);
        result.set(*kind, std::move(points));
    }
    return result;
}

}  // namespace

// The input name, shape and both output names are required, calibration is optional and other keys
// are ignored. The shape is only read here; the detector's constructor decides whether it fits.
VehicleContract VehicleContract::decode(std::string_view input) {
    json contract;
    try {
        contract = json::parse(input);
    } catch (const json::exception& e) {
        throw ModelContractError(std::string("contract is not JSON: ") + e.what());
    }
    if (!contract.is_object()) throw ModelContractError("contract is not a JSON object");
    VehicleContract result;
    result.input = text(contract, "input");
    const json& shape = key(contract, "shape");
    if (!shape.is_array()) throw ModelContractError("contract \"shape\" is not an array");
    for (const json& n : shape) {
        // A larger unsigned value would wrap to a negative dimension in the signed read below.
        if (n.is_number_unsigned() &&
            n.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw ModelContractError("contract \"shape\" holds an integer out of range");
        if (!n.is_number_integer())
            throw ModelContractError("contract \"shape\" holds a value that is not an integer");
        result.shape.push_back(n.get<std::int64_t>());
    }
    result.boxes = text(contract, "boxes");
    result.logits = text(contract, "logits");
    // Without this key the calibration stays empty and confidences pass through unchanged.
    if (const auto it = contract.find("calibration"); it != contract.end())
        result.calibration = scoreMaps(*it);
    return result;
}

VehicleContract VehicleContract::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ModelContractError("contract file cannot be read");
    // An empty file gives an empty string, which decode() refuses as not JSON.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decode(bytes);
}

// Buffers of one picture's conversion, made once per detector.
struct VehicleDetector::Scratch {
    // Parentheses: braces would pick cv::Mat's initializer-list constructor.
    cv::Mat luma = cv::Mat(inputSize, inputSize, CV_8UC1);
    // Two channels hold a Cb, Cr pair per element, so scaling blends Cb with Cb and Cr with Cr.
    cv::Mat chroma = cv::Mat(inputSize / 2, inputSize / 2, CV_8UC2);
    // One chroma row's share of R', G' and B', one value per input column.
    std::array<float, inputSize> red{}, green{}, blue{};
};

namespace {

// Y'CbCr to R'G'B' in floats, in the picture's matrix and range (the same choice as
// PictureColour).
struct FloatColour {
    // Holds the matrix as factors for luma and for centred chroma. In video range luma 235 becomes
    // (235 - 16) * 255 / 219 = 255, and 16 becomes 0.
    float luma, lumaOffset, crRed, cbGreen, crGreen, cbBlue;

    explicit FloatColour(const Picture& picture) {
        const bool fullRange = picture.pixelFormat == PictureColour::format420f;
        const auto [kr, kb] = lumaWeights(displayMatrix(picture));
        const double kg = 1 - kr - kb;
        const double ys = fullRange ? 1.0 : 255.0 / 219.0, cs = fullRange ? 1.0 : 255.0 / 224.0;
        luma = static_cast<float>(ys);
        lumaOffset = fullRange ? 0.0f : 16.0f;
        crRed = static_cast<float>(2 * (1 - kr) * cs);
        cbBlue = static_cast<float>(2 * (1 - kb) * cs);
        // Green follows from luma being the weighted sum of the three channels: what red and blue
        // add to it has to come off green, divided by green's own weight kg.
        cbGreen = static_cast<float>(2 * (1 - kb) * kb / kg * cs);
        crGreen = static_cast<float>(2 * (1 - kr) * kr / kg * cs);
    }
};

// The channel byte a value rounds to (0...255), as a float. Clamped as an integer after
// the truncation, which vectorises without SSE4.1 where float clamps do not.
inline float channelByte(float v) {
    // The cast truncates towards zero: 254.6 becomes 255.1 and then 255, while -3.2 becomes -2.7,
    // then -2, and is clamped to 0.
    int i = static_cast<int>(v + 0.5f);  // rounding for every value that is not clamped to 0
    i = i < 0 ? 0 : i;
    i = i > 255 ? 255 : i;
    return static_cast<float>(i);
}

// Per channel: input value = channel byte * scale + offset.
struct Normalisation {
    std::array<float, 3> scale, offset;
    Normalisation() {
        for (int c = 0; c < 3; ++c) {
            // Folds (byte / 255 - mean) / deviation into one multiplication and one addition. For
            // red, byte 255 gives (1 - 0.485) / 0.229, about 2.249.
            scale[c] = 1.0f / (255.0f * deviation[c]);
            offset[c] = -mean[c] / deviation[c];
        }
    }
};

// One chroma row's share of R', G' and B' for each input column: each chroma sample
// serves two columns (and two rows).
[[gnu::always_inline]] inline void expandChroma(const std::uint8_t* __restrict uv, const FloatColour& colour,
                                                float* __restrict red, float* __restrict green,
                                                float* __restrict blue) {
    for (int i = 0; i < VehicleDetector::inputSize / 2; ++i) {
        // Chroma is stored around 128, so a grey pixel contributes zero to all three channels.
        const float cb = static_cast<float>(uv[2 * i]) - 128.0f;
        const float cr = static_cast<float>(uv[2 * i + 1]) - 128.0f;
        const float r = colour.crRed * cr;
        const float g = -(colour.cbGreen * cb + colour.crGreen * cr);
        const float b = colour.cbBlue * cb;
        // Pair 0 fills columns 0 and 1, pair 1 columns 2 and 3, up to the full input width, so the
        // loops over luma need no index halving.
        red[2 * i] = red[2 * i + 1] = r;
        green[2 * i] = green[2 * i + 1] = g;
        blue[2 * i] = blue[2 * i + 1] = b;
    }
}

// Converts the stretched planes to normalised R, G, B planes of the input, in loops the
// compiler vectorises for any x86-64.
void convertRowsBaseline(const cv::Mat& luma, const cv::Mat& chroma, const FloatColour& colour, float* red,
                         float* __restrict chromaRed, float* __restrict chromaGreen,
                         float* __restrict chromaBlue) {
    constexpr int inputSize = VehicleDetector::inputSize;
    // The output is planar: the whole red plane, then green, then blue, each this many floats
    // long.
    constexpr std::size_t plane = static_cast<std::size_t>(inputSize) * inputSize;
    const Normalisation n;
    for (int y = 0; y < inputSize; ++y) {
        // An odd row reuses the shares its even neighbour left in the buffers, so rows must be
        // processed in order from 0.
        if (y % 2 == 0)
            expandChroma(chroma.ptr<std::uint8_t>(y / 2), colour, chromaRed, chromaGreen, chromaBlue);
        const std::uint8_t* __restrict ly = luma.ptr<std::uint8_t>(y);
        float* __restrict r = red + static_cast<std::size_t>(y) * inputSize;
        float* __restrict g = r + plane;
        float* __restrict b = g + plane;
        for (int x = 0; x < inputSize; ++x) {
            const float yy = colour.luma * (static_cast<float>(ly[x]) - colour.lumaOffset);
            // The sum is rounded to a byte before it is normalised, so the model gets the values
            // an 8-bit R'G'B' picture would give.
            r[x] = channelByte(yy + chromaRed[x]) * n.scale[0] + n.offset[0];
            g[x] = channelByte(yy + chromaGreen[x]) * n.scale[1] + n.offset[1];
            b[x] = channelByte(yy + chromaBlue[x]) * n.scale[2] + n.offset[2];
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with AVX2 and FMA, chosen at run time where the processor has them: rounding
// and clamping in floats take three instructions instead of five, and eight values go
// at once (about twice as fast as the baseline). A plain check rather than an ifunc:
// sanitizers cannot load those.
[[gnu::target("avx2,fma")]] void convertRowsAvx2(const cv::Mat& luma, const cv::Mat& chroma,
                                                 const FloatColour& colour, float* red, float* chromaRed,
                                                 float* chromaGreen, float* chromaBlue) {
    constexpr int inputSize = VehicleDetector::inputSize;
    // The column loop takes eight at a time with no remainder loop; 384 makes 48 steps. Another
    // width would write past the row's end.
    static_assert(inputSize % 8 == 0);
    constexpr std::size_t plane = static_cast<std::size_t>(inputSize) * inputSize;
    const Normalisation n;
    const __m256 lumaScale = _mm256_set1_ps(colour.luma), lumaOffset = _mm256_set1_ps(colour.lumaOffset);
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    // These point at the buffers expandChroma() refills, so the inner loop sees the new shares
    // without further setup.
    const float* shares[3] = {chromaRed, chromaGreen, chromaBlue};
    __m256 scale[3], offset[3];
    for (int c = 0; c < 3; ++c) {
        scale[c] = _mm256_set1_ps(n.scale[c]);
        offset[c] = _mm256_set1_ps(n.offset[c]);
    }
    for (int y = 0; y < inputSize; ++y) {
        if (y % 2 == 0)
            expandChroma(chroma.ptr<std::uint8_t>(y / 2), colour, chromaRed, chromaGreen, chromaBlue);
        const std::uint8_t* ly = luma.ptr<std::uint8_t>(y);
        float* out = red + static_cast<std::size_t>(y) * inputSize;
        for (int x = 0; x < inputSize; x += 8) {
            // Loads exactly eight bytes, so the last step ends with the row and reads nothing
            // beyond it.
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ly + x));
            const __m256 yy = _mm256_mul_ps(
                lumaScale, _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), lumaOffset));
            for (int c = 0; c < 3; ++c) {
                __m256 v = _mm256_add_ps(yy, _mm256_loadu_ps(shares[c] + x));
                // Exact halves go to the even neighbour here but upwards in channelByte(): 2.5
                // gives 2 here and 3 there. Compare the two conversions with a tolerance, not for
                // equality.
                v = _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                v = _mm256_min_ps(_mm256_max_ps(v, zero), top);
                // Multiplying c by the plane size selects the red, green or blue plane at the same
                // row and column.
                _mm256_storeu_ps(out + c * plane + x, _mm256_fmadd_ps(v, scale[c], offset[c]));
            }
        }
    }
}
#endif

void convertRows(const cv::Mat& luma, const cv::Mat& chroma, const FloatColour& colour, float* red,
                 float* chromaRed, float* chromaGreen, float* chromaBlue,
                 VehicleDetector::Conversion conversion) {
#if defined(__x86_64__) && defined(__GNUC__)
    // Asked once, at the first call, and kept for the life of the process. Both features are
    // needed because the function is compiled for the two together.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2 && conversion == VehicleDetector::Conversion::fastest)
        return convertRowsAvx2(luma, chroma, colour, red, chromaRed, chromaGreen, chromaBlue);
#else
    (void)conversion;
#endif
    convertRowsBaseline(luma, chroma, colour, red, chromaRed, chromaGreen, chromaBlue);
}

}  // namespace

VehicleDetector::VehicleDetector(const std::filesystem::path& model, const std::filesystem::path& contract,
                                 InferenceBackend& backend)
    : contract_(VehicleContract::load(contract)) {
    // The order is batch, channels, rows, columns. fillInput() writes exactly this layout without
    // looking at the contract again, so a different shape has to stop here, before the cost of
    // loading the model.
    if (contract_.shape != std::vector<std::int64_t>{1, 3, inputSize, inputSize})
        throw ModelError::incompatible("the input shape is not [1, 3, 384, 384]");
    session_ = backend.load(model);
    if (!session_) throw InferenceError("the model did not load");
    // Allocated once for 3 * 384 * 384 = 442368 floats; later pictures overwrite it in place.
    input_.assign(static_cast<std::size_t>(3) * inputSize * inputSize, 0.0f);
    scratch_ = std::make_shared<Scratch>();
}

// On false the input buffer still holds the previous picture, so the caller must not run the
// model. On true it has been fully rewritten.
bool VehicleDetector::fillInput(const Picture& picture, Conversion conversion) {
    if (!PictureColour::usable(picture)) return false;
    // Both planes stretched to the model's size first (luma 384 x 384, chroma 192 x 192),
    // then whole rows converted and normalised in loops the compiler vectorises.
    const cv::Mat luma(picture.size.height, picture.size.width, CV_8UC1, picture.luma,
                       static_cast<std::size_t>(picture.lumaStride));
    // These matrices wrap the picture's own planes without copying, so its memory must stay valid
    // until both resizes are done. An element is a Cb, Cr pair, hence half the byte width as the
    // column count.
    const cv::Mat chroma(picture.chromaHeight(), picture.chromaWidthBytes() / 2, CV_8UC2, picture.chroma,
                         static_cast<std::size_t>(picture.chromaStride));
    Scratch& s = *scratch_;
    // On this thread: OpenCV runs a parallel_for_ nested in another one serially. Spread
    // over its pool, a scaling this small saves little and waits for busy threads.
    cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) {
        // The picture is stretched to a square without keeping its proportions. Box coordinates
        // are fractions of width and height, so they still fit the unstretched picture. The
        // targets already have the right size and type, so nothing is reallocated.
        cv::resize(luma, s.luma, s.luma.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(chroma, s.chroma, s.chroma.size(), 0, 0, cv::INTER_LINEAR);
    });
    const FloatColour colour(picture);

    convertRows(s.luma, s.chroma, colour, input_.data(), s.red.data(), s.green.data(), s.blue.data(),
                conversion);
    return true;
}

std::pair<Tensor, Tensor> VehicleDetector::runModel(const AnalysisImage& image) {
    if (!fillInput(image.pixels)) throw InferenceError("the picture is not bi-planar 4:2:0");
    // The view borrows input_ rather than copying it, so the buffer must stay unchanged until
    // run() returns.
    const TensorView input{TensorElement::float32, contract_.shape, denseStrides(contract_.shape),
                           input_.data(), input_.size()};
    auto outputs = session_->run(contract_.input, input, {contract_.boxes, contract_.logits});
    if (outputs.size() != 2 || !outputs[0] || !outputs[1])
        throw ModelError::incompatible("the model lacks the boxes or logits output");
    // The order matches the names requested above: boxes first, then logits.
    return {std::move(*outputs[0]), std::move(*outputs[1])};
}

std::vector<SceneDetection> VehicleDetector::predict(const AnalysisImage& image) {
    // The named tensors own the storage the views below point into, so they have to live until
    // decoding is done.
    const auto [boxes, logits] = runModel(image);
    return decodeOutputs(boxes.view(), logits.view(), &contract_.calibration);
}

// Accepts arrays of shape [1, queries, values]. The stride of the first dimension is not used
// because its size is 1, and the others must be positive so that indices only move forward from
// the start of the data.
VehicleDetector::Layout VehicleDetector::outputLayout(const TensorView& array) {
    if (array.shape.size() != 3 || array.strides.size() != 3)
        throw ModelError::incompatible("an output does not have three dimensions");
    if (array.shape[0] != 1 || array.shape[1] < 1 || array.shape[2] < 1 || array.strides[1] < 1 ||
        array.strides[2] < 1)
        throw ModelError::incompatible("an output has an unusable shape or strides");
    return {array.shape[1], array.shape[2], array.strides[1], array.strides[2]};
}

// Picks the best class of each query, asks keep about it and turns accepted boxes into corner form
// clipped to the picture. The shape and storage checks at the top cover every index the loops
// form, so they must stay ahead of them.
std::vector<VehicleDetector::Query> VehicleDetector::decodeQueries(
    const TensorView& boxes, const TensorView& logits,
    FunctionRef<bool(std::int64_t cls, float logit)> keep) {
    const Layout b = outputLayout(boxes);
    const Layout l = outputLayout(logits);
    if (b.width != 4) throw ModelError::incompatible("boxes do not hold 4 values");
    if (b.count != l.count) throw ModelError::incompatible("boxes and logits differ in query count");
    // decodeOutputs() tests class indices up to 8, so nine columns are the least that fits its
    // class mask.
    if (l.width <= 8) throw ModelError::incompatible("logits hold fewer than 9 classes");
    checkStorage(boxes, b, "boxes");
    checkStorage(logits, l, "logits");

    std::vector<Query> found;
    for (std::int64_t i = 0; i < b.count; ++i) {
        // If a row holds nothing but NaN, these starting values reach keep as class 0 with
        // negative infinity, which a finite threshold turns down.
        float best = -std::numeric_limits<float>::infinity();
        std::int64_t cls = 0;
        const std::int64_t row = i * l.stride1;
        if (logits.element == TensorElement::float16) {
            // Compared as 16-bit values through an order-keeping integer key; NaN is
            // never greater, and the start is negative infinity.
            const auto* bytes = static_cast<const std::byte*>(logits.data);
            int bestKey = -0x7C00;
            std::uint16_t bestBits = 0xFC00;
            for (std::int64_t j = 0; j < l.width; ++j) {
                std::uint16_t h;
                std::memcpy(&h, bytes + 2 * (row + j * l.stride2), 2);
                const int magnitude = h & 0x7FFF;
                if (magnitude > 0x7C00) continue;
                // Without the sign bit, half-precision patterns order like their magnitudes, so
                // negating the negative ones gives the numeric order: 1.0 is 0x3C00, key 15360,
                // and -2.0 is 0xC000, key -16384. Both zeros get key 0.
                const int key = (h & 0x8000) ? -magnitude : magnitude;
                // Strictly greater, so on a tie the lowest class index wins, as in the 32-bit
                // branch.
                if (key > bestKey) {
                    bestKey = key;
                    bestBits = h;
                    cls = j;
                }
            }
            // Widening the winner alone costs one conversion per query instead of one per class.
            best = halfToFloat(bestBits);
        } else {
            const auto* bytes = static_cast<const std::byte*>(logits.data);
            for (std::int64_t j = 0; j < l.width; ++j) {
                float v;
                // Copying the bytes makes no demand on the alignment of the storage.
                std::memcpy(&v, bytes + 4 * (row + j * l.stride2), 4);
                if (v > best) {
                    best = v;
                    cls = j;
                }
            }
        }
        // Asked before the box is read, so rejected queries skip the box work.
        if (!keep(cls, best)) continue;
        std::array<double, 4> v{};
        for (std::int64_t k = 0; k < 4; ++k)
            v[k] = boxes.at(static_cast<std::size_t>(i * b.stride1 + k * b.stride2));
        // The model gives centre and size: {0.5, 0.5, 0.2, 0.4} becomes the corner (0.4, 0.3) with
        // the same width and height.
        double x = v[0] - 0.5 * v[2], y = v[1] - 0.5 * v[3], w = v[2], h = v[3];
        // With a negative width x came out as the right edge: centre 0.5 and width -0.2 give 0.6,
        // and adding the width moves it to 0.4 before the sign is turned.
        if (w < 0) x += w, w = -w;
        if (h < 0) y += h, h = -h;
        // Clips the edges rather than the size: x = -0.05 with width 0.2 gives edges 0 and 0.15,
        // so the width shrinks to 0.15.
        const double x0 = std::max(x, 0.0), y0 = std::max(y, 0.0);
        const double x1 = std::min(x + w, 1.0), y1 = std::min(y + h, 1.0);
        // Written as negated comparisons so that a NaN coordinate drops the box too, along with
        // boxes wholly outside the picture or without area.
        if (!(x1 > x0) || !(y1 > y0)) continue;
        found.push_back({cls, best, {x0, y0, x1 - x0, y1 - y0}});
    }
    return found;
}

// The threshold applies to the raw logit, so calibration changes the confidence that is reported
// but not which queries are kept. A null calibration gives the plain sigmoid value.
std::vector<SceneDetection> VehicleDetector::decodeOutputs(const TensorView& boxes, const TensorView& logits,
                                                           const ScoreCalibration* calibration) {
    const auto vehicle = [](std::int64_t cls, float logit) {
        // The bound comes before the shift, because the logits may have more classes than the mask
        // has bits. The class is the query's best overall, so a query that scores higher as
        // something else is dropped even if a vehicle class would pass the threshold.
        return cls <= 8 && ((vehicleClasses >> cls) & 1u) != 0 && logit > logitThreshold;
    };
    // Queries map one to one onto detections; overlapping boxes are not merged here.
    std::vector<SceneDetection> found;
    for (const Query& q : decodeQueries(boxes, logits, vehicle)) {
        // The sigmoid turns a logit into 0...1: 0 gives 0.5 and 2 gives about 0.88.
        const float confidence = 1.0f / (1.0f + std::exp(-q.logit));
        found.push_back({SceneKind::vehicle, q.box,
                         calibration ? calibration->apply(SceneKind::vehicle, confidence) : confidence});
    }
    return found;
}

}  // namespace zt
