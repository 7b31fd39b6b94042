/*
 * Zeroes secret buffers through OpenSSL and turns off core dumps for the process, except in builds
 * with ptrace-based sanitizers.
 */
#include "ZTFoundation/Secrets.hpp"

#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace zt {

void wipe(std::string& secret) noexcept {
    // Growing within the capacity never reallocates, so the whole buffer is reached.
    secret.resize(secret.capacity());
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void wipe(Bytes& secret) noexcept {
    secret.resize(secret.capacity());
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

bool forbidCoreDumps() noexcept {
    const rlimit none{0, 0};
    // Stored first so that prctl is still attempted when the limit is refused; success needs both.
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

bool protectSecretsAtStart() noexcept {
    if constexpr (builtWithPtraceSanitizers()) {
        return false;
    } else {
        return forbidCoreDumps();
    }
}

}  // namespace zt
