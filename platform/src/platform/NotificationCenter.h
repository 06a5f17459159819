// Notifications: a poster names an event, may name itself as the sender and may attach user
// information; observers registered for that name (or for every name) and that sender (or for
// every sender) receive it.
//
// Delivery: an observer registered with a queue receives each notification as a task on that
// queue (normally MainQueue::main()), one task per notification and queue, so notifications
// reach it in the order the queue received them: what one thread posts arrives in its posting
// order, whatever other threads post meanwhile. An observer registered without a queue is
// called on the posting thread, inside post(). Observers of one notification are served in the
// order they were added.
//
// Ownership and threads: the centre owns each observer's callback until removeObserver, after
// which the callback is never called again, also not for deliveries already queued. When
// removeObserver is called while the callback runs on another thread, it waits for that call
// to return (so the observer's owner may go away right after); called from inside the callback
// itself, it returns at once. A callback must therefore not wait for a thread that is removing
// it. Every member may be called from any thread, also from inside a callback. Senders are
// compared by address only and never dereferenced.
#pragma once

#include "platform/MainQueue.h"
#include "platform/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct Notification {
    std::string name;
    const void* sender = nullptr;
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    // Names an observer for removeObserver. A default token names nothing.
    struct Token {
        std::uint64_t id = 0;
        bool valid() const { return id != 0; }
        friend bool operator==(const Token&, const Token&) = default;
    };

    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter();

    static NotificationCenter& defaultCenter();

    // `name`: nothing for every name. `sender`: null for every sender. `queue`: where the
    // callback runs; null for the posting thread. The queue must outlive the observer.
    Token addObserver(std::optional<std::string> name, const void* sender, MainQueue* queue, Callback callback);
    // Removes the observer; a token already removed (or default) is ignored.
    void removeObserver(Token token);

    void post(const std::string& name, const void* sender = nullptr, Dictionary userInfo = {});
    void post(Notification notification);

private:
    struct Observer;
    struct Registry;
    std::shared_ptr<Registry> registry_;
};

}  // namespace platform
