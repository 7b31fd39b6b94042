// The camera record's JSON and the stream-choice rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "ZTEngine/catalog/StoredCamera.hpp"
#include "ZTEngine/live/StreamQuality.hpp"

namespace zt {
namespace {

using json = nlohmann::json;

// Encodes camera records and compares them as parsed JSON, so key order and spacing do not matter
// here. An absent field must leave no key, while an empty password is a value and is kept.
TEST(StoredCameraTest, WritesOnlyPresentKeys) {
    struct Row {
        StoredCamera camera;
        json expected;
    };
    const std::vector<Row> rows = {
        {{"rtsp://10.0.0.2/main", {}, {}, {}}, json::parse(R"({"main":"rtsp://10.0.0.2/main"})")},
        {{"rtsps://c/main", "rtsps://c/sub", "admin", ""},
         json::parse(R"({"main":"rtsps://c/main","sub":"rtsps://c/sub","username":"admin","password":""})")},
        {{"rtsp://c/", {}, "u", "p\"\\w"},
         json::parse(R"({"main":"rtsp://c/","username":"u","password":"p\"\\w"})")},
    };
    for (const auto& row : rows) {
        auto text = row.camera.encoded();
        EXPECT_EQ(json::parse(text), row.expected) << text;
        // A null member would decode as absent and slip through the round trip below, so the text
        // is searched as well; no row may therefore contain this word in its data.
        EXPECT_EQ(text.find("null"), std::string::npos);
        EXPECT_EQ(StoredCamera::decode(text), row.camera);
    }
}

// Main must be present and a string. The other fields may be missing or null, but a wrong type, as
// in a numeric sub, rejects the whole record. Unknown keys are ignored, and broken or non-object
// input gives nullopt, not an exception.
TEST(StoredCameraTest, ReadingNeedsMainAndIgnoresTheRest) {
    struct Row {
        std::string text;
        std::optional<StoredCamera> expected;
    };
    const std::vector<Row> rows = {
        {R"({"main":"rtsp://a/"})", StoredCamera{"rtsp://a/", {}, {}, {}}},
        {R"({"main":"rtsp://a/","sub":null,"username":null,"password":null})",
         StoredCamera{"rtsp://a/", {}, {}, {}}},
        {R"({"main":"rtsp://a/","extra":{"deep":[1,2]},"version":3})", StoredCamera{"rtsp://a/", {}, {}, {}}},
        {R"({"password":"p","main":"m","username":"u"})", StoredCamera{"m", {}, "u", "p"}},
        {R"({"sub":"rtsp://a/sub"})", std::nullopt},
        {R"({"main":null})", std::nullopt},
        {R"({"main":5})", std::nullopt},
        {R"({"main":"m","sub":7})", std::nullopt},
        {R"(["main"])", std::nullopt},
        {R"({"main":"m")", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe", std::nullopt},
        {R"("main")", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(StoredCamera::decode(row.text), row.expected) << row.text;
}

// The limit is inclusive: an automatic width of 960 takes the substream and 961 takes the main
// stream. Zero and negative widths fall on the small side. Without a substream the answer is
// false, even when sub is asked for outright.
TEST(StreamQualityTest, NineHundredSixtyPixelRule) {
    struct Row {
        StreamQuality quality;
        bool hasSub;
        bool wantsSub;
    };
    const std::vector<Row> rows = {
        {StreamQuality::automatic(960), true, true}, {StreamQuality::automatic(961), true, false},
        {StreamQuality::automatic(0), true, true},   {StreamQuality::automatic(320), false, false},
        {StreamQuality::main(), true, false},        {StreamQuality::sub(), true, true},
        {StreamQuality::sub(), false, false},        {StreamQuality::automatic(-5), true, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.quality.wantsSubstream(row.hasSub), row.wantsSub)
            << static_cast<int>(row.quality.kind) << " " << row.quality.targetPixelWidth;
    }
    EXPECT_EQ(StreamQuality::automatic(960), StreamQuality::automatic(960));
    EXPECT_NE(StreamQuality::automatic(960), StreamQuality::automatic(961));
    EXPECT_NE(StreamQuality::automatic(0), StreamQuality::main());
    // The width counts for automatic only: main with 42 equals plain main, while automatic 960 and
    // 961 differ.
    EXPECT_EQ(StreamQuality::main(), (StreamQuality{StreamQuality::Kind::main, 42}));
}

// The same name under another id is a different camera, and a renamed camera no longer equals its
// earlier snapshot.
TEST(CameraSnapshotTest, EqualWhenBothFieldsAre) {
    auto id = UUID::random();
    EXPECT_EQ((CameraSnapshot{id, "A"}), (CameraSnapshot{id, "A"}));
    EXPECT_NE((CameraSnapshot{id, "A"}), (CameraSnapshot{id, "B"}));
    EXPECT_NE((CameraSnapshot{id, "A"}), (CameraSnapshot{UUID::random(), "A"}));
}

}  // namespace
}  // namespace zt
