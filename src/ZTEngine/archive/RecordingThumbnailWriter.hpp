// Small HEIC pictures of what each stretch of a recording shows, for the timeline.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ZTEngine/archive/RecordingArchive.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTRTP/AccessUnit.hpp"

namespace zt {

// Guarantees: at most one picture of a writer is in flight; a keyframe offered
// meanwhile is dropped, never queued, so the recorder never waits and nothing piles
// up. Decoding and encoding run on the writer's queue ("app.zentaro.recording-
// thumbnail", a strand of the blocking pool it is given), and across all writers at
// most `maxConcurrentEncodes` pictures are encoded at once (the others wait their
// turn without holding a thread). The picture is 320 pixels wide, the height keeping
// the aspect ratio (small pictures are enlarged), HEIC by x265 at its default quality
// with the "ultrafast" preset and one worker thread, through HEICEncoder's shared
// encoders (one per picture size, kept open).
class RecordingThumbnailWriter : public std::enable_shared_from_this<RecordingThumbnailWriter> {
  public:
    static constexpr int width = 320;
    static constexpr std::size_t maxConcurrentEncodes = 2;

    static std::shared_ptr<RecordingThumbnailWriter> create(std::shared_ptr<RecordingArchive> archive,
                                                            asio::any_io_executor blocking);

    // On the recorder's queue: returns at once.
    void write(const AccessUnit& keyframe, const std::filesystem::path& segment,
               std::chrono::system_clock::time_point date);
    bool isBusy() const;

    // The keyframe as HEIC, or none when it cannot be decoded or encoded. Any thread.
    static std::optional<Bytes> encodeThumbnail(const AccessUnit& keyframe);
    // The size of the stored picture for a decoded one.
    static Dimensions thumbnailSize(Dimensions decoded);

  private:
    RecordingThumbnailWriter(std::shared_ptr<RecordingArchive> archive, asio::any_io_executor blocking);
    void clearBusy();

    std::shared_ptr<RecordingArchive> archive_;
    SerialQueue queue_;
    mutable std::mutex mutex_;
    bool busy_ = false;
};

}  // namespace zt
