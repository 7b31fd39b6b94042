// Preferences files of any content: the store opens every one without losing
// it (kept, or moved aside byte for byte), and a change afterwards keeps every
// value it read.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ZTFoundation/UserDefaults.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path& folder() {
    // tmpfs where there is one: fsync there costs nothing.
    static const fs::path dir = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto d = base / ("zt-defaults-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] { fs::remove_all(folder()); });
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zt::ZTLog::setLevel(zt::ZTLog::Level::fault);
    const std::string content(reinterpret_cast<const char*>(data), size);
    for (const auto& e : fs::directory_iterator(folder())) fs::remove_all(e.path());
    const auto file = folder() / "defaults.json";
    std::ofstream(file, std::ios::binary) << content;

    auto store = zt::UserDefaults::openUnshared(file);
    if (!store->isPersisting()) std::abort();
    const auto keys = store->keys();
    if (!fs::exists(file)) {
        // Moved aside: nothing read, the bytes kept.
        if (!keys.empty()) std::abort();
        int aside = 0;
        for (const auto& e : fs::directory_iterator(folder())) {
            if (readFile(e.path()) != content) std::abort();
            ++aside;
        }
        if (aside != 1) std::abort();
    }
    std::vector<std::optional<nlohmann::json>> before;
    for (const auto& key : keys) before.push_back(store->value(key));

    store->setString("fuzz.added", "value");
    auto reread = zt::UserDefaults::openUnshared(file);
    if (reread->string("fuzz.added") != "value") std::abort();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == "fuzz.added") continue;
        if (reread->value(keys[i]) != before[i]) std::abort();
    }
    return 0;
}
