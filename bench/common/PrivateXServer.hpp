// Benches that show windows run themselves again on a private X server (xvfb-run), so
// they never draw on the user's desktop and always meet the same screen.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zt::bench {

// Execs `program argv...` under xvfb-run (inside dbus-run-session when `sessionBus` is
// set and there is no session bus) unless this process already runs there. Returns
// only in the process that runs there (true) or when the exec failed (false).
inline bool onPrivateXServer(const std::string& program, int argc, char** argv, bool sessionBus = false) {
    constexpr const char* marker = "ZT_BENCH_ON_XVFB";
    if (std::getenv(marker) != nullptr) return true;
    ::setenv(marker, "1", 1);
    std::vector<std::string> words;
    if (sessionBus && std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) words = {"dbus-run-session", "--"};
    for (const char* w : {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp"})
        words.emplace_back(w);
    words.push_back(program);
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::perror(args[0]);
    return false;
}

}  // namespace zt::bench
