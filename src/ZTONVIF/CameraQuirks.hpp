// A read-only table of camera makers and the RTSP paths of their main and sub
// streams, for ONVIF cameras that give no usable stream address.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt {

class CameraQuirks {
  public:
    struct Vendor {
        std::vector<std::string> vendors;
        std::string main;
        std::string sub;
        bool operator==(const Vendor&) const = default;
    };
    using Table = std::vector<Vendor>;

    // The first entry with a key inside the lower-cased text wins. Thread-safe;
    // the table is loaded once, on first use.
    static std::optional<std::pair<std::string, std::string>> streamPaths(std::string_view manufacturer);

    // The pieces, open for tests and tools.
    static std::optional<std::pair<std::string, std::string>> streamPaths(std::string_view manufacturer,
                                                                          const Table& table);
    // An empty table when the file is missing, unreadable or not exactly the
    // expected shape (one bad element empties the whole table).
    static Table loadTable(const std::filesystem::path& file);
    static Table decodeTable(std::string_view json);
    // Where the installed "quirks.json" is looked for, in order.
    static std::vector<std::filesystem::path> candidateFiles();
    // The table of the first candidate that exists; none existing is a broken
    // installation: an empty table and one error in the log, never a stop.
    static Table loadInstalledTable(const std::vector<std::filesystem::path>& candidates);
};

}  // namespace zt
