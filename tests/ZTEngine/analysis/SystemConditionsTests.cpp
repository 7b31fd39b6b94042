// The machine's heat and power profile read from a fake /sys tree.
#include "ZTEngine/analysis/SystemConditions.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zt {
namespace {

namespace fs = std::filesystem;

// Each test lays out a small tree of text files in a temporary folder and reads it back through
// SysfsConditions, which takes that folder as its root. SetUp clears the folder, write and zone
// fill it, and TearDown deletes it. The tests then compare the thermal state and the low power
// flag with what the files should yield.
class SysfsTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("zt-sysfs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left under the same name by an interrupted run would mix its old files into
        // this test.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const fs::path& relative, const std::string& text) {
        // An ofstream does not create folders. Without this the open would fail silently and the
        // test would read a missing file.
        fs::create_directories((root / relative).parent_path());
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before anything reads it.
        std::ofstream(root / relative) << text;
    }
    // A zone at `temp` millidegrees with trip points of (type, millidegrees).
    void zone(int n, const std::string& temp, const std::vector<std::pair<std::string, std::string>>& trips) {
        const fs::path dir = fs::path("sys/class/thermal") / ("thermal_zone" + std::to_string(n));
        write(dir / "temp", temp + "\n");
        // Trips are numbered from 0 and take two files each, so the second pair becomes
        // trip_point_1_type and trip_point_1_temp. An empty list leaves a zone with only a
        // temperature.
        for (std::size_t i = 0; i < trips.size(); ++i) {
            write(dir / ("trip_point_" + std::to_string(i) + "_type"), trips[i].first + "\n");
            write(dir / ("trip_point_" + std::to_string(i) + "_temp"), trips[i].second + "\n");
        }
    }

    fs::path root;
};

TEST_F(SysfsTree, NoZonesAndNoProfileAreNominalAtFullPower) {
    const SysfsConditions conditions(root);
    EXPECT_EQ(conditions.thermalState(), ThermalState::nominal);
    EXPECT_FALSE(conditions.isLowPowerModeEnabled());
    EXPECT_EQ(SysfsConditions(root / "missing").thermalState(), ThermalState::nominal);
}

TEST_F(SysfsTree, TheHottestZoneAgainstItsTripPointsGivesTheState) {
    struct Case {
        const char* name;
        std::string temp;
        std::vector<std::pair<std::string, std::string>> trips;
        ThermalState state;
    };
    // Reaching a trip point counts: 80000 against a passive trip at 80000 is already serious.
    // Unreadable values must drop out: if "0x10" were taken as 0 or 16, a zone at 90000 would be
    // critical rather than serious.
    const std::vector<Case> cases = {
        {"below every trip point",
         "45000",
         {{"passive", "80000"}, {"critical", "100000"}},
         ThermalState::nominal},
        {"at passive", "80000", {{"passive", "80000"}, {"critical", "100000"}}, ThermalState::serious},
        {"above hot", "96000", {{"passive", "80000"}, {"hot", "95000"}}, ThermalState::critical},
        {"at critical", "100000", {{"active", "60000"}, {"critical", "100000"}}, ThermalState::critical},
        {"active trips only slow fans", "70000", {{"active", "60000"}}, ThermalState::nominal},
        {"an unset trip point", "70000", {{"critical", "0"}}, ThermalState::nominal},
        {"garbage temperature", "warm", {{"critical", "1000"}}, ThermalState::nominal},
        {"garbage trip", "90000", {{"critical", "0x10"}, {"passive", "80000"}}, ThermalState::serious},
        {"a line longer than an attribute",
         std::string(200, '9'),
         {{"critical", "1000"}},
         ThermalState::nominal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one root. A case with one trip would otherwise inherit trip_point_1 from an
        // earlier case with two.
        fs::remove_all(root / "sys");
        // Zone 0 stays cool at 30000, so any raised state has to come from zone 3, across a gap in
        // the numbering.
        zone(0, "30000", {{"critical", "100000"}});
        zone(3, c.temp, c.trips);
        EXPECT_EQ(SysfsConditions(root).thermalState(), c.state);
    }
}

TEST_F(SysfsTree, OnlyTheLowPowerProfileSavesPower) {
    // The value must match as a whole: the newline is ignored, but a longer word that merely
    // begins with low-power does not count.
    for (const auto& [profile, low] : std::vector<std::pair<std::string, bool>>{{"low-power\n", true},
                                                                                {"balanced\n", false},
                                                                                {"performance", false},
                                                                                {"", false},
                                                                                {"low-power-x", false}}) {
        write("sys/firmware/acpi/platform_profile", profile);
        EXPECT_EQ(SysfsConditions(root).isLowPowerModeEnabled(), low) << profile;
    }
}

}  // namespace
}  // namespace zt
