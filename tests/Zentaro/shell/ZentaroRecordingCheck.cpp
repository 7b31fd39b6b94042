// The real `zentaro` with two cameras in a private keyring, served by GStreamer's
// RTSP server, recording on a private X server: SIGTERM while it records ends the
// process within the drain bound, every session it played got its TEARDOWN, and the
// last segment is whole (ffprobe reads it, its index row is complete).
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>

#include "ZTEngine/archive/RecordingManager.hpp"
#include "ZTEngine/catalog/CameraCatalog.hpp"
#include "ZTEngine/client/LocalEngineClient.hpp"
#include "ZTFoundation/UserDefaults.hpp"
#include "Zentaro/shell/ApplicationDelegate.hpp"
#include "support/CoroutineLoop.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"
#include "support/qt/QtTestSupport.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

// Gives an empty string when the program cannot start or runs past 20 seconds. The exit code is
// not looked at and standard error is not returned, so callers depend on the text: empty output
// converts to the number 0 and differs from the text "0", which fails the checks below.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Files under root whose name ends with suffix, newest first.
QStringList files(const QString& root, const QString& suffix) {
    // Searches all subfolders. The suffix has to end the name, so asking for ".sqlite" leaves out
    // SQLite's "-wal" and "-shm" companions.
    QFileInfoList found;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFileInfo info(it.next());
        if (info.fileName().endsWith(suffix)) found << info;
    }
    // Later modification first, so value(0) of the result is the file written last, or an empty
    // string when nothing matched.
    std::sort(found.begin(), found.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
    QStringList out;
    for (const auto& f : found) out << f.absoluteFilePath();
    return out;
}

TEST(ZentaroRecordingTest, SigtermWhileRecordingTearsDownEverySessionAndLeavesTheLastSegmentWhole) {
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    // Each server gets its own events file, so the PLAY and TEARDOWN counts of one camera cannot
    // mix with the other's.
    const auto logged = [&](const char* name) {
        test::GstRtspServer::Options options;
        options.eventsFile = logs.filePath(name).toStdString();
        return options;
    };
    test::GstRtspServer front(logged("front.events")), back(logged("back.events"));
    const CameraSnapshot cameras[] = {{UUID::random(), "Front"}, {UUID::random(), "Back"}};
    {
        // The application is a separate process and learns of the cameras only from what is stored
        // here. The scope ends the loop and the catalog before it starts.
        test::CoroutineLoop loop;
        auto catalog = CameraCatalog::create(std::string(LocalEngineClient::bundleIdentifier) + ".camera",
                                             loop.executor());
        loop.run(catalog->add(cameras[0], {front.url(), {}, {}, {}}));
        loop.run(catalog->add(cameras[1], {back.url(), {}, {}, {}}));
    }
    // Both record continuously.
    auto defaults = UserDefaults::openUnshared(UserDefaults::directory() / "defaults.json");
    // The ids are the same ones the catalog was given, written as strings; recording is chosen by
    // camera id, not by name.
    defaults->setValue(RecordingManager::camerasKey,
                       nlohmann::json::array({cameras[0].id.toString(), cameras[1].id.toString()}));
    // Lets go of the defaults before the application starts and opens its own.
    defaults.reset();

    QProcess wm;
    wm.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm.waitForStarted(5000));

    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    QProcess app;
    auto env = QProcessEnvironment::systemEnvironment();
    // The test's own platform choice must not pass to the child, which has to open a real X11
    // window.
    env.remove("QT_QPA_PLATFORM");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the GL driver's allocations at exit
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QString(ZT_BINARY_DIR) + "/src/Zentaro/zentaro", {});
    ASSERT_TRUE(app.waitForStarted(5000));

    // Recording: both cameras have a segment that grows.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // Listed anew on each poll, since files appear and grow meanwhile. Fewer than two
            // segments, or one of the two newest below 50,000 bytes, means wait on, for up to 90
            // seconds.
            const auto segments = files(data, ".mp4");
            if (segments.size() < 2) return false;
            for (const auto& s : segments.mid(0, 2)) {
                if (QFileInfo(s).size() < 50'000) return false;
            }
            return true;
        },
        90s));

    const auto sent = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    // Dividing by 1ms turns the duration into the plain millisecond count that QProcess takes. The
    // 5 seconds on top of the bound are a margin for a slow machine.
    ASSERT_TRUE(app.waitForFinished(static_cast<int>((ApplicationDelegate::drainBound + 5s) / 1ms)));
    EXPECT_LE(std::chrono::steady_clock::now() - sent, ApplicationDelegate::drainBound + 5s);
    // A process that SIGTERM kills by default is reported as a crash exit, so a normal exit with
    // code 0 shows that the signal was handled and the shutdown ran to its end.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // Written before the process ended; the servers log them as they read them.
    for (const auto* server : {&front, &back}) {
        // Without this, a server that never played would pass the next check with 0 TEARDOWN for 0
        // PLAY.
        EXPECT_GE(server->count("PLAY /stream"), 1u);
        EXPECT_TRUE(test::processEventsUntil(
            [&] { return server->count("TEARDOWN /stream") == server->count("PLAY /stream"); }, 10s))
            << server->count("TEARDOWN /stream") << " TEARDOWN for " << server->count("PLAY /stream")
            << " PLAY";
    }

    const QString last = files(data, ".mp4").value(0);
    ASSERT_FALSE(last.isEmpty());
    const QString duration = run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                             "default=noprint_wrappers=1:nokey=1", last});
    // If ffprobe cannot read the file it prints no duration, which converts to 0 and fails here.
    EXPECT_GT(duration.toDouble(), 0.5) << last.toStdString();
    // Counting frames makes ffprobe decode the video stream to its end, so this tests the media
    // data and not only the duration given by the container.
    const QString decoded =
        run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", last});
    EXPECT_GT(decoded.toInt(), 10);

    const QString index = files(data, ".sqlite").value(0);
    ASSERT_FALSE(index.isEmpty());
    // Counts rows still marked as open, either by the flag or by a missing end time; one left by
    // the shutdown would make this 1.
    const QString incomplete =
        run("sqlite3", {index, "SELECT count(*) FROM recordingSegment WHERE complete = 0 OR end IS NULL"});
    EXPECT_EQ(incomplete, "0");
    // Guards the check above, which an empty table would also pass: two cameras recorded, so at
    // least two rows must exist.
    const QString rows = run("sqlite3", {index, "SELECT count(*) FROM recordingSegment"});
    EXPECT_GE(rows.toInt(), 2);

    wm.terminate();
    wm.waitForFinished(5000);
}

}  // namespace
}  // namespace zt::app
