// The settings store on real files in a temporary folder: typed values across
// reopening, damaged files moved aside, suite names, concurrent writers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ZTFoundation/UserDefaults.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Before any thread starts: the standard store of this process lives in a folder of its own.
const fs::path configHome = [] {
    // The process id keeps test programs running at the same time out of each other's folders.
    auto dir = fs::temp_directory_path() / ("zt-defaults-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    return dir;
}();

// A file that cannot be opened reads as empty text, so a comparison with expected content also
// fails when the file is absent.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
// Replaces any earlier content. The temporary stream closes at the end of its statement, so the
// text is in the file before the caller opens it.
void writeFile(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Gives each test an empty folder named after it, below the process's configuration folder.
class UserDefaultsTest : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = configHome / "cases" / (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Removes the whole configuration folder, including what the suite and standard stores put
    // there, not just this test's part; SetUp creates the path anew for the next test.
    void TearDown() override { fs::remove_all(configHome); }
    // Directory iteration has no defined order, so the names are sorted to make comparisons
    // stable.
    std::vector<fs::path> filesIn(const fs::path& d) {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(UserDefaultsTest, ValuesKeepTheirTypesAcrossReopening) {
    auto file = dir / "defaults.json";
    {
        // The first store's handle ends with this block, and the checks after it read through a
        // newly opened one.
        auto store = UserDefaults::openUnshared(file);
        store->setString("text", "Garage ✓");
        store->setInteger("count", -42);
        // This value has no exact double, so it comes back intact only if integers are never
        // passed through floating point.
        store->setInteger("big", std::numeric_limits<std::int64_t>::max());
        store->setNumber("ratio", 0.5);
        store->setNumber("whole", 3.0);
        store->setBoolean("flag", true);
        // The explicit length is needed because the first byte is NUL, where a plain C string
        // would end.
        store->setBytes("blob", toBytes(std::string_view("\x00\x01\xff", 3)));
        store->setBytes("empty", ByteView{});
        store->setValue("list",
                        json::array({"a", 1, UserDefaults::bytesValue(toBytes(std::string_view("z")))}));
    }
    auto store = UserDefaults::openUnshared(file);
    EXPECT_EQ(store->string("text"), "Garage ✓");
    EXPECT_EQ(store->integer("count"), -42);
    EXPECT_EQ(store->integer("big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(store->number("ratio"), 0.5);
    EXPECT_EQ(store->boolean("flag"), true);
    EXPECT_EQ(store->bytes("blob"), toBytes(std::string_view("\x00\x01\xff", 3)));
    EXPECT_EQ(store->bytes("empty"), Bytes{});
    auto list = store->array("list");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(UserDefaults::bytesFrom((*list)[2]), toBytes(std::string_view("z")));
    // A double stays a double, even a whole one: an integer reader falls back.
    EXPECT_EQ(store->integer("whole"), std::nullopt);
    EXPECT_EQ(store->number("whole"), 3.0);
    // The documented bytes form.
    EXPECT_EQ(json::parse(readFile(file))["blob"], json::parse(R"({"$bytes":"AAH/"})"));
}

TEST_F(UserDefaultsTest, ReadersOfAnotherTypeGetNothing) {
    auto file = dir / "defaults.json";
    // Written by hand rather than through the setters, so the file can hold values that no typed
    // setter produces.
    writeFile(file, R"({"s":"1","i":1,"d":1.5,"b":false,"a":[1],"o":{"x":1},"n":null,
        "huge":18446744073709551615,"fakeBytes":{"$bytes":"AA==","more":1},"badBase64":{"$bytes":"A A="}})");
    auto store = UserDefaults::openUnshared(file);
    EXPECT_EQ(store->integer("s"), std::nullopt);
    EXPECT_EQ(store->string("i"), std::nullopt);
    EXPECT_EQ(store->boolean("i"), std::nullopt);
    EXPECT_EQ(store->integer("d"), std::nullopt);
    // Widening is the one conversion allowed here: a number reader takes an integer, while an
    // integer reader refuses 1.5.
    EXPECT_EQ(store->number("i"), 1.0);
    EXPECT_EQ(store->string("b"), std::nullopt);
    EXPECT_EQ(store->array("o"), std::nullopt);
    EXPECT_EQ(store->bytes("a"), std::nullopt);
    EXPECT_EQ(store->string("n"), std::nullopt);
    // 18446744073709551615 is 2^64 - 1, above the signed 64-bit range, so it must be refused and
    // not wrap to -1; as a number it can still be read, with rounding.
    EXPECT_EQ(store->integer("huge"), std::nullopt);
    EXPECT_TRUE(store->number("huge"));
    // One extra member makes the object ordinary data and not bytes, and a space inside the base64
    // text is refused, not skipped.
    EXPECT_EQ(store->bytes("fakeBytes"), std::nullopt);
    EXPECT_EQ(store->bytes("badBase64"), std::nullopt);
    EXPECT_EQ(store->string("missing"), std::nullopt);
}

TEST_F(UserDefaultsTest, UnknownValuesAreWrittenBackUnchanged) {
    auto file = dir / "defaults.json";
    auto original = json::parse(R"({"later":{"$bytes":"AA==","v":2},"n":null,"nested":[[{"k":[true]}]]})");
    writeFile(file, original.dump());
    auto store = UserDefaults::openUnshared(file);
    // Changing one key rewrites the file, so values the store has no type for must be carried
    // along. The comparison is between parsed values, so spacing and key order do not matter.
    store->setString("new", "x");
    auto written = json::parse(readFile(file));
    original["new"] = "x";
    EXPECT_EQ(written, original);
}

TEST_F(UserDefaultsTest, DamagedFilesAreMovedAsideAndTheStoreStartsEmpty) {
    struct Case {
        const char* name;
        std::string content;
    };
    // Two cases are well-formed JSON. The nested one is 100000 arrays deep and must end as damage,
    // not as an exhausted stack; the oversized one is an object 8 bytes over the limit ({"k":" is
    // 6 and "} is 2), so only its size rules it out.
    const std::vector<Case> cases = {
        {"truncated", R"({"RTSPSPin.ab":"01:02)"},
        {"not JSON", "this is not json"},
        {"empty file", ""},
        {"array at the top", R"(["a","b"])"},
        {"ill-formed UTF-8", "{\"k\":\"\xff\xfe\"}"},
        {"nested without end", std::string(100000, '[') + std::string(100000, ']')},
        {"larger than the limit", "{\"k\":\"" + std::string(UserDefaults::maxFileBytes, 'x') + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the table names the folder, which works only because c is a reference
        // into the vector.
        auto caseDir = dir / std::to_string(&c - cases.data());
        auto file = caseDir / "defaults.json";
        writeFile(file, c.content);
        // Cleared for each case, so the count below covers just this opening.
        ZTLog::clearRecentEntries();
        auto store = UserDefaults::openUnshared(file);
        EXPECT_TRUE(store->keys().empty());
        EXPECT_TRUE(store->isPersisting());
        int errors = 0;
        for (const auto& e : ZTLog::recentEntries()) {
            if (e.category == "defaults" && e.level == ZTLog::Level::error) ++errors;
        }
        EXPECT_EQ(errors, 1);
        auto files = filesIn(caseDir);
        // One file means the damaged one was renamed and not copied: nothing is left under the
        // original name until the next write.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].string().rfind("defaults.json.damaged-", 0), 0u) << files[0];
        EXPECT_EQ(readFile(caseDir / files[0]), c.content);  // kept as it was
        // The store stays usable after the damage: the first change creates a new file beside the
        // one moved aside.
        store->setBoolean("after", true);
        EXPECT_EQ(json::parse(readFile(file)), json::parse(R"({"after":true})"));
        EXPECT_EQ(filesIn(caseDir).size(), 2u);
    }
}

TEST_F(UserDefaultsTest, SecondDamageKeepsTheFirstOneAside) {
    auto file = dir / "defaults.json";
    writeFile(file, "first");
    // Opening alone moves the damaged file, so the returned store is not needed. The second move
    // must pick another name, or it would replace "first".
    UserDefaults::openUnshared(file);
    writeFile(file, "second");
    UserDefaults::openUnshared(file);
    std::vector<std::string> kept;
    for (const auto& f : filesIn(dir)) kept.push_back(readFile(dir / f));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"first", "second"}));
}

TEST_F(UserDefaultsTest, UnreadablePathIsNeverOverwritten) {
    auto file = dir / "defaults.json";
    fs::create_directories(file / "inside");  // a folder where the file should be
    auto store = UserDefaults::openUnshared(file);
    // A path that cannot be read is not treated as damage: it is not moved aside, and the store
    // stops persisting so that no write touches it.
    EXPECT_FALSE(store->isPersisting());
    store->setString("k", "v");
    EXPECT_EQ(store->string("k"), "v");  // kept in memory
    EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST_F(UserDefaultsTest, UnwritableFolderKeepsChangesInMemory) {
    auto file = dir / "blocker" / "defaults.json";
    // With a regular file as its parent, the folder cannot be created, whatever rights the test
    // runs with.
    writeFile(dir / "blocker", "a file where the folder should be");
    auto store = UserDefaults::openUnshared(file);
    store->setString("k", "v");
    EXPECT_EQ(store->string("k"), "v");
    EXPECT_EQ(readFile(dir / "blocker"), "a file where the folder should be");
}

TEST_F(UserDefaultsTest, SuiteNamesThatLeaveTheFolderOpenNothing) {
    // The length limit comes from the file name: 250 bytes plus ".json" is 255, the usual maximum
    // on Linux, and 251 is one too many. The name with a NUL needs its explicit length, or it
    // would be just "a".
    for (std::string name : std::vector<std::string>{"", ".", "..", "../x", "a/b", "/etc/passwd",
                                                     std::string("a\0b", 3), std::string(251, 'n')}) {
        EXPECT_EQ(UserDefaults::suite(name), nullptr) << name;
    }
    // "..x" is accepted because it is an ordinary file name; only a name that is exactly "." or
    // ".." refers to a folder.
    for (std::string name :
         std::vector<std::string>{"test.pins", "..x", "a b", "Ünïcode", std::string(250, 'n')}) {
        auto store = UserDefaults::suite(name);
        ASSERT_NE(store, nullptr) << name;
        EXPECT_EQ(store->file(), UserDefaults::directory() / (name + ".json"));
    }
    EXPECT_EQ(UserDefaults::directory(), configHome / "zentaro");
    EXPECT_EQ(UserDefaults::standard()->file(), configHome / "zentaro" / "defaults.json");
    // Asking twice for a suite gives the same store, so its users see each other's changes.
    EXPECT_EQ(UserDefaults::suite("same"), UserDefaults::suite("same"));
}

TEST_F(UserDefaultsTest, IllFormedTextIsStoredReadable) {
    auto file = dir / "defaults.json";
    auto store = UserDefaults::openUnshared(file);
    // The JSON library by default throws when it writes ill-formed UTF-8, so values, keys and
    // strings nested in arrays all need their bad bytes replaced by U+FFFD first.
    store->setString("name", "bad \xff byte");
    store->setString("key \xc3", "v");
    store->setValue("list", json::array({std::string("x\xfe")}));
    store->setNumber("nan", std::nan(""));
    auto reread = UserDefaults::openUnshared(file);
    EXPECT_EQ(reread->string("name"), "bad \xef\xbf\xbd byte");
    EXPECT_EQ(reread->string("key \xef\xbf\xbd"), "v");
    // Four entries were set but three remain: JSON has no NaN, so that one leaves no key behind.
    EXPECT_EQ(reread->keys().size(), 3u);
    EXPECT_FALSE(reread->number("nan"));
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothingAndLeaveNoTemporaryFiles) {
    auto file = dir / "defaults.json";
    auto store = UserDefaults::openUnshared(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                store->setInteger("k" + std::to_string(t) + "." + std::to_string(i), i);
                // Only i = 0 removes an existing key, the one just written; at 10, 20, 30 and 40
                // the call finds nothing. Each thread therefore leaves 49 of its 50 keys, 392 in
                // all.
                if (i % 10 == 0) store->remove("k" + std::to_string(t) + ".0");
                (void)store->integer("k0.1");
            }
        });
    }
    // The threads use the store by reference, so they must end before the counts are taken and
    // before the locals go away.
    for (auto& t : threads) t.join();
    auto reread = UserDefaults::openUnshared(file);
    EXPECT_EQ(reread->keys().size(), 8u * 49u);
    EXPECT_EQ(reread->integer("k7.49"), 49);
    EXPECT_EQ(filesIn(dir), std::vector<fs::path>{"defaults.json"});
}

TEST_F(UserDefaultsTest, RemoveOfAMissingKeyWritesNothing) {
    auto file = dir / "defaults.json";
    auto store = UserDefaults::openUnshared(file);
    store->remove("nothing");
    // Removing an absent key does not even create the file, whereas removing the last key leaves a
    // file with an empty object.
    EXPECT_FALSE(fs::exists(file));
    store->setString("a", "1");
    store->remove("a");
    EXPECT_EQ(readFile(file), "{}");
}

}  // namespace
}  // namespace zt
