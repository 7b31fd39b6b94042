// Doubles of the desktop's platform side: screens, application state, wall and panel
// windows. They record what the window model asks of them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QWindow>

#include "Zentaro/desktop/CameraMenu.hpp"
#include "Zentaro/desktop/DesktopWindows.hpp"

namespace zt::test {

struct FakeScreens : ScreenSource {
    std::vector<ScreenInfo> list;
    std::vector<ScreenInfo> screens() const override { return list; }
};

// The available area loses 25 pixels at the top and keeps the same bottom edge: screenAt("RIGHT",
// 1920) gives geometry (1920, 0, 1920, 1080) and available area (1920, 25, 1920, 1055). Width and
// height 0 make a screen that covers nothing.
inline ScreenInfo screenAt(std::string key, int x, int width = 1920, int height = 1080) {
    return {std::move(key), QRect(x, 0, width, height), QRect(x, 25, width, height - 25)};
}

struct FakePlatform : DesktopPlatform {
    ActivationPolicy policy = ActivationPolicy::accessory;
    int activations = 0;
    std::uint32_t options = 0;
    // Logs each write, even one that repeats the current value, so a test can tell "not written"
    // from "written back unchanged".
    std::vector<std::uint32_t> optionWrites;
    std::vector<DesktopWindowInfo> windowList;
    std::map<const QWindow*, bool> visible;
    std::map<const QWindow*, std::string> screenOf;
    std::vector<const QWindow*> madeKey;

    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override { policy = p; }
    void activate() override { ++activations; }
    std::uint32_t presentationOptions() const override { return options; }
    void setPresentationOptions(std::uint32_t o) override {
        options = o;
        optionWrites.push_back(o);
    }
    std::vector<DesktopWindowInfo> windows() const override { return windowList; }
    // A window a test never entered counts as hidden. This map is separate from windowList, so a
    // window marked visible here does not appear in windows() by itself.
    bool isVisible(const QWindow& w) const override {
        auto it = visible.find(&w);
        return it != visible.end() && it->second;
    }
    void makeKey(QWindow& w) override { madeKey.push_back(&w); }
    std::string screenKey(const QWindow& w) const override {
        auto it = screenOf.find(&w);
        return it == screenOf.end() ? std::string() : it->second;
    }
};

// Closing only raises a counter: closeWindow() never runs close, so a test that wants the Exit
// action calls close itself.
struct FakeWall : WallSurface {
    std::string screen;
    QRect frame;
    int fronts = 0;
    int keys = 0;
    int closes = 0;
    int frameWrites = 0;
    bool inside = false;
    bool active = true;
    std::vector<bool> cursorHidden;
    std::function<void()> close;  // the view's Exit action

    void setFrame(const QRect& f) override {
        frame = f;
        ++frameWrites;
    }
    void orderFront() override { ++fronts; }
    void makeKey() override { ++keys; }
    void closeWindow() override { ++closes; }
    bool pointerInside() const override { return inside; }
    bool applicationActive() const override { return active; }
    void setCursorHidden(bool hidden) override { cursorHidden.push_back(hidden); }
};

struct FakePanel : PictureSurface {
    QRect rect;
    std::optional<CameraSnapshot> camera;
    int contents = 0;
    int fronts = 0;
    int closes = 0;
    std::function<void()> close;
    std::function<void()> openMain;

    // Each call replaces the camera and both actions, so after a second showPicture() on the same
    // panel, close and openMain are those of the latest call. The engine and the appearance are
    // ignored.
    void setContent(EngineClient*, const CameraSnapshot& c, Appearance, std::function<void()> closeAction,
                    std::function<void()> openAction) override {
        camera = c;
        ++contents;
        close = std::move(closeAction);
        openMain = std::move(openAction);
    }
    void orderFront() override { ++fronts; }
    void closeWindow() override { ++closes; }
};

// A GUI-thread stand-in that runs what is still queued before it goes (cancelled
// countdowns end there).
struct TestLoop {
    asio::io_context io;
    ~TestLoop() { io.poll(); }
    void poll() {
        io.poll();
        // poll() leaves the context stopped once it runs out of work, and a stopped context runs
        // nothing until restart().
        io.restart();
    }
};

// A model over the doubles; every wall and panel ever made stays inspectable.
struct DesktopRig {
    // Members are destroyed in reverse order, so the context, clock, screens and platform the
    // model was given outlive it.
    asio::io_context io;
    std::shared_ptr<ManualClock> clock = ManualClock::create();
    FakeScreens screens;
    FakePlatform platform;
    std::vector<std::shared_ptr<FakeWall>> walls;
    std::vector<std::shared_ptr<FakePanel>> panels;
    std::unique_ptr<DesktopWindows> model;

