// The URL session the portal client's fuzz entry links in place of the real one: it sends
// nothing, keeps each request's completion, and lets the entry answer the request with a reply
// built from its input (PortalAnswerSession.h). Linked ahead of the platform library, so the
// real session's object is never pulled in; nothing else in the entry's program sends.
#include "PortalAnswerSession.h"

#include <algorithm>
#include <map>
#include <utility>

namespace platform {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

const char* urlErrorName(URLErrorKind kind) {
    switch (kind) {
    case URLErrorKind::none:
        return "none";
    case URLErrorKind::connectionReset:
        return "connection reset";
    case URLErrorKind::connectionLost:
        return "connection lost";
    case URLErrorKind::timeOut:
        return "time-out";
    default:
        return "other";
    }
}

std::optional<std::string> URLResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

struct URLSession::Impl {
    CookieStorage* cookies = nullptr;
    std::unique_ptr<CookieStorage> own;
};

namespace {

struct PendingRequest {
    URLRequest request;
    URLSession::Completion completion;
    CookieStorage* cookies = nullptr;
};

// Every session's requests in the order sent, keyed by session and request number.
std::map<std::pair<const URLSession*, URLSession::RequestId>, PendingRequest>& pendingRequests() {
    static std::map<std::pair<const URLSession*, URLSession::RequestId>, PendingRequest> pending;
    return pending;
}

URLSession::RequestId nextRequestId = 1;

}  // namespace

URLSession::URLSession(MainQueue& queue) : URLSession(queue, nullptr) {}

URLSession::URLSession(MainQueue& queue, CookieStorage& cookies) : URLSession(queue, &cookies) {}

URLSession::URLSession(MainQueue&, CookieStorage* cookies) : impl_(std::make_unique<Impl>()) {
    if (cookies == nullptr) {
        impl_->own = std::make_unique<CookieStorage>();
        cookies = impl_->own.get();
    }
    impl_->cookies = cookies;
}

URLSession::~URLSession() { cancelAll(); }

URLSession& URLSession::shared() {
    static URLSession* session = new URLSession(MainQueue::main(), CookieStorage::shared());
    return *session;
}

URLSession::RequestId URLSession::send(URLRequest request, Completion completion) {
    const RequestId id = nextRequestId++;
    pendingRequests().emplace(std::make_pair(this, id),
                              PendingRequest{std::move(request), std::move(completion), impl_->cookies});
    return id;
}

bool URLSession::cancel(RequestId id) { return pendingRequests().erase(std::make_pair(this, id)) != 0; }

void URLSession::cancelAll() {
    std::erase_if(pendingRequests(), [this](const auto& entry) { return entry.first.first == this; });
}

std::size_t URLSession::outstanding() const {
    return static_cast<std::size_t>(std::count_if(pendingRequests().begin(), pendingRequests().end(),
                                                  [this](const auto& entry) { return entry.first.first == this; }));
}

void URLSession::clearCookies() { impl_->cookies->deleteAll(); }

CookieStorage& URLSession::cookies() const { return *impl_->cookies; }

}  // namespace platform

namespace portalfuzz {

std::size_t answerPending(const std::function<platform::URLResponse(const platform::URLRequest&)>& reply) {
    std::size_t answered = 0;
    while (!platform::pendingRequests().empty()) {
        auto entry = std::move(platform::pendingRequests().begin()->second);
        platform::pendingRequests().erase(platform::pendingRequests().begin());
        const platform::URLResponse response = reply(entry.request);
        // What the real session does for a request that keeps cookies: the answer's Set-Cookie
        // lines go to the jar before the completion runs.
        if (entry.request.useCookies)
            if (const auto lines = response.header("Set-Cookie"))
                entry.cookies->setCookiesFromHeader(*lines, entry.request.url);
        entry.completion(response);
        ++answered;
    }
    return answered;
}

}  // namespace portalfuzz
