#include "ZTMedia/MP4Repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace zt::MP4Repair {

namespace {

constexpr std::uint32_t fourCC(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

std::uint64_t readUInt64BE(const std::uint8_t* p) {
    return (std::uint64_t{readUInt32BE(p)} << 32) | readUInt32BE(p + 4);
}

// The walk over top-level boxes. `readHeader(offset, count, out)` fills `count`
// (8 or 16, always available) bytes at `offset`.
template <typename ReadHeader>
std::optional<ScanResult> walk(std::uint64_t length, ReadHeader&& readHeader) {
    if (length < 8) return std::nullopt;
    bool sawFtyp = false, sawMoov = false, moofPending = false;
    std::int64_t fragments = 0;
    std::optional<std::uint64_t> validEnd;
    std::uint64_t offset = 0;
    std::array<std::uint8_t, 16> header{};
    while (true) {
        const std::uint64_t remaining = length - offset;
        readHeader(offset, 8, header.data());
        std::uint64_t size = readUInt32BE(header.data());
        const std::uint32_t type = readUInt32BE(header.data() + 4);
        std::uint64_t headerSize = 8;
        if (size == 1) {
            if (remaining < 16) break;
            readHeader(offset, 16, header.data());
            size = readUInt64BE(header.data() + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = remaining;
        }
        if (size < headerSize || size > remaining) break;
        const std::uint64_t end = offset + size;

        if (type == fourCC("ftyp")) {
            sawFtyp = true;
        } else if (type == fourCC("moov")) {
            if (sawFtyp) {
                sawMoov = true;
                if (!validEnd) validEnd = end;
            }
        } else if (type == fourCC("moof")) {
            if (sawMoov) moofPending = true;
        } else if (type == fourCC("mdat")) {
            if (size <= headerSize || !moofPending) break;
            ++fragments;
            validEnd = end;
            moofPending = false;
        }

        offset = end;
        if (length - offset < 8) break;
    }
    if (!sawMoov) return std::nullopt;
    return ScanResult{fragments, static_cast<std::int64_t>(*validEnd)};
}

[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int error) {
    throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

struct ReadFailure {
    int error;
};

}  // namespace

std::optional<ScanResult> scan(ByteView bytes) {
    return walk(bytes.size(), [&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
        std::memcpy(out, bytes.data() + offset, count);
    });
}

Outcome repair(const std::filesystem::path& file) {
    FileDescriptor reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.get() < 0) fail("cannot open recording for repair", file, errno);
    struct stat info {};
    if (::fstat(reader.get(), &info) != 0) fail("cannot read recording for repair", file, errno);
    const auto length = static_cast<std::uint64_t>(info.st_size);

    std::optional<ScanResult> result;
    try {
        result = walk(length, [&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
            std::size_t done = 0;
            while (done < count) {
                const auto n =
                    ::pread(reader.get(), out + done, count - done, static_cast<off_t>(offset + done));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw ReadFailure{errno};
                if (n == 0) throw ReadFailure{EIO};  // the file shrank under us
                done += static_cast<std::size_t>(n);
            }
        });
    } catch (const ReadFailure& failure) {
        fail("cannot read recording for repair", file, failure.error);
    }

    if (!result || result->fragments < 1) return Outcome::unplayable();
    if (static_cast<std::uint64_t>(result->validLength) >= length) return Outcome::intact(result->fragments);

    FileDescriptor writer(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (writer.get() < 0) fail("cannot open recording for repair", file, errno);
    if (::ftruncate(writer.get(), static_cast<off_t>(result->validLength)) != 0) {
        fail("cannot truncate recording", file, errno);
    }
    // The archive marks the file finished next: the cut must not come undone with a power loss.
    if (::fsync(writer.get()) != 0) fail("cannot truncate recording", file, errno);
    return Outcome::truncated(result->fragments, static_cast<std::int64_t>(length) - result->validLength);
}

}  // namespace zt::MP4Repair
