/*
 * Checks the scene options from four sides: the raw text of scene kinds, the decision whether a
 * point counts given the drawn zones, the JSON form in both directions, and the equality of points
 * and zones. Small helpers build zones and options from the defaults, so that a test varies only
 * what it is about. The point tests go through includes or straight to polygonContains, while the
 * JSON tests start from one written-out default document and edit copies of it. Decoding is strict
 * about keys and types but leaves ranges alone, and encoding refuses numbers that JSON cannot
 * hold.
 */
#include "ZTAnalysis/SceneOptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

namespace zt {
namespace {

using nlohmann::json;

// Each call yields a zone with a new identity, so two calls with the same points give unequal
// zones. Copy a zone where equality is needed.
SceneZone zone(std::vector<ScenePoint> points, bool ignores) {
    return SceneZone::drawn(std::move(points), ignores);
}
// The four corners run around the outline and the first is not repeated, because the edge from the
// last point back to the first is implied.
SceneZone square(double x0, double y0, double x1, double y1, bool ignores) {
    return zone({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, ignores);
}
SceneOptions withZones(std::vector<SceneZone> zones) {
    SceneOptions options = SceneOptions::defaults();
    options.zones = std::move(zones);
    return options;
}

// Matching is exact: no case folding, no trimming of the trailing space in "person ", and no
// acceptance of a longer word such as "pets".
TEST(SceneKindTest, RawValuesRoundTripAndAreCaseSensitive) {
    for (SceneKind kind : allSceneKinds) EXPECT_EQ(sceneKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(SceneKind::vehicleDeparture), "vehicleDeparture");
    EXPECT_EQ(sceneKindFromRawValue("vehicleDeparture"), SceneKind::vehicleDeparture);
    for (const char* other : {"Person", "VEHICLE", "vehicledeparture", "", "pets", "person "})
        EXPECT_FALSE(sceneKindFromRawValue(other)) << other;
}

// An exclusion beats an inclusion, and once a usable inclusion zone exists a point must lie in
// one. With no usable inclusion zone, everything outside the exclusions counts. A zone of fewer
// than three points has no area and is treated as absent, so it neither includes, excludes nor
// makes other places fall outside.
TEST(SceneOptionsIncludesTest, ZoneRules) {
    const SceneZone left = square(0, 0, 0.5, 1, false);
    const SceneZone topLeft = square(0, 0, 0.25, 0.25, true);
    const SceneZone twoPoints = zone({{0, 0}, {1, 1}}, false);
    const SceneZone twoPointsIgnored = zone({{0, 0}, {1, 1}}, true);
    struct Case {
        const char* name;
        std::vector<SceneZone> zones;
        double x, y;
        bool included;
    };
    // The point (0.1, 0.1) lies in both left and topLeft and is refused, while (0.4, 0.5) lies in
    // left alone and is taken. A NaN coordinate is inside no polygon, so it fails as soon as an
    // inclusion zone exists but passes when there are no zones to ask.
    const std::vector<Case> cases = {
        {"no zones", {}, 0.9, 0.9, true},
        {"inside inclusion", {left}, 0.3, 0.5, true},
        {"outside inclusion", {left}, 0.7, 0.5, false},
        {"inclusion and overlapping exclusion", {left, topLeft}, 0.1, 0.1, false},
        {"inclusion beside exclusion", {left, topLeft}, 0.4, 0.5, true},
        {"only exclusion, outside", {topLeft}, 0.9, 0.9, true},
        {"only exclusion, inside", {topLeft}, 0.1, 0.1, false},
        {"two-point zone alone", {twoPoints}, 0.9, 0.1, true},
        {"two-point exclusion alone", {twoPointsIgnored}, 0.5, 0.5, true},
        {"two-point zone beside inclusion, outside", {left, twoPoints}, 0.9, 0.1, false},
        {"two-point zone beside inclusion, inside", {left, twoPoints}, 0.1, 0.1, true},
        {"empty zone", {zone({}, false)}, 0.5, 0.5, true},
        {"NaN point with inclusion", {left}, std::nan(""), 0.5, false},
        {"NaN point, no zones", {}, std::nan(""), std::nan(""), true},
    };
    for (const Case& c : cases) EXPECT_EQ(withZones(c.zones).includes(c.x, c.y), c.included) << c.name;
}

TEST(SceneOptionsIncludesTest, HorizontalEdgeDoesNotFlip) {
    // A triangle with a horizontal bottom edge at y = 0.5: a point on that edge's line,
    // left of the polygon, meets only the horizontal edge (and the vertex rule), so it is outside.
    const std::vector<ScenePoint> triangle{{0.2, 0.5}, {0.8, 0.5}, {0.5, 0.1}};
    // At y = 0.5 the comparison y < vertex y is false for all three vertices (0.5, 0.5 and 0.1),
    // so no edge flips.
    EXPECT_FALSE(polygonContains(triangle, 0.1, 0.5));
    // At y = 0.3 the slanted edges are crossed at x = 0.35 and x = 0.65, one on either side of
    // 0.5, and an odd count means inside.
    EXPECT_TRUE(polygonContains(triangle, 0.5, 0.3));
    // Exactly on the horizontal edge: (y < yp) == (y < yc) there, so that edge never flips;
    // the two slanted edges decide, as the even-odd rule with y-down half-open edges says.
    EXPECT_FALSE(polygonContains(triangle, 0.5, 0.5));
    // A concave polygon: the notch is outside.
    const std::vector<ScenePoint> u{{0.1, 0.1}, {0.3, 0.1}, {0.3, 0.6}, {0.6, 0.6},
                                    {0.6, 0.1}, {0.8, 0.1}, {0.8, 0.9}, {0.1, 0.9}};
    // At y = 0.3 the upright edges stand at x = 0.1, 0.3, 0.6 and 0.8, two on each side of 0.45,
    // so the count is even. At y = 0.8 only those at 0.1 and 0.8 remain, which puts the same x
    // inside.
    EXPECT_FALSE(polygonContains(u, 0.45, 0.3));
    EXPECT_TRUE(polygonContains(u, 0.2, 0.3));
    EXPECT_TRUE(polygonContains(u, 0.45, 0.8));
}

// Nothing is expected of the answers themselves; the test passes when every call returns without
// throwing or crashing.
TEST(SceneOptionsIncludesTest, BadZonesGiveAnAnswer) {
    std::vector<ScenePoint> many;
    // The fixed seed repeats the same points on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 10'000; ++i) many.push_back({unit(random), unit(random)});
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<ScenePoint>> bad = {
        many,
        {{std::nan(""), 0}, {1, std::nan("")}, {0.5, 0.5}},
        {{-inf, 0}, {inf, 0}, {0, inf}},
        {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}},
    };
    for (const auto& points : bad) {
        // The same outline serves as inclusion and as exclusion, so both roles are given the bad
        // points.
        const SceneOptions options = withZones({zone(points, false), zone(points, true)});
        (void)options.includes(0.5, 0.5);
        (void)options.includes(std::nan(""), inf);
    }
}

// Must stay equal to SceneOptions::defaults(), which RoundTrips compares it with. The decoding
// cases also build on it.
json defaultJSON() {
    return json::parse(R"({"enabled":false,"sensitivity":0.5,"samplesPerSecond":5,
        "kinds":["person","vehicle","pet"],"zones":[],"notifications":false,"eventRecording":false})");
}

TEST(SceneOptionsJSONTest, RoundTrips) {
    SceneOptions options = SceneOptions::defaults();
    EXPECT_EQ(SceneOptions::decode(options.encode()), options);
    EXPECT_EQ(SceneOptions::fromJSON(defaultJSON()), options);

    // Every field is moved off its default from here on, so one that is lost in writing or reading
    // makes the comparison below fail.
    options.enabled = true;
    options.sensitivity = 0.123456789;
    // A negative rate is kept as it is: neither writing nor reading clamps it.
    options.samplesPerSecond = -3;
    options.kinds = {SceneKind::vehicleDeparture};
    // The two-point zone has no effect on includes but must still survive being stored.
    options.zones = {square(0.1, 0.2, 0.3, 0.4, false), zone({{0, 0}, {1, 0}}, true)};
    options.notifications = true;
    options.eventRecording = true;
    const json written = options.toJSON();
    // The sizes pin the exact set of keys: seven at the top, three in a zone and two in a point. A
    // new field has to be counted here.
    EXPECT_EQ(written.size(), 7u);
    EXPECT_EQ(written["zones"][0]["id"], options.zones[0].id.toString());
    EXPECT_EQ(written["zones"][0].size(), 3u);
    EXPECT_EQ(written["zones"][0]["points"][0].size(), 2u);
    EXPECT_EQ(SceneOptions::fromJSON(written), options);
    EXPECT_EQ(SceneOptions::decode(options.encode()), options);
}

TEST(SceneOptionsJSONTest, DecodeCases) {
    // Each case gets its own document with one valid triangular zone, so an edit cannot leak into
    // another case.
    const auto edited = [](auto edit) {
        json j = defaultJSON();
        j["zones"] = json::parse(R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
            "points":[{"x":0,"y":0},{"x":1,"y":0},{"x":1,"y":1}],"ignores":true}])");
        edit(j);
        return j;
    };
    struct Case {
        const char* name;
        json value;
        bool decodes;
    };
    // Rows are also picked by position after the loop (0, 3, 6 and 8), so a row inserted among the
    // first ones means adjusting those indices.
    const std::vector<Case> cases = {
        {"as written", edited([](json&) {}), true},
        {"extra key", edited([](json& j) { j["colour"] = "blue"; }), true},
        {"extra key in zone and point", edited([](json& j) {
             j["zones"][0]["name"] = 1;
             j["zones"][0]["points"][0]["z"] = 2;
         }),
         true},
        {"kinds reordered", edited([](json& j) {
             j["kinds"] = {"pet", "person", "vehicle"};
         }),
         true},
        {"duplicate kind", edited([](json& j) {
             j["kinds"] = {"pet", "pet"};
         }),
         true},
        {"empty kinds", edited([](json& j) { j["kinds"] = json::array(); }), true},
        {"vehicleDeparture kind", edited([](json& j) { j["kinds"] = {"vehicleDeparture"}; }), true},
        {"integer sensitivity", edited([](json& j) { j["sensitivity"] = 1; }), true},
        {"out-of-range values pass", edited([](json& j) {
             j["sensitivity"] = 7.5;
             j["samplesPerSecond"] = 1000;
         }),
         true},
        {"missing notifications", edited([](json& j) { j.erase("notifications"); }), false},
        {"missing enabled", edited([](json& j) { j.erase("enabled"); }), false},
        {"missing zones", edited([](json& j) { j.erase("zones"); }), false},
        {"unknown kind", edited([](json& j) {
             // One unknown kind fails the whole document; it is not skipped in favour of the known
             // "person".
             j["kinds"] = {"person", "bicycle"};
         }),
         false},
        {"kind in other case", edited([](json& j) { j["kinds"] = {"Person"}; }), false},
        {"kind not a string", edited([](json& j) { j["kinds"] = {1}; }), false},
        {"kinds not an array", edited([](json& j) { j["kinds"] = "person"; }), false},
        {"enabled as number", edited([](json& j) { j["enabled"] = 1; }), false},
        {"sensitivity as string", edited([](json& j) { j["sensitivity"] = "0.5"; }), false},
        {"samples as float", edited([](json& j) { j["samplesPerSecond"] = 5.5; }), false},
        {"samples too large", edited([](json& j) { j["samplesPerSecond"] = 18446744073709551615ull; }),
         false},
        {"samples null", edited([](json& j) { j["samplesPerSecond"] = nullptr; }), false},
        {"zone missing ignores", edited([](json& j) { j["zones"][0].erase("ignores"); }), false},
        {"zone malformed id", edited([](json& j) { j["zones"][0]["id"] = "E621E1F8-C36C-495A-93FC"; }),
         false},
        {"zone id not a string", edited([](json& j) { j["zones"][0]["id"] = 5; }), false},
        {"point missing y", edited([](json& j) { j["zones"][0]["points"][1].erase("y"); }), false},
        {"point as array", edited([](json& j) {
             j["zones"][0]["points"][1] = {1, 2};
         }),
         false},
        {"point x as bool", edited([](json& j) { j["zones"][0]["points"][1]["x"] = true; }), false},
        {"zone not an object", edited([](json& j) { j["zones"][0] = "zone"; }), false},
        {"not an object", json::array({1, 2}), false},
    };
    for (const Case& c : cases) {
        if (c.decodes) {
            EXPECT_NO_THROW((void)SceneOptions::fromJSON(c.value)) << c.name;
        } else {
            // The exception type matters: an error of the JSON library escaping unconverted would
            // fail the case.
            EXPECT_THROW((void)SceneOptions::fromJSON(c.value), SceneDecodingError) << c.name;
        }
    }
    const SceneOptions a = SceneOptions::fromJSON(cases[0].value);
    const SceneOptions b = SceneOptions::fromJSON(cases[3].value);
    // Kinds are held in a set, so their order in the file makes no difference.
    EXPECT_EQ(a, b);
    // The id was given in lower case and is written back in capitals.
    EXPECT_EQ(a.zones[0].id.toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_TRUE(a.zones[0].ignores);
    EXPECT_EQ(SceneOptions::fromJSON(cases[6].value).kinds, std::set<SceneKind>{SceneKind::vehicleDeparture});
    EXPECT_EQ(SceneOptions::fromJSON(cases[8].value).sensitivity, 7.5);
}

