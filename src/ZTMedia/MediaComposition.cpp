/*
 * Keeps an ordered list of file ranges and remuxes them into one MP4 held in memory. Exporter::run
 * sets up the muxer over a MemoryFile and passes the entries in order to copy, which reads a file,
 * converts its times to 90 kHz ticks and picks packets; write then shifts them to composition time
 * and hands them to the muxer. The first file fixes the track's decoder configuration, and later
 * files must match it. Reaching the cap or a differing configuration travels up as false and ends
 * as nullopt, while FFmpeg failures are thrown as MediaError.
 */
#include "ZTMedia/MediaComposition.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "ZTMedia/MP4Repair.hpp"
#include "ZTMedia/MediaError.hpp"

namespace zt {

std::optional<VideoTrackRange> loadVideoTrackRange(const std::filesystem::path& file) {
    const auto scan = MP4Repair::inspect(file);
    if (!scan || scan->fragments < 1 || scan->timeline.timescale == 0) return std::nullopt;
    const auto& timeline = scan->timeline;
    // VideoTrackRange stores a signed time scale, so a larger value would turn negative in the
    // cast below.
    if (timeline.timescale > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return VideoTrackRange{timeline.start, timeline.duration, static_cast<std::int32_t>(timeline.timescale)};
}

// 0.5 s gives 45000 ticks. NaN and both infinities give 0, while finite values too large for the
// type are clamped to its limits. The bound 9.2e18 lies just under 2^63 (about 9.22e18), because
// casting a double outside the integer's range is undefined behaviour.
std::int64_t CompositionTime::fromSeconds(double seconds) {
    const double ticks = std::round(seconds * timescale);
    if (!std::isfinite(ticks)) return 0;
    if (ticks >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ticks <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ticks);
}

bool MediaComposition::insert(std::filesystem::path file, std::int64_t sourceStart, std::int64_t length,
                              std::int64_t at) {
    // Keeps the entries sorted and free of overlap, which duration() relies on when it looks at
    // the last entry alone. After an entry at 0 of length 90000, a position of 80000 is refused,
    // 90000 joins directly and 100000 leaves a gap.
    if (length <= 0 || sourceStart < 0 || at < duration()) return false;
    entries_.push_back({std::move(file), sourceStart, length, at});
    return true;
}

namespace {

std::string describe(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// A growing, seekable file in memory for the muxer; refuses to pass its cap.
struct MemoryFile {
    Bytes bytes;
    std::int64_t position = 0;
    std::int64_t cap = 0;
    bool overflowed = false;

    static int write(void* opaque, std::uint8_t* data, int size) {
        auto* self = static_cast<MemoryFile*>(opaque);
        // The cap is checked before anything changes: with a cap of 100, position 90 and 20 bytes
        // to write, the end would be 110, so the call fails and the flag tells callers that this
        // was a refusal and not a muxer fault.
        const std::int64_t end = self->position + size;
        if (end > self->cap) {
            self->overflowed = true;
            return AVERROR(EFBIG);
        }
        // Grows only when the write passes the current end. The MP4 muxer also seeks back to fill
        // in sizes it did not know earlier, and those writes must overwrite in place.
        if (end > static_cast<std::int64_t>(self->bytes.size()))
            self->bytes.resize(static_cast<std::size_t>(end));
        std::memcpy(self->bytes.data() + self->position, data, static_cast<std::size_t>(size));
        self->position = end;
        return size;
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<MemoryFile*>(opaque);
        const auto size = static_cast<std::int64_t>(self->bytes.size());
        // A size query, not a move: the position stays as it was.
        if (whence & AVSEEK_SIZE) return size;
        std::int64_t target = offset;
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                break;
            case SEEK_CUR:
                target += self->position;
                break;
            case SEEK_END:
                target += size;
                break;
            default:
                return AVERROR(EINVAL);
        }
        // A target past the end is accepted; the buffer grows only when something is written
        // there.
        if (target < 0) return AVERROR(EINVAL);
        self->position = target;
        return target;
    }
};

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct IOCloser {
    void operator()(AVIOContext* io) const {
        // The buffer is freed through the context because FFmpeg may have replaced the one passed
        // to avio_alloc_context, and avio_context_free does not free it.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

bool sameConfiguration(const AVCodecParameters& a, const AVCodecParameters& b) {
    // Dimensions and codec tag are not compared. The size test comes first so that memcmp reads
    // equal lengths, and it is skipped for empty extradata, whose pointer may be null.
    return a.codec_id == b.codec_id && a.extradata_size == b.extradata_size &&
           (a.extradata_size == 0 || std::memcmp(a.extradata, b.extradata, a.extradata_size) == 0);
}

class Exporter {
  public:
    explicit Exporter(std::int64_t maxBytes) { file_.cap = maxBytes; }

    // False: refused (another configuration, or the cap).
    bool run(const MediaComposition& composition) {
        const auto* format = av_guess_format("mp4", nullptr, nullptr);
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, format, nullptr, nullptr) < 0 || !raw)
            throw MediaError::writer("Could not make the MPEG-4 muxer");
        output_.reset(raw);
        constexpr int bufferSize = 64 * 1024;
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferSize));
        if (!buffer) throw MediaError::writer("Out of memory");
        io_.reset(avio_alloc_context(buffer, bufferSize, 1, &file_, nullptr, &MemoryFile::write,
                                     &MemoryFile::seek));
        if (!io_) {
            // The context takes over the buffer only when it was created, so here it is still ours
            // to free.
            av_free(buffer);
            throw MediaError::writer("Out of memory");
        }
        output_->pb = io_.get();
        output_->flags |= AVFMT_FLAG_CUSTOM_IO;

        bool first = true;
        for (const auto& entry : composition.entries()) {
            if (!copy(entry, first)) return false;
            first = false;
        }
        if (!stream_) return false;
        const int rc = av_write_trailer(output_.get());
        // Pushes out what the I/O context still buffers, so the cap may be hit only here. That is
        // why the flag is read after the flush, and before rc, which could otherwise turn a
        // refusal into an exception.
        avio_flush(io_.get());
        if (file_.overflowed) return false;
        if (rc < 0) throw MediaError::writer("Could not finish the clip: " + describe(rc));
        return true;
    }

    // Empties the exporter. Call it only after run returned true, since the file is complete only
    // once the trailer is written.
    Bytes take() { return std::move(file_.bytes); }

  private:
    bool copy(const MediaComposition::Entry& entry, bool first) {
        AVFormatContext* rawInput = nullptr;
        int rc = avformat_open_input(&rawInput, entry.file.c_str(), nullptr, nullptr);
        if (rc < 0) throw MediaError::writer("Could not open a recording: " + describe(rc));
        // Ownership starts after the check because avformat_open_input frees the context itself on
        // failure.
        std::unique_ptr<AVFormatContext, InputCloser> input(rawInput);
        const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) throw MediaError::writer("A recording has no video track");
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;
        const AVStream* source = input->streams[index];
        if (!stream_) {
            if (!start(*source->codecpar)) return false;
        } else if (!sameConfiguration(*stream_->codecpar, *source->codecpar)) {
            return false;
        }
        const AVRational ticks{1, CompositionTime::timescale};
        const std::int64_t in = entry.sourceStart, out = entry.sourceStart + entry.length;
        std::vector<PacketPtr> leadIn;  // the first entry: from the keyframe before `in`
        bool started = false;
        PacketPtr packet(av_packet_alloc());
        if (!packet) throw MediaError::writer("Out of memory");
        while ((rc = av_read_frame(input.get(), packet.get())) >= 0) {
            if (packet->stream_index != index) {
                av_packet_unref(packet.get());
                continue;
            }
            // From here on packet times share the unit of `in` and `out`: with a time base of
            // 1/15360, a pts of 7680 becomes 45000.
            av_packet_rescale_ts(packet.get(), source->time_base, ticks);
            const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (pts == AV_NOPTS_VALUE) {
                av_packet_unref(packet.get());
                continue;
            }
            // The range is half-open, so a picture at `out` itself is left out. Leaving here keeps
            // rc non-negative, and the error check after the loop does not fire.
            if (pts >= out) break;
            const bool keyframe = packet->flags & AV_PKT_FLAG_KEY;
            if (!started && pts < in) {
                if (first) {
                    // Holds just the latest group of pictures before `in`: with keyframes at 0 and
                    // 60 and `in` at 100, the packets from 0 are dropped when 60 arrives. The
                    // clone keeps its own reference to the data, so it survives the unref below.
                    if (keyframe) leadIn.clear();
                    if (keyframe || !leadIn.empty()) leadIn.emplace_back(av_packet_clone(packet.get()));
                }
                av_packet_unref(packet.get());
                continue;
            }
            if (!started) {
                // The pictures from `in` onwards may refer to these, so they must reach the muxer
                // first.
                for (auto& early : leadIn)
                    if (!write(*early, entry, in, out)) return false;
                leadIn.clear();
                if (!keyframe && !wroteAny_) {
                    av_packet_unref(packet.get());
                    continue;  // nothing decodable before the first keyframe
                }
                if (!keyframe && !first) {
                    av_packet_unref(packet.get());
                    continue;  // a later entry joins at its first keyframe
                }
                started = true;
            }
            if (!write(*packet, entry, in, out)) return false;
            av_packet_unref(packet.get());
        }
        if (rc < 0 && rc != AVERROR_EOF)
            throw MediaError::writer("Could not read a recording: " + describe(rc));
        return true;
    }

