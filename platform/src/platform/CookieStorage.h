// The HTTP cookie jar that URL sessions share: cookies with every attribute, given per URL,
// persisted to a file readable only by the user.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HTTPCookie {
    std::string name;
    std::string value;
    std::string domain;  // as set: "host" (host-only) or ".example.com" (the domain and below)
    std::string path = "/";
    // None: a session cookie, which ends with the process and is never written to the file.
    std::optional<std::chrono::system_clock::time_point> expires;
    bool secure = false;
    bool httpOnly = false;
    std::string sameSite;  // "", "Strict", "Lax" or "None"

    friend bool operator==(const HTTPCookie&, const HTTPCookie&) = default;
};

// A cookie jar (on QNetworkCookieJar's matching rules: domain, path, Secure only over https).
//
// Persistence: when made with a file, the jar reads it at construction and writes it again after
// every change that touches a cookie with an expiry: to a temporary file in the same folder with
// mode 0600, then renamed over the old one, so a reader never sees half a file. Session cookies
// never reach the file. A file that cannot be read or parsed gives an empty jar and one log line
// (it is replaced at the next change); an expired cookie, read or set, is dropped.
//
// Threads: every member may be called from any thread (the URL session's network thread reads
// and stores cookies while the main thread asks for them); one mutex guards the jar.
class CookieStorage {
public:
    // Memory only (no file).
    CookieStorage();
    explicit CookieStorage(std::filesystem::path file);
    ~CookieStorage();
    CookieStorage(const CookieStorage&) = delete;
    CookieStorage& operator=(const CookieStorage&) = delete;

    // The process's jar: the file "cookies.txt" in Paths::configDirectory(). The shared
    // URLSession stores its cookies here.
    static CookieStorage& shared();
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const;

    // Every live cookie of every domain.
    std::vector<HTTPCookie> cookies() const;
    // The live cookies that a request to url would carry (domain, path, Secure).
    std::vector<HTTPCookie> cookiesForURL(std::string_view url) const;
    // The Cookie header value for url ("a=1; b=2"), empty when none.
    std::string cookieHeaderForURL(std::string_view url) const;

    // Stores the cookie in place of the one with the same name, domain and path; an expired
    // one deletes it. False when the cookie has no name or no domain.
    bool setCookie(const HTTPCookie& cookie);
    // Stores the cookies of Set-Cookie header values (one cookie per line), as set by an answer
    // from url (a cookie without a domain becomes host-only for url's host). False when url is
    // not an absolute http(s) URL; cookies refused by the matching rules are skipped.
    bool setCookiesFromHeader(std::string_view setCookieLines, std::string_view url);
    bool deleteCookie(const HTTPCookie& cookie);
    void deleteAll();

    // For the URL session: the jar behind a QNetworkAccessManager. Opaque here so this header
    // stays free of Qt; see CookieStorageJar.h in the sources.
    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
