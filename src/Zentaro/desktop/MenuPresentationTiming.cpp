/*
 * Measures one tray opening at a time as a signpost interval. A click or activation begins it,
 * presented() names the thumbnails to wait for, and thumbnailDrawn() strikes them off until none
 * is left. Dismissal or a five second expiry ends it early. Calls carrying the id of another
 * presentation are ignored, so late reports from an earlier opening cannot disturb the current
 * one.
 */
#include "Zentaro/desktop/MenuPresentationTiming.hpp"

namespace zt {

Signposter::IntervalID RecordingSignposter::beginInterval(std::string_view name) {
    // Incremented before use, so the first id is 1 and 0 stays free for plain events.
    const IntervalID id = ++next_;
    add({Kind::begin, std::string(name), {}, id, clock_->now()});
    return id;
}

void RecordingSignposter::endInterval(IntervalID id, std::string_view name, std::string_view message) {
    add({Kind::end, std::string(name), std::string(message), id, clock_->now()});
}

void RecordingSignposter::event(std::string_view name, std::string_view message) {
    add({Kind::event, std::string(name), std::string(message), 0, clock_->now()});
}

void RecordingSignposter::add(Record record) {
    // Drops the oldest record to make room for the new one.
    if (records_.size() >= capacity_) records_.pop_front();
    records_.push_back(std::move(record));
}

bool isMenuBarClick(QPoint point, const ScreenInfo& screen, int stripThickness) {
    if (!screen.geometry.contains(point)) return false;
    if (point.y() >= screen.availableGeometry.top()) return false;  // inside the usable area
    // For a screen top of 0 and a thickness of 24, y = 28 still counts and y = 29 does not, even
    // if the available area starts at 40.
    return point.y() - screen.geometry.top() <= stripThickness + 4;
}

MenuPresentationTiming::MenuPresentationTiming(std::shared_ptr<Signposter> signposter,
                                               asio::any_io_executor executor,
                                               std::shared_ptr<const Clock> clock)
    : signposter_(std::move(signposter)), executor_(std::move(executor)), clock_(std::move(clock)) {}

MenuPresentationTiming::~MenuPresentationTiming() {
    expiry_.cancel();
}

MenuPresentationTiming& MenuPresentationTiming::shared(asio::any_io_executor executor) {
    // Lives for the whole process, like the GUI thread it runs on.
    static auto* instance =
        new MenuPresentationTiming(std::make_shared<RecordingSignposter>(), std::move(executor));
    return *instance;
}

void MenuPresentationTiming::emitEvent(std::string_view name, std::string_view message) {
    if (signposter_->enabled()) signposter_->event(name, message);
}

std::string MenuPresentationTiming::cacheHitMessage() const {
    return cacheHit_ ? "cache_hit=true" : "cache_hit=false";
}

void MenuPresentationTiming::beginIfMenuBarClick(QPoint point, const std::vector<ScreenInfo>& screens) {
    for (const auto& screen : screens) {
        if (isMenuBarClick(point, screen, statusBarThickness)) {
            begin();
            return;
        }
    }
}

void MenuPresentationTiming::beginAtActivation() {
    begin();
}

void MenuPresentationTiming::begin() {
    // Ends an interval still open from an earlier click and cancels its expiry, so at most one is
    // open.
    endInterval();
    // The id exists either way, so the state changes do not depend on tracing.
    started_ = signposter_->enabled() ? signposter_->beginInterval("menu.open") : 0;
    expiry_ = Task::spawn(executor_,
                          [this, life = std::weak_ptr<int>(life_), clock = clock_,
                           deadline = clock_->now() + expiryDelay]() -> asio::awaitable<void> {
                              co_await clock->sleepUntil(deadline);
                              // The object may be gone after the wait, so this is touched only
                              // once life proves it alive. The clock is captured by value for the
                              // same reason.
                              if (life.expired()) co_return;
                              // Replaced before endInterval(), which would otherwise cancel the
                              // very task that is running it.
                              expiry_ = Task();
                              emitEvent("menu.open.noThumbnails");
                              endInterval();
                          });
}

UUID MenuPresentationTiming::presented(std::set<UUID> expected) {
    presentation_ = UUID::random();
    expected_ = std::move(expected);
    // Thumbnails available at presentation count as a cache hit. An empty set leaves it false, and
    // imagesRefreshed() may then supply the cameras to wait for.
    cacheHit_ = !expected_.empty();
    if (expected_.empty()) emitEvent("menu.cache.empty");
    return *presentation_;
}

void MenuPresentationTiming::imagesRefreshed(std::set<UUID> cameras, const UUID& presentation) {
    // Fills the set only when the panel opened with nothing to show. A set already being counted
    // down is never replaced.
    if (presentation_ != presentation || !started_ || cacheHit_ || !expected_.empty()) return;
    expected_ = std::move(cameras);
}

void MenuPresentationTiming::thumbnailDrawn(const UUID& camera, const UUID& presentation) {
    if (presentation_ != presentation || !started_) return;
    // Erasing nothing means an unexpected or repeated draw. With A and B expected, A leaves B, a
    // second A changes nothing, and B completes the measurement.
    if (expected_.erase(camera) == 0 || !expected_.empty()) return;
    const std::string message = cacheHitMessage();
    emitEvent("menu.thumbnails.drawn", message);
    if (signposter_->enabled()) signposter_->endInterval(*started_, "menu.open", message);
    // Reset first, so endInterval() just cancels the expiry and does not end the same interval
    // twice.
    started_.reset();
    endInterval();
}

void MenuPresentationTiming::dismissed(const UUID& presentation) {
    if (presentation_ != presentation) return;
    presentation_.reset();
    expected_.clear();
    // After a completed or expired measurement started_ is empty, so closing the panel then is not
    // reported as an early dismissal.
    if (started_) emitEvent("menu.open.dismissed");
    endInterval();
}

void MenuPresentationTiming::endInterval() {
    expiry_.cancel();
    expiry_ = Task();
    if (started_ && signposter_->enabled()) signposter_->endInterval(*started_, "menu.open", {});
    started_.reset();
}

}  // namespace zt
