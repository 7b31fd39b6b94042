// Appends a recording's output blocks to its file, one whole block per write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "ZTFoundation/Bytes.hpp"
#include "ZTMedia/FragmentSyncer.hpp"

namespace zt {

// Guarantees: the file holds exactly the blocks received so far, in order, byte
// for byte; after the first write error nothing more is written or counted, and
// the torn part of the failed block is cut off again, so the file still ends at a
// block boundary. All state is under one short mutex, and the write happens inside
// it, so closing never overlaps a write. Thread-safe.
class FragmentFileSink : public FragmentSyncer::Target {
  public:
    enum class SegmentType { initialization = 1, separable = 2 };

    struct Totals {
        std::int64_t bytes = 0;
        std::int64_t fragments = 0;
        std::optional<std::error_code> error;
        bool operator==(const Totals&) const = default;
    };

    // Creates the file exclusively (an existing file is never truncated or reused) and
    // opens it for writing. Throws std::filesystem::filesystem_error; its code is
    // std::errc::file_exists when the name is taken.
    explicit FragmentFileSink(const std::filesystem::path& url);
    ~FragmentFileSink() override;
    FragmentFileSink(const FragmentFileSink&) = delete;
    FragmentFileSink& operator=(const FragmentFileSink&) = delete;

    // One output block and its kind; initialization blocks count in bytes only.
    // Ignored after an error or after close.
    void receive(ByteView data, SegmentType type);
    // Makes what was written durable: the file's data (fdatasync), then its directory
    // entry (fsync of the folder). Blocks, so it belongs off the recorder's queue. A
    // failure is kept as the sink's error (unless one is kept already): the file cannot be
    // trusted to be on disk. Syncs after a write error too; does nothing after close.
    void sync();
    // Makes the data written so far durable (fdatasync), and with `directory` the file's
    // entry in its folder, without holding the lock across the sync: blocks written
    // meanwhile are not held up. For the fragments of a file still being written; a
    // failure is kept as the sink's error. Does nothing after close.
    void syncWritten(bool directory) override;
    // Starts writing out the data written so far (sync_file_range); waits for nothing but
    // the device's queue. Does nothing after close.
    void startWriteBack() override;
    // True after a successful sync with nothing received since.
    bool isSynced() const;
    // Closes the file (a failure to close is ignored); the same totals every time.
    Totals close();

    std::optional<std::error_code> error() const;
    Totals totals() const;
    const std::filesystem::path& url() const { return url_; }

  private:
    const std::filesystem::path url_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    // A second descriptor of the same file for syncWritten; closed only with the sink, so a
    // sync running on another thread never meets a reused descriptor number.
    int syncFd_ = -1;
    std::int64_t bytes_ = 0;
    std::int64_t fragments_ = 0;
    std::optional<std::error_code> error_;
    bool synced_ = false;
};

}  // namespace zt
