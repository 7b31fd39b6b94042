#include "ZTEngine/catalog/StoredCamera.hpp"

#include <nlohmann/json.hpp>

namespace zt {
namespace {

using json = nlohmann::json;

// A present key must hold text; null counts as absent.
bool readOptional(const json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

void to_json(json& out, const StoredCamera& camera) {
    out = json::object();
    out["main"] = camera.main;
    if (camera.sub) out["sub"] = *camera.sub;
    if (camera.username) out["username"] = *camera.username;
    if (camera.password) out["password"] = *camera.password;
}

std::string StoredCamera::encoded() const {
    return json(*this).dump();
}

std::optional<StoredCamera> StoredCamera::decode(std::string_view text) {
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto main = parsed.find("main");
    if (main == parsed.end() || !main->is_string()) return std::nullopt;
    StoredCamera camera{main->get<std::string>(), {}, {}, {}};
    if (!readOptional(parsed, "sub", camera.sub) || !readOptional(parsed, "username", camera.username) ||
        !readOptional(parsed, "password", camera.password)) {
        return std::nullopt;
    }
    return camera;
}

}  // namespace zt
