/*
 * Finds a camera's main and sub stream paths by searching its manufacturer text for known keys.
 * The table comes from a JSON file, taken from the first of several candidate places where it
 * exists, and is kept for the life of the process. Problems with the file yield an empty table,
 * and lookups in it simply find nothing.
 */
#include "ZTONVIF/CameraQuirks.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "ZTFoundation/TextUtil.hpp"
#include "ZTONVIF/ONVIFLog.hpp"

namespace zt {

namespace {

constexpr std::string_view fileName = "quirks.json";

// Reads the Linux link to the running program; if that fails, the candidates beside the executable
// are left out.
std::optional<std::filesystem::path> executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

const CameraQuirks::Table& sharedTable() {
    // A local static is initialised once even when several threads arrive together, so later
    // changes to the file have no effect until a restart.
    static const CameraQuirks::Table table = CameraQuirks::loadInstalledTable(CameraQuirks::candidateFiles());
    return table;
}

}  // namespace

// For a program in /opt/app/bin the order is bin, bin/resources, then share/zentaro under
// /opt/app, and last the source directory if one was compiled in.
std::vector<std::filesystem::path> CameraQuirks::candidateFiles() {
    std::vector<std::filesystem::path> out;
    if (auto dir = executableDirectory()) {
        out.push_back(*dir / fileName);
        out.push_back(*dir / "resources" / fileName);
        out.push_back(*dir / ".." / "share" / "zentaro" / fileName);
    }
#ifdef ZT_RESOURCES_SOURCE_DIR
    out.push_back(std::filesystem::path(ZT_RESOURCES_SOURCE_DIR) / fileName);
#endif
    return out;
}

CameraQuirks::Table CameraQuirks::loadInstalledTable(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // The first existing file decides, even if it decodes to an empty table; later candidates
        // are not tried. The error_code overload reports an inaccessible path as false instead of
        // throwing.
        if (std::filesystem::is_regular_file(candidate, ec)) return loadTable(candidate);
    }
    // A broken installation must not take the running recorders down with it.
    onvif_detail::log().error("camera quirks resource \"quirks.json\" not found; the table is empty");
    return {};
}

CameraQuirks::Table CameraQuirks::decodeTable(std::string_view json) {
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // tests.
    auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return {};
    Table table;
    for (const auto& element : document) {
        if (!element.is_object()) return {};
        auto vendors = element.find("vendors");
        auto main = element.find("main");
        auto sub = element.find("sub");
        if (vendors == element.end() || main == element.end() || sub == element.end()) return {};
        if (!vendors->is_array() || !main->is_string() || !sub->is_string()) return {};
        Vendor v;
        for (const auto& key : *vendors) {
            if (!key.is_string()) return {};
            // Keys are kept as written, while the lookup lower-cases only the manufacturer, so a
            // key with capitals would never match.
            v.vendors.push_back(key.get<std::string>());
        }
        v.main = main->get<std::string>();
        v.sub = sub->get<std::string>();
        table.push_back(std::move(v));
    }
    return table;
}

CameraQuirks::Table CameraQuirks::loadTable(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) return {};
    return decodeTable(contents.str());
}

// Table order matters because keys match as substrings: "cam" in an earlier entry hides "camtech"
// in a later one.
std::optional<std::pair<std::string, std::string>> CameraQuirks::streamPaths(std::string_view manufacturer,
                                                                             const Table& table) {
    const std::string lowered = text::toLower(manufacturer);
    for (const Vendor& entry : table) {
        for (const std::string& key : entry.vendors) {
            if (lowered.find(key) != std::string::npos) return std::make_pair(entry.main, entry.sub);
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> CameraQuirks::streamPaths(std::string_view manufacturer) {
    return streamPaths(manufacturer, sharedTable());
}

}  // namespace zt
