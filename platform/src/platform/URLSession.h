// HTTP and HTTPS requests for the device, server and portal clients: GET and POST with per-request
// credentials, challenge, redirect, TLS and cookie policies, completions on the main queue.
#pragma once

#include "platform/CookieStorage.h"
#include "platform/MainQueue.h"
#include "platform/Value.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// What went wrong with a request, as far as its callers tell failures apart.
enum class URLErrorKind {
    none,                // an answer came (whatever its status)
    connectionReset,     // the peer closed or reset the connection before any answer came
    connectionLost,      // the connection ended in the middle of the answer, or the network went away
    timeOut,             // no complete answer within the request's time-out
    tlsRefused,          // the TLS handshake failed or the certificate was not trusted
    certificateChanged,  // the trust callback found a different certificate pinned for the peer
    cannotConnect,       // the host could not be resolved or refused the connection
    invalidURL,          // the URL is not an absolute http or https URL with a host
    cancelled,           // cancelled by the caller (never delivered to a completion)
    bodyTooLarge,        // the answer's body is longer than the request's maxBodyBytes
    insecureRedirect,    // a redirect to a less safe scheme (https to http) was refused
    tooManyRedirects,    // more redirects than the session follows for one request
    other,               // anything else; see the error text
};

// A short fixed English name ("connection reset", "certificate changed"...).
const char* urlErrorName(URLErrorKind kind);

struct URLCredentials {
    std::string user;
    std::string password;
};

// Which authentication challenges a request may answer. A request answers one challenge at most,
// once, with the strongest allowed scheme the server offers (Digest, then NTLM, then Basic) and
// always with its own credentials; a 401 that offers no allowed scheme, or one after the answer,
// is the request's answer (a wrong password gives that 401, never a second try in another scheme).
// NTLM: the user is "DOMAIN\user" or "user" (the domain is then the server's); the handshake runs
// on one connection inside QNetworkAccessManager, whose answers are NTLMv2. A server that closes
// the connection between the legs gets the type-3 message on a new connection, refuses it, and the
// request ends with that 401. A plain-HTTP server that switches to another scheme inside the
// handshake gets no answer in it: the request fails (URLErrorKind::other); over HTTPS the manager
// may answer it, inside TLS to the checked peer. Negotiate is never answered.
struct URLChallengePolicy {
    bool basic = true;
    bool digest = true;
    bool ntlm = true;
};

enum class URLRedirectPolicy {
    followSafe,  // follow, except from https to http (URLErrorKind::insecureRedirect)
    none,        // never follow: the 3xx answer is the request's answer
};

enum class URLTrustVerdict {
    accept,              // go on with this certificate
    refuse,              // URLErrorKind::tlsRefused
    certificateChanged,  // URLErrorKind::certificateChanged
};

// What a trust callback sees when the system's check of the peer's certificate failed.
struct URLTrustQuery {
    std::string host;  // as in the request's URL (an IPv6 address without brackets)
    std::uint16_t port = 0;
    std::vector<Bytes> chainDer;  // the peer's certificates in DER, its own first
    std::string reason;           // why the system check failed, for logs
};

// The certificate policy of one request. The peer's certificate is first checked against the
// system's trust store (plus extraCAFile when given) and the host name. When that fails, the
// trust callback (when set) decides; without one, the request fails with tlsRefused. The
// callback runs on the session's network thread and must not block for long.
struct URLTLSPolicy {
    std::filesystem::path extraCAFile;  // PEM; one that cannot be read fails the request (tlsRefused)
    std::function<URLTrustVerdict(const URLTrustQuery&)> trust;
};

using URLHeaders = std::vector<std::pair<std::string, std::string>>;

struct URLRequest {
    static constexpr std::size_t kDefaultMaxBodyBytes = 8 * 1024 * 1024;

    std::string method = "GET";  // GET or POST
    std::string url;             // absolute http:// or https:// URL, already percent-encoded
    URLHeaders headers;          // sent as given (an "Authorization" here goes out at once)
    std::string body;            // POST only
    // The whole request, from the start to the last byte of the answer, redirects included.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    std::optional<URLCredentials> credentials;
    URLChallengePolicy challenges;
    URLRedirectPolicy redirects = URLRedirectPolicy::followSafe;
    URLTLSPolicy tls;
    // Send the session's cookies for the URL and keep the cookies the answer sets.
    bool useCookies = false;
    std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
};

struct URLResponse {
    int status = 0;      // the HTTP status, 0 when no answer came
    URLHeaders headers;  // as received (repeated names joined by ", ", Set-Cookie by "\n")
    Bytes body;
    std::string url;  // the URL that answered (after redirects)
    URLErrorKind error = URLErrorKind::none;
    std::string errorText;  // for logs; empty when error is none

    // The first header of that name (compared without case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    std::string bodyText() const { return std::string(body.begin(), body.end()); }
};

// A set of requests with one cookie store and one network thread.
//
// Threads: the requests run on the session's own network thread (a QThread with its event
// loop, which needs the process's QCoreApplication to exist; it need not be running), so they
// progress whatever clock the main queue uses. Each completion is posted to the
// session's MainQueue and runs there, exactly once per request unless the request was
// cancelled first. Every member may be called from any thread.
//
// Credentials: no Authorization goes out before a challenge unless the request sets one itself;
// credentials are never kept between requests, so a request is never answered with another
// request's credentials, and two requests to the same host with different credentials may run
// at the same time. Connections are not shared between requests either: each request has a
// QNetworkAccessManager of its own (with the manager's HTTP thread), so no connection, answered
// challenge or certificate decision carries over. On loopback that costs about 2 ms per request
// over a fresh connection on a shared manager, and the connection set-up (and TLS handshake)
// over a kept-alive one (bench/URLSessionBench.cpp).
//
// Lifetime: the destructor cancels what is outstanding (no completion runs after it returns)
// and stops the network thread.
class URLSession {
public:
    using Completion = std::function<void(const URLResponse&)>;
    using RequestId = std::uint64_t;

    // A session with a cookie jar of its own, in memory.
    explicit URLSession(MainQueue& queue = MainQueue::main());
    // A session that keeps its cookies in `cookies`, which must outlive it.
    URLSession(MainQueue& queue, CookieStorage& cookies);
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    // The process's session (on MainQueue::main()), with CookieStorage::shared() as its jar.
    static URLSession& shared();

    // Starts the request; completion runs on the main queue. Never 0.
    RequestId send(URLRequest request, Completion completion);
    // No completion runs for the request after this returns; its transfer is aborted. False
    // when it was no longer outstanding (its completion already ran or is running).
    bool cancel(RequestId id);
    // Cancels every outstanding request of the session.
    void cancelAll();
    // Requests sent whose completion has neither run nor been cancelled.
    std::size_t outstanding() const;

    // Forgets every cookie of the session's jar (those kept for useCookies requests), before
    // any request sent after this call.
    void clearCookies();
    CookieStorage& cookies() const;

private:
    URLSession(MainQueue& queue, CookieStorage* cookies);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
