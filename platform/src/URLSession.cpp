#include "platform/URLSession.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace platform {

const char* urlErrorName(URLErrorKind kind) {
    switch (kind) {
    case URLErrorKind::none: return "none";
    case URLErrorKind::connectionReset: return "connection reset";
    case URLErrorKind::connectionLost: return "connection lost";
    case URLErrorKind::timeOut: return "time-out";
    case URLErrorKind::tlsRefused: return "TLS refused";
    case URLErrorKind::certificateChanged: return "certificate changed";
    case URLErrorKind::cannotConnect: return "cannot connect";
    case URLErrorKind::invalidURL: return "invalid URL";
    case URLErrorKind::cancelled: return "cancelled";
    case URLErrorKind::bodyTooLarge: return "body too large";
    case URLErrorKind::insecureRedirect: return "insecure redirect";
    case URLErrorKind::tooManyRedirects: return "too many redirects";
    case URLErrorKind::other: return "other";
    }
    return "other";
}

std::optional<std::string> URLResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    }
    return std::nullopt;
}

// Interface stub: every request fails until the network thread lands.
struct URLSession::Impl {
    MainQueue* queue;
    std::atomic<RequestId> next{1};
};

URLSession::URLSession(MainQueue& queue) : impl_(std::make_unique<Impl>()) { impl_->queue = &queue; }
URLSession::~URLSession() = default;

URLSession& URLSession::shared() {
    static URLSession* session = new URLSession(MainQueue::main());
    return *session;
}

URLSession::RequestId URLSession::send(URLRequest request, Completion completion) {
    const RequestId id = impl_->next++;
    impl_->queue->post([completion = std::move(completion), url = std::move(request.url)] {
        URLResponse response;
        response.url = url;
        response.error = URLErrorKind::other;
        response.errorText = "not available";
        completion(response);
    });
    return id;
}

bool URLSession::cancel(RequestId) { return false; }
void URLSession::cancelAll() {}
std::size_t URLSession::outstanding() const { return 0; }
void URLSession::clearCookies() {}

}  // namespace platform
