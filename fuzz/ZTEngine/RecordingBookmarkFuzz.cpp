// Fuzzes what the archive reads back from files it does not control: the remembered
// folder's JSON from the settings file, thumbnail file names in a segment's folder, and the
// paths index rows name (only the recorder's layout may ever be deleted).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZTEngine/archive/BeneathRoot.hpp"
#include "ZTEngine/archive/RecordingArchive.hpp"
#include "ZTEngine/archive/RecordingFolder.hpp"
#include "common/FuzzChecks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zt;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bookmark = RecordingBookmark::fromJSON(text)) {
        // What was read writes back to JSON that reads as the same bookmark.
        const auto again = RecordingBookmark::fromJSON(bookmark->toJSON());
        zt::fuzz::check(again && *again == *bookmark);
    }
    if (size < 256 && text.find('\0') == std::string_view::npos) {
        const auto ms = RecordingArchive::thumbnailMilliseconds(std::string(text));
        // A name that reads as a number is a decimal number with the extension "heic".
        if (ms) zt::fuzz::check(text.size() > 5 && text.substr(text.size() - 5) == ".heic");
    }
    if (RecordingArchive::isSegmentPath(text)) {
        // A layout path is plain (no link-free walk can be tricked by it), six names deep,
        // starts with a camera's upper-case UUID text and names a visible ".mp4" file.
        zt::fuzz::check(isPlainRelativePath(text));
        zt::fuzz::check(std::count(text.begin(), text.end(), '/') == 5);
        const auto camera = UUID::parse(text.substr(0, text.find('/')));
        zt::fuzz::check(camera && camera->toString() == text.substr(0, text.find('/')));
        const auto name = text.substr(text.rfind('/') + 1);
        zt::fuzz::check(name.size() > 4 && name.front() != '.' && name.ends_with(".mp4"));
    }
    return 0;
}
