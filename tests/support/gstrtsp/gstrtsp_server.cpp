// A real RTSP/RTSPS camera stand-in for tests: GStreamer's RTSP server serving a
// live test pattern on 127.0.0.1. Prints "READY <port>" on stdout once listening.
//
//   zt_gstrtsp_server [--port N] [--codec h264|h265] [--path /stream]
//                     [--auth none|basic|digest --user U --password P]
//                     [--cert file.pem --key file.pem] [--fps N] [--size WxH]
//                     [--bitrate kbit] [--bframes N] [--also /path]...
//                     [--events file]
//
// --bframes N: up to N B-frames between references, so pictures arrive in decode
// order with presentation times that fall back (tune=zerolatency turns them off,
// so the count is set after it).
// --also /path: the same stream at another path too (a camera's substream address).
// --events file: one line per handled request, "<METHOD> <path>" (OPTIONS, DESCRIBE,
// SETUP, PLAY, TEARDOWN; a TEARDOWN only when it named a session of this connection),
// and "CLOSED" when a connection ends, so a test can count what a client sent.
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string port = "0";
    std::string codec = "h264";
    std::string path = "/stream";
    std::string auth = "none";
    std::string user;
    std::string password;
    std::string cert;
    std::string key;
    int fps = 25;
    int width = 640;
    int height = 360;
    int bitrateKbit = 800;
    int bframes = 0;
    std::vector<std::string> morePaths;
    std::string events;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "zt_gstrtsp_server: %s\n", why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "--port")
            o.port = next();
        else if (a == "--codec")
            o.codec = next();
        else if (a == "--path")
            o.path = next();
        else if (a == "--auth")
            o.auth = next();
        else if (a == "--user")
            o.user = next();
        else if (a == "--password")
            o.password = next();
        else if (a == "--cert")
            o.cert = next();
        else if (a == "--key")
            o.key = next();
        else if (a == "--fps")
            o.fps = std::atoi(next().c_str());
        else if (a == "--bitrate")
            o.bitrateKbit = std::atoi(next().c_str());
        else if (a == "--bframes")
            o.bframes = std::atoi(next().c_str());
        else if (a == "--also")
            o.morePaths.push_back(next());
        else if (a == "--events")
            o.events = next();
        else if (a == "--size") {
            auto s = next();
            if (std::sscanf(s.c_str(), "%dx%d", &o.width, &o.height) != 2) usage("bad --size");
        } else
            usage(("unknown argument " + a).c_str());
    }
    if (o.codec != "h264" && o.codec != "h265") usage("codec must be h264 or h265");
    if (o.auth != "none" && o.auth != "basic" && o.auth != "digest") usage("bad --auth");
    if (o.cert.empty() != o.key.empty()) usage("--cert and --key go together");
    if (o.bframes < 0 || o.bframes > 16) usage("--bframes must be 0...16");
    return o;
}

std::string launchLine(const Options& o) {
    std::string caps = "video/x-raw,width=" + std::to_string(o.width) +
                       ",height=" + std::to_string(o.height) + ",framerate=" + std::to_string(o.fps) + "/1";
    std::string gop = std::to_string(o.fps);
    std::string enc;
    if (o.codec == "h264") {
        // Properties after the tune override it; fixed B-frame placement, no pyramid. The
        // payloader would settle on constrained baseline, which has no B-frames: ask for main.
        const std::string bframes =
            o.bframes > 0 ? " bframes=" + std::to_string(o.bframes) + " b-adapt=false b-pyramid=false" : "";
        const std::string profile = o.bframes > 0 ? " ! video/x-h264,profile=main" : "";
        enc = "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=" + gop + bframes +
              " bitrate=" + std::to_string(o.bitrateKbit) + profile +
              " ! rtph264pay name=pay0 pt=96 config-interval=1";
    } else {
        // The option string is applied after the tune; B-frames need a lookahead beyond them.
        const std::string bframes = o.bframes > 0
                                        ? " option-string=\"bframes=" + std::to_string(o.bframes) +
                                              ":b-adapt=0:rc-lookahead=" + std::to_string(o.bframes + 1) +
                                              ":log-level=error\""
                                        : "";
        enc = "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=" + gop + bframes +
              " bitrate=" + std::to_string(o.bitrateKbit) + " ! rtph265pay name=pay0 pt=96 config-interval=1";
    }
    return "( videotestsrc is-live=true pattern=ball ! " + caps + " ! videoconvert ! " + enc + " )";
}

