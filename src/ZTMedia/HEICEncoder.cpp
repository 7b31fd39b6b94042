/*
 * Turns one 8-bit 4:2:0 picture into a HEIC file held in memory. encode() checks the picture, gets
 * an encoder slot for its padded size and settings, pads the planes, has x265 code them as one
 * intra picture, sorts the NAL units into parameter sets and slices, and writeFile() wraps these
 * in boxes. Slots are kept in most-recently-used order so that pictures of the same size and
 * settings reuse an open encoder. Two locks are involved: mutex_ guards the slot list briefly, and
 * a slot's own mutex is held for a whole encode, so different slots can work at once.
 */
#include "ZTMedia/HEICEncoder.hpp"

#include <x265.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "ZTFoundation/ParameterSets.hpp"
#include "ZTMedia/DecoderConfiguration.hpp"
#include "ZTMedia/H265SPS.hpp"
#include "ZTMedia/MediaError.hpp"

namespace zt {

namespace {

// x265 takes one CTU size per process, and libheif's encodes (which the files we
// wrote before were) pad every picture to at least one CTU in each direction.
constexpr int ctuSize = 64;

// 4:2:0 needs even sides; the padding is cropped again by a clean aperture.
Dimensions codedSize(Dimensions picture) {
    // Sides round up to even, then to at least 64: 101x30 becomes 102x64.
    return {std::max(ctuSize, (picture.width + 1) & ~1), std::max(ctuSize, (picture.height + 1) & ~1)};
}

[[noreturn]] void fail(HEICError::Kind kind, std::string detail) {
    throw HEICError(kind, std::move(detail));
}

// x265's settings for a still: those libheif 1.15 gives its x265 encoder at the default
// quality, then an intra-only stream with no delay, so each picture comes back whole
// from the call that takes it, headers included.
x265_param* makeParams(const x265_api& api, Dimensions coded, const HEICEncoder::Settings& settings) {
    x265_param* param = api.param_alloc();
    if (!param) fail(HEICError::Kind::encoderUnavailable, "no memory for the settings");
    // Frees the settings if anything below throws; release() at the end hands them to the caller,
    // which must free them.
    std::unique_ptr<x265_param, void (*)(x265_param*)> owner(param, api.param_free);
    if (api.param_default_preset(param, "ultrafast", settings.fastDecode ? "fastdecode" : nullptr) < 0 ||
        api.param_apply_profile(param, "mainstillpicture") < 0)
        fail(HEICError::Kind::encoderUnavailable, "preset or profile refused");
    // Named strings, because the table below keeps only pointers into them until the loop has run.
    const std::string primaries = std::to_string(settings.colour.primaries),
                      transfer = std::to_string(settings.colour.transfer),
                      matrix = std::to_string(settings.colour.matrix);
    const std::string ctu = std::to_string(ctuSize);
    const std::pair<const char*, const char*> options[] = {
        {"info", "0"},  // no SEI with the encoder's settings
        {"limit-modes", "0"},
        {"limit-refs", "0"},
        {"ctu", ctu.c_str()},
        {"rskip", "0"},
        {"rect", "1"},
        {"amp", "1"},
        {"aq-mode", "1"},
        {"psy-rd", "1.0"},
        {"psy-rdoq", "1.0"},
        {"tu-intra-depth", "2"},
        {"crf", "25"},
        {"range", settings.colour.fullRange ? "full" : "limited"},
        {"colorprim", primaries.c_str()},
        {"transfer", transfer.c_str()},
        {"colormatrix", matrix.c_str()},
        {"pools", settings.workerThread ? "1" : "none"},
        {"frame-threads", "1"},
        {"keyint", "1"},
        {"min-keyint", "1"},
        {"bframes", "0"},
        {"rc-lookahead", "0"},
        {"lookahead-slices", "0"},
        {"repeat-headers", "1"},
        {"log-level", "none"},
    };
    // A refused option is an error rather than ignored, since a silently dropped one could change
    // the delay or the headers that encode() relies on.
    for (const auto& [name, value] : options)
        if (api.param_parse(param, name, value) != 0)
            fail(HEICError::Kind::encoderUnavailable, std::string("x265 refused ") + name + "=" + value);
    param->sourceWidth = coded.width;
    param->sourceHeight = coded.height;
    param->internalCsp = X265_CSP_I420;
    param->internalBitDepth = 8;
    param->fpsNum = 1;
    param->fpsDenom = 1;
    return owner.release();
}

// One plane into `out` at the coded size, its last column and row repeated into the padding.
void padPlane(const std::uint8_t* source, int stride, int width, int height, int codedWidth, int codedHeight,
              std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(codedWidth) * codedHeight);
    for (int y = 0; y < codedHeight; ++y) {
        // Rows past the last reuse row height - 1: padding 30 rows to 64 repeats row 29 for 34
        // lines.
        const std::uint8_t* row = source + static_cast<std::ptrdiff_t>(std::min(y, height - 1)) * stride;
        std::uint8_t* target = out.data() + static_cast<std::size_t>(y) * codedWidth;
        std::memcpy(target, row, static_cast<std::size_t>(width));
        std::fill(target + width, target + codedWidth, row[width - 1]);
    }
}

// ISO/IEC 14496-12 boxes, their sizes written when they close.
class BoxWriter {
  public:
    explicit BoxWriter(Bytes& out) : out_(out) {}
    // Writes a zero size and the type, and returns the box's start for close(). Starts are
    // offsets, not pointers, because the buffer may move as it grows.
    std::size_t open(const char* type) {
        const std::size_t start = out_.size();
        appendUInt32BE(out_, 0);
        out_.insert(out_.end(), type, type + 4);
        return start;
    }
    std::size_t openFull(const char* type, std::uint8_t version, std::uint32_t flags = 0) {
        const std::size_t start = open(type);
        appendUInt32BE(out_, (std::uint32_t{version} << 24) | (flags & 0xFFFFFF));
        return start;
    }
    // The size covers the 8 header bytes and everything written since, so inner boxes must be
    // closed first and nothing that belongs outside may be written before. The ftyp box below
    // comes to 8 + 16 = 24.
    void close(std::size_t start) { patchUInt32(start, static_cast<std::uint32_t>(out_.size() - start)); }
    void patchUInt32(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
    void fourCC(const char* code) { out_.insert(out_.end(), code, code + 4); }
    void u8(std::uint8_t value) { out_.push_back(value); }
    void u16(std::uint16_t value) { appendUInt16BE(out_, value); }
    void u32(std::uint32_t value) { appendUInt32BE(out_, value); }
    void bytes(ByteView data) { out_.insert(out_.end(), data.begin(), data.end()); }
    std::size_t size() const { return out_.size(); }

  private:
    Bytes& out_;
};

// A single-image HEIF file (ISO/IEC 23008-12): one hvc1 item, its properties, and its
// slices in the mdat; the coded picture is cropped to `picture` when they differ.
Bytes writeFile(const Bytes& hvcC, const std::vector<ByteView>& slices, Dimensions picture,
                Dimensions coded) {
    Bytes file;
    BoxWriter w(file);
    const std::size_t ftyp = w.open("ftyp");
    w.fourCC("heic");
    w.u32(0);
    w.fourCC("mif1");
    w.fourCC("heic");
    w.close(ftyp);

    std::size_t sliceBytes = 0;
    // Each slice is stored behind a 4-byte length in place of its start code.
    for (ByteView slice : slices) sliceBytes += 4 + slice.size();

    const std::size_t meta = w.openFull("meta", 0);
    const std::size_t hdlr = w.openFull("hdlr", 0);
    w.u32(0);  // pre_defined
    w.fourCC("pict");
    for (int i = 0; i < 3; ++i) w.u32(0);
    w.u8(0);  // no name
    w.close(hdlr);
    const std::size_t pitm = w.openFull("pitm", 0);
    w.u16(1);
    w.close(pitm);
    const std::size_t iinf = w.openFull("iinf", 0);
    w.u16(1);
    const std::size_t infe = w.openFull("infe", 2);
    w.u16(1);  // item_ID
    w.u16(0);  // not protected
    w.fourCC("hvc1");
    w.u8(0);  // no name
    w.close(infe);
    w.close(iinf);
    const std::size_t iloc = w.openFull("iloc", 0);
    w.u8(0x44);  // 4-byte offsets and lengths
    w.u8(0x00);  // no base offset
    w.u16(1);    // items
    w.u16(1);    // item_ID
    w.u16(0);    // in this file
    w.u16(1);    // extents
    // The mdat position is not known yet, so the place of the extent offset is remembered and
    // filled in once the mdat header is written.
    const std::size_t extentOffset = w.size();
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(sliceBytes));
    w.close(iloc);

