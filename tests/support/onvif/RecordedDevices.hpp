#pragma once
// Recorded camera replies under tests/fixtures/onvif: one folder per device, devices.json saying which
// file answers which operation (see SOURCES.md there).

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace zt::test {

inline std::filesystem::path onvifFixtures() {
    return std::filesystem::path(ZT_FIXTURES_DIR) / "onvif";
}

inline std::string readFixture(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One recorded device: its folder and, per operation ("GetProfiles" as "media1.GetProfiles", a reply per
// profile as "media1.GetStreamUri#<token>"), the file that answers it.
struct RecordedDevice {
    std::string name;
    std::string label;
    std::filesystem::path dir;
    std::map<std::string, std::filesystem::path> replies;
    std::map<std::string, std::filesystem::path> faults;  // recorded faults, by service
};

inline std::map<std::string, RecordedDevice> recordedDevices() {
    auto json = nlohmann::json::parse(readFixture(onvifFixtures() / "devices.json"));
    std::map<std::string, RecordedDevice> devices;
    for (const auto& [name, set] : json.items()) {
        RecordedDevice d{
            name, set["label"].get<std::string>(), onvifFixtures() / set["dir"].get<std::string>(), {}, {}};
        for (const auto& [op, value] : set["ops"].items()) {
            if (op.starts_with("fault:")) {
                d.faults[op.substr(6)] = d.dir / value.get<std::string>();
            } else if (value.is_object()) {
                for (const auto& [token, file] : value.items())
                    d.replies[op + "#" + token] = d.dir / file.get<std::string>();
            } else {
                d.replies[op] = d.dir / value.get<std::string>();
            }
        }
        devices.emplace(name, std::move(d));
    }
    return devices;
}

}  // namespace zt::test
