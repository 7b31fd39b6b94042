// The real engine on its own main queue (a thread of its own in the engine fixtures)
// while the views call it from the GUI thread: display calls are forwarded in order,
// status reports come back to the GUI thread, and what the views asked is recorded.
#pragma once

#include <memory>

#include <QCoreApplication>
#include <QMetaObject>

#include "ZTEngine/client/LocalEngineClient.hpp"
#include "ZTFoundation/MainQueue.hpp"
#include "support/engine/FakeEngineClient.hpp"
#include "support/gstrtsp/GstRtspServer.hpp"

namespace zt::test {

class EngineOnItsQueue : public FakeEngineClient {
  public:
    // The real engine answers the displays, so the double itself reports nothing.
    EngineOnItsQueue(std::shared_ptr<LocalEngineClient> engine, MainQueue queue)
        : engine_(std::move(engine)), queue_(std::move(queue)) {
        answerAttach = false;
    }

    void attachDisplay(const DisplaySinkHandle& display, UUID camera, StreamQuality quality,
                       StatusUpdate update) override {
        FakeEngineClient::attachDisplay(display, camera, quality, update);
        queue_.post([engine = engine_, display, camera, quality, update] {
            engine->attachDisplay(display, camera, quality, [update](PreviewStatus status) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [update, status] { update(status); });
            });
        });
    }
    void detachDisplay(const DisplaySinkHandle& display) override {
        FakeEngineClient::detachDisplay(display);
        queue_.post([engine = engine_, display] { engine->detachDisplay(display); });
    }

  private:
    std::shared_ptr<LocalEngineClient> engine_;
    MainQueue queue_;
};

// A GStreamer RTSP stream of the test pattern at 15 pictures a second.
inline GstRtspServer::Options liveStream(const char* path, int width, int height, int bitrateKbit = 800) {
    GstRtspServer::Options options;
    options.path = path;
    options.width = width;
    options.height = height;
    options.fps = 15;
    options.bitrateKbit = bitrateKbit;
    return options;
}

}  // namespace zt::test
