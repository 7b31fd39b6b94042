// Wiping secret buffers, and the start-up step that keeps secrets out of core files.
#include "ZTFoundation/Secrets.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ZTFoundation/Credentials.hpp"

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

// A login wipes every copy of its password it leaves: the one moved from (a short
// password's characters stay in the string they were moved out of), the tail a shorter
// password assigned over it would leave, and its own when it goes.
TEST(SecretsTest, CredentialsWipeThePasswordsTheyLeaveBehind) {
    Credentials from{"admin", "hunter2"};
    const char* moved = from.password.data();
    const std::size_t movedCapacity = from.password.capacity();
    Credentials to = std::move(from);
    EXPECT_EQ(to.password, "hunter2");
    EXPECT_TRUE(allZero(moved, movedCapacity));

    Credentials assignedFrom{"admin", "s3cret"};
    moved = assignedFrom.password.data();
    to = std::move(assignedFrom);
    EXPECT_EQ(to.password, "s3cret");
    EXPECT_TRUE(allZero(moved, assignedFrom.password.capacity()));

    Credentials longer{"admin", std::string(40, 'p')};
    const char* buffer = longer.password.data();
    const std::size_t capacity = longer.password.capacity();
    const Credentials shorter{"admin", "ab"};
    longer = shorter;
    EXPECT_EQ(longer.password, "ab");
    ASSERT_EQ(longer.password.data(), buffer);
    EXPECT_TRUE(allZero(buffer + 3, capacity - 3));

    alignas(Credentials) unsigned char storage[sizeof(Credentials)];
    auto* gone = new (storage) Credentials{"admin", "hunter2"};
    gone->~Credentials();
    const std::string_view left(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(left.find("hunter2"), std::string_view::npos);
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