    const bool cropped = !(picture == coded);
    const std::size_t iprp = w.open("iprp");
    const std::size_t ipco = w.open("ipco");
    // The order in this box matters: ipma refers to properties by their position, counted from 1,
    // so hvcC, ispe, pixi and clap must stay 1 to 4.
    const std::size_t hvcCBox = w.open("hvcC");
    w.bytes(hvcC);
    w.close(hvcCBox);
    const std::size_t ispe = w.openFull("ispe", 0);
    // The stream's size, not the visible one; clap does the cropping.
    w.u32(static_cast<std::uint32_t>(coded.width));
    w.u32(static_cast<std::uint32_t>(coded.height));
    w.close(ispe);
    const std::size_t pixi = w.openFull("pixi", 0);
    w.u8(3);
    for (int i = 0; i < 3; ++i) w.u8(8);
    w.close(pixi);
    if (cropped) {
        // The aperture's centre moved left and up by half the padding: it starts at 0, 0.
        const std::size_t clap = w.open("clap");
        w.u32(static_cast<std::uint32_t>(picture.width));
        w.u32(1);
        w.u32(static_cast<std::uint32_t>(picture.height));
        w.u32(1);
        // Numerators of fractions over 2, zero or negative and stored as two's complement: 101
        // shown of 102 coded gives -1/2.
        w.u32(static_cast<std::uint32_t>(picture.width - coded.width));
        w.u32(2);
        w.u32(static_cast<std::uint32_t>(picture.height - coded.height));
        w.u32(2);
        w.close(clap);
    }
    w.close(ipco);
    const std::size_t ipma = w.openFull("ipma", 0);
    w.u32(1);  // entries
    w.u16(1);  // item_ID
    w.u8(cropped ? 4 : 3);
    // The top bit marks a property a reader must understand, the low seven bits are its index.
    w.u8(0x81);               // hvcC, essential
    w.u8(0x02);               // ispe
    w.u8(0x03);               // pixi
    if (cropped) w.u8(0x84);  // clap, essential
    w.close(ipma);
    w.close(iprp);
    w.close(meta);

