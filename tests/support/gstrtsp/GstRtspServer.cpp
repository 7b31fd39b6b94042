/*
 * Starts the RTSP server program as a child process, learns its port from the line it prints, and
 * ends it again. Everything goes through spawn(), which turns the options into command line
 * arguments and returns once the child has reported ready; the constructor calls it once,
 * restart() until it succeeds. pid_ tells whether there is a child to signal and reap, and it is
 * set only after a successful start. port_ outlives the child, which lets restart() ask for the
 * same port again.
 */
#include "support/gstrtsp/GstRtspServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It hands the test's own environment on to the
// child.
extern char** environ;

namespace zt::test {

namespace {

const char* codecName(GstRtspServer::Codec c) {
    return c == GstRtspServer::Codec::h265 ? "h265" : "h264";
}

const char* authName(GstRtspServer::Auth a) {
    switch (a) {
        case GstRtspServer::Auth::basic:
            return "basic";
        case GstRtspServer::Auth::digest:
            return "digest";
        case GstRtspServer::Auth::none:
            // Leaves the switch for the shared return below, which also covers a value outside the
            // enum.
            break;
    }
    return "none";
}

}  // namespace

std::string GstRtspServer::executablePath() {
    // The build has to define this macro as the path of the server program.
    return ZT_GSTRTSP_SERVER_PATH;
}

GstRtspServer::GstRtspServer(Options options) : options_(std::move(options)) {
    // If this throws, the destructor does not run; spawn() has then already killed and reaped a
    // child that did not get ready.
    spawn(std::chrono::seconds(20));
}

GstRtspServer::~GstRtspServer() {
    // Skipped after kill(), which has already reaped the child.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Give it a moment to exit cleanly, then make sure.
        for (int i = 0; i < 100; ++i) {
            // WNOHANG makes this a poll: 100 tries with 10 ms between them give the child about a
            // second before SIGKILL.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string GstRtspServer::url() const {
    // Uses the port the child reported, not the requested one, which may be 0.
    return std::string(isSecure() ? "rtsps" : "rtsp") + "://127.0.0.1:" + std::to_string(port_) +
           options_.path;
}

std::vector<std::string> GstRtspServer::events() const {
    std::vector<std::string> lines;
    // No file means no lines, so count() gives 0.
    if (options_.eventsFile.empty()) return lines;
    std::ifstream in(options_.eventsFile);
    // A line still being written has no newline yet: only whole lines count.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    // With "PLAY /stream\nTEAR" in the file, the first pass stores "PLAY /stream"; the next search
    // finds no newline and leaves "TEAR" for a later call.
    for (std::size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::size_t GstRtspServer::count(std::string_view line) const {
    std::size_t n = 0;
    // Reads the file anew on each call, and a line counts only when it is equal as a whole.
    for (const auto& l : events()) n += l == line ? 1 : 0;
    return n;
}

// The member hides the system call of the same name, hence the leading :: inside. Does nothing
// when no child is running.
void GstRtspServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void GstRtspServer::restart() {
    // Passes a copy, so the other overload can safely move it back into options_.
    restart(options_);
}

void GstRtspServer::restart(Options options) {
    kill();
    options_ = std::move(options);
    // Replaces whatever port the new options name, so clients can reconnect to the old address.
    options_.port = port_;
    // The old listener's port can take a moment to become free again.
    for (int attempt = 0;; ++attempt) {
        try {
            spawn(std::chrono::seconds(20));
            return;
        } catch (const std::exception&) {
            // Gives up on the 21st failure and passes that error on. When the child exits at once,
            // the pauses add up to about 2 seconds.
            if (attempt >= 20) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

void GstRtspServer::spawn(std::chrono::milliseconds readyTimeout) {
    std::vector<std::string> args = {executablePath(),
                                     "--port",
                                     std::to_string(options_.port),
                                     "--codec",
                                     codecName(options_.codec),
                                     "--path",
                                     options_.path,
                                     "--auth",
                                     authName(options_.auth),
                                     "--fps",
                                     std::to_string(options_.fps),
                                     "--size",
                                     std::to_string(options_.width) + "x" + std::to_string(options_.height),
                                     "--bitrate",
                                     std::to_string(options_.bitrateKbit)};
    for (const auto& path : options_.morePaths) args.insert(args.end(), {"--also", path});
    if (!options_.eventsFile.empty()) args.insert(args.end(), {"--events", options_.eventsFile});
    if (options_.bframes > 0) args.insert(args.end(), {"--bframes", std::to_string(options_.bframes)});
    if (options_.auth != Auth::none) {
        args.insert(args.end(), {"--user", options_.user, "--password", options_.password});
    }
    if (!options_.certificateFile.empty()) {
        args.insert(args.end(), {"--cert", options_.certificateFile, "--key", options_.keyFile});
    }
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which must not change or go away until the
    // child is spawned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its
    // standard output does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    // Does not search PATH, and returns the error number directly, which is why the message uses
    // rc.
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    }

    std::string out;
    auto deadline = std::chrono::steady_clock::now() + readyTimeout;
    bool ready = false;
    while (!ready) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupted wait comes back here, and the loop works out the time left
        // anew.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        // End of file is seen because the parent closed its own write end above.
        if (n <= 0) break;  // the child exited before it got ready
        out.append(buf, static_cast<size_t>(n));
        auto pos = out.find("READY ");
        // Waits for the newline too, since a read can stop inside the number: "READY 85" must not
        // pass for port 85 when "READY 8554" is on its way.
        if (pos != std::string::npos && out.find('\n', pos) != std::string::npos) {
            port_ = static_cast<std::uint16_t>(std::stoi(out.substr(pos + 6)));
            ready = true;
        }
    }
    ::close(fds[0]);
    if (!ready) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        throw std::runtime_error("RTSP test server did not become ready");
    }
    pid_ = pid;
}

}  // namespace zt::test
