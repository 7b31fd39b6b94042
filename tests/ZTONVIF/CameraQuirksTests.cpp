/*
 * Checks how a camera's manufacturer text becomes a pair of main and sub stream paths. A table
 * comes from JSON text or from a file, and streamPaths searches it, or the process-wide table when
 * none is passed. Damaged or absent input gives an empty table, so a lookup simply finds nothing.
 * Several tests read resources/quirks.json under ZT_SOURCE_DIR and fail without it.
 */
#include "ZTONVIF/CameraQuirks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ZTFoundation/ZTLog.hpp"

namespace zt {
namespace {

using Paths = std::optional<std::pair<std::string, std::string>>;

TEST(CameraQuirksTest, LookupLowerCasesTheTextAndTakesTheFirstMatch) {
    const auto table = CameraQuirks::decodeTable(R"([
        {"vendors": ["acme", "acmevision"], "main": "/a/main", "sub": "/a/sub", "note": "ignored"},
        {"vendors": ["vision"], "main": "/v/main", "sub": "/v/sub"},
        {"vendors": ["Upper"], "main": "/u", "sub": "/u2"}
    ])");
    ASSERT_EQ(table.size(), 3u);
    struct Case {
        const char* manufacturer;
        Paths expected;
    };
    // A key matches anywhere inside the lower-cased text: "supervisionary" contains "vision". The
    // key "Upper" can never match, because the text it is compared with has become "upper".
    const Case cases[] = {
        {"ACME Corp", Paths{{"/a/main", "/a/sub"}}},
        {"AcmeVision", Paths{{"/a/main", "/a/sub"}}},  // both entries match: the earlier wins
        {"SuperVisionary", Paths{{"/v/main", "/v/sub"}}},
        {"Upper", std::nullopt},  // keys are compared as written
        {"", std::nullopt},
        {"Other", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CameraQuirks::streamPaths(c.manufacturer, table), c.expected) << c.manufacturer;
}

TEST(CameraQuirksTest, OneBadElementEmptiesTheTable) {
    // In order: no sub path, vendors not a list, a vendor that is no string, an element that is no
    // object, no outer array, an unclosed array, and no text at all.
    const char* bad[] = {
        R"([{"vendors": ["a"], "main": "/m"}])",
        R"([{"vendors": "a", "main": "/m", "sub": "/s"}])",
        R"([{"vendors": ["a", 1], "main": "/m", "sub": "/s"}])",
        R"([{"vendors": ["a"], "main": "/m", "sub": "/s"}, 7])",
        R"({"vendors": ["a"], "main": "/m", "sub": "/s"})",
        R"([{"vendors": ["a"], "main": "/m", "sub": "/s"})",
        "",
    };
    for (const char* text : bad) EXPECT_TRUE(CameraQuirks::decodeTable(text).empty()) << text;
    EXPECT_TRUE(CameraQuirks::loadTable("/nonexistent/quirks.json").empty());
}

TEST(CameraQuirksTest, AMissingResourceGivesAnEmptyTableAndOneErrorLine) {
    auto errors = [] {
        int n = 0;
        for (const auto& e : ZTLog::recentEntries()) {
            if (e.level == ZTLog::Level::error && e.message.find("quirks.json") != std::string::npos) ++n;
        }
        return n;
    };
    // The log is shared by the process and may already hold such lines, so the test compares
    // counts instead of expecting exactly one.
    const int before = errors();
    EXPECT_TRUE(CameraQuirks::loadInstalledTable({"/nonexistent/a/quirks.json", "/nonexistent/b/quirks.json"})
                    .empty());
    EXPECT_EQ(errors(), before + 1);
    const auto shipped = std::filesystem::path(ZT_SOURCE_DIR) / "resources" / "quirks.json";
    // A missing candidate is passed over silently as long as a later one loads; the error count
    // must not move.
    EXPECT_FALSE(CameraQuirks::loadInstalledTable({"/nonexistent/quirks.json", shipped}).empty());
    EXPECT_EQ(errors(), before + 1);
    const auto candidates = CameraQuirks::candidateFiles();
    ASSERT_FALSE(candidates.empty());
    // The source tree comes last, so any earlier candidate that loads wins over it.
    EXPECT_EQ(candidates.back(), shipped);
}

TEST(CameraQuirksTest, TheShippedTableLoadsAndServesCommonMakers) {
    const auto shipped = std::filesystem::path(ZT_SOURCE_DIR) / "resources" / "quirks.json";
    const auto table = CameraQuirks::loadTable(shipped);
    ASSERT_GE(table.size(), 10u);
    for (const auto& entry : table) {
        EXPECT_FALSE(entry.vendors.empty());
        EXPECT_TRUE(entry.main.starts_with("/")) << entry.main;
        EXPECT_TRUE(entry.sub.starts_with("/")) << entry.sub;
        for (const auto& key : entry.vendors) {
            EXPECT_FALSE(key.empty());
            // An upper-case letter would make the key dead, since only the manufacturer text is
            // lower-cased. The cast keeps isupper defined for negative char values.
            for (char c : key) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << key;
        }
    }
    EXPECT_EQ(CameraQuirks::streamPaths("HIKVISION", table),
              (Paths{{"/Streaming/Channels/101", "/Streaming/Channels/102"}}));
    EXPECT_TRUE(CameraQuirks::streamPaths("Dahua Technology", table));
    EXPECT_TRUE(CameraQuirks::streamPaths("Bosch", table));

    // The process-wide table finds the same file (from the source tree in tests),
    // once, whatever the number of first callers.
    std::vector<std::thread> threads;
    std::vector<Paths> results(8);
    // The threads compete to be the first user of the process-wide table. Each writes its own slot
    // of a vector sized beforehand, so the results need no lock and are read after the joins.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] { results[i] = CameraQuirks::streamPaths("Hikvision"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, CameraQuirks::streamPaths("HIKVISION", table));
}

}  // namespace
}  // namespace zt