    const std::size_t mdat = w.open("mdat");
    // Offset from the start of the file to the first slice's length field, just after the 8-byte
    // mdat header.
    w.patchUInt32(extentOffset, static_cast<std::uint32_t>(w.size()));
    for (ByteView slice : slices) {
        w.u32(static_cast<std::uint32_t>(slice.size()));
        w.bytes(slice);
    }
    w.close(mdat);
    return file;
}

// An x265 NAL unit without its start code.
ByteView withoutStartCode(const x265_nal& nal) {
    ByteView unit(nal.payload, nal.sizeBytes);
    // Both start code lengths pass: 00 00 01 has two zeros and 00 00 00 01 three; data without one
    // is returned unchanged. The result points into the encoder's memory.
    std::size_t zeros = 0;
    while (zeros < unit.size() && unit[zeros] == 0) ++zeros;
    if (zeros >= 2 && zeros < unit.size() && unit[zeros] == 1) return unit.subspan(zeros + 1);
    return unit;
}

}  // namespace

HEICError::HEICError(Kind kind, std::string detail) : kind_(kind) {
    const char* name = kind == Kind::invalidPicture       ? "invalidPicture"
                       : kind == Kind::encoderUnavailable ? "encoderUnavailable"
                                                          : "encodeFailed";
    // For example invalidPicture(size 0x10) for a picture of width 0.
    text_ = std::string(name) + "(" + detail + ")";
}