    // The factories capture this, so the rig must stay at one address. Each keeps a second shared
    // owner in walls or panels, which is why a double can still be read after the model has let go
    // of it.
    explicit DesktopRig(std::vector<ScreenInfo> list = {screenAt("LEFT", 0), screenAt("RIGHT", 1920)}) {
        screens.list = std::move(list);
        model = std::make_unique<DesktopWindows>(
            DesktopWindows::Environment{&screens, &platform,
                                        [this](EngineClient*, WallControls&, const ScreenInfo& s, Appearance,
                                               std::function<void()> close) {
                                            auto wall = std::make_shared<FakeWall>();
                                            wall->screen = s.key;
                                            wall->frame = s.geometry;
                                            wall->close = std::move(close);
                                            walls.push_back(wall);
                                            return wall;
                                        },
                                        [this](const QRect& rect) {
                                            auto panel = std::make_shared<FakePanel>();
                                            panel->rect = rect;
                                            panels.push_back(panel);
                                            return panel;
                                        },
                                        io.get_executor(), clock});
    }

    ~DesktopRig() {
        model.reset();
        settle();  // let cancelled countdowns finish before the context goes
    }

    // Work already queued runs at the old time, then the clock moves, then what became due runs.
    void advance(std::chrono::milliseconds d) {
        settle();
        clock->advance(d);
        io.poll();
        io.restart();
    }
    void settle() {
        io.poll();
        io.restart();
    }
    // Searches from the newest wall back: after RIGHT, LEFT, RIGHT were made, "RIGHT" finds the
    // third. Null when no wall was ever made for the key.
    FakeWall* wallOn(const std::string& key) {
        for (auto it = walls.rbegin(); it != walls.rend(); ++it) {
            if ((*it)->screen == key) return it->get();
        }
        return nullptr;
    }
};

// Names run c0, c1 and so on, but the ids are random, so two calls give different cameras with
// equal names; keep one list when ids are compared.
inline std::vector<CameraSnapshot> cameraList(int count) {
    std::vector<CameraSnapshot> out;
    for (int i = 0; i < count; ++i) out.push_back({UUID::random(), "c" + std::to_string(i)});
    return out;
}

inline std::vector<std::string> names(const std::vector<CameraSnapshot>& cameras) {
    std::vector<std::string> out;
    for (const auto& c : cameras) out.push_back(c.name);
    return out;
}

inline std::shared_ptr<const MenuImage> solidImage(int width, int height, std::uint8_t red = 200) {
    auto image = std::make_shared<MenuImage>();
    image->width = width;
    image->height = height;
    // All bytes start at 255, then the first byte of each pixel becomes red, so the default pixel
    // is (200, 255, 255, 255), fully opaque.
    image->rgba.assign(static_cast<std::size_t>(width * height * 4), 255);
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) image->rgba[i] = red;
    return image;
}

// The engine's side of the panel: an in-memory image cache that a refresh fills for
// the cameras it samples, after `sampling` on the clock.
struct FakeMenuEngine : CameraMenuEngine {
    // Null until a test sets it; refreshMenuImages() dereferences it, while menuImages() and
    // cameras() do not.
    std::shared_ptr<ManualClock> clock;
    std::map<UUID, std::shared_ptr<const MenuImage>> cache;
    std::vector<std::vector<UUID>> refreshes;
    std::chrono::milliseconds sampling{0};
    std::optional<std::vector<CameraSnapshot>> catalog;  // none: loading fails
    int catalogLoads = 0;

    MenuImages menuImages(const std::vector<UUID>& cameras) override {
        MenuImages out;
        for (const auto& id : cameras) {
            if (auto it = cache.find(id); it != cache.end()) out[id] = it->second;
        }
        return out;
    }
    // The request is logged before the sleep and the cache filled after it, so a test can look at
    // the state in between. Taking the ids by value keeps them alive across the suspension.
    asio::awaitable<void> refreshMenuImages(std::vector<UUID> cameras) override {
        refreshes.push_back(cameras);
        co_await clock->sleepFor(sampling);
        for (const auto& id : cameras) cache[id] = solidImage(16, 9);
    }
    asio::awaitable<std::vector<CameraSnapshot>> cameras() override {
        // Counted before the check, so a failing load counts too.
        ++catalogLoads;
        if (!catalog) throw std::runtime_error("keyring locked");
        co_return *catalog;
    }
};

}  // namespace zt::test
