#include "ZTFoundation/UserDefaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "ZTFoundation/Base64.hpp"
#include "ZTFoundation/PrivateFiles.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::string_view bytesTag = "$bytes";
// Deeper values would make writing recurse without bound; no setting nests like that.
constexpr int maxNesting = 256;

const ZTLog::Logger& log() {
    static const ZTLog::Logger logger = ZTLog::logger("defaults");
    return logger;
}

bool isValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= s.size()) return false;
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Text with each ill-formed UTF-8 sequence replaced, as the file must hold it.
std::string validText(std::string_view s) {
    if (isValidUTF8(s)) return std::string(s);
    return json::parse(json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace))
        .get<std::string>();
}

// The deepest nesting of arrays and objects in JSON text (strings skipped).
int nestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::string errnoText(int error) {
    return std::strerror(error);
}

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
}

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<fs::path, std::shared_ptr<UserDefaults>>& registry() {
    static std::map<fs::path, std::shared_ptr<UserDefaults>> stores;
    return stores;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void syncDirectory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

fs::path UserDefaults::directory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The XDG rule: a relative value is invalid and ignored.
    fs::path base = (config && *config == '/') ? fs::path(config) : homeDirectory() / ".config";
    return base / "zentaro";
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    return open(directory() / "defaults.json");
}

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name.size() + 5 > 255) {
        return nullptr;
    }
    return open(directory() / (std::string(name) + ".json"));
}

std::shared_ptr<UserDefaults> UserDefaults::open(const fs::path& file) {
    auto key = fs::absolute(file).lexically_normal();
    std::lock_guard lock(registryMutex());
    auto& slot = registry()[key];
    if (!slot) {
        slot = std::make_shared<UserDefaults>(key);
        slot->load();
    }
    return slot;
}

std::shared_ptr<UserDefaults> UserDefaults::openUnshared(const fs::path& file) {
    auto store = std::make_shared<UserDefaults>(fs::absolute(file).lexically_normal());
    store->load();
    return store;
}

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {}

void UserDefaults::load() {
    std::error_code ec;
    auto status = fs::status(file_, ec);
    if (ec || !fs::exists(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory) {
            log().error("Preferences file {} cannot be checked ({}); changes stay in memory",
                        priv(file_.string()), ec.message());
            persisting_ = false;
        }
        return;
    }
    if (!fs::is_regular_file(status)) {
        log().error("Preferences file {} is not a regular file; changes stay in memory",
                    priv(file_.string()));
        persisting_ = false;
        return;
    }
    std::string text;
    bool damaged = fs::file_size(file_, ec) > maxFileBytes;
    if (!damaged) {
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            log().error("Preferences file {} cannot be read ({}); changes stay in memory",
                        priv(file_.string()), errnoText(errno));
            persisting_ = false;
            return;
        }
        std::ostringstream buffer;
        buffer << in.rdbuf();
        if (in.bad()) {
            log().error("Preferences file {} cannot be read; changes stay in memory", priv(file_.string()));
            persisting_ = false;
            return;
        }
        text = std::move(buffer).str();
        damaged = text.size() > maxFileBytes || nestingDepth(text) > maxNesting;
    }
    json parsed;
    if (!damaged) {
        parsed = json::parse(text, nullptr, false);
        damaged = parsed.is_discarded() || !parsed.is_object();
    }
    if (!damaged) {
        // Values read as the file will hold them after the next write, so what is
        // read now equals what is read back later.
        parsed = json::parse(parsed.dump());
        for (auto& [key, value] : parsed.items()) values_.emplace(key, entry(key, std::move(value)));
        return;
    }
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    fs::path aside = file_;
    aside += ".damaged-" + std::to_string(seconds);
    for (int n = 2; fs::exists(aside, ec); ++n) {
        aside = file_;
        aside += ".damaged-" + std::to_string(seconds) + "-" + std::to_string(n);
    }
    if (::rename(file_.c_str(), aside.c_str()) != 0) {
        log().error("Preferences file {} is damaged and cannot be moved aside ({}); changes stay in memory",
                    priv(file_.string()), errnoText(errno));
        persisting_ = false;
        return;
    }
    log().error("Preferences file {} is damaged; moved to {} and starting empty", priv(file_.string()),
                priv(aside.filename().string()));
}