// One x265 encoder with its settings and plane buffers. It opens on first use and again after
// close(); encode() holds the mutex for both, while isOpen is atomic so openEncoders() can read it
// without waiting for an encode.
struct HEICEncoder::Slot {
    Dimensions coded;
    Settings settings;
    std::mutex mutex;  // x265 takes one picture of an encoder at a time
    const x265_api* api = nullptr;
    x265_param* param = nullptr;
    x265_encoder* encoder = nullptr;
    std::atomic<bool> isOpen = false;
    std::array<std::vector<std::uint8_t>, 3> planes;  // kept between pictures

    Slot(Dimensions coded, Settings settings) : coded(coded), settings(settings) {}
    ~Slot() { close(); }

    void open() {
        api = x265_api_get(8);
        if (!api) fail(HEICError::Kind::encoderUnavailable, "no 8-bit x265");
        param = makeParams(*api, coded, settings);
        encoder = api->encoder_open(param);
        // param is cleared after the free so close() does not free it again; encoder stays null,
        // so the next encode() tries to open once more.
        if (!encoder) {
            api->param_free(param);
            param = nullptr;
            fail(HEICError::Kind::encoderUnavailable, "x265 did not open");
        }
        isOpen = true;
    }
    // After a picture went wrong: the encoder may still hold it, and would hand it out
    // with the next one.
    void close() {
        // The encoder goes before its settings; clearing the pointers lets a second call do
        // nothing and makes encode() open the slot again.
        if (encoder) api->encoder_close(encoder);
        if (param) api->param_free(param);
        encoder = nullptr;
        param = nullptr;
        isOpen = false;
    }
};

HEICEncoder::Colour HEICEncoder::Colour::of(YCbCrMatrix matrix, bool fullRange) {
    switch (matrix) {
        case YCbCrMatrix::bt709:
            return {1, 1, 1, fullRange};
        case YCbCrMatrix::bt2020:
            return {9, 14, 9, fullRange};
        case YCbCrMatrix::bt601:
        case YCbCrMatrix::unspecified:
            break;
    }
    // An unspecified matrix is labelled like BT.601.
    return {6, 6, 6, fullRange};  // SMPTE 170M
}

HEICEncoder& HEICEncoder::shared() {
    // Never destroyed: encoders may still run on other threads while the process exits.
    static HEICEncoder* const encoder = new HEICEncoder();
    return *encoder;
}

// At least 1, so that slotFor() never evicts the slot it just added.
HEICEncoder::HEICEncoder(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

HEICEncoder::~HEICEncoder() = default;

std::size_t HEICEncoder::openEncoders() const {
    // Counts slots in the list only; an evicted one still encoding is left out.
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const auto& slot) { return slot->isOpen.load(); }));
}

std::shared_ptr<HEICEncoder::Slot> HEICEncoder::slotFor(Dimensions coded, const Settings& settings) {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(slots_.begin(), slots_.end(), [&](const auto& slot) {
        return slot->coded == coded && slot->settings == settings;
    });
    if (found != slots_.end()) {
        // Moves the hit to the front without copying, so the back of the list is the slot unused
        // longest.
        slots_.splice(slots_.begin(), slots_, found);
    } else {
        // The slot is added unopened: opening x265 under mutex_ would hold up other sizes.
        slots_.push_front(std::make_shared<Slot>(coded, settings));
        // A picture still being encoded keeps its evicted encoder until it is done.
        if (slots_.size() > capacity_) slots_.pop_back();
    }
    return slots_.front();
}

