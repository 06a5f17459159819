#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {
std::atomic<std::uint64_t> nextToken{1};
}  // namespace

struct NotificationCenter::Observer {
    std::uint64_t id = 0;
    std::optional<std::string> name;
    const void* sender = nullptr;
    MainQueue* queue = nullptr;
    Callback callback;

    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    std::vector<std::thread::id> running;  // threads inside the callback now

    bool matches(const Notification& n) const { return (!name || *name == n.name) && (!sender || sender == n.sender); }

    void deliver(const Notification& n) {
        {
            std::lock_guard lock(mutex);
            if (removed)
                return;
            running.push_back(std::this_thread::get_id());
        }
        struct Leave {
            Observer& o;
            ~Leave() {
                std::lock_guard lock(o.mutex);
                o.running.erase(std::find(o.running.begin(), o.running.end(), std::this_thread::get_id()));
                o.idle.notify_all();
            }
        } leave{*this};
        callback(n);
    }

    void markRemoved() {
        std::lock_guard lock(mutex);
        removed = true;
    }

    // Waits until the callback runs on no other thread; marked removed, it never starts again.
    void waitUntilIdle() {
        std::unique_lock lock(mutex);
        const auto self = std::this_thread::get_id();
        idle.wait(lock, [&] {
            return std::all_of(running.begin(), running.end(), [&](std::thread::id t) { return t == self; });
        });
    }
};

struct NotificationCenter::Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;  // in the order they were added
};

NotificationCenter::NotificationCenter() : registry_(std::make_shared<Registry>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers on other threads may still post while the process ends.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::optional<std::string> name, const void* sender,
                                                          MainQueue* queue, Callback callback) {
    auto observer = std::make_shared<Observer>();
    observer->id = nextToken.fetch_add(1);
    observer->name = std::move(name);
    observer->sender = sender;
    observer->queue = queue;
    observer->callback = std::move(callback);
    std::lock_guard lock(registry_->mutex);
    registry_->observers.push_back(observer);
    return Token{observer->id};
}

void NotificationCenter::removeObserver(Token token) {
    if (!token.valid())
        return;
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard lock(registry_->mutex);
        auto& list = registry_->observers;
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& o) { return o->id == token.id; });
        if (it == list.end())
            return;
        observer = *it;
        list.erase(it);
        // Marked while still listed, so that no later call of removeObserver returns before it.
        observer->markRemoved();
    }
    observer->waitUntilIdle();
}

void NotificationCenter::post(const std::string& name, const void* sender, Dictionary userInfo) {
    post(Notification{name, sender, std::move(userInfo)});
}

void NotificationCenter::post(Notification notification) {
    std::vector<std::shared_ptr<Observer>> direct;
    // One task per queue, holding that queue's observers in the order they were added.
    std::vector<std::pair<MainQueue*, std::vector<std::shared_ptr<Observer>>>> queued;
    {
        std::lock_guard lock(registry_->mutex);
        for (const auto& o : registry_->observers) {
            if (!o->matches(notification))
                continue;
            if (!o->queue) {
                direct.push_back(o);
                continue;
            }
            auto it = std::find_if(queued.begin(), queued.end(), [&](const auto& q) { return q.first == o->queue; });
            if (it == queued.end())
                queued.push_back({o->queue, {o}});
            else
                it->second.push_back(o);
        }
    }
    if (direct.empty() && queued.empty())
        return;
    auto shared = std::make_shared<const Notification>(std::move(notification));
    // Queued deliveries go first, so that a notification a direct observer posts in turn does
    // not overtake this one on the queues.
    for (auto& [queue, observers] : queued)
        queue->post([shared, observers = std::move(observers)] {
            for (const auto& o : observers)
                o->deliver(*shared);
        });
    for (const auto& o : direct)
        o->deliver(*shared);
}

}  // namespace platform
