/*
 * Feeds the tray panel with camera tiles and pictures and keeps them fresh while the panel is
 * open. contentShown() starts a presentation from the engine's cached images and spawns a refresh
 * loop; each round asks the engine for new images, stores them in refresh_ and signals what
 * changed. From then on tiles() and shownImage() read refresh_ instead of the cache.
 * contentRemoved() ends the presentation, cancels the loop and drops refresh_. After each wait the
 * loop checks life_ before it touches the model again.
 */
#include "Zentaro/desktop/CameraMenu.hpp"

#include <QVariantMap>

namespace zt {

namespace {

std::set<UUID> keysOf(const CameraMenuEngine::MenuImages& images) {
    std::set<UUID> out;
    for (const auto& [id, image] : images) {
        // An entry can hold a null image; it is left out, so the timing hears only of cameras with
        // something to draw.
        if (image) out.insert(id);
    }
    return out;
}

asio::awaitable<bool> cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

QImage menuQImage(const std::shared_ptr<const MenuImage>& image) {
    if (!image || image->width <= 0 || image->height <= 0) return {};
    const auto stride = static_cast<std::size_t>(image->width) * 4;
    // A shorter buffer would let QImage read past its end: 320 x 180 needs 1280 * 180 = 230400
    // bytes. The product is taken in size_t so that it does not overflow int.
    if (image->rgba.size() < stride * static_cast<std::size_t>(image->height)) return {};
    // QImage does not own these pixels, so a shared_ptr on the heap travels with it as cleanup
    // info and is deleted when the last QImage sharing the buffer goes.
    auto* keep = new std::shared_ptr<const MenuImage>(image);
    return QImage(
        image->rgba.data(), image->width, image->height, static_cast<qsizetype>(stride),
        QImage::Format_RGBA8888,
        [](void* info) { delete static_cast<std::shared_ptr<const MenuImage>*>(info); }, keep);
}

CameraMenu::CameraMenu(DesktopWindows& desktop, CameraMenuEngine& engine, MenuPresentationTiming& timing,
                       DesktopPlatform& platform, Actions actions, asio::any_io_executor executor,
                       std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      engine_(engine),
      timing_(timing),
      platform_(platform),
      actions_(std::move(actions)),
      executor_(std::move(executor)),
      clock_(std::move(clock)) {
    connect(&desktop_, &DesktopWindows::camerasChanged, this, [this] {
        Q_EMIT camerasChanged();
        Q_EMIT tilesChanged();
    });
}

CameraMenu::~CameraMenu() {
    // Expires the weak_ptr a running refreshThumbnails() holds, so a loop that resumes later stops
    // before using any member.
    life_.reset();
    refreshTask_.cancel();
}

std::vector<CameraSnapshot> CameraMenu::visibleCameras() const {
    const auto& all = desktop_.cameras();
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), visibleLimit))};
}

std::vector<UUID> CameraMenu::visibleIDs() const {
    std::vector<UUID> ids;
    for (const auto& camera : visibleCameras()) ids.push_back(camera.id);
    return ids;
}

QImage CameraMenu::imageFor(const std::shared_ptr<const MenuImage>& image) const {
    if (!image) return {};
    // The entry owns its image, so the address used as key cannot be taken by another image while
    // the entry exists.
    auto it = images_.find(image.get());
    if (it != images_.end() && it->second.first == image) return it->second.second;
    QImage q = menuQImage(image);
    images_[image.get()] = {image, q};
    return q;
}

QVariantList CameraMenu::tiles() const {
    const auto ids = visibleIDs();
    const auto shown = refresh_ ? *refresh_ : engine_.menuImages(ids);
    QVariantList list;
    for (const auto& camera : visibleCameras()) {
        auto it = shown.find(camera.id);
        list.append(QVariantMap{{"id", QString::fromStdString(camera.id.toString())},
                                {"name", QString::fromStdString(camera.name)},
                                {"hasImage", it != shown.end() && it->second != nullptr}});
    }
    return list;
}

