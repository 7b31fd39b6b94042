// One recording file: the camera's coded video passed through unchanged into
// fragmented MP4, appended fragment by fragment.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ZTFoundation/ParameterSets.hpp"
#include "ZTFoundation/VideoCodec.hpp"
#include "ZTMedia/FormatDescription.hpp"
#include "ZTMedia/FragmentFileSink.hpp"
#include "ZTMedia/SampleBuffer.hpp"
#include "ZTRTP/AccessUnit.hpp"

namespace zt {

// The file it writes is exactly: ftyp, moov (one video track, 'avc1' or 'hvc1'
// with the avcC/hvcC of the file's parameter sets), then one moof+mdat per
// fragment, nothing before, between or after (no sidx, no mfra). Sample bytes are
// the units' data unchanged (4-byte NAL lengths). Each block reaches the sink
// whole and tagged with its kind, so a crash leaves a clean prefix of fragments.
//
// Timeline, for everything that reads these files: sample times are the units'
// own presentation times in the track's timescale (the first unit's clock rate,
// 90 kHz for RTP video). The first fragment's tfdt is the first unit's
// presentation time, not 0, and there is no edit list: a file whose first unit
// had ptsTicks 900000 at 90 kHz starts at 10.0 s (ffprobe start_time 10.000000).
// Subtract `startPTS` to get the time into the file.
//
// A reordered stream (B-frames; a first unit with a reorderDepth) carries decode
// times beside them (samples with a decodeTime, the first `reorderDepth` of them
// ticks before `startPTS`): samples are stored in decode order, each with a
// composition offset (trun version 0, sample_composition_time_offset never negative)
// from its decode time to its presentation time. Its track runs `reorderDepth` ticks
// late, so that a first picture at time 0 leaves room for those decode times: the
// first fragment's tfdt is again `startPTS`, and an edit list (one entry, media_time
// `reorderDepth`, duration 0) starts presentation at the first picture, on the
// units' own presentation times, for every reader that honours edit lists (FFmpeg,
// GStreamer's qtdemux). Readers of the raw track (our repair and playback ranges)
// see tfdt = startPTS and the same durations. Decode times must rise; a sample whose
// decode time does not, or lies after its presentation time, is refused.
//
// Durations: every sample's duration is the step to the next sample's decode time; the last
// sample of the file lasts until one mean frame interval (0 in a one-frame file) after
// the latest presentation time, so a file lasts its presentation span + span / (frames − 1)
// (a reordered one `reorderDepth` ticks more, its decode lead), as the recorder's segment
// end says.
//
// Fragments are cut before the first keyframe at least `fragmentInterval` after
// the fragment's first sample, or before any sample once twice that has passed
// (long keyframe intervals must not leave more than that unwritten).
//
// The moov names `encodingTool` (udta/meta/ilst, the iTunes-style ©too item; ffprobe's
// "encoder" tag), so that MP4Repair can hold the fragments to this layout: each trun's
// samples begin at its mdat's payload and their sizes add up exactly to it.
//
// Used on one queue only; the sink it owns is thread-safe.
class FragmentedFileWriter {
  public:
    enum class Status { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

    static constexpr std::string_view encodingTool = "Zentaro";

    // Creates the file (exclusively, see FragmentFileSink) and writes its
    // initialization block. Throws std::filesystem::filesystem_error when the file
    // cannot be created, MediaError::writer when the muxer cannot be set up; a
    // failure after the file was created removes it again.
    static std::unique_ptr<FragmentedFileWriter> create(const std::filesystem::path& url,
                                                        std::chrono::system_clock::time_point startedAt,
                                                        const AccessUnit& firstUnit,
                                                        FormatDescriptionRef format, double fragmentInterval);
    virtual ~FragmentedFileWriter();
    FragmentedFileWriter(const FragmentedFileWriter&) = delete;
    FragmentedFileWriter& operator=(const FragmentedFileWriter&) = delete;

    const std::filesystem::path& url() const { return url_; }
    std::chrono::system_clock::time_point startedAt() const { return startedAt_; }
    MediaTime startPTS() const { return startPTS_; }
    const ParameterSets& parameterSets() const { return parameterSets_; }
    VideoCodec codec() const { return codec_; }
    Dimensions dimensions() const { return dimensions_; }

    // Kept by the recorder: the time of the last sample the input took, and the count.
    MediaTime lastPTS;
    std::int64_t frameCount = 0;

    // False once the writer failed, finished or the sink holds an error.
    virtual bool isReadyForMoreMediaData() const;
    // False when the sample was not taken: not ready, empty, or not after the last sample
    // in decode time.
    virtual bool append(const SampleBuffer& sample);
    // Writes what is held and the last fragment; `completion` runs once, after the
    // last block reached the sink, on the calling thread.
    virtual void finish(std::function<void()> completion);
    virtual Status status() const { return status_; }
    // The muxer's failure, when status is failed.
    const std::optional<std::string>& error() const { return error_; }
    // The writer failed or the sink holds a write error.
    bool hasFailed() const;
    // The media of the fragments the sink wrote whole: from the first sample's decode time
    // to the end of the last such fragment (0 before the first), in the track's time scale.
    // A fragment the disk refused part of is not in the file, nor in this.
    MediaTime writtenDuration() const;

    FragmentFileSink& sink() { return *sink_; }
    const FragmentFileSink& sink() const { return *sink_; }

  protected:
    FragmentedFileWriter(const std::filesystem::path& url, std::chrono::system_clock::time_point startedAt,
                         const AccessUnit& firstUnit, FormatDescriptionRef format, double fragmentInterval);

  private:
    struct Muxer;

    void writeHeld(std::int64_t duration);
    // Ends the fragment, whose last sample lasts until `endDts`.
    void cutFragment(std::int64_t endDts);
    void fail(std::string message);

    std::filesystem::path url_;
    std::chrono::system_clock::time_point startedAt_;
    MediaTime startPTS_;
    ParameterSets parameterSets_;
    VideoCodec codec_ = VideoCodec::h264;
    Dimensions dimensions_;
    double fragmentInterval_ = 2;
    Status status_ = Status::unknown;
    std::optional<std::string> error_;
    std::unique_ptr<FragmentFileSink> sink_;
    std::unique_ptr<Muxer> muxer_;
};

}  // namespace zt
