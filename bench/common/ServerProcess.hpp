// Runs a test server in a forked child, so its work is not counted in the benchmark
// process's CPU time. The child lives until its parent is gone.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace zt::bench {

// makeServer() runs in the child and returns a pointer-like owner of a server with port().
template <typename MakeServer>
std::uint16_t startServerProcess(pid_t& child, MakeServer&& makeServer) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        auto server = makeServer();
        const std::uint16_t port = server->port();
        if (::write(fds[1], &port, sizeof port) != sizeof port) std::_Exit(1);
        ::close(fds[1]);
        for (;;) {
            if (::getppid() == 1) std::_Exit(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ::close(fds[1]);
    std::uint16_t port = 0;
    if (::read(fds[0], &port, sizeof port) != sizeof port) std::abort();
    ::close(fds[0]);
    return port;
}

// Ends the child at once and reaps it.
inline void stopServerProcess(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace zt::bench
