// A camera login. The password is never logged or shown.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zt {

// Every copy wipes its password when it goes, is assigned over or is moved from (a
// short password's characters stay in the string they were moved out of).
struct Credentials {
    std::string username;
    std::string password;

    Credentials() = default;
    Credentials(std::string username, std::string password) noexcept;
    Credentials(const Credentials&) = default;
    Credentials(Credentials&& other) noexcept;
    Credentials& operator=(const Credentials& other);
    Credentials& operator=(Credentials&& other) noexcept;
    ~Credentials();

    bool operator==(const Credentials&) const = default;
};

}  // namespace zt

template <>
struct std::hash<zt::Credentials> {
    std::size_t operator()(const zt::Credentials& c) const noexcept {
        const std::size_t h = std::hash<std::string>{}(c.username);
        return h ^ (std::hash<std::string>{}(c.password) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
