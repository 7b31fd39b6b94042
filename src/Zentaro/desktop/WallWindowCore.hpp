// One wall of wall mode without its platform window: the observable controls state,
// the idle timer that hides the controls and the pointer, and the input routing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantList>

#include "ZTEngine/catalog/CameraSnapshot.hpp"
#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/UUID.hpp"

namespace zt {

// What one wall shows. An equal write is stored without telling observers.
class WallControls : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window model")
    Q_PROPERTY(QVariantList cameras READ cameraList NOTIFY camerasChanged)
    Q_PROPERTY(QString expanded READ expandedText WRITE setExpandedText NOTIFY expandedChanged)
    Q_PROPERTY(QString layout READ layout WRITE setLayout NOTIFY layoutChanged)
    Q_PROPERTY(bool following READ following WRITE setFollowing NOTIFY followingChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

  public:
    // The grid's layout names.
    static inline const QString autoLayout = QStringLiteral("auto");
    static inline const QString spotlightLayout = QStringLiteral("spotlight");

    explicit WallControls(QObject* parent = nullptr) : QObject(parent) {}

    const std::vector<CameraSnapshot>& cameras() const { return cameras_; }
    void setCameras(std::vector<CameraSnapshot> cameras);
    const std::optional<UUID>& expanded() const { return expanded_; }
    void setExpanded(std::optional<UUID> expanded);
    const QString& layout() const { return layout_; }
    void setLayout(const QString& layout);
    bool following() const { return following_; }
    // Following activity puts the grid in the spotlight; leaving it goes back to auto.
    void setFollowing(bool following);
    bool shown() const { return shown_; }
    void setShown(bool shown);

    // Enlarges the camera at index, or returns to the grid when it is the enlarged one.
    Q_INVOKABLE void selectCamera(int index);

    QVariantList cameraList() const;  // [{id, name}] for the grid
    QString expandedText() const;
    void setExpandedText(const QString& text);

  Q_SIGNALS:
    void camerasChanged();
    void expandedChanged();
    void layoutChanged();
    void followingChanged();
    void shownChanged();

  private:
    std::vector<CameraSnapshot> cameras_;
    std::optional<UUID> expanded_;
    QString layout_ = autoLayout;
    bool following_ = false;
    bool shown_ = true;
};

// The platform window of a wall, as the core drives it.
class WallSurface {
  public:
    virtual ~WallSurface() = default;
    virtual void setFrame(const QRect& frame) = 0;  // moves and redisplays at once
    virtual void orderFront() = 0;
    virtual void makeKey() = 0;
    virtual void closeWindow() = 0;
    virtual bool pointerInside() const = 0;
    virtual bool applicationActive() const = 0;
    // Hidden until the pointer next moves over the window.
    virtual void setCursorHidden(bool hidden) = 0;
    // The core the window's input goes to; null once the core is gone.
    virtual void attached(class WallWindowCore* core) { (void)core; }
};

// How a key press on a wall is handled.
enum class WallKey { closeWall, select, passOn };

struct WallKeyRouting {
    WallKey action;
    int index = -1;  // for select: the camera index (digit - 1)
};

// Escape closes; 1-9 without Ctrl, Alt or Meta select; everything else is handed on.
// text is the key's text; a text that does not read as a whole number from 1 to 9 is
// no digit key.
WallKeyRouting routeWallKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);

class WallWindowCore {
  public:
    static constexpr std::chrono::milliseconds idleDelay{2500};

    WallWindowCore(asio::any_io_executor executor, std::shared_ptr<const Clock> clock);
    ~WallWindowCore();
    WallWindowCore(const WallWindowCore&) = delete;
    WallWindowCore& operator=(const WallWindowCore&) = delete;

    WallControls& controls() { return *controls_; }
    // The window is made for the controls, so it comes after them.
    void setSurface(std::shared_ptr<WallSurface> surface);
    WallSurface* surface() const { return surface_.get(); }

    // Leaves wall mode on every screen; set by the model.
    std::function<void()> closeWall;

    void setCameras(std::vector<CameraSnapshot> cameras);
    // Shows the controls and restarts the idle countdown.
    void showControls();
    // Stops the countdown, shows a hidden pointer over the wall and closes the window.
    void close();

    // Input from the window. true: the event was handled here and goes no further.
    void pointerActivity() { showControls(); }
    bool keyPress(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool autoRepeat);

  private:
    void stopIdle();

    std::unique_ptr<WallControls> controls_;
    std::shared_ptr<WallSurface> surface_;
    asio::any_io_executor executor_;
    std::shared_ptr<const Clock> clock_;
    Task idle_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace zt
