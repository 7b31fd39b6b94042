// How long the tray panel takes from the user's click until every thumbnail it could
// show at once is drawn, and whether those came from the engine's cache. Its only
// output is signposts; nothing else reads this state.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QPoint>

#include "ZTFoundation/Asio.hpp"
#include "ZTFoundation/Clock.hpp"
#include "ZTFoundation/Task.hpp"
#include "ZTFoundation/UUID.hpp"
#include "Zentaro/desktop/ScreenSource.hpp"

namespace zt {

// Where signposts go. Kept apart from the log, so they never reach the diagnostics report.
class Signposter {
  public:
    using IntervalID = std::uint64_t;
    virtual ~Signposter() = default;
    virtual bool enabled() const = 0;
    virtual IntervalID beginInterval(std::string_view name) = 0;
    virtual void endInterval(IntervalID id, std::string_view name, std::string_view message) = 0;
    virtual void event(std::string_view name, std::string_view message) = 0;
};

// Keeps the newest records in memory, stamped on its clock (for measurements and tests).
class RecordingSignposter : public Signposter {
  public:
    enum class Kind { begin, end, event };
    struct Record {
        Kind kind;
        std::string name;
        std::string message;
        IntervalID interval = 0;  // begin and end
        BootClock::time_point at;
    };

    explicit RecordingSignposter(std::shared_ptr<const Clock> clock = Clock::system(),
                                 std::size_t capacity = 4096)
        : clock_(std::move(clock)), capacity_(capacity) {}

    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    IntervalID beginInterval(std::string_view name) override;
    void endInterval(IntervalID id, std::string_view name, std::string_view message) override;
    void event(std::string_view name, std::string_view message) override;

    std::vector<Record> records() const { return {records_.begin(), records_.end()}; }
    void clear() { records_.clear(); }

  private:
    void add(Record record);

    std::shared_ptr<const Clock> clock_;
    std::size_t capacity_;
    bool enabled_ = true;
    IntervalID next_ = 0;
    std::deque<Record> records_;
};

// The menu-bar strip of one screen: above its available area and at most the strip's
// thickness plus 4 below its top edge.
bool isMenuBarClick(QPoint point, const ScreenInfo& screen, int stripThickness);

// GUI thread only.
class MenuPresentationTiming {
  public:
    static constexpr std::chrono::seconds expiryDelay{5};
    static constexpr int statusBarThickness = 24;

    MenuPresentationTiming(std::shared_ptr<Signposter> signposter, asio::any_io_executor executor,
                           std::shared_ptr<const Clock> clock = Clock::system());
    ~MenuPresentationTiming();
    MenuPresentationTiming(const MenuPresentationTiming&) = delete;
    MenuPresentationTiming& operator=(const MenuPresentationTiming&) = delete;

    // The process's instance, made on first use on the given (GUI) executor.
    static MenuPresentationTiming& shared(asio::any_io_executor executor);

    // Opens a new interval when the point lies in a screen's menu-bar strip.
    void beginIfMenuBarClick(QPoint point, const std::vector<ScreenInfo>& screens);
    // Opens a new interval for a click on the tray icon: the tray host tells us of the
    // click only through the icon's activation.
    void beginAtActivation();
    UUID presented(std::set<UUID> expected);
    void imagesRefreshed(std::set<UUID> cameras, const UUID& presentation);
    void thumbnailDrawn(const UUID& camera, const UUID& presentation);
    void dismissed(const UUID& presentation);
    void endInterval();

    bool intervalOpen() const { return started_.has_value(); }
    const std::optional<UUID>& presentation() const { return presentation_; }
    bool cacheHit() const { return cacheHit_; }
    const std::shared_ptr<Signposter>& signposter() const { return signposter_; }

  private:
    void begin();
    void emitEvent(std::string_view name, std::string_view message = {});
    std::string cacheHitMessage() const;

    std::shared_ptr<Signposter> signposter_;
    asio::any_io_executor executor_;
    std::shared_ptr<const Clock> clock_;
    std::optional<Signposter::IntervalID> started_;
    Task expiry_;
    std::optional<UUID> presentation_;
    std::set<UUID> expected_;
    bool cacheHit_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace zt
