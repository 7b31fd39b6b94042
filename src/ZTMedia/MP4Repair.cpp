/*
 * Walks the top-level boxes of a fragmented MP4 to find how many leading bytes form a playable
 * recording, and cuts off what follows. The walk takes the track from the moov, remembers each
 * moof, and checks it against the mdat that comes next; the valid end moves only when such a pair
 * passes. The walk gets its bytes through two callbacks, so the same rules serve a buffer in
 * memory and an open file. Inspecting never writes; repairing does so only when at least one
 * fragment is good and bytes lie beyond the valid end.
 */
#include "ZTMedia/MP4Repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "ZTMedia/FragmentedFileWriter.hpp"

namespace zt::MP4Repair {

namespace {

// Each char goes through uint8_t first: where char is signed, a byte such as 0xA9 in "\251too"
// would otherwise sign-extend and set all the higher bits. "moov" gives 0x6D6F6F76, the value
// readUInt32BE yields for the same bytes. The array bound of 5 admits only four-character
// literals.
constexpr std::uint32_t fourCC(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

std::uint64_t readUInt64BE(const std::uint8_t* p) {
    return (std::uint64_t{readUInt32BE(p)} << 32) | readUInt32BE(p + 4);
}

// The moov and each moof are read whole to be checked; ours are a few kilobytes.
constexpr std::uint64_t maxCheckedBox = 16 * 1024 * 1024;

// A cursor over one box's payload; every read is bounds-checked.
class Reader {
  public:
    explicit Reader(ByteView data) : data_(data) {}
    // Cannot wrap below zero, because every method that moves at_ first checks that enough bytes
    // remain.
    std::size_t remaining() const { return data_.size() - at_; }
    bool u8(std::uint32_t& v) {
        if (remaining() < 1) return false;
        v = data_[at_++];
        return true;
    }
    bool u24(std::uint32_t& v) {
        if (remaining() < 3) return false;
        v = (std::uint32_t{data_[at_]} << 16) | (std::uint32_t{data_[at_ + 1]} << 8) | data_[at_ + 2];
        at_ += 3;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (remaining() < 4) return false;
        v = readUInt32BE(data_.data() + at_);
        at_ += 4;
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (remaining() < 8) return false;
        v = readUInt64BE(data_.data() + at_);
        at_ += 8;
        return true;
    }
    // Like the reads, a skip that does not fit leaves the cursor where it was and returns false.
    bool skip(std::size_t n) {
        if (remaining() < n) return false;
        at_ += n;
        return true;
    }
    // version and flags of a full box
    bool full(std::uint32_t& version, std::uint32_t& flags) { return u8(version) && u24(flags); }

  private:
    // Only a view: the bytes belong to the caller and must outlive the reader.
    ByteView data_;
    std::size_t at_ = 0;
};

// The payload is a view into the parent's bytes, with the 8- or 16-byte header already taken off.
struct Child {
    std::uint32_t type;
    ByteView payload;
    std::uint64_t offset;  // of the box, within the parent's payload
};

// The boxes inside a payload; false unless they fill it exactly.
template <typename Visit>
bool forEachChild(ByteView payload, Visit&& visit) {
    // Box sizes include their header. A 20-byte payload holding boxes of 12 and 8 bytes passes;
    // with 23 bytes the last 3 cannot hold a header and the result is false. An empty payload is
    // valid and visits nothing.
    std::uint64_t offset = 0;
    while (offset < payload.size()) {
        const std::uint64_t remaining = payload.size() - offset;
        if (remaining < 8) return false;
        std::uint64_t size = readUInt32BE(payload.data() + offset);
        const std::uint32_t type = readUInt32BE(payload.data() + offset + 4);
        std::uint64_t header = 8;
        // Size 1 means that the real size is a 64-bit number after the type, which makes the
        // header 16 bytes long. Size 0 means that the box runs to the end of its parent.
        if (size == 1) {
            if (remaining < 16) return false;
            size = readUInt64BE(payload.data() + offset + 8);
            header = 16;
        } else if (size == 0) {
            size = remaining;
        }
        // The lower bound also guarantees progress: a box smaller than its own header could leave
        // the offset standing still. The upper bound keeps the subspan below inside the payload.
        if (size < header || size > remaining) return false;
        // A visitor returning false ends the walk and fails the parent too, so one malformed inner
        // box makes every enclosing forEachChild return false.
        if (!visit(Child{type, payload.subspan(offset + header, size - header), offset})) return false;
        offset += size;
    }
    return true;
}

// What the walk needs of the movie header: the video track and its defaults.
struct Track {
    // An id of 0 counts as no track: readMovie then returns nothing.
    std::uint32_t id = 0;
    std::uint32_t timescale = 0;
    // These two come from trex and stay 0 without one. A tfhd can replace them for its fragment,
    // and a trun can give a value for each sample.
    std::uint32_t defaultDuration = 0;
    std::uint32_t defaultSize = 0;
    // The file names our writer, whose samples fill each mdat exactly.
    bool ours = false;
};

// udta/meta/ilst/©too/data holding our writer's name. A udta that does not parse only
// means the file is not ours: other writers' metadata never makes their files unplayable.
bool namesOurWriter(ByteView udta) {
    bool named = false;
    const auto readTool = [&](const Child& item) {
        if (item.type != fourCC("\251too")) return true;
        return forEachChild(item.payload, [&](const Child& data) {
            if (data.type != fourCC("data")) return true;
            // type indicator and locale, then the text
            if (data.payload.size() < 8) return false;
            const ByteView text = data.payload.subspan(8);
            // The whole text must be equal, not just begin with the name. One match is enough,
            // whatever other data boxes follow.
            named = named || std::string_view(reinterpret_cast<const char*>(text.data()), text.size()) ==
                                 FragmentedFileWriter::encodingTool;
            return true;
        });
    };
    const bool parsed = forEachChild(udta, [&](const Child& meta) {
        if (meta.type != fourCC("meta")) return true;
        // a full box: version and flags before its children
        if (meta.payload.size() < 4) return false;
        return forEachChild(meta.payload.subspan(4), [&](const Child& list) {
            return list.type != fourCC("ilst") || forEachChild(list.payload, readTool);
        });
    });
    // A match found before a parse error does not count, since the name is believed only when the
    // whole udta parses.
    return parsed && named;
}

std::optional<Track> readMovie(ByteView moov) {
    Track track;
    bool sawTrack = false, sawTimescale = false;
    const bool ok = forEachChild(moov, [&](const Child& box) {
        // The first trak with a nonzero id is the one used; later ones are stepped over without
        // being parsed.
        if (box.type == fourCC("trak") && !sawTrack) {
            return forEachChild(box.payload, [&](const Child& inner) {
                if (inner.type == fourCC("tkhd")) {
                    Reader r(inner.payload);
                    std::uint32_t version, flags;
                    // Before the id stand the creation and modification times: two 64-bit fields
                    // in version 1, so 16 bytes, and otherwise two 32-bit ones, so 8. The mdhd
                    // below has the same layout in front of its timescale.
                    if (!r.full(version, flags) || !r.skip(version == 1 ? 16 : 8) || !r.u32(track.id))
                        return false;
                    sawTrack = track.id != 0;
                } else if (inner.type == fourCC("mdia")) {
                    return forEachChild(inner.payload, [&](const Child& media) {
                        if (media.type != fourCC("mdhd")) return true;
                        Reader r(media.payload);
                        std::uint32_t version, flags;
                        if (!r.full(version, flags) || !r.skip(version == 1 ? 16 : 8) ||
                            !r.u32(track.timescale))
                            return false;
                        // Durations are counted in units of this timescale, so a value of 0 would
                        // make them meaningless and the movie is refused.
                        sawTimescale = track.timescale != 0;
                        return true;
                    });
                }
                return true;
            });
        }
        if (box.type == fourCC("udta")) track.ours = track.ours || namesOurWriter(box.payload);
        if (box.type == fourCC("mvex")) {
            return forEachChild(box.payload, [&](const Child& inner) {
                if (inner.type != fourCC("trex")) return true;
                Reader r(inner.payload);
                std::uint32_t version, flags, id, description, duration, size;
                if (!r.full(version, flags) || !r.u32(id) || !r.u32(description) || !r.u32(duration) ||
                    !r.u32(size))
                    return false;
                // Defaults are taken only once a trak has given its id, so they apply when mvex
                // comes after that trak in the moov.
                if (sawTrack && id == track.id) {
                    track.defaultDuration = duration;
                    track.defaultSize = size;
                }
                return true;
            });
        }
        return true;
    });
    if (!ok || !sawTrack || !sawTimescale) return std::nullopt;
    return track;
}

// The sums over one fragment's runs, in the track's timescale. decodeTime stays empty when the
// fragment has no tfdt, which walk reads as a start of 0.
struct FragmentMedia {
    std::uint32_t sequence = 0;
    std::optional<std::int64_t> decodeTime;
    std::int64_t duration = 0;
    std::int64_t samples = 0;
};

// Checks one fragment: the moof at `moofOffset` (its payload given) against the mdat
// whose payload spans [mdatBegin, mdatEnd) in the file. With `filled`, the samples must
// fill that span exactly, run after run; otherwise they only have to lie inside it.
std::optional<FragmentMedia> readFragment(ByteView moof, std::uint64_t moofOffset, std::uint64_t mdatBegin,
                                          std::uint64_t mdatEnd, const Track& track, bool filled) {
    FragmentMedia media;
    int headers = 0, trafs = 0;
    // Where the samples seen so far end. It starts at the mdat's first payload byte, so with
    // `filled` the first run must begin exactly there and each later run where the one before it
    // stopped.
    std::uint64_t dataEnd = mdatBegin;
    bool ok = forEachChild(moof, [&](const Child& box) {
        if (box.type == fourCC("mfhd")) {
            Reader r(box.payload);
            std::uint32_t version, flags;
            ++headers;
            // The sequence number must be the last field; leftover bytes fail the fragment.
            return r.full(version, flags) && r.u32(media.sequence) && r.remaining() == 0;
        }
        if (box.type != fourCC("traf")) return true;
        ++trafs;
        std::uint32_t tfhdFlags = 0, trackID = 0;
        // Data offsets count from the start of the moof box, header included, unless tfhd carries
        // an explicit base.
        std::uint64_t base = moofOffset;
        std::uint32_t defaultDuration = track.defaultDuration, defaultSize = track.defaultSize;
        bool sawHeader = false;
        std::uint64_t nextData = 0;
        bool firstRun = true;
        return forEachChild(box.payload, [&](const Child& inner) {
            Reader r(inner.payload);
            std::uint32_t version, flags;
            if (inner.type == fourCC("tfhd")) {
                // One tfhd per traf, and it must come before any tfdt or trun, since those rely on
                // the base and defaults it sets.
                if (sawHeader || !r.full(version, tfhdFlags) || !r.u32(trackID)) return false;
                sawHeader = true;
                std::uint32_t ignored;
                // The flags say which optional fields are present, and these follow in a fixed
                // order. Even the unused ones have to be read, or the next field would be taken
                // from the wrong place.
                if (tfhdFlags & 0x000001) {
                    if (!r.u64(base)) return false;
                }
                if ((tfhdFlags & 0x000002) && !r.u32(ignored)) return false;
                if ((tfhdFlags & 0x000008) && !r.u32(defaultDuration)) return false;
                if ((tfhdFlags & 0x000010) && !r.u32(defaultSize)) return false;
                if ((tfhdFlags & 0x000020) && !r.u32(ignored)) return false;
                // A fragment of any other track is refused, so all durations and sample counts
                // summed in walk belong to one track.
                return r.remaining() == 0 && trackID == track.id;
            }
            if (inner.type == fourCC("tfdt")) {
                if (!sawHeader || !r.full(version, flags)) return false;
                std::uint64_t time = 0;
                if (version == 1) {
                    if (!r.u64(time)) return false;
                } else {
                    std::uint32_t time32;
                    if (!r.u32(time32)) return false;
                    time = time32;
                }
                // The time is unsigned in the file but kept as int64_t, so values above INT64_MAX
                // are refused before the cast.
                if (time > static_cast<std::uint64_t>(INT64_MAX) || r.remaining() != 0) return false;
                media.decodeTime = static_cast<std::int64_t>(time);
                return true;
            }
            if (inner.type != fourCC("trun")) return true;
            std::uint32_t count;
            if (!sawHeader || !r.full(version, flags) || !r.u32(count) || count == 0) return false;
            // A run without its own data offset starts at the base if it is the first, and
            // otherwise directly after the previous run.
            std::uint64_t data = firstRun ? base : nextData;
            if (flags & 0x000001) {
                std::uint32_t offset;
                if (!r.u32(offset)) return false;
                // The offset is a signed 32-bit field. With a base of 1000, 108 gives 1108 and -8
                // gives 992: the cast to unsigned wraps and the addition wraps back. The check
                // refuses an offset reaching below byte 0 of the file.
                const auto signedOffset = static_cast<std::int64_t>(static_cast<std::int32_t>(offset));
                if (signedOffset < 0 && static_cast<std::uint64_t>(-signedOffset) > base) return false;
                data = base + static_cast<std::uint64_t>(signedOffset);
            }
            std::uint32_t ignored;
            if ((flags & 0x000004) && !r.u32(ignored)) return false;
            // Each of the four flags adds one 32-bit field per sample. Flags 0x301 mean duration
            // and size, 8 bytes each time, so 30 samples need exactly 240 remaining bytes.
            const std::size_t perSample = 4 * (((flags & 0x100) != 0) + ((flags & 0x200) != 0) +
                                               ((flags & 0x400) != 0) + ((flags & 0x800) != 0));
            // The table must fill the box exactly: a sample count that lies either way fails here.
            if (perSample == 0 ? r.remaining() != 0 : r.remaining() != std::uint64_t{count} * perSample)
                return false;
            // This must precede the loop, whose subtraction `mdatEnd - data` relies on data not
            // being past mdatEnd.
            if (data < mdatBegin || data > mdatEnd || (filled && data != dataEnd)) return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint32_t duration = defaultDuration, size = defaultSize;
                if ((flags & 0x100) && !r.u32(duration)) return false;
                if ((flags & 0x200) && !r.u32(size)) return false;
                if ((flags & 0x400) && !r.u32(ignored)) return false;
                if ((flags & 0x800) && !r.u32(ignored)) return false;
                // Refusing size 0 also bounds the loop: every sample uses up at least one byte of
                // the mdat, so a huge count with no table cannot run past the payload's length.
                if (size == 0 || size > mdatEnd - data) return false;
                data += size;
                media.duration += duration;
            }
            media.samples += count;
            nextData = data;
            dataEnd = data;
            firstRun = false;
            return true;
        });
    });
    // Exactly one mfhd and one traf are accepted, with at least one sample. With `filled`, the
    // last run must also end at the mdat's end, so payload bytes that no sample covers fail the
    // fragment.
    ok = ok && headers == 1 && trafs == 1 && media.samples > 0 && (!filled || dataEnd == mdatEnd);
    if (!ok) return std::nullopt;
    return media;
}

// The walk over top-level boxes. `readHeader(offset, count, out)` fills `count`
// (8 or 16, always available) bytes at `offset`; `readBox(offset, size)` returns the
// whole box (size already checked against the data and maxCheckedBox).
template <typename ReadHeader, typename ReadBox>
std::optional<ScanResult> walk(std::uint64_t length, ReadHeader&& readHeader, ReadBox&& readBox) {
    // Also makes the first 8-byte header read valid; the check at the foot of the loop does the
    // same for later ones.
    if (length < 8) return std::nullopt;
    bool sawFtyp = false;
    std::optional<Track> track;
    std::int64_t fragments = 0;
    // Set at the end of the accepted moov, then moved to the end of each accepted mdat. Other
    // boxes are stepped over without moving it.
    std::optional<std::uint64_t> validEnd;
    // The moof waiting for its mdat (plain values: g++ -O3 misreads three optionals here).
    bool haveMoof = false;
    std::uint64_t moofOffset = 0, moofHeader = 0, moofSize = 0;
    std::uint32_t lastSequence = 0;
    Timeline timeline;
    std::uint64_t offset = 0;
    std::array<std::uint8_t, 16> header{};
    while (true) {
        // Any break below ends the walk at the first box that cannot be accepted. What was found
        // up to then is kept, because validEnd still points to the last good end.
        const std::uint64_t remaining = length - offset;
        readHeader(offset, 8, header.data());
        std::uint64_t size = readUInt32BE(header.data());
        const std::uint32_t type = readUInt32BE(header.data() + 4);
        std::uint64_t headerSize = 8;
        bool toTheEnd = false;
        if (size == 1) {
            if (remaining < 16) break;
            readHeader(offset, 16, header.data());
            size = readUInt64BE(header.data() + 8);
            headerSize = 16;
        } else if (size == 0) {
            // Only a final mdat may run to the end of the file: bytes appended to any other
            // box would change what it holds, and so what a prefix of the file was worth.
            if (type != fourCC("mdat")) break;
            size = remaining;
            toTheEnd = true;
        }
        // A box cut short by an interrupted write declares more bytes than remain, so the walk
        // stops before it.
        if (size < headerSize || size > remaining) break;
        const std::uint64_t end = offset + size;

        if (type == fourCC("ftyp")) {
            sawFtyp = true;
        } else if (type == fourCC("moov")) {
            // Only the first moov after an ftyp is read. If it does not parse, track stays empty
            // and the whole result is nothing.
            if (sawFtyp && !track) {
                if (size > maxCheckedBox) break;
                const ByteView box = readBox(offset, size);
                track = readMovie(box.subspan(headerSize));
                if (!track) break;
                if (!validEnd) validEnd = end;
            }
        } else if (type == fourCC("moof")) {
            // Only noted here, not read: the fragment can be checked only once its mdat is known.
            // A second moof before any mdat replaces the first.
            if (track) {
                haveMoof = true;
                moofOffset = offset;
                moofHeader = headerSize;
                moofSize = size;
            }
        } else if (type == fourCC("mdat")) {
            // The size limit is tested before readBox, which for a file allocates the whole box.
            if (size <= headerSize || !haveMoof || moofSize > maxCheckedBox) break;
            const ByteView moof = readBox(moofOffset, moofSize).subspan(moofHeader);
            // An mdat that runs to the end of the file declares no end its samples could fill.
            const auto media =
                readFragment(moof, moofOffset, offset + headerSize, end, *track, track->ours && !toTheEnd);
            // Sequence numbers must strictly rise, though the first may have any value. With 1, 2,
            // 3, 3 the walk stops and validEnd stays after the third fragment.
            if (!media || (fragments > 0 && media->sequence <= lastSequence)) break;
            if (fragments == 0) timeline.start = media->decodeTime.value_or(0);
            lastSequence = media->sequence;
            timeline.duration += media->duration;
            timeline.samples += media->samples;
            ++fragments;
            validEnd = end;
            // Each moof serves one mdat, so a second mdat in a row ends the walk.
            haveMoof = false;
        }

        offset = end;
        if (length - offset < 8) break;
    }
    if (!track) return std::nullopt;
    timeline.timescale = track->timescale;
    // validEnd holds a value whenever track does, as both are set by the same moov.
    return ScanResult{fragments, static_cast<std::int64_t>(*validEnd), timeline};
}

// The error number is passed as an argument, so errno is read before unwinding closes any
// descriptor and can change it.
[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int error) {
    throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

// Owns the descriptor and closes it on every way out, exceptions included. Copying is deleted
// because two owners would close the same number twice.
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

// Carries a read error out through walk. Were it turned into an ordinary stop, an I/O error would
// look like the end of the valid part, and repair would cut off good data.
struct ReadFailure {
    int error;
};

}  // namespace

// Works on the caller's bytes directly; boxes are handed to the walk as views without a copy.
std::optional<ScanResult> scan(ByteView bytes) {
    return walk(
        bytes.size(),
        [&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
            std::memcpy(out, bytes.data() + offset, count);
        },
        [&](std::uint64_t offset, std::uint64_t size) { return bytes.subspan(offset, size); });
}

namespace {

// The length is the one the walk used, so that repair compares validLength with the same number.
struct Inspected {
    std::optional<ScanResult> result;
    std::uint64_t length = 0;
};

Inspected inspectOpen(int fd, const std::filesystem::path& file) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail("cannot read recording for repair", file, errno);
    Inspected inspected;
    inspected.length = static_cast<std::uint64_t>(info.st_size);
    auto readExactly = [&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
        std::size_t done = 0;
        while (done < count) {
            // pread may return fewer bytes than asked, so the loop goes on from what is done. An
            // interrupted call is simply retried.
            const auto n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw ReadFailure{errno};
            if (n == 0) throw ReadFailure{EIO};  // the file shrank under us
            done += static_cast<std::size_t>(n);
        }
    };
    // One buffer serves every box, so a view returned by readBox holds only until the next call.
    // The walk is finished with each box before it asks for another.
    Bytes box;
    try {
        inspected.result = walk(inspected.length, readExactly, [&](std::uint64_t offset, std::uint64_t size) {
            box.resize(static_cast<std::size_t>(size));
            readExactly(offset, box.size(), box.data());
            return ByteView(box);
        });
    } catch (const ReadFailure& failure) {
        fail("cannot read recording for repair", file, failure.error);
    }
    return inspected;
}

}  // namespace

std::optional<ScanResult> inspect(const std::filesystem::path& file) {
    FileDescriptor reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.get() < 0) fail("cannot open recording for repair", file, errno);
    return inspectOpen(reader.get(), file).result;
}

Outcome repair(const std::filesystem::path& file) {
    FileDescriptor reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.get() < 0) fail("cannot open recording for repair", file, errno);
    const auto [result, length] = inspectOpen(reader.get(), file);

    // A file with a good moov but no complete fragment has a scan result, yet counts as unplayable
    // and is left unchanged.
    if (!result || result->fragments < 1) return Outcome::unplayable();
    if (static_cast<std::uint64_t>(result->validLength) >= length) return Outcome::intact(result->fragments);

    // Opened for writing only now, so intact and unplayable files need no write permission.
    FileDescriptor writer(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (writer.get() < 0) fail("cannot open recording for repair", file, errno);
    if (::ftruncate(writer.get(), static_cast<off_t>(result->validLength)) != 0) {
        fail("cannot truncate recording", file, errno);
    }
    // The archive marks the file finished next: the cut must not come undone with a power loss.
    if (::fsync(writer.get()) != 0) fail("cannot truncate recording", file, errno);
    // The second value is the number of bytes removed: a file of 10000 bytes with a validLength of
    // 9200 reports 800.
    return Outcome::truncated(result->fragments, static_cast<std::int64_t>(length) - result->validLength);
}

}  // namespace zt::MP4Repair
