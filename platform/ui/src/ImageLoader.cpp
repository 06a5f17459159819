#include "platform/ui/ImageLoader.h"

#include "platform/MainQueue.h"
#include "platform/ui/Widgets.h"

#include <utility>

namespace platform::ui {

ImageLoader::ImageLoader(URLSession& session)
    : session_(session), cache_(std::filesystem::path()), context_(std::make_unique<QObject>()),
      alive_(std::make_shared<ImageLoader*>(this)) {}

ImageLoader::~ImageLoader() {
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
    loads_.emplace(key, std::move(load));
    request(key, generation, url);
}

void ImageLoader::request(ImageView* key, std::uint64_t generation, const std::string& url) {
    Load* load = find(key, generation);
    if (load == nullptr)
        return;
    if (const QImage cached = cache_.imageFromMemoryCache(url); !cached.isNull()) {
        if (load->view != nullptr)
            load->view->setImage(cached);
        // The completion still runs on a later turn of the main queue, as after a transfer.
        MainQueue::main().post([alive = std::weak_ptr<ImageLoader*>(alive_), key, generation] {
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
    load->request = 0;
    QImage picture;
    if (response.error == URLErrorKind::none && response.status >= 200 && response.status < 300 && !response.body.empty())
        picture = QImage::fromData(response.body.data(), static_cast<int>(response.body.size()));
    if (picture.isNull()) {
        failed(key, *load);
        return;
    }
    cache_.storeImage(picture, url, false);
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
    const std::string fallback = std::exchange(load.fallbackURL, std::string());
    if (load.view != nullptr)
        load.view->setImage(load.placeholder);
    request(key, generation, fallback);
}

void ImageLoader::finish(ImageView* key, std::uint64_t generation, bool loaded) {
    Load* load = find(key, generation);
    if (load == nullptr)
        return;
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

bool ImageLoader::isLoading(const ImageView& view) const {
    return loads_.count(const_cast<ImageView*>(&view)) != 0;
}

void ImageLoader::clearMemoryCache() { cache_.clearMemory(); }

QImage ImageLoader::cachedImage(const std::string& url) const { return cache_.imageFromMemoryCache(url); }

}  // namespace platform::ui