Bytes HEICEncoder::encode(const YCbCr420Planes& picture, const Settings& settings) {
    const Dimensions size = picture.size;
    if (size.width <= 0 || size.height <= 0 || size.width > maxSide || size.height > maxSide)
        fail(HEICError::Kind::invalidPicture,
             "size " + std::to_string(size.width) + "x" + std::to_string(size.height));
    // Odd sides round up: 101 luma columns have 51 chroma columns, and the coded 102 also halves
    // to 51.
    const int chromaWidth = (size.width + 1) / 2, chromaHeight = (size.height + 1) / 2;
    if (!picture.y || !picture.cb || !picture.cr || picture.yStride < size.width ||
        picture.cbStride < chromaWidth || picture.crStride < chromaWidth)
        fail(HEICError::Kind::invalidPicture, "planes missing or strides too short");

    const Dimensions coded = codedSize(size);
    // Declared before the lock so that the mutex is released before the last reference to an
    // evicted slot can destroy it.
    const std::shared_ptr<Slot> slot = slotFor(coded, settings);
    // Held until the file is written, as the slices point into memory of the encoder that its next
    // picture may overwrite.
    std::lock_guard lock(slot->mutex);
    if (!slot->encoder) slot->open();

    const int codedChromaWidth = coded.width / 2, codedChromaHeight = coded.height / 2;
    padPlane(picture.y, picture.yStride, size.width, size.height, coded.width, coded.height, slot->planes[0]);
    padPlane(picture.cb, picture.cbStride, chromaWidth, chromaHeight, codedChromaWidth, codedChromaHeight,
             slot->planes[1]);
    padPlane(picture.cr, picture.crStride, chromaWidth, chromaHeight, codedChromaWidth, codedChromaHeight,
             slot->planes[2]);
    x265_picture input;
    slot->api->picture_init(slot->param, &input);
    const int strides[3] = {coded.width, codedChromaWidth, codedChromaWidth};
    for (int i = 0; i < 3; ++i) {
        input.planes[i] = slot->planes[i].data();
        input.stride[i] = strides[i];
    }
    input.sliceType = X265_TYPE_IDR;

    x265_nal* nals = nullptr;
    std::uint32_t nalCount = 0;
    const int pictures = slot->api->encoder_encode(slot->encoder, &nals, &nalCount, &input, nullptr);
    std::vector<Bytes> parameterSets;
    std::vector<ByteView> slices;
    // Unless exactly one picture came back, nothing is collected and the check below reports the
    // failure.
    for (std::uint32_t i = 0; pictures == 1 && i < nalCount; ++i) {
        const ByteView unit = withoutStartCode(nals[i]);
        if (unit.size() < 3) continue;
        const int type = (unit[0] >> 1) & 0x3F;
        // Types 32 to 34 are VPS, SPS and PPS, those below 32 carry slices.
        if (type >= 32 && type <= 34)
            parameterSets.push_back(toBytes(unit));
        else if (type < 32)
            slices.push_back(unit);  // SEI and delimiters are left out, as libheif does
    }
    const ParameterSets sets = ParameterSets::fromNALUnits(parameterSets, VideoCodec::hevc);
    if (slices.empty() || !sets.isComplete(VideoCodec::hevc)) {
        slot->close();
        fail(HEICError::Kind::encodeFailed, "x265 gave " + std::to_string(pictures) + " pictures, " +
                                                std::to_string(slices.size()) + " slices");
    }
    const auto sps = H265SPS::parse(sets.sps.front());
    // dimensions has the stream's conformance window applied, so x265 may store whole blocks
    // beyond the coded size as long as it crops them; ispe announces coded and must agree.
    if (!sps || !(sps->dimensions == coded)) {
        slot->close();
        fail(HEICError::Kind::encodeFailed, "the stream's size is not the picture's");
    }
    // A MediaError from building the configuration leaves as a HEICError, like the other failures
    // here.
    try {
        return writeFile(DecoderConfiguration::makeHVCC(sets), slices, size, coded);
    } catch (const MediaError& error) {
        fail(HEICError::Kind::encodeFailed, error.description());
    }
}

}  // namespace zt