TEST(SceneOptionsJSONTest, TextThatIsNotJSONIsADecodingError) {
    for (const char* text : {"", "{", "nul", "{\"enabled\":tru}", "[1,2"})
        EXPECT_THROW((void)SceneOptions::decode(text), SceneDecodingError) << text;
    // A number JSON text can hold but a double cannot.
    std::string huge = defaultJSON().dump();
    // The dumped text holds "0.5" only as the sensitivity. 1e400 is past the largest double, about
    // 1.8e308, and the library reports that as a range error, not a syntax error, so both must be
    // converted.
    huge.replace(huge.find("0.5"), 3, "1e400");
    EXPECT_THROW((void)SceneOptions::decode(huge), SceneDecodingError);
}

// The JSON library would write NaN and infinity as null without complaint, so the encoder has to
// look for them itself, in nested points too.
TEST(SceneOptionsJSONTest, NonFiniteValuesAreNotWritten) {
    SceneOptions options = SceneOptions::defaults();
    options.sensitivity = std::nan("");
    EXPECT_THROW((void)options.encode(), SceneEncodingError);
    options = withZones({zone({{0, std::numeric_limits<double>::infinity()}}, false)});
    EXPECT_THROW((void)options.encode(), SceneEncodingError);
}

TEST(ScenePointTest, EqualityAndHash) {
    EXPECT_EQ((ScenePoint{0.0, -0.0}), (ScenePoint{-0.0, 0.0}));
    // The two zeros compare equal but differ in their bits, and equal points must hash alike or
    // unordered containers would miss them.
    EXPECT_EQ(std::hash<ScenePoint>{}({0.0, -0.0}), std::hash<ScenePoint>{}({-0.0, 0.0}));
    EXPECT_NE((ScenePoint{0.1, 0.2}), (ScenePoint{0.2, 0.1}));
    const SceneZone z = square(0, 0, 1, 1, false);
    // A copy keeps the identity, so it stays equal until a point changes.
    SceneZone other = z;
    EXPECT_EQ(z, other);
    other.points.back().y = 0.5;
    EXPECT_NE(z, other);
    EXPECT_NE(z, square(0, 0, 1, 1, false));  // a fresh identity
}

}  // namespace
}  // namespace zt
