/*
 * Turns a camera's record into JSON text and back, wiping the password's intermediate JSON copy
 * once it has been used. Writing leaves out absent values, and reading turns both absent and null
 * into no value, so a record survives the round trip.
 */
#include "ZTEngine/catalog/StoredCamera.hpp"

#include <nlohmann/json.hpp>

#include "ZTFoundation/Secrets.hpp"

namespace zt {
namespace {

using json = nlohmann::json;

// A present key must hold text; null counts as absent. The text is moved out and what is
// left where it was (a short one's characters) wiped.
bool readOptional(json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    auto& text = it->get_ref<std::string&>();
    out = std::move(text);
    wipe(text);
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
    json object = *this;
    std::string text;
    try {
        text = object.dump();
    } catch (...) {
        // The JSON object holds its own copy of the password, which a failed dump must not leave
        // behind in freed memory.
        if (password) wipe(object["password"].get_ref<std::string&>());
        throw;
    }
    if (password) wipe(object["password"].get_ref<std::string&>());
    return text;
}

std::optional<StoredCamera> StoredCamera::decode(std::string_view text) {
    // The false turns parse errors into a discarded value instead of an exception, so damaged text
    // ends in no value like any other mismatch.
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
