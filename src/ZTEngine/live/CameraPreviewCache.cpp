/*
 * Turns a bus's cached keyframe into a small JPEG: decode, scale to RGB, compress, then keep it in
 * memory, on disk and, for the substream, as decoded RGBA for the menu. The public coroutines post
 * a body to queue_ and the Isolated methods do the work there, so images_, sampled_, removed_ and
 * the codec objects take no lock; menuImages_ has menuMutex_. sampled_ limits how often a key gets
 * a new picture, images_ answers reads with the file as fallback, and removed_ stops refresh,
 * image and menu loading for a removed camera.
 */
#include "ZTEngine/live/CameraPreviewCache.hpp"

#include <turbojpeg.h>
#include <unistd.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ZTFoundation/PrivateFiles.hpp"
#include "ZTFoundation/ZTLog.hpp"
#include "ZTMedia/FrameDecoder.hpp"
#include "ZTMedia/MediaError.hpp"

namespace zt {

namespace fs = std::filesystem;

namespace {

ZTLog::Logger& previewLog() {
    static ZTLog::Logger logger = ZTLog::logger("preview");
    return logger;
}

std::string_view rawValue(CameraPreviewCache::Source source) {
    return source == CameraPreviewCache::Source::main ? "main" : "sub";
}

std::optional<Bytes> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

// NV12 video range to RGB24 full range at the given size in the picture's matrix,
// with *scaler kept (or remade) for the next picture.
std::optional<Bytes> toRGB(const Picture& picture, int width, int height, SwsContext** scaler) {
    // The planes are described to swscale below as NV12, one luma plane and one of interleaved
    // chroma, so any other layout would be misread.
    if (picture.pixelFormat != Picture::format420v || !picture) return std::nullopt;
    *scaler = sws_getCachedContext(*scaler, picture.size.width, picture.size.height, AV_PIX_FMT_NV12, width,
                                   height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    // The call may have freed the old context, so only the returned pointer is valid. The caller's
    // slot already holds it, null included.
    SwsContext* context = *scaler;
    if (!context) return std::nullopt;
    const int* matrix = sws_getCoefficients(swscaleColorspace(displayMatrix(picture)));
    // Set for every picture, because a kept context can still carry the matrix of an earlier one.
    // The 0 and 1 after the matrices mark limited range in and full range out; 1 << 16 is 1.0 in
    // 16.16 fixed point, which leaves contrast and saturation unchanged.
    sws_setColorspaceDetails(context, matrix, 0, matrix, 1, 0, 1 << 16, 1 << 16);
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    const std::uint8_t* source[4] = {picture.luma, picture.chroma, nullptr, nullptr};
    const int sourceStride[4] = {picture.lumaStride, picture.chromaStride, 0, 0};
    std::uint8_t* destination[4] = {rgb.data(), nullptr, nullptr, nullptr};
    // Rows are packed: 320 pixels take 960 bytes. encodePreview passes the same row length to the
    // compressor, so the two must change together.
    const int destinationStride[4] = {width * 3, 0, 0, 0};
    const int rows =
        sws_scale(context, source, sourceStride, 0, picture.size.height, destination, destinationStride);
    // A negative result or fewer rows means the buffer is not completely filled.
    if (rows != height) return std::nullopt;
    return rgb;
}

}  // namespace

// The constructor is private, which rules out make_shared, and the coroutines need shared
// ownership for shared_from_this.
std::shared_ptr<CameraPreviewCache> CameraPreviewCache::create(fs::path directory, SerialQueue queue) {
    return std::shared_ptr<CameraPreviewCache>(
        new CameraPreviewCache(std::move(directory), std::move(queue)));
}

fs::path CameraPreviewCache::fileFor(const UUID& camera, Source source) const {
    return directory_ / (camera.toString() + "-" + std::string(rawValue(source)) + ".jpg");
}

// If tjInitCompress fails, compressor_ stays null; encodePreview then returns none and no sample
// is stored.
CameraPreviewCache::CameraPreviewCache(fs::path directory, SerialQueue queue)
    : directory_(std::move(directory)),
      queue_(std::move(queue)),
      compressor_(tjInitCompress()),
      decoder_(std::make_unique<FrameDecoder>()) {}

CameraPreviewCache::~CameraPreviewCache() {
    if (compressor_) tjDestroy(compressor_);
    sws_freeContext(scaler_);
}

// The one-shot form makes and frees its own compressor and scaler, so it shares no state with a
// cache and does not need its queue.
std::optional<Bytes> CameraPreviewCache::encodePreview(const Picture& picture) {
    tjhandle compressor = tjInitCompress();
    SwsContext* scaler = nullptr;
    auto jpeg = encodePreview(picture, compressor, &scaler);
    sws_freeContext(scaler);
    if (compressor) tjDestroy(compressor);
    return jpeg;
}

std::optional<Bytes> CameraPreviewCache::encodePreview(const Picture& picture, void* compressor,
                                                       SwsContext** scaler) {
    if (!compressor) return std::nullopt;
    if (picture.size.width <= 0 || picture.size.height <= 0) return std::nullopt;
    // 1920x1080 gives a scale of 1/6 and thus 320x180, while a picture 200 wide keeps its size.
    // The lower bound of 1 matters for extreme shapes: 4000x4 would otherwise round to a height of
    // 0.
    const double scale = std::min(double(maximumWidth) / picture.size.width, 1.0);
    const int width = std::max(1, int(std::lround(picture.size.width * scale)));
    const int height = std::max(1, int(std::lround(picture.size.height * scale)));
    auto rgb = toRGB(picture, width, height, scaler);
    if (!rgb) return std::nullopt;

    // A null buffer makes TurboJPEG allocate the output itself. It is therefore copied into Bytes
    // and released with tjFree, on failure too.
    unsigned char* output = nullptr;
    unsigned long size = 0;
    // 75 is libjpeg's own default quality.
    const int status = tjCompress2(compressor, rgb->data(), width, width * 3, height, TJPF_RGB, &output,
                                   &size, TJSAMP_420, 75, 0);
    std::optional<Bytes> jpeg;
    if (status == 0) jpeg = Bytes(output, output + size);
    tjFree(output);
    return jpeg;
}

asio::awaitable<void> CameraPreviewCache::sample(UUID camera, Source source, std::shared_ptr<PacketBus> bus,
                                                 Seconds minimumInterval) {
    // The body owns the cache and the bus through its captures, so both outlive the wait in the
    // queue. A null bus makes the call do nothing.
    auto body = [self = shared_from_this(), camera, source, bus, minimumInterval]() -> asio::awaitable<void> {
        if (bus) self->sampleIsolated(camera, source, *bus, minimumInterval);
        co_return;
    };
    co_await queue_.run(std::move(body));
}

asio::awaitable<void> CameraPreviewCache::refresh(UUID camera, std::shared_ptr<PacketBus> mainBus,
                                                  std::shared_ptr<PacketBus> subBus) {
    auto body = [self = shared_from_this(), camera, mainBus, subBus]() -> asio::awaitable<void> {
        self->refreshIsolated(camera, mainBus, subBus);
        co_return;
    };
    co_await queue_.run(std::move(body));
}

asio::awaitable<std::optional<Bytes>> CameraPreviewCache::image(UUID camera, CameraPreviewSource source,
                                                                std::shared_ptr<PacketBus> subBus) {
    auto body = [self = shared_from_this(), camera, source,
                 subBus]() -> asio::awaitable<std::optional<Bytes>> {
        co_return self->imageIsolated(camera, source, subBus);
    };
    co_return co_await queue_.run(std::move(body));
}

asio::awaitable<void> CameraPreviewCache::loadMenuImage(UUID camera) {
    auto body = [self = shared_from_this(), camera]() -> asio::awaitable<void> {
        self->loadMenuImageIsolated(camera);
        co_return;
    };
    co_await queue_.run(std::move(body));
}

asio::awaitable<void> CameraPreviewCache::remove(UUID camera) {
    auto body = [self = shared_from_this(), camera]() -> asio::awaitable<void> {
        self->removeIsolated(camera);
        co_return;
    };
    co_await queue_.run(std::move(body));
}

void CameraPreviewCache::sampleIsolated(const UUID& camera, Source source, const PacketBus& bus,
                                        Seconds minimumInterval) {
    auto keyframe = bus.cachedKeyframe();
    if (!keyframe) return;
    const Key key{camera, source};
    if (auto last = sampled_.find(key); last != sampled_.end()) {
        // The interval runs between keyframe arrivals, not from the current time, so a bus still
        // holding the same keyframe gives 0 and is skipped. With 2 s, a keyframe arriving 1.5 s
        // after the last one used is skipped and one arriving 2 s after it is taken.
        if (keyframe->receivedAt - last->second < minimumInterval) return;
    }
    std::optional<Picture> picture;
    try {
        // Whatever the decoder saw last (another camera, a damaged keyframe) must not
        // reach this picture.
        decoder_->flush();
        picture = decoder_->decode(keyframe->unit);
    } catch (const MediaError& error) {
        previewLog().debug("preview keyframe does not decode: {}", error.description());
        return;
    }
    if (!picture) return;
    auto jpeg = encodePreview(*picture, compressor_, &scaler_);
    if (!jpeg) return;
    // Recorded only once a JPEG exists. A keyframe that fails to decode or encode leaves the old
    // time and picture in place, and the next call tries again.
    sampled_[key] = keyframe->receivedAt;
    images_[key] = *jpeg;
    if (source == Source::sub) setMenuImage(camera, *jpeg);
    write(key, *jpeg);
}

// Comes last in a sample: if the folder cannot be created, only the file is lost and the picture
// in images_ still serves.
void CameraPreviewCache::write(const Key& key, const Bytes& jpeg) const {
    std::error_code ec;
    createPrivateDirectories(directory_, ec);
    if (ec) return;
    replacePrivateFile(fileFor(key.camera, key.source), jpeg);
}

void CameraPreviewCache::refreshIsolated(const UUID& camera, const std::shared_ptr<PacketBus>& mainBus,
                                         const std::shared_ptr<PacketBus>& subBus) {
    if (removed_.contains(camera)) return;
    // The choice depends on the substream holding a keyframe, not on a new picture coming of it:
    // when its interval has not passed, the main stream is not sampled instead.
    if (subBus && subBus->cachedKeyframe()) {
        sampleIsolated(camera, Source::sub, *subBus, subInterval);
    } else if (mainBus) {
        sampleIsolated(camera, Source::main, *mainBus, mainInterval);
    }
}

// A file that was read is kept in images_, so the disk is read once per key. A failed read is not
// remembered and is tried again on the next call.
std::optional<Bytes> CameraPreviewCache::stored(const Key& key) {
    if (auto it = images_.find(key); it != images_.end()) return it->second;
    auto bytes = readFile(fileFor(key.camera, key.source));
    if (bytes) images_[key] = *bytes;
    return bytes;
}

std::optional<Bytes> CameraPreviewCache::imageIsolated(const UUID& camera, CameraPreviewSource source,
                                                       const std::shared_ptr<PacketBus>& subBus) {
    if (removed_.contains(camera)) return std::nullopt;
    // Sampling first lets the lookup below return the new picture. When sampling declines, the
    // lookup still finds an older one, from memory or from the file. A startup request never
    // decodes a keyframe.
    if (source == CameraPreviewSource::substream && subBus)
        sampleIsolated(camera, Source::sub, *subBus, subInterval);
    if (auto sub = stored({camera, Source::sub})) return sub;
    if (source == CameraPreviewSource::substream) return std::nullopt;
    return stored({camera, Source::main});
}

void CameraPreviewCache::loadMenuImageIsolated(const UUID& camera) {
    if (removed_.contains(camera)) return;
    {
        // The lock must end with this block: setMenuImage takes the same mutex, which is not
        // recursive, and the file read should not hold up menu readers.
        std::lock_guard lock(menuMutex_);
        if (menuImages_.contains(camera)) return;
    }
    if (auto sub = stored({camera, Source::sub})) setMenuImage(camera, *sub);
}

void CameraPreviewCache::removeIsolated(const UUID& camera) {
    // Nothing takes a camera out of this set again, so a refresh queued behind the removal cannot
    // recreate the files deleted below.
    removed_.insert(camera);
    {
        std::lock_guard lock(menuMutex_);
        menuImages_.erase(camera);
    }
    for (auto source : {Source::main, Source::sub}) {
        images_.erase({camera, source});
        sampled_.erase({camera, source});
        std::error_code ec;
        // The error_code form does not throw on file system errors, so the loop goes on to the
        // second source.
        fs::remove(fileFor(camera, source), ec);
    }
}

// Decodes with its own handle and outside the lock, so callers on several threads do not share a
// decompressor and readers wait only for the pointer swap at the end.
void CameraPreviewCache::setMenuImage(const UUID& camera, ByteView jpeg) {
    tjhandle handle = tjInitDecompress();
    if (!handle) return;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(jpeg.data());
    auto image = std::make_shared<MenuImage>();
    // The size is checked from the header before memory is reserved. A header claiming 65535x65535
    // would ask for about 17 GB of RGBA; the limit caps it at 4096 x 4096 x 4 bytes, or 64 MiB.
    bool ok =
        tjDecompressHeader3(handle, data, jpeg.size(), &width, &height, &subsampling, &colorspace) == 0 &&
        width > 0 && height > 0 && width <= maximumMenuImageSide && height <= maximumMenuImageSide;
    if (ok) {
        image->width = width;
        image->height = height;
        image->rgba.resize(static_cast<std::size_t>(width) * height * 4);
        ok = tjDecompress2(handle, data, jpeg.size(), image->rgba.data(), width, width * 4, height, TJPF_RGBA,
                           0) == 0;
    }
    tjDestroy(handle);
    if (!ok) return;
    std::lock_guard lock(menuMutex_);
    // Replaces the pointer, not the pixels, so a reader still holding the previous image keeps it
    // intact.
    menuImages_[camera] = std::move(image);
}

// Copies pointers under the lock, not pixels. A camera without a menu image has no entry in the
// result.
std::unordered_map<UUID, std::shared_ptr<const MenuImage>> CameraPreviewCache::menuImages(
    const std::vector<UUID>& cameras) const {
    std::lock_guard lock(menuMutex_);
    std::unordered_map<UUID, std::shared_ptr<const MenuImage>> result;
    for (const auto& camera : cameras) {
        if (auto it = menuImages_.find(camera); it != menuImages_.end()) result.emplace(camera, it->second);
    }
    return result;
}

// None until a sample has succeeded in this process: a picture loaded from its file sets no time.
std::optional<CameraPreviewCache::Date> CameraPreviewCache::sampledAt(const UUID& camera,
                                                                      Source source) const {
    auto it = sampled_.find({camera, source});
    if (it == sampled_.end()) return std::nullopt;
    return it->second;
}

}  // namespace zt
