#include "ZTMedia/MP4Repair.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/recording/RecordingFiles.hpp"

namespace zt {
namespace {

using MP4Repair::Outcome;
using MP4Repair::ScanResult;

Bytes box(const char* type, std::size_t payload) {
    Bytes b;
    appendUInt32BE(b, static_cast<std::uint32_t>(8 + payload));
    b.insert(b.end(), type, type + 4);
    b.resize(b.size() + payload, 0x5A);
    return b;
}
Bytes largeBox(const char* type, std::size_t payload) {
    Bytes b;
    appendUInt32BE(b, 1);
    b.insert(b.end(), type, type + 4);
    appendUInt32BE(b, 0);
    appendUInt32BE(b, static_cast<std::uint32_t>(16 + payload));
    b.resize(b.size() + payload, 0x5A);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes header() {
    return cat({box("ftyp", 16), box("moov", 40)});
}
Bytes fragment(std::size_t media = 30) {
    return cat({box("moof", 20), box("mdat", media)});
}

TEST(MP4RepairScanTest, WalksTopLevelBoxes) {
    const Bytes init = header();
    const Bytes two = cat({init, fragment(), fragment(50)});
    Bytes sizeZero = cat({init, box("moof", 20), box("mdat", 10)});
    sizeZero[init.size() + 28 + 0] = 0;  // mdat size field 0: runs to the end
    sizeZero[init.size() + 28 + 3] = 0;
    Bytes shortLarge = cat({init, fragment()});
    const Bytes tornLarge = cat({Bytes{0, 0, 0, 1}, toBytes("moof"), Bytes{0, 0, 0}});  // 11 bytes

    struct Case {
        const char* name;
        Bytes data;
        std::optional<ScanResult> expected;
    };
    const std::int64_t s2 = static_cast<std::int64_t>(two.size());
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"seven bytes", Bytes(7, 0), std::nullopt},
        {"ftyp and moov only", init, ScanResult{0, static_cast<std::int64_t>(init.size())}},
        {"two fragments", two, ScanResult{2, s2}},
        {"torn moof", cat({two, box("moof", 100)}), ScanResult{2, s2}},
        {"stray bytes", cat({two, Bytes(5, 1)}), ScanResult{2, s2}},
        {"empty mdat ends the walk", cat({two, box("moof", 20), box("mdat", 0), fragment()}),
         ScanResult{2, s2}},
        {"mdat without moof ends the walk", cat({two, box("mdat", 10), fragment()}), ScanResult{2, s2}},
        {"other boxes and two moofs inside a fragment",
         cat({init, box("moof", 4), box("free", 3), box("moof", 4), box("mdat", 9)}),
         ScanResult{1, static_cast<std::int64_t>(init.size() + 12 + 11 + 12 + 17)}},
        {"trailing whole boxes of other types are cut", cat({two, box("mfra", 8)}), ScanResult{2, s2}},
        {"moov before ftyp is ignored", cat({box("moov", 4), box("ftyp", 4), box("moov", 4), fragment()}),
         ScanResult{1, 12 + 12 + 12 + 28 + 38}},
        {"moov without ftyp", cat({box("moov", 4), fragment()}), std::nullopt},
        {"moof before moov is skipped", cat({box("ftyp", 4), box("moof", 4), box("mdat", 4)}), std::nullopt},
        {"64-bit sizes", cat({init, largeBox("moof", 8), largeBox("mdat", 8)}),
         ScanResult{1, static_cast<std::int64_t>(init.size() + 48)}},
        {"64-bit size field with fewer than 16 bytes left", cat({init, fragment(), tornLarge}),
         ScanResult{1, static_cast<std::int64_t>(init.size() + 66)}},
        {"size 0 mdat covers the rest", sizeZero, ScanResult{1, static_cast<std::int64_t>(sizeZero.size())}},
        {"size smaller than its header", cat({init, fragment(), Bytes{0, 0, 0, 4}, toBytes("moof")}),
         ScanResult{1, static_cast<std::int64_t>(init.size() + 66)}},
        {"plain movie", cat({box("ftyp", 8), box("mdat", 100), box("moov", 30)}), std::nullopt},
        {"huge declared size", cat({init, fragment(), Bytes{0xFF, 0xFF, 0xFF, 0xFF}, toBytes("mdat")}),
         ScanResult{1, static_cast<std::int64_t>(init.size() + 66)}},
    };
    for (const auto& c : cases) EXPECT_EQ(MP4Repair::scan(c.data), c.expected) << c.name;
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
    };
    for (const auto& c : cases) {
        const auto path = write(c.data);
        EXPECT_EQ(MP4Repair::repair(path), c.expected) << c.name;
        EXPECT_EQ(std::filesystem::file_size(path), c.lengthAfter) << c.name;
        if (c.expected.kind == Outcome::Kind::truncated) {
            EXPECT_EQ(MP4Repair::repair(path), Outcome::intact(c.expected.fragments)) << c.name << " twice";
        }
    }
}

TEST_F(MP4RepairFileTest, MissingFileThrowsAFileError) {
    EXPECT_THROW(MP4Repair::repair(folder.path() / "absent.mp4"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace zt
