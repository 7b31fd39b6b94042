#include "ZTMedia/FragmentedFileWriter.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include "ZTMedia/MediaError.hpp"

namespace zt {

namespace {

std::string averrorText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

constexpr int ioBufferSize = 256 * 1024;

// Puts a one-entry edit list into the initialization block's track, after its tkhd:
// presentation starts `mediaTime` ticks into the track's media (ISO/IEC 14496-12 8.6.6).
// Its duration 0 runs it to the end of the fragments, whose length nobody knows yet.
// False when the block is not a moov with a trak and a tkhd of 32-bit sizes.
bool insertEditList(Bytes& init, std::uint32_t mediaTime) {
    struct Box {
        std::size_t offset, size;
    };
    const auto find = [&](std::size_t begin, std::size_t end, const char(&type)[5]) -> std::optional<Box> {
        for (std::size_t at = begin; end - at >= 8;) {
            const std::size_t size = readUInt32BE(init.data() + at);
            if (size < 8 || size > end - at) return std::nullopt;
            if (std::memcmp(init.data() + at + 4, type, 4) == 0) return Box{at, size};
            at += size;
        }
        return std::nullopt;
    };
    const auto moov = find(0, init.size(), "moov");
    const auto trak = moov ? find(moov->offset + 8, moov->offset + moov->size, "trak") : std::nullopt;
    const auto tkhd = trak ? find(trak->offset + 8, trak->offset + trak->size, "tkhd") : std::nullopt;
    if (!tkhd) return false;
    constexpr std::uint32_t elstSize = 28, edtsSize = 8 + elstSize;
    Bytes edts;
    appendUInt32BE(edts, edtsSize);
    edts.insert(edts.end(), {'e', 'd', 't', 's'});
    appendUInt32BE(edts, elstSize);
    edts.insert(edts.end(), {'e', 'l', 's', 't'});
    appendUInt32BE(edts, 0);            // version 0, no flags
    appendUInt32BE(edts, 1);            // one entry
    appendUInt32BE(edts, 0);            // segment duration
    appendUInt32BE(edts, mediaTime);    // media time
    appendUInt32BE(edts, 0x0001'0000);  // rate 1.0
    init.insert(init.begin() + static_cast<std::ptrdiff_t>(tkhd->offset + tkhd->size), edts.begin(),
                edts.end());
    writeUInt32BE(init.data() + trak->offset, static_cast<std::uint32_t>(trak->size + edtsSize));
    writeUInt32BE(init.data() + moov->offset, static_cast<std::uint32_t>(moov->size + edtsSize));
    return true;
}

}  // namespace

struct FragmentedFileWriter::Muxer {
    struct Held {
        SharedBytes data;
        std::int64_t pts = 0;
        std::int64_t dts = 0;
        bool keyframe = false;
    };

    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    AVRational timeBase{1, 90'000};
    // Bytes the muxer produced since the last block was handed to the sink.
    Bytes block;
    // One sample of lookahead: its duration is the step to the next one.
    std::optional<Held> held;
    std::int64_t firstDts = 0;
    // The earliest and latest presentation times taken.
    std::int64_t firstPts = 0, lastPts = 0;
    // How late the track's times run behind the units' own (a reordered file's edit list).
    std::int64_t shift = 0;
    // Where the last fragment the sink took whole ends.
    std::optional<std::int64_t> wholeEndDts;
    std::int64_t fragmentStartDts = 0;
    std::int64_t fragmentTicks = 0;
    std::int64_t samplesWritten = 0;

    ~Muxer() {
        av_packet_free(&packet);
        if (context) {
            AVIOContext* io = context->pb;
            avformat_free_context(context);
            if (io) {
                av_freep(&io->buffer);
                avio_context_free(&io);
            }
        }
    }

    static int collect(void* opaque, std::uint8_t* data, int size) {
        auto* self = static_cast<Muxer*>(opaque);
        self->block.insert(self->block.end(), data, data + size);
        return size;
    }

    // Hands everything the muxer wrote since the last block to the sink as one block;
    // the buffer keeps its capacity for the next one.
    bool emit(FragmentFileSink& sink, FragmentFileSink::SegmentType type) {
        avio_flush(context->pb);
        const bool any = !block.empty();
        if (any) sink.receive(block, type);
        block.clear();
        return any;
    }
};

std::unique_ptr<FragmentedFileWriter> FragmentedFileWriter::create(
    const std::filesystem::path& url, std::chrono::system_clock::time_point startedAt,
    const AccessUnit& firstUnit, FormatDescriptionRef format, double fragmentInterval) {
    return std::unique_ptr<FragmentedFileWriter>(
        new FragmentedFileWriter(url, startedAt, firstUnit, std::move(format), fragmentInterval));
}

FragmentedFileWriter::FragmentedFileWriter(const std::filesystem::path& url,
                                           std::chrono::system_clock::time_point startedAt,
                                           const AccessUnit& firstUnit, FormatDescriptionRef format,
                                           double fragmentInterval)
    : lastPTS{firstUnit.ptsTicks, firstUnit.clockRate},
      url_(url),
      startedAt_(startedAt),
      startPTS_{firstUnit.ptsTicks, firstUnit.clockRate},
      parameterSets_(firstUnit.parameterSets),
      fragmentInterval_(fragmentInterval) {
    if (!format) throw MediaError::writer("cannot add passthrough input");
    if (firstUnit.clockRate <= 0 || firstUnit.ptsTicks < 0) throw MediaError::writer("invalid start time");
    codec_ = format->mediaSubtype == FormatDescription::hvc1 ? VideoCodec::hevc : VideoCodec::h264;
    dimensions_ = format->dimensions;

    sink_ = std::make_unique<FragmentFileSink>(url_);
    try {
        muxer_ = std::make_unique<Muxer>();
        auto& m = *muxer_;
        if (avformat_alloc_output_context2(&m.context, nullptr, "mp4", nullptr) < 0 || !m.context) {
            throw MediaError::writer("cannot add passthrough input");
        }
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(ioBufferSize));
        if (buffer)
            m.context->pb =
                avio_alloc_context(buffer, ioBufferSize, 1, &m, nullptr, &Muxer::collect, nullptr);
        if (!m.context->pb) {
            av_free(buffer);
            throw MediaError::writer("cannot add passthrough input");
        }
        m.context->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
        // Keep the units' own times: no shift to zero, no edit list (see the header).
        m.context->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;

        m.stream = avformat_new_stream(m.context, nullptr);
        m.packet = av_packet_alloc();
        const Bytes& config = format->decoderConfiguration;
        if (!m.stream || !m.packet || config.empty())
            throw MediaError::writer("cannot add passthrough input");
        AVCodecParameters* par = m.stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = codec_ == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        par->codec_tag = codec_ == VideoCodec::hevc ? MKTAG('h', 'v', 'c', '1') : MKTAG('a', 'v', 'c', '1');
        par->width = dimensions_.width;
        par->height = dimensions_.height;
        if (format->pixelAspectRatio.isSpecified()) {
            par->sample_aspect_ratio = AVRational{static_cast<int>(format->pixelAspectRatio.num),
                                                  static_cast<int>(format->pixelAspectRatio.den)};
        }
        // avcC/hvcC (not Annex B): the muxer then takes our length-prefixed samples as they are.
        par->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) throw MediaError::writer("cannot add passthrough input");
        std::copy(config.begin(), config.end(), par->extradata);
        par->extradata_size = static_cast<int>(config.size());
        m.stream->time_base = AVRational{1, firstUnit.clockRate};
        // Written even with AVFMT_FLAG_BITEXACT, which only drops the muxer's own name.
        if (av_dict_set(&m.context->metadata, "encoding_tool", std::string(encodingTool).c_str(), 0) < 0)
            throw MediaError::writer("cannot add passthrough input");

        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags",
                    "+frag_custom+empty_moov+default_base_moof+skip_trailer+frag_discont", 0);
        av_dict_set(&options, "use_editlist", "0", 0);
        av_dict_set_int(&options, "video_track_timescale", firstUnit.clockRate, 0);
        const int status = avformat_write_header(m.context, &options);
        const bool leftover = av_dict_count(options) > 0;
        av_dict_free(&options);
        if (status < 0) throw MediaError::writer(averrorText(status));
        if (leftover) throw MediaError::writer("startWriting failed");
        m.timeBase = m.stream->time_base;
        if (firstUnit.reorderDepth > 0) {
            // A reordered file's first decode times lie `reorderDepth` ticks before its first
            // picture (see the header): the track runs that much late, and its edit list
            // starts presentation there again.
            m.shift = firstUnit.reorderDepth;
            avio_flush(m.context->pb);
            if (m.timeBase.num != 1 || m.timeBase.den != firstUnit.clockRate ||
                !insertEditList(m.block, static_cast<std::uint32_t>(m.shift)))
                throw MediaError::writer("cannot add passthrough input");
        }
        const double interval =
            std::clamp(std::isfinite(fragmentInterval_) ? fragmentInterval_ : 2.0, 0.001, 3600.0);
        m.fragmentTicks =
            std::max<std::int64_t>(1, av_rescale_q(static_cast<std::int64_t>(interval * 1'000'000),
                                                   AVRational{1, 1'000'000}, m.timeBase));

