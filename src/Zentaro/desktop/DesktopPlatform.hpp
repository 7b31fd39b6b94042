// The application-wide desktop state the window model reads and changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QWindow;

namespace zt {

enum class ActivationPolicy { regular, accessory };

// Presentation option bits the walls change (hide the dock and the menu bar).
namespace PresentationOption {
inline constexpr std::uint32_t autoHideDock = 1u << 0;
inline constexpr std::uint32_t hideDock = 1u << 1;
inline constexpr std::uint32_t autoHideMenuBar = 1u << 2;
inline constexpr std::uint32_t hideMenuBar = 1u << 3;
}  // namespace PresentationOption

// One of the application's top-level windows, as the activation rule sees it.
struct DesktopWindowInfo {
    bool visible = false;
    bool titled = false;  // has a title bar (not frameless)
    bool panel = false;   // a tool or utility window
};

class DesktopPlatform {
  public:
    virtual ~DesktopPlatform() = default;

    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual void activate() = 0;
    virtual std::uint32_t presentationOptions() const = 0;
    virtual void setPresentationOptions(std::uint32_t options) = 0;
    virtual std::vector<DesktopWindowInfo> windows() const = 0;

    virtual bool isVisible(const QWindow& window) const = 0;
    virtual void makeKey(QWindow& window) = 0;
    // The key of the screen the window is on; empty when it is on none.
    virtual std::string screenKey(const QWindow& window) const = 0;
};

// The platform of a Linux desktop: the window manager hides panels for full-screen
// windows and there is no per-application dock policy, so the policy and the
// presentation options are kept as state only.
class QtDesktopPlatform : public DesktopPlatform {
  public:
    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    void activate() override {}
    std::uint32_t presentationOptions() const override { return options_; }
    void setPresentationOptions(std::uint32_t options) override { options_ = options; }
    std::vector<DesktopWindowInfo> windows() const override;

    bool isVisible(const QWindow& window) const override;
    void makeKey(QWindow& window) override;
    std::string screenKey(const QWindow& window) const override;

  private:
    ActivationPolicy policy_ = ActivationPolicy::regular;
    std::uint32_t options_ = 0;
};

}  // namespace zt