QImage CameraMenu::shownImage(const QString& camera) const {
    const auto id = UUID::parse(camera.toStdString());
    if (!id) return {};
    std::shared_ptr<const MenuImage> image;
    // The cache counts only until the first refresh of a presentation; after that, a camera
    // missing from refresh_ gets a null image.
    if (refresh_) {
        if (auto it = refresh_->find(*id); it != refresh_->end()) image = it->second;
    } else {
        auto cached = engine_.menuImages({*id});
        if (auto it = cached.find(*id); it != cached.end()) image = it->second;
    }
    // The limit is 4 * 6 = 24 entries. Clearing comes before the lookup, so the picture returned
    // here is stored again at once.
    if (images_.size() > 4 * visibleLimit) images_.clear();  // pictures no tile shows any more
    return imageFor(image);
}

QString CameraMenu::presentationText() const {
    return presentation_ ? QString::fromStdString(presentation_->toString()) : QString();
}

void CameraMenu::contentShown() {
    refresh_.reset();
    const auto cached = engine_.menuImages(visibleIDs());
    const auto keys = keysOf(cached);
    presentation_ = timing_.presented(keys);
    ++imageRevision_;  // tiles fetch the cached pictures again; the tiles themselves stay
    Q_EMIT presentationChanged();
    Q_EMIT imagesChanged();
    refreshTask_.cancel();
    // The id and the flag are captured by value, so the loop stays tied to this presentation even
    // if another one begins.
    refreshTask_ = Task::spawn(executor_, [this, p = *presentation_, withImages = !keys.empty()] {
        return refreshThumbnails(p, withImages);
    });
}

void CameraMenu::contentRemoved() {
    if (presentation_) timing_.dismissed(*presentation_);
    presentation_.reset();
    refresh_.reset();
    refreshTask_.cancel();
    refreshTask_ = Task();
    Q_EMIT presentationChanged();
}

asio::awaitable<void> CameraMenu::refreshThumbnails(UUID p, bool openedWithImages) {
    // Kept in the coroutine's own frame, so it can still be asked after the model is destroyed.
    const std::weak_ptr<int> life = life_;
    if (desktop_.cameras().empty()) {
        try {
            auto cameras = co_await engine_.cameras();
            if (life.expired() || co_await cancelled()) co_return;
            desktop_.setCameras(std::move(cameras));
        } catch (const boost::system::system_error& e) {
            // Cancellation must end the whole task; other errors only leave the camera list empty.
            if (e.code() == asio::error::operation_aborted) throw;
        } catch (const std::exception&) {
            // The panel keeps "No cameras yet"; the next opening tries again.
        }
        if (life.expired()) co_return;
    }
    // Cached pictures are already on show, so the first refresh can wait one interval; without
    // them it runs at once.
    if (openedWithImages) co_await clock_->sleepFor(refreshInterval);
    for (;;) {
        if (life.expired() || co_await cancelled()) co_return;
        const auto ids = visibleIDs();
        co_await engine_.refreshMenuImages(ids);
        // The panel may have closed or reopened during the wait; images for an old presentation
        // must not reach refresh_ or the timing.
        if (life.expired() || co_await cancelled() || presentation_ != p) co_return;
        auto images = engine_.menuImages(ids);
        timing_.imagesRefreshed(keysOf(images), p);
        // Taken while refresh_ still holds the previous round. If only pixels differ the two lists
        // are equal and the tiles stay; a first picture turns hasImage to true and does emit
        // tilesChanged.
        const QVariantList before = tiles();
        refresh_ = std::move(images);
        ++imageRevision_;
        Q_EMIT imagesChanged();
        if (tiles() != before) Q_EMIT tilesChanged();
        co_await clock_->sleepFor(refreshInterval);
    }
}

void CameraMenu::openMainWindow(std::optional<UUID> camera) {
    // Set before the scene opens, so the request is already in place then; nullopt clears an
    // earlier one.
    desktop_.setRequestedCamera(camera);
    if (platform_.activationPolicy() != ActivationPolicy::regular) {
        platform_.setActivationPolicy(ActivationPolicy::regular);
    }
    platform_.activate();
    if (actions_.openMainScene) actions_.openMainScene();
}

void CameraMenu::openCamera(const QString& camera) {
    if (auto id = UUID::parse(camera.toStdString())) openMainWindow(*id);
}

void CameraMenu::quitZentaro() {
    if (actions_.quit) actions_.quit();
}

void CameraMenu::thumbnailDrawn(const QString& camera, const QString& presentation) {
    auto c = UUID::parse(camera.toStdString());
    auto p = UUID::parse(presentation.toStdString());
    if (c && p) timing_.thumbnailDrawn(*c, *p);
}

}  // namespace zt