        if (!m.emit(*sink_, FragmentFileSink::SegmentType::initialization)) {
            throw MediaError::writer("startWriting failed");
        }
        if (const auto error = sink_->error()) {
            throw std::filesystem::filesystem_error("cannot write recording file", url_, *error);
        }
    } catch (...) {
        muxer_.reset();
        sink_->close();
        std::error_code ignored;
        std::filesystem::remove(url_, ignored);  // ours: it was created exclusively above
        throw;
    }
    status_ = Status::writing;
}

FragmentedFileWriter::~FragmentedFileWriter() = default;

bool FragmentedFileWriter::isReadyForMoreMediaData() const {
    return status_ == Status::writing && !sink_->error();
}

bool FragmentedFileWriter::hasFailed() const {
    return status() == Status::failed || sink_->error().has_value();
}

bool FragmentedFileWriter::append(const SampleBuffer& sample) {
    if (!isReadyForMoreMediaData() || sample.size() == 0 || !sample.presentationTime.isValid()) return false;
    auto& m = *muxer_;
    std::int64_t pts = av_rescale_q(sample.presentationTime.value,
                                    AVRational{1, sample.presentationTime.timescale}, m.timeBase);
    const std::int64_t dts =
        m.shift +
        (sample.decodeTime.isValid()
             ? av_rescale_q(sample.decodeTime.value, AVRational{1, sample.decodeTime.timescale}, m.timeBase)
             : pts);
    pts += m.shift;
    // Decode times rise and never pass their presentation times (composition offsets >= 0).
    if (dts < 0 || dts > pts) return false;
    if (m.held) {
        if (dts <= m.held->dts) return false;
        const std::int64_t elapsed = dts - m.fragmentStartDts;
        const bool cut =
            (sample.isKeyframe() && elapsed >= m.fragmentTicks) || elapsed >= 2 * m.fragmentTicks;
        writeHeld(dts - m.held->dts);
        if (cut) {
            cutFragment(dts);
            m.fragmentStartDts = dts;
        }
    } else if (m.samplesWritten == 0) {
        m.firstDts = dts;
        m.fragmentStartDts = dts;
    }
    if (!m.held && m.samplesWritten == 0) m.firstPts = m.lastPts = pts;
    m.firstPts = std::min(m.firstPts, pts);
    m.lastPts = std::max(m.lastPts, pts);
    m.held = Muxer::Held{sample.data, pts, dts, sample.isKeyframe()};
    return status_ == Status::writing;
}

