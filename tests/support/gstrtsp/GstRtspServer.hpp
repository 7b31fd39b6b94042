// A real RTSP(S) server for tests: runs GStreamer's RTSP server in a child
// process on 127.0.0.1 and stops it when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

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
