// Pictures from the network for image views: the placeholder shows at once, the picture replaces
// it when it arrives, and a fallback address is tried when the first gives none. Pictures are
// kept in memory only, by address.
//
// A load gives no picture when the transfer fails, the status is not 2xx, or the body does not
// decode as a picture; the fallback address (when given) is then asked with the same
// placeholder, and when that gives none too the placeholder stays. Addresses that failed are
// asked again on the next load (nothing remembers a failure). Requests carry no credentials and
// answer no challenge: a device that wants a password keeps the placeholder.
//
// Limits: a picture whose header names more than kMaxPixels pixels is refused before it is
// decoded (a hostile or broken device cannot make the screen allocate gigabytes), and the memory
// cache keeps at most kMemoryCacheBytes of decoded pictures, forgetting the least recently used
// first (a list of a few hundred devices' snapshots would otherwise grow without bound).
//
// One load per view: a new load of a view, or cancel(view), ends the one it had (its transfer is
// aborted, and a late answer never reaches the view). A view destroyed while it loads ends its
// load the same way; nothing is written to it.
//
// Threads and lifetime: main thread only. Answers come through the URL session's completions,
// which run on its main queue; the loader's destructor cancels every load first, so no answer
// reaches a destroyed loader. The session must outlive the loader.
#pragma once

#include "platform/MainQueue.h"
#include "platform/URLSession.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace platform::ui {

class ImageView;

class ImageLoader {
public:
    // Runs on the main queue once the load has ended: true when the view got a picture. It does
    // not run for a load that was cancelled (by cancel(), a new load of the view, the view's
    // destruction or the loader's).
    using Completion = std::function<void(bool loaded)>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::seconds(15)};
    static constexpr std::int64_t kMaxPixels = 4096LL * 4096LL;
    static constexpr std::int64_t kMemoryCacheBytes = 64LL * 1024 * 1024;

    // Completions run on `queue`, which must be the one the session completes on.
    explicit ImageLoader(URLSession& session, MainQueue& queue = MainQueue::main());
    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // The application's loader, on URLSession::shared().
    static ImageLoader& shared();

    // Ends the view's running load, shows `placeholder` in it at once, then loads `url` (an
    // absolute http or https URL) and, when that gives no picture, `fallbackURL` (when not
    // empty). A picture in the memory cache is shown at once without a request.
    void load(ImageView& view, const std::string& url, const QImage& placeholder, const std::string& fallbackURL = {},
              Completion completion = {});
    // Ends the view's load: no answer reaches the view and no completion runs. What the view
    // shows now stays. False when the view had no load running.
    bool cancel(ImageView& view);
    void cancelAll();
    bool isLoading(const ImageView& view) const;

    // Forgets every picture kept (a screen calls it when it goes away). Loads running go on.
    void clearMemoryCache();
    // The picture kept for `url`, or a null picture.
    QImage cachedImage(const std::string& url) const;
    // Bytes of the decoded pictures kept now.
    std::int64_t memoryCacheBytes() const { return keptBytes_; }
    // Forgets pictures, least recently used first, until at most `bytes` stay; later stores too.
    void setMemoryCacheLimit(std::int64_t bytes);

    // For loads started after the call (the whole request, each address on its own).
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

private:
    struct Load {
        QPointer<ImageView> view;
        QMetaObject::Connection destroyed;
        std::uint64_t generation = 0;
        URLSession::RequestId request = 0;
        QImage placeholder;
        std::string fallbackURL;
        Completion completion;
    };

    void request(ImageView* key, std::uint64_t generation, const std::string& url);
    void answered(ImageView* key, std::uint64_t generation, const std::string& url, const URLResponse& response);
    void failed(ImageView* key, Load& load);
    // Ends the load (when it is still `generation`) and runs its completion.
    void finish(ImageView* key, std::uint64_t generation, bool loaded);
    Load* find(ImageView* key, std::uint64_t generation);
    void end(ImageView* key);
    void keep(const std::string& url, const QImage& picture);
    QImage kept(const std::string& url);
    void trimCache();

    URLSession& session_;
    MainQueue& queue_;
    // The pictures kept, most recently used first, and where each address stands in that list.
    // Memory only: nothing is ever written to disk.
    std::list<std::pair<std::string, QImage>> recent_;
    std::unordered_map<std::string, std::list<std::pair<std::string, QImage>>::iterator> recentByURL_;
    std::int64_t keptBytes_ = 0;
    std::int64_t cacheLimit_ = kMemoryCacheBytes;
    std::unordered_map<ImageView*, Load> loads_;
    std::uint64_t nextGeneration_ = 1;
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    // Receives the views' destroyed signals; deleting it first in the destructor disconnects them.
    std::unique_ptr<QObject> context_;
    // Posted tasks hold a weak copy: they do nothing once the loader is gone.
    std::shared_ptr<ImageLoader*> alive_;
};

}  // namespace platform::ui