void FragmentedFileWriter::writeHeld(std::int64_t duration) {
    auto& m = *muxer_;
    if (!m.held || status_ != Status::writing) return;
    AVPacket* p = m.packet;
    // The muxer copies the bytes into its fragment buffer and never writes through the pointer.
    p->data = const_cast<std::uint8_t*>(m.held->data->data());
    p->size = static_cast<int>(m.held->data->size());
    p->pts = m.held->pts;
    p->dts = m.held->dts;
    p->duration = duration;
    p->flags = m.held->keyframe ? AV_PKT_FLAG_KEY : 0;
    p->stream_index = 0;
    const int status = av_write_frame(m.context, p);
    p->data = nullptr;
    p->size = 0;
    m.held.reset();
    if (status < 0) return fail(averrorText(status));
    ++m.samplesWritten;
}

void FragmentedFileWriter::cutFragment(std::int64_t endDts) {
    auto& m = *muxer_;
    if (status_ != Status::writing) return;
    const int status = av_write_frame(m.context, nullptr);
    if (status < 0) return fail(averrorText(status));
    const auto before = sink_->totals().fragments;
    m.emit(*sink_, FragmentFileSink::SegmentType::separable);
    if (sink_->totals().fragments > before) m.wholeEndDts = endDts;
}

MediaTime FragmentedFileWriter::writtenDuration() const {
    const auto& m = *muxer_;
    return {m.wholeEndDts ? (*m.wholeEndDts - m.firstDts) * m.timeBase.num : 0, m.timeBase.den};
}

void FragmentedFileWriter::finish(std::function<void()> completion) {
    if (status_ == Status::writing) {
        auto& m = *muxer_;
        std::int64_t end = m.held ? m.held->dts : 0;
        if (m.held) {
            // The track ends one mean frame interval after its last picture is presented; in
            // a reordered file decode times run behind, so its last sample lasts longer.
            const std::int64_t mean = m.samplesWritten > 0 ? (m.lastPts - m.firstPts) / m.samplesWritten : 0;
            const std::int64_t last = std::max(mean, m.lastPts + mean - m.held->dts);
            end += last;
            writeHeld(last);
        }
        cutFragment(end);
        if (status_ == Status::writing) {
            const int status = av_write_trailer(m.context);
            // skip_trailer: nothing may follow the last fragment; drop whatever the muxer still produced.
            avio_flush(m.context->pb);
            m.block.clear();
            if (status < 0) {
                fail(averrorText(status));
            } else {
                status_ = Status::completed;
            }
        }
    }
    if (completion) completion();
}

void FragmentedFileWriter::fail(std::string message) {
    status_ = Status::failed;
    if (!error_) error_ = std::move(message);
}

}  // namespace zt
