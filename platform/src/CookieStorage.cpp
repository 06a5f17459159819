#include "platform/CookieStorage.h"

#include "CookieStorageImpl.h"
#include "platform/Paths.h"
#include "TidewellLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace {

// The file: a header line, then one line per cookie with an expiry, its fields separated by tabs:
// domain, path, expiry (ms since the epoch, UTC), Secure (0/1), HttpOnly (0/1), SameSite, then
// the name and the value in base64 (so no byte of theirs can break a line).
constexpr const char* kHeader = "# cookie jar v1";

void jarLog(const std::string& message) {
    TidewellLog_Print("cookies", QNTR::Log::kError, "CookieStorage: %s", message.c_str());
}

// An expiry in milliseconds since the epoch as a time point of the system clock, held within
// what the clock can count (its nanoseconds reach from the year 1677 to 2262): servers commonly
// say "never" with the year 9999, and the file may hold any number.
std::chrono::system_clock::time_point timeFromMs(long long ms) {
    using Clock = std::chrono::system_clock;
    constexpr long long earliest =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::min()).count();
    constexpr long long latest = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count();
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(std::clamp(ms, earliest, latest))));
}

QNetworkCookie toQt(const HTTPCookie& c) {
    QNetworkCookie cookie(QByteArray::fromStdString(c.name), QByteArray::fromStdString(c.value));
    cookie.setDomain(QString::fromStdString(c.domain));
    cookie.setPath(QString::fromStdString(c.path));
    if (c.expires) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.expires->time_since_epoch()).count();
        cookie.setExpirationDate(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    cookie.setSecure(c.secure);
    cookie.setHttpOnly(c.httpOnly);
    if (c.sameSite == "Strict")
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
    else if (c.sameSite == "Lax")
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
    else if (c.sameSite == "None")
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::None);
    return cookie;
}

HTTPCookie fromQt(const QNetworkCookie& cookie) {
    HTTPCookie c;
    c.name = cookie.name().toStdString();
    c.value = cookie.value().toStdString();
    c.domain = cookie.domain().toStdString();
    c.path = cookie.path().toStdString();
    if (!cookie.isSessionCookie())
        c.expires = timeFromMs(cookie.expirationDate().toMSecsSinceEpoch());
    c.secure = cookie.isSecure();
    c.httpOnly = cookie.isHttpOnly();
    switch (cookie.sameSitePolicy()) {
    case QNetworkCookie::SameSite::Strict:
        c.sameSite = "Strict";
        break;
    case QNetworkCookie::SameSite::Lax:
        c.sameSite = "Lax";
        break;
    case QNetworkCookie::SameSite::None:
        c.sameSite = "None";
        break;
    default:
        break;
    }
    return c;
}

// A copy that shares no data with the original. Qt's cookies share their data between copies;
// every cookie that goes into the jar or comes out of it is such a copy, made under the jar's
// lock, so no cookie data is ever shared between the jar and a caller on another thread.
QNetworkCookie detached(const QNetworkCookie& cookie) { return toQt(fromQt(cookie)); }

bool expired(const QNetworkCookie& cookie, const QDateTime& now) {
    return !cookie.isSessionCookie() && cookie.expirationDate() <= now;
}

// A cookie's domain and path may hold no control character (RFC 6265, section 4.1.1). Qt's
// reader lets them through; one with a tab would break its line of the file and be lost at the
// next start, so a reply's cookie with one is refused like any other the rules refuse.
bool hasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

