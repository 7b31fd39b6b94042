#include "ZTFoundation/Credentials.hpp"

#include "ZTFoundation/Secrets.hpp"

namespace zt {

Credentials::Credentials(std::string user, std::string secret) noexcept
    : username(std::move(user)), password(std::move(secret)) {
    wipe(secret);
}

Credentials::Credentials(Credentials&& other) noexcept
    : username(std::move(other.username)), password(std::move(other.password)) {
    wipe(other.password);
}

// The old password is wiped first: a shorter new one would leave its tail in the buffer.
Credentials& Credentials::operator=(const Credentials& other) {
    if (this == &other) return *this;
    username = other.username;
    wipe(password);
    password = other.password;
    return *this;
}

// Moving may hand the old buffer to `other`: both are wiped.
Credentials& Credentials::operator=(Credentials&& other) noexcept {
    if (this == &other) return *this;
    username = std::move(other.username);
    wipe(password);
    password = std::move(other.password);
    wipe(other.password);
    return *this;
}

Credentials::~Credentials() {
    wipe(password);
}

}  // namespace zt
