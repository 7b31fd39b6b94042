// Proves a new camera usable before it is stored: its host answers, the sign-in
// works, its main stream can be set up, and its first picture decodes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ZTEngine/catalog/CertificatePins.hpp"
#include "ZTEngine/catalog/ChangedCameraCertificate.hpp"
#include "ZTEngine/catalog/StoredCamera.hpp"
#include "ZTEngine/discovery/CameraCandidate.hpp"
#include "ZTEngine/discovery/DiagnosticProblem.hpp"
#include "ZTEngine/discovery/DiagnosticUpdate.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/Credentials.hpp"
#include "ZTFoundation/SerialQueue.hpp"
#include "ZTONVIF/NetworkScanner.hpp"
#include "ZTONVIF/ONVIFClient.hpp"
#include "ZTRTSP/RTSPClient.hpp"
#include "ZTRTSP/VideoTrack.hpp"

namespace zt {

// An actor on its own serial queue. A check contacts only the main stream (the
// substream's address is checked for form), always tears its RTSP session down, and
// leaves one lasting effect: an RTSPS certificate is pinned on first use, and only
// by a check that decoded a picture. Failures are a DiagnosticProblemError, a
// ChangedCameraCertificate, or the cancellation error (system_error
// operation_aborted) when the calling task is cancelled.
class CameraDiagnostics : public std::enable_shared_from_this<CameraDiagnostics> {
  public:
    using Progress = std::function<void(const DiagnosticUpdate&)>;

    static constexpr std::chrono::seconds firstFrameLimit{8};
    static constexpr std::chrono::milliseconds onvifRequestTimeout{5000};
    static constexpr std::chrono::seconds reachLimit{3};

    struct Options {
        // The actor's queue and the ONVIF client run here; none: the engine's blocking pool.
        std::optional<asio::any_io_executor> executor;
        // The RTSP client's queue runs here; none: the engine's live pool.
        std::optional<asio::any_io_executor> clientExecutor;
        // The first-picture limit and the RTSP client's timers run on it.
        std::shared_ptr<Clock> clock = Clock::system();
        // The reach probe of an ONVIF camera; none: a TCP connection attempt.
        NetworkScanner::Prober prober;
        // Over https the device must chain to this certificate (PEM) or the system's roots.
        std::optional<std::string> trustedCertificatePEM;
    };

    static std::shared_ptr<CameraDiagnostics> create(CertificatePins pins, Options options);
    static std::shared_ptr<CameraDiagnostics> create(CertificatePins pins);

    const CertificatePins& pins() const { return pins_; }

    // configured: the `main` text of every stored camera. progress runs on the actor,
    // in step order. Returns what to store.
    asio::awaitable<StoredCamera> check(CameraCandidate candidate, std::string username, std::string password,
                                        std::set<std::string> configured, Progress progress);

    // Used by check, on the actor.
    asio::awaitable<void> probeMainStream(RTSPURL main, std::optional<Credentials> credentials,
                                          bool reportsReach, std::optional<std::string> model,
                                          Progress progress);
    asio::awaitable<void> decodeFirstFrame(std::shared_ptr<RTSPClient> client, VideoTrack track);
    // Whether the port of a plain address completes a TLS handshake.
    asio::awaitable<bool> answersTLS(RTSPURL plain, SerialQueue clientQueue);

    // The RTSP client settings of a check, with the pin (if any) of the main address.
    static RTSPClient::Configuration clientConfiguration(std::optional<std::string> pin);

    CameraDiagnostics(CertificatePins pins, Options options);

  private:
    struct Route {
        RTSPURL main;
        std::optional<RTSPURL> sub;
        std::optional<Credentials> credentials;
        std::optional<std::string> model;
        bool reportsReach = false;
    };

    asio::awaitable<StoredCamera> checkHere(std::shared_ptr<CameraDiagnostics> self,
                                            CameraCandidate candidate, std::string username,
                                            std::string password, std::set<std::string> configured,
                                            Progress progress);
    asio::awaitable<Route> onvifRoute(CameraCandidate candidate, std::optional<Credentials> credentials,
                                      Progress progress);
    static Route manualRoute(const CameraCandidate& candidate, const std::string& username,
                             const std::string& password);

    CertificatePins pins_;
    Options options_;
    SerialQueue queue_;
};

}  // namespace zt
