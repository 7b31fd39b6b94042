// What the keyring holds for one camera: its stream addresses and its sign-in.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zt {

// JSON keys "main", "sub", "username", "password"; absent values are left out
// (never null). Reading needs "main"; other keys are ignored.
struct StoredCamera {
    std::string main;                     // the main stream's address, without credentials
    std::optional<std::string> sub;       // the substream's address
    std::optional<std::string> username;  // absent when the camera needs no sign-in
    std::optional<std::string> password;  // present whenever username is (may be empty)

    bool operator==(const StoredCamera&) const = default;

    // Compact JSON. Throws nlohmann::json::type_error for text that is not UTF-8.
    std::string encoded() const;
    // No value for text that is not a JSON object with a string "main" and
    // strings (or nothing) under the other keys.
    static std::optional<StoredCamera> decode(std::string_view json);
};

void to_json(nlohmann::json& json, const StoredCamera& camera);

}  // namespace zt
