#include "ZTAnalysis/EventCoverEncoder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ZTAnalysis/PictureColour.hpp"
#include "ZTMedia/HEICEncoder.hpp"

namespace zt {

namespace {

// The mean of every k x k block of an 8-bit plane of Channels interleaved channels, one
// output plane per channel; the source holds k times as many pixels in each direction.
// This is what area scaling gives for a whole factor, at a fraction of its cost. K is k
// when known at compile time (the loops then unroll), else 0.
template <int Channels, int K>
void blockMeans(const cv::Mat& source, int k, const std::array<cv::Mat*, Channels>& targets,
                std::vector<std::uint16_t>& sums) {
    if constexpr (K > 0) k = K;
    const cv::Size size = targets[0]->size();
    const std::size_t rowValues = static_cast<std::size_t>(size.width) * k * Channels;
    sums.resize(rowValues);
    // A multiplication instead of a division per value; the margin keeps exact quotients
    // whole (other quotients are at least 1 / 256 away from the next integer).
    const double perArea = 1.0 / (k * k);
    const double half = (k * k) / 2;
    for (int y = 0; y < size.height; ++y) {
        std::uint16_t* __restrict sum = sums.data();
        std::fill_n(sum, rowValues, std::uint16_t{0});  // a widening copy would not vectorise
        for (int r = 0; r < k; ++r) {
            const std::uint8_t* __restrict row = source.ptr<std::uint8_t>(y * k + r);
            for (std::size_t i = 0; i < rowValues; ++i) sum[i] = static_cast<std::uint16_t>(sum[i] + row[i]);
        }
        for (int c = 0; c < Channels; ++c) {
            std::uint8_t* __restrict out = targets[c]->template ptr<std::uint8_t>(y);
            for (int x = 0; x < size.width; ++x) {
                const std::uint16_t* block = sum + static_cast<std::size_t>(x) * k * Channels + c;
                unsigned total = 0;
                for (int j = 0; j < k; ++j) total += block[j * Channels];
                out[x] = static_cast<std::uint8_t>((total + half) * perArea + 1e-6);
            }
        }
    }
}

template <int Channels>
void blockMeans(const cv::Mat& source, int k, const std::array<cv::Mat*, Channels>& targets,
                std::vector<std::uint16_t>& sums) {
    switch (k) {  // the usual factors: 640, 1280, 1920 and 2560 pixels wide to 320
        case 2:
            return blockMeans<Channels, 2>(source, k, targets, sums);
        case 4:
            return blockMeans<Channels, 4>(source, k, targets, sums);
        case 6:
            return blockMeans<Channels, 6>(source, k, targets, sums);
        case 8:
            return blockMeans<Channels, 8>(source, k, targets, sums);
        default:
            return blockMeans<Channels, 0>(source, k, targets, sums);
    }
}

// The whole factor that scales `from` to `to`, or 0 (16-bit sums allow up to 16).
int wholeFactor(cv::Size from, cv::Size to) {
    const int k = from.width / to.width;
    return k >= 1 && k <= 16 && from.width == k * to.width && from.height == k * to.height ? k : 0;
}

// Cb and Cr of an interleaved plane into planes of their own.
void deinterleave(const cv::Mat& chroma, cv::Mat& cb, cv::Mat& cr) {
    for (int y = 0; y < cb.rows; ++y) {
        const std::uint8_t* __restrict uv = chroma.ptr<std::uint8_t>(y);
        std::uint8_t* __restrict u = cb.ptr<std::uint8_t>(y);
        std::uint8_t* __restrict v = cr.ptr<std::uint8_t>(y);
        for (int x = 0; x < cb.cols; ++x) {
            u[x] = uv[2 * x];
            v[x] = uv[2 * x + 1];
        }
    }
}

}  // namespace

// Scaling buffers and the cover's planes, kept between covers.
struct EventCoverEncoder::Context {
    cv::Mat chroma;
    std::vector<std::uint16_t> sums;
    cv::Mat luma, cb, cr;
};

EventCoverEncoder::EventCoverEncoder() : context_(std::make_unique<Context>()) {}
EventCoverEncoder::~EventCoverEncoder() = default;
EventCoverEncoder::EventCoverEncoder(EventCoverEncoder&&) noexcept = default;
EventCoverEncoder& EventCoverEncoder::operator=(EventCoverEncoder&&) noexcept = default;

Dimensions EventCoverEncoder::coverSize(Dimensions picture) {
    if (picture.width <= maxWidth) return picture;
    const double s = static_cast<double>(maxWidth) / picture.width;
    const int height = std::max(1, static_cast<int>(std::lround(picture.height * s)));
    return {maxWidth, height};
}

std::optional<Bytes> EventCoverEncoder::encode(const Picture& pixels) {
    if (!PictureColour::usable(pixels)) return std::nullopt;
    const Dimensions size = coverSize(pixels.size);
    const int chromaWidth = (size.width + 1) / 2, chromaHeight = (size.height + 1) / 2;

    // Both planes scaled and handed to the encoder as they are, in the picture's own
    // matrix and range: no round trip through RGB.
    const cv::Mat luma(pixels.size.height, pixels.size.width, CV_8UC1, pixels.luma,
                       static_cast<std::size_t>(pixels.lumaStride));
    const cv::Mat chroma(pixels.chromaHeight(), pixels.chromaWidthBytes() / 2, CV_8UC2, pixels.chroma,
                         static_cast<std::size_t>(pixels.chromaStride));
    cv::Mat& coverLuma = context_->luma;
    cv::Mat& coverCb = context_->cb;
    cv::Mat& coverCr = context_->cr;
    coverLuma.create(size.height, size.width, CV_8UC1);
    coverCb.create(chromaHeight, chromaWidth, CV_8UC1);
    coverCr.create(chromaHeight, chromaWidth, CV_8UC1);
    if (size == pixels.size) {
        luma.copyTo(coverLuma);
        deinterleave(chroma, coverCb, coverCr);
    } else {
        if (const int k = wholeFactor(luma.size(), coverLuma.size()))
            blockMeans<1>(luma, k, {&coverLuma}, context_->sums);
        else
            cv::resize(luma, coverLuma, coverLuma.size(), 0, 0, cv::INTER_AREA);
        if (const int k = wholeFactor(chroma.size(), coverCb.size())) {
            blockMeans<2>(chroma, k, {&coverCb, &coverCr}, context_->sums);
        } else {
            cv::resize(chroma, context_->chroma, coverCb.size(), 0, 0, cv::INTER_AREA);
            deinterleave(context_->chroma, coverCb, coverCr);
        }
    }
    // The decoder turns the planes back into colours with the picture's own matrix and range.
    HEICEncoder::Settings settings;
    settings.colour = HEICEncoder::Colour::of(displayMatrix(pixels), pixels.isFullRange());
    // A still of 320 x 180 gains nothing from a worker thread: on a busy machine the
    // thread costs more than the encoding.
    settings.workerThread = false;
    settings.fastDecode = true;
    const YCbCr420Planes planes{size,
                                coverLuma.data,
                                static_cast<int>(coverLuma.step),
                                coverCb.data,
                                static_cast<int>(coverCb.step),
                                coverCr.data,
                                static_cast<int>(coverCr.step)};
    try {
        return HEICEncoder::shared().encode(planes, settings);
    } catch (const HEICError&) {
        return std::nullopt;
    }
}

}  // namespace zt
