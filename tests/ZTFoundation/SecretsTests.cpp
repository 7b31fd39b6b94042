// Wiping secret buffers, and the start-up step that keeps secrets out of core files.
#include "ZTFoundation/Secrets.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace zt {
namespace {

// Every byte of the buffer at `at` up to `capacity` is zero.
bool allZero(const char* at, std::size_t capacity) {
    for (std::size_t i = 0; i < capacity; ++i)
        if (at[i] != 0) return false;
    return true;
}

TEST(SecretsTest, WipeZeroesTheWholeBufferAndEmptiesIt) {
    struct Case {
        const char* name;
        std::string secret;
        std::size_t keep;  // shrunk to this size first: the rest stays in the buffer
    };
    Case cases[] = {
        {"short (in the string itself)", "hunter2", 7},
        {"long (on the heap)", std::string(200, 'p'), 200},
        {"shrunk, the old text past its end", std::string(200, 'p'), 3},
        {"empty", "", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.secret.resize(c.keep);
        const char* buffer = c.secret.data();
        const std::size_t capacity = c.secret.capacity();
        wipe(c.secret);
        EXPECT_TRUE(c.secret.empty());
        EXPECT_EQ(c.secret.data(), buffer) << "wiped in place, not reallocated";
        EXPECT_TRUE(allZero(buffer, capacity));
    }
    Bytes bytes(64, 0xAB);
    bytes.resize(10);
    const auto* data = bytes.data();
    wipe(bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(allZero(reinterpret_cast<const char*>(data), 64));
}

TEST(SecretsTest, AScopedWipeRunsHoweverTheScopeEnds) {
    std::string secret(100, 's');
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    try {
        ScopedWipe guard(secret);
        throw std::runtime_error("a failure after the secret was used");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(allZero(buffer, capacity));
}

// What the test build was configured with decides whether its sanitizers need ptrace.
TEST(SecretsTest, SanitizersThatAttachAreRecognised) {
    const std::string configured = ZT_TEST_SANITIZERS;
    const bool attaching =
        configured.find("address") != std::string::npos || configured.find("thread") != std::string::npos ||
        configured.find("memory") != std::string::npos || configured.find("leak") != std::string::npos;
    EXPECT_EQ(builtWithPtraceSanitizers(), attaching) << "ZT_SANITIZE=" << configured;
}

// Runs `body` in a child process (so this one stays as it is) and returns its exit status.
template <class F>
int inChild(F body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int dumpState() {
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    return (dumpable == 0 ? 0 : 1) | (core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 2);
}

TEST(SecretsTest, ForbiddenDumpsLeaveNoCoreAndNoDumpableProcess) {
    EXPECT_EQ(inChild([] { return dumpState(); }) & 1, 1) << "a test process starts dumpable";
    EXPECT_EQ(inChild([] { return forbidCoreDumps() ? dumpState() : 4; }), 0);
    // At start: forbidden, but not in a build whose sanitizers must attach.
    const int atStart = inChild([] { return (protectSecretsAtStart() ? 8 : 0) | dumpState(); });
    if (builtWithPtraceSanitizers()) {
        EXPECT_EQ(atStart & 9, 1) << "left dumpable";
    } else {
        EXPECT_EQ(atStart, 8);
    }
}

}  // namespace
}  // namespace zt
