// A real RTSP(S) server for tests: runs GStreamer's RTSP server in a child
// process on 127.0.0.1 and stops it when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt::test {

class GstRtspServer {
  public:
    enum class Codec { h264, h265 };
    enum class Auth { none, basic, digest };

    struct Options {
        Codec codec = Codec::h264;
        Auth auth = Auth::none;
        std::string user;
        std::string password;
        std::string path = "/stream";
        // PEM files; both set makes the server speak RTSPS.
        std::string certificateFile;
        std::string keyFile;
        std::uint16_t port = 0;  // 0: pick a free one
        int fps = 25;
        int width = 640;
        int height = 360;
        int bitrateKbit = 800;
        // B-frames between references: pictures then arrive out of presentation order.
        int bframes = 0;
        // The same stream at these paths too (a substream address on the same server).
        std::vector<std::string> morePaths;
        // Where the server writes one line per handled request ("PLAY /stream",
        // "TEARDOWN /stream") and "CLOSED" per ended connection; empty: nowhere.
        std::string eventsFile;
    };

    explicit GstRtspServer(Options options);
    ~GstRtspServer();
    GstRtspServer(const GstRtspServer&) = delete;
    GstRtspServer& operator=(const GstRtspServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool isSecure() const { return !options_.certificateFile.empty(); }
    // "rtsp://127.0.0.1:<port>/stream" (or rtsps), without credentials.
    std::string url() const;
    const Options& options() const { return options_; }

    // The lines of the events file so far (none without one).
    std::vector<std::string> events() const;
    // How many of them are exactly `line`.
    std::size_t count(std::string_view line) const;

    // Kill the server (SIGKILL, like a camera losing power) and wait for it.
    void kill();
    // Start it again on the same port, optionally with other options (a new certificate).
    void restart();
    void restart(Options options);
    bool isRunning() const { return pid_ > 0; }

    static std::string executablePath();

  private:
    void spawn(std::chrono::milliseconds readyTimeout);

    Options options_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace zt::test
