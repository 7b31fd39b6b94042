// The engine's PreviewStatus as QML reads it: the same cases in the same order, named
// as QML enumerations must be (an upper-case first letter): `PreviewStatus.Live`.
#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "ZTEngine/live/PreviewStatus.hpp"

namespace zt::ui::PreviewState {
Q_NAMESPACE
QML_NAMED_ELEMENT(PreviewStatus)

enum class Status {
    Connecting,
    Reconnecting,
    Live,
    LiveWithPacketLoss,
    CredentialsRequired,
    LocalNetworkDenied,
    SecureConnectionFailed,
    UnsupportedVideo,
    ConnectionFailed,
    CertificateChanged,
};
Q_ENUM_NS(Status)

inline Status toQml(PreviewStatus status) {
    return static_cast<Status>(status);
}
// None for a value that is no case (QML can hand any number).
inline std::optional<PreviewStatus> fromQml(Status status) {
    if (status < Status::Connecting || status > Status::CertificateChanged) return std::nullopt;
    return static_cast<PreviewStatus>(status);
}

static_assert(static_cast<int>(Status::CertificateChanged) ==
              static_cast<int>(PreviewStatus::certificateChanged));
static_assert(static_cast<int>(Status::Live) == static_cast<int>(PreviewStatus::live));

}  // namespace zt::ui::PreviewState
