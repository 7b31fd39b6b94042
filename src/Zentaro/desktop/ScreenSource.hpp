// The screens walls and the panel are placed on, as the model reads them.
#pragma once

#include <string>
#include <vector>

#include <QObject>
#include <QRect>

class QScreen;

namespace zt {

// One screen in Qt's top-left coordinates. The key is the screen's identity (its
// connector name); a screen without one never gets a wall.
struct ScreenInfo {
    std::string key;
    QRect geometry;
    QRect availableGeometry;

    bool operator==(const ScreenInfo&) const = default;
};

class ScreenSource {
  public:
    virtual ~ScreenSource() = default;
    // Primary screen first, then the others in the system's order.
    virtual std::vector<ScreenInfo> screens() const = 0;
};

// The system's screens. A second screen carrying an already seen name, and a screen
// without a name, get an empty key, so one key never names two screens.
class QtScreenSource : public QObject, public ScreenSource {
    Q_OBJECT
  public:
    explicit QtScreenSource(QObject* parent = nullptr);

    std::vector<ScreenInfo> screens() const override;
    static QScreen* screen(const std::string& key);
    static std::string key(const QScreen* screen);  // empty for an unknown or unkeyed screen

  Q_SIGNALS:
    // A screen came, went, moved or changed size.
    void changed();

  private:
    void watch(QScreen* screen);
};

}  // namespace zt
