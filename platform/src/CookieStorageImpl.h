// The inside of platform::CookieStorage, shared with the URL session's network thread, whose
// QNetworkAccessManagers reach the jar through a forwarding QNetworkCookieJar (CookieJarView).
#pragma once

#include "platform/CookieStorage.h"

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include <filesystem>
#include <mutex>
#include <string>

namespace platform {

// QNetworkCookieJar with its whole list reachable (the list accessors are protected there).
class CookieList : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::QNetworkCookieJar;
    using QNetworkCookieJar::setAllCookies;
};

// Ownership: the storage owns its Impl. Every member takes `mutex`; the jar object is used only
// under it (never through signals), so it may be called from any thread.
struct CookieStorage::Impl {
    std::filesystem::path file;
    mutable std::mutex mutex;
    CookieList jar;
    std::string written;  // the file's text as last written or read (no rewrite when unchanged)

    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const;
    // The answer's cookies as QNetworkCookieJar takes them (its domain and path rules).
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url);
    bool insertOrUpdate(const QNetworkCookie& cookie);
    bool remove(const QNetworkCookie& cookie);
    void removeAll();

    // Under mutex: drops expired cookies, and writes the file when the persistent ones changed.
    void persistLocked();
    void loadLocked();
};

// What a QNetworkAccessManager of a URL session holds as its jar: every call goes to the
// storage (which outlives the session).
class CookieJarView : public QNetworkCookieJar {
public:
    CookieJarView(CookieStorage& storage, QObject* parent) : QNetworkCookieJar(parent), storage_(storage) {}

    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override { return storage_.impl().cookiesForUrl(url); }
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override {
        return storage_.impl().setCookiesFromUrl(cookies, url);
    }
    bool insertCookie(const QNetworkCookie& cookie) override { return storage_.impl().insertOrUpdate(cookie); }
    bool updateCookie(const QNetworkCookie& cookie) override { return storage_.impl().insertOrUpdate(cookie); }
    bool deleteCookie(const QNetworkCookie& cookie) override { return storage_.impl().remove(cookie); }

private:
    CookieStorage& storage_;
};

}  // namespace platform
