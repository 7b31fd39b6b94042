/*
 * Gives the system's screens string keys and reports when their set or geometry changes. Lookups
 * in both directions go through keyedScreens(), which reads Qt's current list afresh, so no
 * QScreen pointer is stored here. Additions, removals, a new primary screen and geometry changes
 * all end in the one changed() signal.
 */
#include "Zentaro/desktop/ScreenSource.hpp"

#include <set>

#include <QGuiApplication>
#include <QScreen>

namespace zt {

namespace {

std::vector<std::pair<QScreen*, std::string>> keyedScreens() {
    std::vector<std::pair<QScreen*, std::string>> out;
    std::set<std::string> seen;
    for (QScreen* screen : QGuiApplication::screens()) {
        std::string key = screen->name().toStdString();
        // insert() reports false for a name already taken: two screens named "DP-1" get the keys
        // "DP-1" and "".
        if (!key.empty() && !seen.insert(key).second) key.clear();
        out.emplace_back(screen, std::move(key));
    }
    return out;
}

}  // namespace

QtScreenSource::QtScreenSource(QObject* parent) : QObject(parent) {
    auto* app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        // Without this, a screen plugged in later would be announced but its moves and resizes
        // would go unnoticed.
        watch(screen);
        Q_EMIT changed();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen*) { Q_EMIT changed(); });
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this](QScreen*) { Q_EMIT changed(); });
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
}

void QtScreenSource::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this](const QRect&) { Q_EMIT changed(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this](const QRect&) { Q_EMIT changed(); });
}

std::vector<ScreenInfo> QtScreenSource::screens() const {
    std::vector<ScreenInfo> out;
    for (auto& [screen, key] : keyedScreens()) {
        out.push_back({std::move(key), screen->geometry(), screen->availableGeometry()});
    }
    return out;
}

QScreen* QtScreenSource::screen(const std::string& key) {
    // Several screens may share the empty key, so it must not match the first of them.
    if (key.empty()) return nullptr;
    for (auto& [screen, screenKey] : keyedScreens()) {
        if (screenKey == key) return screen;
    }
    return nullptr;
}

std::string QtScreenSource::key(const QScreen* screen) {
    if (screen == nullptr) return {};
    // The pointer is only compared, not dereferenced, so one that has left Qt's list yields an
    // empty key.
    for (auto& [candidate, key] : keyedScreens()) {
        if (candidate == screen) return key;
    }
    return {};
}

}  // namespace zt
