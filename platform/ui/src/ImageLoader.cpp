/*
 * Fetches pictures by URL into image views, with at most one load per view. load() records an
 * entry and calls request(), which answers from the memory cache or sends a transfer; answered()
 * decodes the body, and failed() tries the fallback URL once before finish() reports. Later steps
 * look their entry up again by view and generation, so a late answer to a replaced load is
 * ignored. Decoded pictures stay in a list ordered by last use, with an index by URL and a byte
 * total that must change together.
 */
#include "platform/ui/ImageLoader.h"

#include "platform/MainQueue.h"
#include "platform/ui/Widgets.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <utility>

namespace platform::ui {
namespace {

// The picture in `body`, or a null picture when it is none or names more pixels than allowed
// (checked from its header, before anything is allocated for it).
QImage decodePicture(const Bytes& body) {
    if (body.empty())
        return {};
    // Wraps the bytes without copying them, so body must outlive the buffer and the reader, as it
    // does here.
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The cast comes before the multiplication: 70000 x 70000 is 4,900,000,000, more than a 32-bit
    // int holds.
    if (size.isValid() && static_cast<std::int64_t>(size.width()) * size.height() > ImageLoader::kMaxPixels)
        return {};
    return reader.read();
}

}  // namespace

ImageLoader::ImageLoader(URLSession& session, MainQueue& queue)
    : session_(session),
      queue_(queue),
      context_(std::make_unique<QObject>()),
      alive_(std::make_shared<ImageLoader*>(this)) {}

ImageLoader::~ImageLoader() {
    // The context goes first, which breaks the destroyed connections, and then the token, so that
    // callbacks arriving during or after the cancels find no loader.
    context_.reset();
    alive_.reset();
    for (auto& [key, load] : loads_) {
        if (load.request != 0)
            session_.cancel(load.request);
    }
}

ImageLoader& ImageLoader::shared() {
    static ImageLoader* loader = new ImageLoader(URLSession::shared());
    return *loader;
}

void ImageLoader::load(ImageView& view, const std::string& url, const QImage& placeholder,
                       const std::string& fallbackURL, Completion completion) {
    ImageView* key = &view;
    // An earlier load of this view ends here silently; its completion is not called.
    end(key);
    view.setImage(placeholder);

    Load load;
    load.view = &view;
    load.generation = nextGeneration_++;
    load.placeholder = placeholder;
    load.fallbackURL = fallbackURL;
    load.completion = std::move(completion);
    load.destroyed = QObject::connect(&view, &QObject::destroyed, context_.get(), [this, key] { end(key); });
    const std::uint64_t generation = load.generation;
    // The entry must be in the map before request() runs, which finds it by key and generation.
    loads_.emplace(key, std::move(load));
    request(key, generation, url);
}

void ImageLoader::request(ImageView* key, std::uint64_t generation, const std::string& url) {
    Load* load = find(key, generation);
    if (load == nullptr)
        return;
    if (const QImage cached = kept(url); !cached.isNull()) {
        if (load->view != nullptr)
            load->view->setImage(cached);
        // The completion still runs on a later turn of the main queue, as after a transfer.
        queue_.post([alive = std::weak_ptr<ImageLoader*>(alive_), key, generation] {
            if (auto loader = alive.lock())
                (*loader)->finish(key, generation, true);
        });
        return;
    }
    URLRequest request;
    request.url = url;
    request.timeout = timeout_;
    request.challenges = URLChallengePolicy{false, false, false};
    request.useCookies = false;
    load->request = session_.send(std::move(request), [alive = std::weak_ptr<ImageLoader*>(alive_), key, generation,
                                                       url](const URLResponse& response) {
        if (auto loader = alive.lock())
            (*loader)->answered(key, generation, url, response);
    });
}

void ImageLoader::answered(ImageView* key, std::uint64_t generation, const std::string& url,
                           const URLResponse& response) {
    Load* load = find(key, generation);
    if (load == nullptr)
        return;
    // Zero means no transfer is under way, so end() and the destructor have nothing to cancel.
    load->request = 0;
    QImage picture;
    if (response.error == URLErrorKind::none && response.status >= 200 && response.status < 300)
        picture = decodePicture(response.body);
    if (picture.isNull()) {
        failed(key, *load);
        return;
    }
    keep(url, picture);
    if (load->view != nullptr)
        load->view->setImage(picture);
    finish(key, generation, true);
}

void ImageLoader::failed(ImageView* key, Load& load) {
    const std::uint64_t generation = load.generation;
    if (load.fallbackURL.empty()) {
        finish(key, generation, false);
        return;
    }
    // Taking the URL out limits the fallback to one try: a second failure finds it empty and
    // finishes with false.
    const std::string fallback = std::exchange(load.fallbackURL, std::string());
    if (load.view != nullptr)
        load.view->setImage(load.placeholder);
    request(key, generation, fallback);
}

void ImageLoader::finish(ImageView* key, std::uint64_t generation, bool loaded) {
    Load* load = find(key, generation);
    if (load == nullptr)
        return;
    // Moved out and run after the erase, so the completion may start a new load for the same view.
    Completion completion = std::move(load->completion);
    QObject::disconnect(load->destroyed);
    loads_.erase(key);
    if (completion)
        completion(loaded);
}

ImageLoader::Load* ImageLoader::find(ImageView* key, std::uint64_t generation) {
    auto it = loads_.find(key);
    if (it == loads_.end() || it->second.generation != generation)
        return nullptr;
    return &it->second;
}

// Drops the load without running its completion, unlike finish().
void ImageLoader::end(ImageView* key) {
    auto it = loads_.find(key);
    if (it == loads_.end())
        return;
    if (it->second.request != 0)
        session_.cancel(it->second.request);
    QObject::disconnect(it->second.destroyed);
    loads_.erase(it);
}

bool ImageLoader::cancel(ImageView& view) {
    const bool running = loads_.count(&view) != 0;
    end(&view);
    return running;
}

void ImageLoader::cancelAll() {
    while (!loads_.empty())
        end(loads_.begin()->first);
}

bool ImageLoader::isLoading(const ImageView& view) const { return loads_.count(const_cast<ImageView*>(&view)) != 0; }

void ImageLoader::clearMemoryCache() {
    recent_.clear();
    recentByURL_.clear();
    keptBytes_ = 0;
}

// Leaves the order of use alone, whereas kept() moves a hit to the front.
QImage ImageLoader::cachedImage(const std::string& url) const {
    auto it = recentByURL_.find(url);
    return it == recentByURL_.end() ? QImage() : it->second->second;
}

void ImageLoader::setMemoryCacheLimit(std::int64_t bytes) {
    cacheLimit_ = std::max<std::int64_t>(bytes, 0);
    trimCache();
}

void ImageLoader::keep(const std::string& url, const QImage& picture) {
    // The old copy's size is taken off first, or the same URL would count twice.
    if (auto it = recentByURL_.find(url); it != recentByURL_.end()) {
        keptBytes_ -= it->second->second.sizeInBytes();
        recent_.erase(it->second);
        recentByURL_.erase(it);
    }
    recent_.emplace_front(url, picture);
    recentByURL_[url] = recent_.begin();
    keptBytes_ += picture.sizeInBytes();
    trimCache();
}

QImage ImageLoader::kept(const std::string& url) {
    auto it = recentByURL_.find(url);
    if (it == recentByURL_.end())
        return {};
    // splice relinks the node without copying it, so the iterator held in the index stays valid.
    recent_.splice(recent_.begin(), recent_, it->second);
    return it->second->second;
}

// Drops from the back, the longest unused. With a limit of 100, adding 50 bytes to a kept 60 gives
// 110, so the 60 goes and the 50 stay. A picture larger than the limit drops out itself, even
// right after keep() added it.
void ImageLoader::trimCache() {
    while (keptBytes_ > cacheLimit_ && !recent_.empty()) {
        keptBytes_ -= recent_.back().second.sizeInBytes();
        recentByURL_.erase(recent_.back().first);
        recent_.pop_back();
    }
}

}  // namespace platform::ui