    bool start(const AVCodecParameters& parameters) {
        stream_ = avformat_new_stream(output_.get(), nullptr);
        if (!stream_ || avcodec_parameters_copy(stream_->codecpar, &parameters) < 0)
            throw MediaError::writer("Could not make the clip's track");
        // Replaces whatever tag the source file used; hvc1 and avc1 both declare that the
        // parameter sets are in the sample description, where the extradata goes.
        stream_->codecpar->codec_tag =
            parameters.codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : MKTAG('a', 'v', 'c', '1');
        stream_->time_base = {1, CompositionTime::timescale};
        const int rc = avformat_write_header(output_.get(), nullptr);
        if (file_.overflowed) return false;
        if (rc < 0) throw MediaError::writer("Could not start the clip: " + describe(rc));
        return true;
    }

    // Source times become composition times: `in` lands on the entry's position.
    bool write(AVPacket& packet, const MediaComposition::Entry& entry, std::int64_t in, std::int64_t out) {
        // With `in` at 90000 and the entry at 0, a lead-in keyframe at 81000 gets the time -9000,
        // ahead of the clip's visible start.
        const std::int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        const std::int64_t dts = packet.dts != AV_NOPTS_VALUE ? packet.dts : pts;
        if (pts >= out) return true;
        packet.pts = entry.at + (pts - in);
        packet.dts = entry.at + (dts - in);
        // Trims the last picture to the range: with `out` at 180000, a packet at 177000 lasting
        // 6000 is cut to 3000.
        if (packet.duration <= 0 || pts + packet.duration > out) packet.duration = out - pts;
        // The flag matters for the first packet: its decode time may be negative and would fail a
        // comparison with the initial 0.
        if (wroteAny_ && packet.dts <= lastDTS_) return true;  // never backwards
        lastDTS_ = packet.dts;
        packet.stream_index = stream_->index;
        packet.pos = -1;
        AVRational ticks{1, CompositionTime::timescale};
        // avformat_write_header may have changed the stream's time base from the one requested, so
        // the ticks are converted once more.
        av_packet_rescale_ts(&packet, ticks, stream_->time_base);
        const int rc = av_write_frame(output_.get(), &packet);
        if (file_.overflowed) return false;
        if (rc < 0) throw MediaError::writer("Could not write the clip: " + describe(rc));
        wroteAny_ = true;
        return true;
    }

    // Declared before io_, which holds its address, and io_ before output_, which points to it;
    // destruction runs in reverse, so neither outlives what it uses.
    MemoryFile file_;
    std::unique_ptr<AVIOContext, IOCloser> io_;
    std::unique_ptr<AVFormatContext, OutputCloser> output_;
    AVStream* stream_ = nullptr;
    bool wroteAny_ = false;
    std::int64_t lastDTS_ = 0;
};

}  // namespace

std::optional<Bytes> exportPassthroughMP4(const MediaComposition& composition, std::int64_t maxBytes) {
    if (composition.entries().empty()) return std::nullopt;
    Exporter exporter(maxBytes);
    if (!exporter.run(composition)) return std::nullopt;
    return exporter.take();
}

}  // namespace zt
