// Logging: categories, redaction of private arguments, the ring of recent entries, signposts.
#include "ZTFoundation/ZTLog.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zt {
namespace {

// Level, tracing, private logging and the ring belong to the whole process, so the fixture resets
// them before each test and puts the settings back afterwards, keeping one test's choices from
// reaching the next.
class ZTLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZTLog::clearRecentEntries();
        ZTLog::setLevel(ZTLog::Level::info);
        ZTLog::setTracingEnabled(false);
        ZTLog::setPrivateLoggingEnabled(false);
    }
    void TearDown() override {
        ZTLog::setLevel(ZTLog::Level::info);
        ZTLog::setTracingEnabled(false);
        ZTLog::setPrivateLoggingEnabled(false);
    }

    // Returns just the texts, oldest first, for comparing the ring with a list.
    static std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& entry : ZTLog::recentEntries()) out.push_back(entry.message);
        return out;
    }
};

TEST_F(ZTLogTest, EntriesCarryCategoryLevelAndMessage) {
    EXPECT_EQ(ZTLog::subsystem, "app.zentaro");
    auto log = ZTLog::logger("rtsp");
    EXPECT_EQ(log.category(), "rtsp");
    log.notice("session {} started after {} ms", 7, 12.5);
    log.error("teardown failed");
    const auto entries = ZTLog::recentEntries();
    // Stops the test here when the count is wrong, since the lines below index into the entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].category, "rtsp");
    EXPECT_EQ(entries[0].level, ZTLog::Level::notice);
    EXPECT_EQ(entries[0].message, "session 7 started after 12.5 ms");
    EXPECT_EQ(entries[1].level, ZTLog::Level::error);
    EXPECT_EQ(ZTLog::rawValue(entries[1].level), "error");
}

// An argument wrapped in priv appears as a fixed placeholder, both in the ring and in an added
// sink, while unwrapped ones such as the port stay readable.
TEST_F(ZTLogTest, PrivateArgumentsAreRedactedBeforeAnySink) {
    std::ostringstream sinkText;
    ZTLog::addSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(sinkText));
    auto log = ZTLog::logger("onvif");
    const std::string host = "192.0.2.10";
    const std::string model = "Garage cam";
    log.info("connected to {} ({}) on port {}", priv(host), priv(model), 80);
    // A width meant for the real value must still be accepted. The placeholder has nine
    // characters, more than the six asked for, so no padding appears.
    log.info("{:>6}|{}", priv(42), priv("literal"));
    EXPECT_EQ(messages(), (std::vector<std::string>{"connected to <private> (<private>) on port 80",
                                                    "<private>|<private>"}));
    EXPECT_EQ(sinkText.str().find("192.0.2.10"), std::string::npos);
    EXPECT_EQ(sinkText.str().find("Garage"), std::string::npos);
    EXPECT_NE(sinkText.str().find("connected to <private> (<private>) on port 80"), std::string::npos);
}

#ifndef NDEBUG
// One call yields two texts here: the sink gets the real values with their format applied (7 in
// width 4 is three spaces and the digit), while the ring keeps the placeholders. Entries read back
// from the ring therefore stay redacted whatever this setting says.
TEST_F(ZTLogTest, PrivateLoggingShowsValuesToOutputsButNeverToTheRing) {
    std::ostringstream sinkText;
    ZTLog::addSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(sinkText));
    ZTLog::setPrivateLoggingEnabled(true);
    const std::string host = "cam.local";
    ZTLog::logger("display").info("showing {} at {:>4}", priv(host), priv(7));
    EXPECT_NE(sinkText.str().find("showing cam.local at    7"), std::string::npos);
    EXPECT_EQ(messages(), std::vector<std::string>{"showing <private> at <private>"});
}
#endif

// A failure's system error (a full disk, an I/O error) says what went wrong and nothing of
// the camera or the user: it is logged in the clear; the paths and any other text it
// carries stay private.
TEST_F(ZTLogTest, FailuresShowTheirSystemErrorAndKeepTheirTextPrivate) {
    std::ostringstream sinkText;
    ZTLog::addSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(sinkText));
    const std::filesystem::path file = "/home/ana/Garage Recordings/cam/05-09.mp4";
    // The generic category turns an errno value into the system's own message, which is the text
    // expected below.
    const auto code = [](int e) { return std::error_code(e, std::generic_category()); };
    struct Case {
        std::exception_ptr failure;
        std::string logged;
    };
    // Each path becomes one placeholder, so two paths give two and an error without paths gets no
    // parentheses. The text of a system_error is left out altogether, and an exception without an
    // error code shows nothing but the placeholder.
    const Case cases[] = {
        {std::make_exception_ptr(std::filesystem::filesystem_error("cannot write", file, code(ENOSPC))),
         "No space left on device (<private>)"},
        {std::make_exception_ptr(std::filesystem::filesystem_error("cannot move", file, file, code(EXDEV))),
         "Invalid cross-device link (<private>, <private>)"},
        {std::make_exception_ptr(std::filesystem::filesystem_error("cannot read", code(EIO))),
         "Input/output error"},
        {std::make_exception_ptr(std::system_error(code(EIO), "Garage cam")), "Input/output error"},
        {std::make_exception_ptr(std::runtime_error("Garage cam refused /home/ana")), "<private>"},
    };
    auto log = ZTLog::logger("recorder");
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        try {
            // Rethrown and caught as std::exception, so failure() gets only a base reference and
            // has to find the error code and paths from the object's real type.
            std::rethrow_exception(c.failure);
        } catch (const std::exception& error) {
            log.error("recording failed: {}", failure(error));
        }
        expected.push_back("recording failed: " + c.logged);
    }
    EXPECT_EQ(messages(), expected);
    // Both words occur in the paths or texts of the failures, so finding either would mean that
    // private text got through.
    EXPECT_EQ(sinkText.str().find("ana"), std::string::npos);
    EXPECT_EQ(sinkText.str().find("Garage"), std::string::npos);
}