QUrl urlOf(std::string_view text) {
    const QUrl url = QUrl::fromEncoded(QByteArray(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    return url;
}

std::string serialise(const QList<QNetworkCookie>& cookies) {
    std::string text = std::string(kHeader) + "\n";
    for (const auto& cookie : cookies) {
        // A tab or line feed in the domain or path cannot stand in a line of fields; such a
        // cookie (never one from a reply, see setCookiesFromUrl) lasts for the process only.
        const auto breaksLine = [](const QString& text) {
            return text.contains(QLatin1Char('\t')) || text.contains(QLatin1Char('\n'));
        };
        if (cookie.isSessionCookie() || breaksLine(cookie.domain()) || breaksLine(cookie.path()))
            continue;
        text += cookie.domain().toStdString() + "\t" + cookie.path().toStdString() + "\t" +
                std::to_string(cookie.expirationDate().toMSecsSinceEpoch()) + "\t" + (cookie.isSecure() ? "1" : "0") +
                "\t" + (cookie.isHttpOnly() ? "1" : "0") + "\t" + fromQt(cookie).sameSite + "\t" +
                cookie.name().toBase64().toStdString() + "\t" + cookie.value().toBase64().toStdString() + "\n";
    }
    return text;
}

// One line of the file, or nothing when it is not of the form written above.
std::optional<QNetworkCookie> parseLine(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() != 8 || fields[0].empty() || (fields[3] != "0" && fields[3] != "1") ||
        (fields[4] != "0" && fields[4] != "1"))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long ms = std::strtoll(fields[2].c_str(), &end, 10);
    if (errno != 0 || end == fields[2].c_str() || *end != '\0')
        return std::nullopt;
    const auto decode = [](const std::string& b64) {
        return QByteArray::fromBase64Encoding(QByteArray::fromStdString(b64), QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto name = decode(fields[6]);
    const auto value = decode(fields[7]);
    if (!name || !value || name.decoded.isEmpty())
        return std::nullopt;
    HTTPCookie c;
    c.name = name.decoded.toStdString();
    c.value = value.decoded.toStdString();
    c.domain = fields[0];
    c.path = fields[1];
    c.expires = timeFromMs(ms);
    c.secure = fields[3] == "1";
    c.httpOnly = fields[4] == "1";
    c.sameSite = fields[5];
    return toQt(c);
}

// Writes text to a new file beside path (mode 0600) and renames it over path.
bool writeAtomically(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string temp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !synced || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

QList<QNetworkCookie> CookieStorage::Impl::cookiesForUrl(const QUrl& url) const {
    std::lock_guard lock(mutex);
    QList<QNetworkCookie> out;
    for (const auto& cookie : jar.cookiesForUrl(url))
        out.append(detached(cookie));
    return out;
}

bool CookieStorage::Impl::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) {
    std::lock_guard lock(mutex);
    QList<QNetworkCookie> copies;
    for (const auto& cookie : cookies)
        if (!hasControlCharacter(cookie.domain()) && !hasControlCharacter(cookie.path()))
            copies.append(detached(cookie));
    const bool added = jar.setCookiesFromUrl(copies, url);
    persistLocked();
    return added;
}

bool CookieStorage::Impl::insertOrUpdate(const QNetworkCookie& cookie) {
    std::lock_guard lock(mutex);
    jar.deleteCookie(cookie);
    const bool inserted = jar.insertCookie(detached(cookie));
    persistLocked();
    return inserted;
}

bool CookieStorage::Impl::remove(const QNetworkCookie& cookie) {
    std::lock_guard lock(mutex);
    const bool removed = jar.deleteCookie(cookie);
    persistLocked();
    return removed;
}

void CookieStorage::Impl::removeAll() {
    std::lock_guard lock(mutex);
    jar.setAllCookies({});
    persistLocked();
}

void CookieStorage::Impl::persistLocked() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> live = jar.allCookies();
    const auto removed = live.removeIf([&](const QNetworkCookie& c) { return expired(c, now); });
    if (removed > 0)
        jar.setAllCookies(live);
    if (file.empty())
        return;
    const std::string text = serialise(live);
    if (text == written)
        return;
    if (writeAtomically(file, text))
        written = text;
    else
        jarLog("cannot write " + file.string() + ": " + std::strerror(errno));
}

void CookieStorage::Impl::loadLocked() {
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec))
        return;
    std::ifstream in(file, std::ios::binary);
    std::string header;
    if (!in || !std::getline(in, header) || header != kHeader) {
        jarLog("cannot read " + file.string() + "; starting with no cookies");
        return;
    }
    QList<QNetworkCookie> cookies;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::size_t bad = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (auto cookie = parseLine(line)) {
            if (!expired(*cookie, now))
                cookies.append(*cookie);
        } else {
            ++bad;
        }
    }
    if (in.bad()) {
        jarLog("cannot read " + file.string() + "; starting with no cookies");
        return;
    }
    if (bad > 0)
        jarLog("skipped " + std::to_string(bad) + " unreadable line(s) of " + file.string());
    jar.setAllCookies(cookies);
    written = bad == 0 ? serialise(cookies) : std::string();
}

CookieStorage::CookieStorage() : impl_(std::make_unique<Impl>()) {}

CookieStorage::CookieStorage(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
    impl_->file = std::move(file);
    std::lock_guard lock(impl_->mutex);
    impl_->loadLocked();
}

CookieStorage::~CookieStorage() = default;

CookieStorage& CookieStorage::shared() {
    // Never destroyed: URL sessions on other threads may still store cookies during shutdown.
    static CookieStorage* const storage = new CookieStorage(defaultFile());
    return *storage;
}

std::filesystem::path CookieStorage::defaultFile() { return Paths::configDirectory() / "cookies.txt"; }

const std::filesystem::path& CookieStorage::file() const { return impl_->file; }

std::vector<HTTPCookie> CookieStorage::cookies() const {
    std::lock_guard lock(impl_->mutex);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<HTTPCookie> out;
    for (const auto& cookie : impl_->jar.allCookies())
        if (!expired(cookie, now))
            out.push_back(fromQt(cookie));
    return out;
}

std::vector<HTTPCookie> CookieStorage::cookiesForURL(std::string_view url) const {
    const QUrl parsed = urlOf(url);
    if (parsed.isEmpty())
        return {};
    std::vector<HTTPCookie> out;
    for (const auto& cookie : impl_->cookiesForUrl(parsed))
        out.push_back(fromQt(cookie));
    return out;
}

std::string CookieStorage::cookieHeaderForURL(std::string_view url) const {
    std::string header;
    for (const auto& cookie : cookiesForURL(url)) {
        if (!header.empty())
            header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

bool CookieStorage::setCookie(const HTTPCookie& cookie) {
    if (cookie.name.empty() || cookie.domain.empty())
        return false;
    impl_->insertOrUpdate(toQt(cookie));
    return true;
}

bool CookieStorage::setCookiesFromHeader(std::string_view setCookieLines, std::string_view url) {
    const QUrl parsed = urlOf(url);
    if (parsed.isEmpty())
        return false;
    QList<QNetworkCookie> cookies;
    for (const auto& line :
         QByteArray(setCookieLines.data(), static_cast<qsizetype>(setCookieLines.size())).split('\n'))
        cookies += QNetworkCookie::parseCookies(line);
    impl_->setCookiesFromUrl(cookies, parsed);
    return true;
}

bool CookieStorage::deleteCookie(const HTTPCookie& cookie) { return impl_->remove(toQt(cookie)); }

void CookieStorage::deleteAll() { impl_->removeAll(); }

}  // namespace platform