GMainLoop* loop = nullptr;
FILE* events = nullptr;

// One line, written through at once: the test reads the file while we run.
void logEvent(const char* what, GstRTSPContext* ctx) {
    if (events == nullptr) return;
    const char* path =
        ctx != nullptr && ctx->uri != nullptr && ctx->uri->abspath != nullptr ? ctx->uri->abspath : "";
    std::fprintf(events, "%s %s\n", what, path);
    std::fflush(events);
}

void onOptions(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
    logEvent("OPTIONS", ctx);
}
void onDescribe(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
    logEvent("DESCRIBE", ctx);
}
void onSetup(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
    logEvent("SETUP", ctx);
}
void onPlay(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
    logEvent("PLAY", ctx);
}
void onTeardown(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
    logEvent("TEARDOWN", ctx);
}
void onClosed(GstRTSPClient*, gpointer) {
    if (events == nullptr) return;
    std::fprintf(events, "CLOSED\n");
    std::fflush(events);
}

void onClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer) {
    g_signal_connect(client, "options-request", G_CALLBACK(onOptions), nullptr);
    g_signal_connect(client, "describe-request", G_CALLBACK(onDescribe), nullptr);
    g_signal_connect(client, "setup-request", G_CALLBACK(onSetup), nullptr);
    g_signal_connect(client, "play-request", G_CALLBACK(onPlay), nullptr);
    g_signal_connect(client, "teardown-request", G_CALLBACK(onTeardown), nullptr);
    g_signal_connect(client, "closed", G_CALLBACK(onClosed), nullptr);
}

gboolean onSignal(gpointer) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    // Never outlive the test that started us.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    gst_init(&argc, &argv);
    Options o = parse(argc, argv);

    loop = g_main_loop_new(nullptr, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, o.port.c_str());

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launchLine(o).c_str());
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);

    bool secure = !o.cert.empty();
    if (o.auth != "none" || secure) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        GstRTSPToken* token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", nullptr);
        if (o.auth == "basic") {
            gchar* basic = gst_rtsp_auth_make_basic(o.user.c_str(), o.password.c_str());
            gst_rtsp_auth_add_basic(auth, basic, token);
            g_free(basic);
            gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
        } else if (o.auth == "digest") {
            gst_rtsp_auth_add_digest(auth, o.user.c_str(), o.password.c_str(), token);
            gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
        } else {
            gst_rtsp_auth_set_default_token(auth, token);
        }
        gst_rtsp_token_unref(token);
        if (secure) {
            GError* error = nullptr;
            GTlsCertificate* cert = g_tls_certificate_new_from_files(o.cert.c_str(), o.key.c_str(), &error);
            if (cert == nullptr) {
                std::fprintf(stderr, "zt_gstrtsp_server: certificate: %s\n", error ? error->message : "?");
                return 1;
            }
            gst_rtsp_auth_set_tls_certificate(auth, cert);
            g_object_unref(cert);
        }
        gst_rtsp_media_factory_add_role(factory, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                        TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE,
                                        nullptr);
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
    }

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    for (const auto& path : o.morePaths) {
        g_object_ref(factory);
        gst_rtsp_mount_points_add_factory(mounts, path.c_str(), factory);
    }
    gst_rtsp_mount_points_add_factory(mounts, o.path.c_str(), factory);
    g_object_unref(mounts);

    if (!o.events.empty()) {
        events = std::fopen(o.events.c_str(), "a");
        if (events == nullptr) {
            std::fprintf(stderr, "zt_gstrtsp_server: cannot open %s\n", o.events.c_str());
            return 1;
        }
        g_signal_connect(server, "client-connected", G_CALLBACK(onClientConnected), nullptr);
    }

    if (gst_rtsp_server_attach(server, nullptr) == 0) {
        std::fprintf(stderr, "zt_gstrtsp_server: cannot listen on port %s\n", o.port.c_str());
        return 1;
    }
    std::printf("READY %d\n", gst_rtsp_server_get_bound_port(server));
    std::fflush(stdout);

    g_unix_signal_add(SIGTERM, onSignal, nullptr);
    g_unix_signal_add(SIGINT, onSignal, nullptr);
    g_main_loop_run(loop);
    g_object_unref(server);
    g_main_loop_unref(loop);
    return 0;
}
