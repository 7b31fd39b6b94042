// Keeping secrets (camera passwords and what is derived from them) out of memory that
// outlives their use and out of core files.
#pragma once

#include <string>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

// Overwrites every byte the buffer holds, up to its capacity, with zeros (a write the
// compiler may not drop) and leaves it empty.
void wipe(std::string& secret) noexcept;
void wipe(Bytes& secret) noexcept;

// Wipes the string it names when the scope ends, however it ends.
class ScopedWipe {
  public:
    explicit ScopedWipe(std::string& secret) noexcept : secret_(secret) {}
    ~ScopedWipe() { wipe(secret_); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

  private:
    std::string& secret_;
};

// Whether this build carries a sanitizer whose leak checker or symbolizer attaches to the
// process with ptrace (AddressSanitizer, LeakSanitizer, ThreadSanitizer, MemorySanitizer).
constexpr bool builtWithPtraceSanitizers() noexcept {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(leak_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// No core file of this process, and no other process of the same user may attach to it or
// read its memory (prctl(PR_SET_DUMPABLE, 0), core size limit 0). False when refused.
bool forbidCoreDumps() noexcept;

// What the program does at start: forbidCoreDumps, except in builds whose sanitizers need
// to attach (they would stop working). True when dumps are now forbidden.
bool protectSecretsAtStart() noexcept;

}  // namespace zt