#ifndef NDEBUG
TEST_F(ZTLogTest, PrivateLoggingShowsAFailuresPathsToOutputs) {
    std::ostringstream sinkText;
    ZTLog::addSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(sinkText));
    ZTLog::setPrivateLoggingEnabled(true);
    const std::filesystem::filesystem_error error("cannot write", "/rec/a.mp4",
                                                  std::error_code(ENOSPC, std::generic_category()));
    // The sink shows the path and the ring does not, as with priv, so a failure follows the same
    // setting as a single private argument.
    ZTLog::logger("recorder").error("{}", failure(error));
    EXPECT_NE(sinkText.str().find("No space left on device (/rec/a.mp4)"), std::string::npos);
    EXPECT_EQ(messages(), std::vector<std::string>{"No space left on device (<private>)"});
}
#endif

// One logger is used throughout while the minimum changes, so the level has to be looked up at
// each call and not when the logger is made. The last step also fixes the order of two levels:
// notice lies below warning.
TEST_F(ZTLogTest, LevelsBelowTheMinimumAreDropped) {
    auto log = ZTLog::logger("recorder");
    log.debug("not kept");
    ZTLog::setLevel(ZTLog::Level::debug);
    log.debug("kept");
    ZTLog::setLevel(ZTLog::Level::warning);
    log.notice("not kept either");
    log.warning("disk low");
    EXPECT_EQ(messages(), (std::vector<std::string>{"kept", "disk low"}));
}

TEST_F(ZTLogTest, TheRingKeepsTheNewestEntries) {
    auto log = ZTLog::logger("app");
    // 150 more than the ring holds, so entries 0 to 149 are pushed out and "entry 150" is the
    // oldest left.
    const int total = static_cast<int>(ZTLog::recentEntryCapacity) + 150;
    for (int i = 0; i < total; ++i) log.info("entry {}", i);
    const auto entries = ZTLog::recentEntries();
    ASSERT_EQ(entries.size(), ZTLog::recentEntryCapacity);
    EXPECT_EQ(entries.front().message, "entry 150");
    EXPECT_EQ(entries.back().message, fmt::format("entry {}", total - 1));
}

TEST_F(ZTLogTest, SignpostsCostNothingWhenTracingIsOffAndAreLoggedWhenOn) {
    auto log = ZTLog::logger("rtsp");
    {
        // The interval is closed by leaving the block, still with tracing off, so neither its
        // begin nor its end may leave an entry.
        auto interval = log.beginInterval("rtsp.connect");
        log.event("record.segment");
    }
    EXPECT_TRUE(ZTLog::recentEntries().empty());

    ZTLog::setTracingEnabled(true);
    auto interval = log.beginInterval("rtsp.connect");
    log.event("record.segment");
    interval.end();
    // The second end must add nothing, which leaves three entries: begin, event and a single end.
    interval.end();  // once only
    const auto all = messages();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "signpost begin rtsp.connect");
    EXPECT_EQ(all[1], "signpost event record.segment");
    // Only the start is compared; what follows the name on an end line is left open.
    EXPECT_EQ(all[2].rfind("signpost end rtsp.connect ", 0), 0u);
    EXPECT_EQ(ZTLog::recentEntries()[2].category, "rtsp");
}

// Eight threads write 100 lines each, sharing two categories, and the thread and line numbers make
// every message unique. All 800 must be there, so the ring has to hold at least that many.
TEST_F(ZTLogTest, LoggingFromManyThreadsKeepsEveryEntryWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            auto log = ZTLog::logger(t % 2 ? "analysis" : "search");
            for (int i = 0; i < 100; ++i) log.info("thread {} line {}", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    auto all = messages();
    ASSERT_EQ(all.size(), 800u);
    // The threads interleave in no fixed order. Sorting puts equal messages side by side, which
    // adjacent_find needs in order to notice a duplicate.
    std::sort(all.begin(), all.end());
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
    for (const auto& m : all) EXPECT_EQ(m.rfind("thread ", 0), 0u);
}

}  // namespace
}  // namespace zt
