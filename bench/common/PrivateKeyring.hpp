// Benchmarks that store cameras run inside a private keyring session, never the user's.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace zt::bench {

// Outside a private keyring session, runs this program again inside one (with-keyring)
// and never returns; inside one, returns at once.
inline void enterPrivateKeyring(int argc, char** argv) {
    if (std::getenv("ZT_KEYRING_MODE")) return;
    std::vector<char*> args;
    std::string launcher = ZT_SOURCE_DIR "/tests/support/keyring/with-keyring";
    args.push_back(launcher.data());
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(launcher.c_str(), args.data());
    std::perror("with-keyring");
    std::exit(1);
}

}  // namespace zt::bench
