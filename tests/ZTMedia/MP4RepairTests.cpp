/*
 * Checks where MP4Repair ends a fragmented MP4 and what it does to a file whose tail is unusable.
 * Boxes built by hand, innermost first because every size field needs the finished payload, go to
 * scan as bytes in memory and to repair as files in a temporary folder. Real recordings are then
 * damaged one field at a time and repaired, and the result is compared with the untouched prefix
 * and with what FFmpeg reads. The hand-made fragments share a running sequence number, so the
 * order in which they are built is the order in which they must appear in a file.
 */
#include "ZTMedia/MP4Repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>

#include "ZTMedia/FragmentedFileWriter.hpp"
#include "ZTMedia/SampleBufferFactory.hpp"
#include "support/media/TestStreams.hpp"
#include "support/recording/RecordingFiles.hpp"

namespace zt {
namespace {

using MP4Repair::Outcome;
using MP4Repair::ScanResult;
using MP4Repair::Timeline;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The size field counts its own 8-byte header, so box("moof", 100) is 108 bytes long. The filler
// can't pass for child boxes: read as a size, 0x5A5A5A5A is far larger than any payload used here.
Bytes box(const char* type, std::size_t payload) {
    Bytes b;
    appendUInt32BE(b, static_cast<std::uint32_t>(8 + payload));
    b.insert(b.end(), type, type + 4);
    b.resize(b.size() + payload, 0x5A);
    return b;
}
Bytes box(const char* type, const Bytes& payload) {
    Bytes b;
    appendUInt32BE(b, static_cast<std::uint32_t>(8 + payload.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// The 64-bit form: a size field of 1 says that the real size follows the type as eight bytes, here
// a zero high word and a low word. The header is therefore 16 bytes, which also moves the media
// and the data offset that points to it.
Bytes largeBox(const char* type, const Bytes& payload) {
    Bytes b;
    appendUInt32BE(b, 1);
    b.insert(b.end(), type, type + 4);
    appendUInt32BE(b, 0);
    appendUInt32BE(b, static_cast<std::uint32_t>(16 + payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) appendUInt32BE(b, v);
    return b;
}

constexpr std::uint32_t kTrack = 1;
constexpr std::uint32_t kTimescale = 90'000;
// 90,000 ticks per second / 25 frames = 3,600 ticks.
constexpr std::uint32_t kFrame = 3'600;  // 25 fps

// What our writer names as the encoding tool: udta/meta/ilst/\251too/data "Zentaro".
Bytes ourWriterTag() {
    // The handler type "mdir" sits after version/flags and one zero word; the single zero byte at
    // the end is an empty name.
    const Bytes hdlr = box("hdlr", cat({words({0, 0}), toBytes("mdirappl"), words({0, 0}), Bytes{0}}));
    // The leading 1 marks the value as UTF-8 text, the 0 after it is the locale.
    const Bytes data = box("data", cat({words({1, 0}), toBytes("Zentaro")}));
    // The octal escape takes at most three digits, so \251 is the one byte 0xA9 and the type is
    // still four bytes long.
    const Bytes ilst = box("ilst", box("\251too", data));
    // meta starts with a version/flags word before its children, unlike udta and ilst; without it
    // the reader would take the size of hdlr for that word.
    return box("udta", box("meta", cat({words({0}), hdlr, ilst})));
}

// A movie header with one track: tkhd (id), mdhd (time scale), trex defaults; `ours`
// adds the encoding tool our writer names.
Bytes movie(bool ours = false) {
    // Only the fields up to the track ID matter here: flags, two dates, the ID and then two zero
    // words. The same ID has to appear in trex and in the tfhd of each fragment.
    const Bytes tkhd = box("tkhd", words({0x00000003, 0, 0, kTrack, 0, 0}));
    const Bytes mdhd = box("mdhd", words({0, 0, 0, kTimescale, 0, 0}));
    const Bytes trak = box("trak", cat({tkhd, box("mdia", mdhd)}));
    const Bytes trex = box("trex", words({0, kTrack, 1, kFrame, 0, 0}));
    // mvhd holds nothing but filler, so the expected time scale of 90,000 can only come from mdhd.
    // For another writer's file the empty Bytes adds no box at all.
    return box("moov", cat({box("mvhd", 20), trak, box("mvex", trex), ours ? ourWriterTag() : Bytes{}}));
}
Bytes header(bool ours = false) {
    return cat({box("ftyp", 16), movie(ours)});
}

// A fragment of one sample of `media` bytes in an mdat that holds `lead` bytes before it (the
// data offset points past them) and `padding` after it, `between` sitting between its moof
// and mdat; sequence numbers rise with every fragment made.
Bytes fragmentIn(std::size_t lead, std::size_t media, std::size_t padding, const Bytes& between = {},
                 bool large = false) {
    // Static, so numbers keep rising across calls and tests. Braced lists are evaluated left to
    // right, so fragments listed in one cat call get numbers in file order.
    static std::uint32_t sequence = 0;
    const Bytes mfhd = box("mfhd", words({0, ++sequence}));
    // Flag 0x020000 makes the start of the moof the base for data offsets, so a fragment can be
    // placed anywhere in a file without changing its bytes.
    const Bytes tfhd = box("tfhd", words({0x00020000, kTrack}));
    // Version 1 has a 64-bit decode time, hence the zero high word. Every fragment starts at
    // 900,000, so an expected duration is the sum of the sample durations and not a difference
    // between start times.
    const Bytes tfdt = box("tfdt", words({0x01000000, 0, 900'000}));
    // Built twice: the data offset depends on the size of the moof that contains it. The first
    // pass with offset 0 gives that size, which the real value can't change because the field is
    // always four bytes. For a plain fragment the moof is 96 bytes, so the offset is 96 + 8 = 104;
    // with a 64-bit mdat header it is 112.
    auto moofWith = [&](std::uint32_t offset) {
        // Flags 0x301 announce a data offset, then a duration and a size for the one sample.
        const Bytes trun =
            box("trun", words({0x00000301, 1, offset, kFrame, static_cast<std::uint32_t>(media)}));
        return box("moof", cat({mfhd, box("traf", cat({tfhd, tfdt, trun}))}));
    };
    const std::size_t moofSize = moofWith(0).size();
    const Bytes moof =
        moofWith(static_cast<std::uint32_t>(moofSize + between.size() + (large ? 16 : 8) + lead));
    const Bytes payload(lead + media + padding, 0x5A);
    return cat({moof, between, large ? largeBox("mdat", payload) : box("mdat", payload)});
}
// A fragment of one sample filling an mdat of `media` bytes.
Bytes fragment(std::size_t media = 30, const Bytes& between = {}, bool large = false) {
    return fragmentIn(0, media, 0, between, large);
}

// The timeline expected from that many one-sample fragments: two give a start of 900,000 and a
// duration of 7,200 ticks. Without samples the start is 0 too, since no tfdt was read.
Timeline timeline(std::int64_t samples) {
    return samples == 0 ? Timeline{kTimescale, 0, 0, 0}
                        : Timeline{kTimescale, 900'000, samples * kFrame, samples};
}

TEST(MP4RepairScanTest, WalksTopLevelBoxes) {
    const Bytes init = header();
    const Bytes two = cat({init, fragment(), fragment(50)});
    Bytes sizeZero = cat({init, fragment(10)});
    // The last box is 8 + 10 = 18 bytes long. As 18 fits in the low byte of its size field,
    // clearing that one byte makes the whole field 0.
    const std::size_t mdatAt = sizeZero.size() - 18;
    sizeZero[mdatAt + 3] = 0;  // mdat size field 0: runs to the end
    const Bytes tornLarge = cat({Bytes{0, 0, 0, 1}, toBytes("moof"), Bytes{0, 0, 0}});  // 11 bytes
    const Bytes withFree = fragment(9, box("free", 3));
    Bytes sizeZeroMoov = cat({box("ftyp", 16), movie()});
    std::fill_n(sizeZeroMoov.begin() + 24, 4, 0);  // moov size field 0

    struct Case {
        const char* name;
        Bytes data;
        std::optional<ScanResult> expected;
    };
    // Calling fragment() again just to measure it uses up a sequence number but gives the same
    // length, because all its fields have a fixed width.
    const auto n = [](const Bytes& b) { return static_cast<std::int64_t>(b.size()); };
    // An expected result holds the number of whole fragments, the offset just past the last of
    // them and their timeline; nullopt means that no usable ftyp and moov came first. A movie
    // header without fragments is still a result, with count 0. Where a bad box is followed by a
    // good fragment, the good one must not be counted: the walk stops and does not search for the
    // next moof.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"seven bytes", Bytes(7, 0), std::nullopt},
        {"ftyp and moov only", init, ScanResult{0, n(init), timeline(0)}},
        {"two fragments", two, ScanResult{2, n(two), timeline(2)}},
        {"torn moof", cat({two, box("moof", 100)}), ScanResult{2, n(two), timeline(2)}},
        {"stray bytes", cat({two, Bytes(5, 1)}), ScanResult{2, n(two), timeline(2)}},
        {"empty mdat ends the walk", cat({two, box("moof", 20), box("mdat", 0), fragment()}),
         ScanResult{2, n(two), timeline(2)}},
        {"mdat without moof ends the walk", cat({two, box("mdat", 10), fragment()}),
         ScanResult{2, n(two), timeline(2)}},
        {"other boxes inside a fragment", cat({init, withFree}),
         ScanResult{1, n(init) + n(withFree), timeline(1)}},
        {"trailing whole boxes of other types are cut", cat({two, box("mfra", 8)}),
         ScanResult{2, n(two), timeline(2)}},
        {"moov before ftyp is ignored", cat({movie(), box("ftyp", 4), movie(), fragment()}),
         ScanResult{1, n(movie()) * 2 + 12 + n(fragment()), timeline(1)}},
        {"moov without ftyp", cat({movie(), fragment()}), std::nullopt},
        {"moof before moov is skipped", cat({box("ftyp", 4), fragment()}), std::nullopt},
        {"a moov without its track", cat({box("ftyp", 4), box("moov", 40), fragment()}), std::nullopt},
        {"64-bit sizes", cat({init, fragment(8, {}, true)}),
         ScanResult{1, n(init) + n(fragment(8, {}, true)), timeline(1)}},
        {"64-bit size field with fewer than 16 bytes left", cat({init, fragment(), tornLarge}),
         ScanResult{1, n(init) + n(fragment()), timeline(1)}},
        {"size 0 mdat covers the rest", sizeZero, ScanResult{1, n(sizeZero), timeline(1)}},
        // Only a final mdat may run to the end of the file: appended bytes would land in the moov.
        {"a moov of size 0 is no movie header", sizeZeroMoov, std::nullopt},
        {"size smaller than its header", cat({init, fragment(), Bytes{0, 0, 0, 4}, toBytes("moof")}),
         ScanResult{1, n(init) + n(fragment()), timeline(1)}},
        {"plain movie", cat({box("ftyp", 8), box("mdat", 100), movie()}), std::nullopt},
        {"huge declared size", cat({init, fragment(), Bytes{0xFF, 0xFF, 0xFF, 0xFF}, toBytes("mdat")}),
         ScanResult{1, n(init) + n(fragment()), timeline(1)}},
        {"a moof of other bytes is no fragment", cat({two, box("moof", 20), box("mdat", 30)}),
         ScanResult{2, n(two), timeline(2)}},
    };
    for (const auto& c : cases) EXPECT_EQ(MP4Repair::scan(c.data), c.expected) << c.name;
}

Bytes fuzzFound(const char* name) {
    return test::readFile(std::filesystem::path(ZT_FIXTURES_DIR) / "fuzz" / name);
}

// A fuzzed init segment (one of ours, the moov's size field 0): once scanned as a movie
// without fragments, then as none after more bytes. It is none at every length now.
TEST(MP4RepairScanTest, ASizeZeroMoovIsNoMovieAtAnyLength) {
    const Bytes found = fuzzFound("mp4repair-size0-moov.bin");
    ASSERT_EQ(found.size(), 1478u);
    // The bound is inclusive, so the complete file is scanned as well as every shorter prefix of
    // it.
    for (std::size_t length = 0; length <= found.size(); ++length) {
        EXPECT_EQ(MP4Repair::scan(ByteView(found).first(length)), std::nullopt) << length;
    }
}

// Other writers may pad an mdat or point the data offset into it; ours never do (the
// samples fill each mdat exactly), so in a file that names our writer such a fragment is
// damaged and the walk ends before it, as at a torn one.
TEST(MP4RepairScanTest, InOurFilesTheSamplesFillEachMdatExactly) {
    // Each case becomes the second of two fragments, so a rejected one leaves a count of 1 and an
    // end just past the first. The sample is always 30 bytes: with a padding of 12 the mdat holds
    // 42, which is accepted from another writer and cut in our files.
    struct Case {
        const char* name;
        std::size_t lead, padding;  // mdat bytes before and after the last fragment's sample
        bool large;
        Bytes between;
        bool keptInOurs;
    };
    const Case cases[] = {
        {"samples fill the mdat", 0, 0, false, {}, true},
        {"a sample size short of the mdat", 0, 12, false, {}, false},
        {"one byte after the samples", 0, 1, false, {}, false},
        {"bytes before the samples", 12, 0, false, {}, false},
        {"bytes before and after", 4, 4, false, {}, false},
        {"64-bit mdat filled", 0, 0, true, {}, true},
        {"64-bit mdat padded", 0, 1, true, {}, false},
        {"boxes between moof and mdat", 0, 0, false, box("free", 3), true},
    };
    const auto n = [](const Bytes& b) { return static_cast<std::int64_t>(b.size()); };
    for (const auto& c : cases) {
        for (const bool ours : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ours ? " (ours)" : " (another writer)"));
            const Bytes init = header(ours), first = fragment();
            const Bytes file = cat({init, first, fragmentIn(c.lead, 30, c.padding, c.between, c.large)});
            const ScanResult kept{2, n(file), timeline(2)};
            const ScanResult cut{1, n(init) + n(first), timeline(1)};
            // The condition groups as (!ours || keptInOurs): files of another writer keep the
            // fragment in every case, ours only where the table says so.
            EXPECT_EQ(MP4Repair::scan(file), !ours || c.keptInOurs ? kept : cut);
        }
    }
    // A size-0 mdat declares no end to fill, and bytes appended to it must not take the
    // fragment away: its samples only have to lie inside it, in our files too.
    Bytes sizeZero = cat({header(true), fragmentIn(0, 10, 6)});
    // The mdat is 8 header bytes plus 10 + 6 of payload, so its size field starts 24 bytes before
    // the end of the file.
    std::fill_n(sizeZero.end() - 16 - 8, 4, 0);  // mdat size field 0
    EXPECT_EQ(MP4Repair::scan(sizeZero), (ScanResult{1, n(sizeZero), timeline(1)}));
}

class MP4RepairFileTest : public ::testing::Test {
  protected:
    test::TemporaryFolder folder;
    std::filesystem::path write(const Bytes& data) {
        const auto path = folder.path() / "segment.mp4";
        test::writeFile(path, data);
        return path;
    }
};

// Unplayable files must keep their length, and truncated ones must shrink by exactly the number of
// bytes reported: a moof with 100 bytes of payload and no mdat after it costs 108. Unlike scan,
// repair gives no credit for a header alone, so zero fragments is unplayable.
TEST_F(MP4RepairFileTest, OutcomesAndFileLengths) {
    const Bytes two = cat({header(), fragment(), fragment(50)});
    struct Case {
        const char* name;
        Bytes data;
        Outcome expected;
        std::size_t lengthAfter;
    };
    const Case cases[] = {
        {"empty", {}, Outcome::unplayable(), 0},
        {"seven bytes", Bytes(7, 1), Outcome::unplayable(), 7},
        {"no fragment", cat({header(), box("moof", 30)}), Outcome::unplayable(), header().size() + 38},
        {"intact", two, Outcome::intact(2), two.size()},
        {"torn moof", cat({two, box("moof", 100)}), Outcome::truncated(2, 108), two.size()},
        {"five stray bytes", cat({two, Bytes(5, 1)}), Outcome::truncated(2, 5), two.size()},
        {"empty first mdat", cat({header(), box("moof", 20), box("mdat", 0)}), Outcome::unplayable(),
         header().size() + 28 + 8},
        {"plain movie", cat({box("ftyp", 8), box("mdat", 100), box("moov", 30)}), Outcome::unplayable(), 162},
        {"moov of size 0", fuzzFound("mp4repair-size0-moov.bin"), Outcome::unplayable(), 1478},
    };
    for (const auto& c : cases) {
        const auto path = write(c.data);
        EXPECT_EQ(MP4Repair::repair(path), c.expected) << c.name;
        EXPECT_EQ(std::filesystem::file_size(path), c.lengthAfter) << c.name;
        // A repaired file has to count as intact on the next run, with the same number of
        // fragments, so repair can be repeated without eating further into a recording.
        if (c.expected.kind == Outcome::Kind::truncated) {
            EXPECT_EQ(MP4Repair::repair(path), Outcome::intact(c.expected.fragments)) << c.name << " twice";
        }
    }
}

// A file that can't be opened is an exception, while one with useless content is an ordinary
// outcome; callers can tell the two apart.
TEST_F(MP4RepairFileTest, MissingFileThrowsAFileError) {
    EXPECT_THROW(MP4Repair::repair(folder.path() / "absent.mp4"), std::filesystem::filesystem_error);
    EXPECT_THROW(MP4Repair::inspect(folder.path() / "absent.mp4"), std::filesystem::filesystem_error);
}

// A real recording of `seconds` at 25 fps, fragments of about 0.4 s.
Bytes record(const std::filesystem::path& path, VideoCodec codec, int frames) {
    const auto units = test::encodeSmallStream(codec, frames, 10, 200'000);
    SampleBufferFactory factory;
    auto writer = FragmentedFileWriter::create(path, std::chrono::system_clock::now(), units.front(),
                                               factory.formatDescriptionFor(units.front()).description, 0.4);
    for (const auto& u : units) EXPECT_TRUE(writer->append(factory.makeSampleBuffer(u, false, false)));
    // The file is read back only after finish, so that the last fragment is in it.
    writer->finish({});
    return test::readFile(path);
}

struct Boxes {
    std::size_t lastMoof = 0;
    std::size_t lastMdat = 0;
    std::size_t count = 0;  // fragments
};
// Walks the top level by the 32-bit size field alone, so it needs an undamaged file without sizes
// of 0 or 1. Fragments are counted by their mdat.
Boxes layout(const Bytes& file) {
    Boxes b;
    for (std::size_t offset = 0; offset + 8 <= file.size();) {
        const auto size = readUInt32BE(file.data() + offset);
        const std::string type(reinterpret_cast<const char*>(file.data() + offset + 4), 4);
        if (type == "moof") b.lastMoof = offset;
        if (type == "mdat") {
            b.lastMdat = offset;
            ++b.count;
        }
        offset += size;
    }
    return b;
}
// Offset of the first `type` box at or after `from`.
std::size_t find(const Bytes& file, const char* type, std::size_t from) {
    // The type follows the 4-byte size, so stepping back 4 gives the start of the box. The box
    // must exist, as a failed search is not reported. Starting at a moof reaches its child boxes
    // before any media bytes that might spell the same letters.
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    return text.find(type, from) - 4;
}
void putUInt32BE(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

// Damages one field of the last moof per case and expects the same cut each time: everything from
// that moof on goes, and what stays is byte for byte the earlier file.
TEST_F(MP4RepairFileTest, ADamagedLastFragmentIsCutLikeATornOne) {
    const auto original = folder.path() / "original.mp4";
    const Bytes whole = record(original, VideoCodec::h264, 40);
    const Boxes b = layout(whole);
    // 40 frames at 25 fps are 1.6 s, about four fragments of 0.4 s. With three or more, several
    // good ones remain after the cut.
    ASSERT_GE(b.count, 3u);
    ASSERT_EQ(MP4Repair::repair(original), Outcome::intact(static_cast<std::int64_t>(b.count)));
    // Field positions count from the start of each box: size at 0, type at 4, version/flags at 8,
    // first field at 12.
    const std::size_t tfhd = find(whole, "tfhd", b.lastMoof);
    const std::size_t trun = find(whole, "trun", b.lastMoof);
    const std::size_t mfhd = find(whole, "mfhd", b.lastMoof);
    const std::uint32_t trunFlags = readUInt32BE(whole.data() + trun + 8) & 0xFFFFFF;
    ASSERT_TRUE(trunFlags & 0x001) << "our truns carry a data offset";
    ASSERT_TRUE(trunFlags & 0x200) << "and sample sizes";
    const std::size_t count = trun + 12, offset = trun + 16;
    // The flags decide the layout. A first-sample flags word (0x004) may come before the entries,
    // and within an entry the duration (0x100) comes before the size (0x200).
    const std::size_t firstEntry = offset + 4 + ((trunFlags & 0x004) ? 4 : 0);
    const std::size_t firstSize = firstEntry + ((trunFlags & 0x100) ? 4 : 0);
    const std::uint32_t sequence = readUInt32BE(whole.data() + mfhd + 12);
    // Each of the four per-sample flags adds one 4-byte field. Flags 0x301 would give two fields,
    // so 8 bytes per entry, and the size of sample 10 would lie 9 * 8 = 72 bytes after that of the
    // first.
    const std::size_t entrySize = 4 * static_cast<std::size_t>(std::popcount(trunFlags & 0xF00u));
    const std::size_t lastSize = firstSize + (readUInt32BE(whole.data() + count) - 1) * entrySize;
    const auto shrink = [](Bytes& f, std::size_t at, std::uint32_t by) {
        putUInt32BE(f, at, readUInt32BE(&f[at]) - by);
    };

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // The cases cover each check on its own. Flipping 0x40 in the top byte of the count adds 2^30
    // samples, far beyond the box. The last case clears flag 0x200, asserted above to be set, so
    // the entries would be read without their sizes.
    const Case cases[] = {
        {"tfhd track id", [&](Bytes& f) { f[tfhd + 15] ^= 0x02; }},
        {"trun sample count one more", [&](Bytes& f) { putUInt32BE(f, count, readUInt32BE(&f[count]) + 1); }},
        {"trun sample count one less", [&](Bytes& f) { putUInt32BE(f, count, readUInt32BE(&f[count]) - 1); }},
        {"trun sample count high byte", [&](Bytes& f) { f[count] ^= 0x40; }},
        {"a sample size past the mdat", [&](Bytes& f) { putUInt32BE(f, firstSize, 0x00FFFFFF); }},
        {"an empty sample", [&](Bytes& f) { putUInt32BE(f, firstSize, 0); }},
        // Still inside the mdat: only the sizes no longer add up to it.
        {"the first sample one byte short", [&](Bytes& f) { shrink(f, firstSize, 1); }},
        {"the last sample half its size",
         [&](Bytes& f) { shrink(f, lastSize, readUInt32BE(&f[lastSize]) / 2); }},
        {"data offset before the mdat", [&](Bytes& f) { putUInt32BE(f, offset, 8); }},
        {"data offset past the mdat",
         [&](Bytes& f) { putUInt32BE(f, offset, readUInt32BE(&f[offset]) + 4000); }},
        {"moof size that lies (longer)",
         [&](Bytes& f) { putUInt32BE(f, b.lastMoof, readUInt32BE(&f[b.lastMoof]) + 8); }},
        {"moof size that lies (shorter)",
         [&](Bytes& f) { putUInt32BE(f, b.lastMoof, readUInt32BE(&f[b.lastMoof]) - 8); }},
        {"mfhd sequence number repeated", [&](Bytes& f) { putUInt32BE(f, mfhd + 12, sequence - 1); }},
        {"tfhd renamed", [&](Bytes& f) { f[tfhd + 4] = 'x'; }},
        {"trun version and flags", [&](Bytes& f) { f[trun + 10] ^= 0x02; }},
    };
    // The last fragment runs to the end of the file, so the cut is the same length whichever field
    // is damaged, even when the moof lies about its own size.
    const std::int64_t lastFragmentBytes = static_cast<std::int64_t>(whole.size() - b.lastMoof);
    const auto path = folder.path() / "damaged.mp4";
    const auto intactPrefix = Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(b.lastMoof));
    // The prefix is probed on its own first, to learn how many packets a correct repair has to
    // leave.
    test::writeFile(path, intactPrefix);
    const auto prefixPackets = test::probe(path).packets.size();
    ASSERT_GT(prefixPackets, 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = whole;
        c.damage(damaged);
        test::writeFile(path, damaged);
        EXPECT_EQ(MP4Repair::repair(path),
                  Outcome::truncated(static_cast<std::int64_t>(b.count) - 1, lastFragmentBytes));
        EXPECT_TRUE(test::readFile(path) == intactPrefix);
        const auto probed = test::probe(path);
        EXPECT_EQ(probed.errors, "");
        EXPECT_EQ(probed.packets.size(), prefixPackets);
        EXPECT_EQ(test::decodeErrors(path), "");
    }
}

TEST_F(MP4RepairFileTest, TheFragmentsDurationIsWhatFFprobeReads) {
    for (const auto codec : {VideoCodec::h264, VideoCodec::hevc}) {
        for (const int frames : {1, 2, 37, 60}) {
            SCOPED_TRACE(std::string(rawValue(codec)) + " " + std::to_string(frames));
            const auto path = folder.path() / "timed.mp4";
            // Every round records to the same path, so the previous file goes first.
            std::filesystem::remove(path);
            const Bytes whole = record(path, codec, frames);
            const auto inspected = MP4Repair::inspect(path);
            ASSERT_TRUE(inspected);
            // One sample per frame: 37 frames at 25 fps should come to 37 * 3,600 ticks, or 1.48
            // s.
            EXPECT_EQ(inspected->timeline.samples, frames);
            EXPECT_EQ(inspected->timeline.timescale, 90'000u);
            const auto probed = test::probe(path);
            ASSERT_EQ(probed.errors, "");
            // One tick is about 11 microseconds, so this tolerance demands the very same start
            // tick.
            EXPECT_NEAR(static_cast<double>(inspected->timeline.start) / 90'000, probed.startTime, 1e-6);
            // Within one frame of what FFmpeg reports (it rounds a one-frame file's duration).
            EXPECT_NEAR(inspected->timeline.seconds(), probed.duration, 0.04);
            // Reading from the file and scanning the bytes in memory must agree in every field.
            EXPECT_EQ(MP4Repair::scan(whole), inspected);
        }
    }
}

}  // namespace
}  // namespace zt