std::optional<json> UserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto* it = find(key);
    if (!it) return std::nullopt;
    return *it;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto* it = find(key);
    if (!it || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto* it = find(key);
    if (!it) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (!it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto* it = find(key);
    if (!it || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto* it = find(key);
    if (!it || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<Bytes> UserDefaults::bytes(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto* it = find(key);
    if (!it) return std::nullopt;
    return bytesFrom(*it);
}

std::optional<json::array_t> UserDefaults::array(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto* it = find(key);
    if (!it || !it->is_array()) return std::nullopt;
    return it->get<json::array_t>();
}

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& item : values_) out.push_back(item.first);
    return out;
}

json UserDefaults::bytesValue(ByteView bytes) {
    return json::object({{std::string(bytesTag), base64::encode(bytes)}});
}

std::optional<Bytes> UserDefaults::bytesFrom(const json& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    auto it = value.find(bytesTag);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return base64::decode(it->get_ref<const std::string&>());
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
    put(validText(key), validText(value));
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value) {
    put(validText(key), value);
}

void UserDefaults::setNumber(std::string_view key, double value) {
    if (!std::isfinite(value)) {
        log().error("Preference {} not stored: the number is not finite", priv(key));
        return;
    }
    put(validText(key), value);
}

void UserDefaults::setBoolean(std::string_view key, bool value) {
    put(validText(key), value);
}

void UserDefaults::setBytes(std::string_view key, ByteView value) {
    put(validText(key), bytesValue(value));
}

void UserDefaults::setValue(std::string_view key, json value) {
    // What the file can hold: ill-formed UTF-8 replaced, NaN and infinities as null.
    auto text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (nestingDepth(text) > maxNesting) {
        log().error("Preference {} not stored: nested too deeply", priv(key));
        return;
    }
    put(validText(key), json::parse(text));
}

void UserDefaults::remove(std::string_view key) {
    std::unique_lock lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return;
    values_.erase(it);
    commit(std::move(lock));
}

UserDefaults::Entry UserDefaults::entry(std::string_view key, json value) {
    std::string text = json(key).dump();
    text += ':';
    text += value.dump();
    return {std::move(value), std::move(text)};
}

const json* UserDefaults::find(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second.value;
}

void UserDefaults::put(std::string key, json value) {
    auto made = entry(key, std::move(value));
    std::unique_lock lock(mutex_);
    values_.insert_or_assign(std::move(key), std::move(made));
    commit(std::move(lock));
}

bool UserDefaults::isPersisting() const {
    std::lock_guard lock(mutex_);
    return persisting_;
}

void UserDefaults::commit(std::unique_lock<std::mutex> lock) {
    if (!persisting_) return;
    auto version = ++version_;
    std::size_t size = 2;
    for (const auto& item : values_) size += item.second.text.size() + 1;
    std::string text;
    text.reserve(size);
    text += '{';
    for (const auto& item : values_) {
        if (text.size() > 1) text += ',';
        text += item.second.text;
    }
    text += '}';
    lock.unlock();
    writeFile(text, version);
}

void UserDefaults::writeFile(const std::string& text, std::uint64_t version) {
    static std::atomic<std::uint64_t> counter{0};
    std::lock_guard lock(writeMutex_);
    if (version <= written_) return;  // a newer state is already on disk
    auto dir = file_.parent_path();
    std::error_code ec;
    createPrivateDirectories(dir, ec);
    std::string name = ".";
    name += file_.filename().string();
    name += ".tmp-";
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    auto temp = dir / name;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        log().error("Preferences not saved to {}: {}", priv(file_.string()), errnoText(errno));
        return;
    }
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), file_.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        log().error("Preferences not saved to {}: {}", priv(file_.string()), errnoText(error));
        return;
    }
    syncDirectory(dir);
    written_ = version;
}

}  // namespace zt
