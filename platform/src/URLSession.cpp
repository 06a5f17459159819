#include "platform/URLSession.h"

#include "CookieStorageImpl.h"
#include "NtlmRelay.h"
#include "URLChallenge.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSocketNotifier>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <openssl/crypto.h>
#include <sys/eventfd.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

// A handler connected to a manager's or a reply's signal. Qt keeps each connection's handler in a
// slot object and frees it when the connection goes; that may be on the manager's own HTTP thread
// (the connection left while that thread was inside one of the reply's signals), in order with
// the session's thread by a lock inside Qt's uninstrumented library, which ThreadSanitizer cannot
// see. The handler tells the sanitizer of that order itself: made on the session's thread, it
// releases; freed on whichever thread, it acquires first. Nothing is suppressed by name, so a race
// on the session's own data inside a handler is still reported.
template <typename F>
class ReplyHandler {
public:
    explicit ReplyHandler(F f) : f_(std::move(f)) { handedOver(); }
    ReplyHandler(const ReplyHandler& other) : f_(other.f_) { handedOver(); }
    ReplyHandler(ReplyHandler&& other) noexcept : f_(std::move(other.f_)) { handedOver(); }
    ReplyHandler& operator=(const ReplyHandler&) = delete;
    ReplyHandler& operator=(ReplyHandler&&) = delete;
    ~ReplyHandler() { takenBack(); }

    template <typename... Args>
    auto operator()(Args&&... args) -> decltype(std::declval<F&>()(std::forward<Args>(args)...)) {
        return f_(std::forward<Args>(args)...);
    }

private:
    void handedOver() {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }
    void takenBack() {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
    }

    F f_;
};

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
    case URLErrorKind::tlsRefused:
        return "TLS refused";
    case URLErrorKind::certificateChanged:
        return "certificate changed";
    case URLErrorKind::cannotConnect:
        return "cannot connect";
    case URLErrorKind::invalidURL:
        return "invalid URL";
    case URLErrorKind::cancelled:
        return "cancelled";
    case URLErrorKind::bodyTooLarge:
        return "body too large";
    case URLErrorKind::insecureRedirect:
        return "insecure redirect";
    case URLErrorKind::tooManyRedirects:
        return "too many redirects";
    case URLErrorKind::other:
        return "other";
    }
    return "other";
}

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

QByteArray bytesOf(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// At most this many redirects per request.
constexpr int kMaxRedirects = 10;

// The target as QNetworkAccessManager writes it on the request line, which a Digest answer
// must repeat exactly.
std::string requestTarget(const QUrl& url) {
    QUrl copy = url;
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded |
                                   QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format).toStdString();
}

std::uint16_t portOf(const QUrl& url) {
    return static_cast<std::uint16_t>(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

}  // namespace

std::optional<std::string> URLResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The caller's side: which requests are outstanding, and their completions. Shared with the
// tasks posted to the main queue, so that a completion that arrives after cancel() (or after
// the session is gone) finds nothing and runs nothing.
struct Outstanding {
    std::mutex mutex;
    std::map<URLSession::RequestId, URLSession::Completion> completions;
};

// One request on the network thread: its own QNetworkAccessManager (so that no connection,
// credential or certificate decision is shared with another request), the reply in flight, the
// time-out, and what the request has answered so far.
//
// Ownership: the Transfer belongs to the SessionWorker's map and lives on the network thread; its
// manager owns the reply. Signals are connected with the manager as context, so deleting the
// manager (deleteLater, on the network thread) disconnects them.
struct Transfer {
    URLSession::RequestId id = 0;
    URLRequest request;
    QUrl url;
    std::string method;
    std::string body;
    QNetworkAccessManager* manager = nullptr;
    QNetworkReply* reply = nullptr;
    QTimer* deadline = nullptr;
    std::optional<std::string> authorization;  // ours, for the next leg
    bool callerAuthorization = true;           // the caller's own header still applies
    std::set<std::string> answered;            // schemes answered
    // The NTLM leg: the manager runs the handshake itself (see answerChallenge), asking once for
    // the request's credentials.
    bool ntlmLeg = false;
    bool ntlmCredentialsGiven = false;
    NtlmRelay* ntlmRelay = nullptr;  // the manager's child, for a plain-HTTP NTLM leg
    int redirects = 0;
    bool answerStarted = false;
    Bytes received;
    std::optional<URLErrorKind> failure;  // set by us before aborting
    std::string failureText;
};

class SessionWorker : public QObject {
public:
    using Deliver = std::function<void(URLSession::RequestId, URLResponse)>;

    SessionWorker(Deliver deliver, CookieStorage& cookies) : deliver_(std::move(deliver)) {
        jar_ = new CookieJarView(cookies, this);
    }

    void start(URLSession::RequestId id, URLRequest request) {
        auto transfer = std::make_unique<Transfer>();
        transfer->id = id;
        transfer->method = request.method;
        transfer->body = request.body;
        transfer->request = std::move(request);
        Transfer* t = transfer.get();
        transfers_[id] = std::move(transfer);

        if (t->method != "GET" && t->method != "POST")
            return fail(t, URLErrorKind::other, "unsupported method");
        t->url = QUrl::fromEncoded(bytesOf(t->request.url), QUrl::StrictMode);
        const QString scheme = t->url.scheme();
        if (!t->url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            t->url.host().isEmpty() || !t->url.userInfo().isEmpty())
            return fail(t, URLErrorKind::invalidURL, "not an absolute http or https URL");

        t->deadline = new QTimer(this);
        t->deadline->setSingleShot(true);
        QObject::connect(t->deadline, &QTimer::timeout, this, [this, id] {
            if (Transfer* timed = find(id))
                abortWith(timed, URLErrorKind::timeOut, "no complete answer in time");
        });
        t->deadline->start(
            std::chrono::milliseconds(std::max<std::chrono::milliseconds::rep>(0, t->request.timeout.count())));
        issue(t);
    }

    void cancel(URLSession::RequestId id) { drop(id); }

    void cancelAll() {
        std::vector<URLSession::RequestId> ids;
        for (const auto& [id, transfer] : transfers_)
            ids.push_back(id);
        for (auto id : ids)
            drop(id);
    }

private:
    Transfer* find(URLSession::RequestId id) {
        auto it = transfers_.find(id);
        return it == transfers_.end() ? nullptr : it->second.get();
    }

    // Sends the current leg, on the request's own manager (created for its first leg).
    void issue(Transfer* t) {
        if (t->manager == nullptr) {
            t->manager = new QNetworkAccessManager(this);
            t->manager->setCookieJar(jar_);
            jar_->setParent(this);  // the session keeps its cookies; the manager only borrows them
            const URLSession::RequestId id = t->id;
            QObject::connect(t->manager, &QNetworkAccessManager::authenticationRequired, t->manager,
                             ReplyHandler([this, id](QNetworkReply* reply, QAuthenticator* authenticator) {
                                 giveNtlmCredentials(id, reply, authenticator);
                             }));
        }
        if (t->ntlmLeg && t->url.scheme() == QLatin1String("http")) {
            if (t->ntlmRelay == nullptr) {
                const URLSession::RequestId id = t->id;
                const auto refused = [this, id] {
                    if (Transfer* cur = find(id))
                        abortWith(cur, URLErrorKind::other,
                                  "the server asked for another scheme inside the NTLM handshake");
                };
                t->ntlmRelay = new NtlmRelay(t->url.host(), portOf(t->url), refused, t->manager);
            }
            if (!t->ntlmRelay->listening())
                return fail(t, URLErrorKind::other, "cannot open the NTLM relay");
            t->manager->setProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), t->ntlmRelay->port()));
        } else {
            t->manager->setProxy(QNetworkProxy::NoProxy);
        }
        QNetworkRequest request(t->url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // Outside the NTLM leg the manager never answers a challenge by itself (left alone it
        // would open an NTLM handshake without credentials): every 401 comes back to
        // answerChallenge. In the NTLM leg it asks giveNtlmCredentials; its credential cache then
        // holds this request's credentials alone, as the manager is the request's own.
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute,
                             t->ntlmLeg ? QNetworkRequest::Automatic : QNetworkRequest::Manual);
        if (!t->request.useCookies) {
            request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
            request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        }
        for (const auto& [name, value] : t->request.headers) {
            if (equalsIgnoringCase(name, "Authorization") && (t->authorization || !t->callerAuthorization))
                continue;
            request.setRawHeader(bytesOf(name), bytesOf(value));
        }
        if (t->authorization)
            request.setRawHeader("Authorization", bytesOf(*t->authorization));
        if (t->url.scheme() == QLatin1String("https")) {
            const QSslConfiguration* ssl = sslConfiguration(t->request.tls.extraCAFile);
            if (ssl == nullptr)
                return fail(t, URLErrorKind::tlsRefused, "cannot read the extra CA file");
            request.setSslConfiguration(*ssl);
        }

        t->received.clear();
        t->answerStarted = false;
        if (t->method == "POST") {
            if (!request.header(QNetworkRequest::ContentTypeHeader).isValid())
                request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
            t->reply = t->manager->post(request, bytesOf(t->body));
        } else {
            t->reply = t->manager->get(request);
        }
        QNetworkReply* reply = t->reply;
        const URLSession::RequestId id = t->id;
        QObject::connect(reply, &QNetworkReply::metaDataChanged, t->manager, ReplyHandler([this, id, reply] {
                             Transfer* cur = find(id);
                             if (cur == nullptr || cur->reply != reply)
                                 return;
                             cur->answerStarted = true;
                             const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                             if (length.isValid() && length.toULongLong() > cur->request.maxBodyBytes)
                                 abortWith(cur, URLErrorKind::bodyTooLarge, "the answer's body is over the limit");
                         }));
        QObject::connect(reply, &QNetworkReply::readyRead, t->manager,
                         ReplyHandler([this, id, reply] { readBody(id, reply); }));
        QObject::connect(
            reply, &QNetworkReply::sslErrors, t->manager,
            ReplyHandler([this, id, reply](const QList<QSslError>& errors) { checkTrust(id, reply, errors); }));
        QObject::connect(reply, &QNetworkReply::finished, t->manager,
                         ReplyHandler([this, id, reply] { finished(id, reply); }));
    }

    // The TLS configuration for an extra CA file (none: the system's store alone), or null when
    // the file gives no certificate. Made once per file and kept while the file stays as it was,
    // so the file is not read and parsed again for every leg of every request.
    const QSslConfiguration* sslConfiguration(const std::filesystem::path& extraCAFile) {
        std::error_code ec;
        const auto stamp =
            extraCAFile.empty() ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(extraCAFile, ec);
        if (ec)
            return nullptr;
        auto it = sslConfigurations_.find(extraCAFile.string());
        if (it != sslConfigurations_.end() && it->second.first == stamp)
            return &it->second.second;
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!extraCAFile.empty()) {
            const QList<QSslCertificate> extra = QSslCertificate::fromPath(
                QString::fromStdString(extraCAFile.string()), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
            if (extra.isEmpty())
                return nullptr;
            ssl.addCaCertificates(extra);
        }
        if (sslConfigurations_.size() >= kMaxSslConfigurations)
            sslConfigurations_.clear();
        auto& slot = sslConfigurations_[extraCAFile.string()];
        slot = {stamp, std::move(ssl)};
        return &slot.second;
    }

    void readBody(URLSession::RequestId id, QNetworkReply* reply) {
        Transfer* t = find(id);
        if (t == nullptr || t->reply != reply || t->failure)
            return;
        t->answerStarted = true;
        const QByteArray chunk = reply->readAll();
        if (t->received.size() + static_cast<std::size_t>(chunk.size()) > t->request.maxBodyBytes)
            return abortWith(t, URLErrorKind::bodyTooLarge, "the answer's body is over the limit");
        t->received.insert(t->received.end(), chunk.begin(), chunk.end());
    }

    void checkTrust(URLSession::RequestId id, QNetworkReply* reply, const QList<QSslError>& errors) {
        Transfer* t = find(id);
        if (t == nullptr || t->reply != reply)
            return;
        std::string reason;
        for (const QSslError& error : errors) {
            if (!reason.empty())
                reason += "; ";
            reason += error.errorString().toStdString();
        }
        if (!t->request.tls.trust) {
            t->failure = URLErrorKind::tlsRefused;
            t->failureText = reason;
            return;
        }
        URLTrustQuery query;
        query.host = t->url.host().toStdString();
        query.port = portOf(t->url);
        query.reason = reason;
        QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
        if (chain.isEmpty()) {
            for (const QSslError& error : errors)
                if (!error.certificate().isNull()) {
                    chain.push_back(error.certificate());
                    break;
                }
        }
        for (const QSslCertificate& certificate : chain) {
            const QByteArray der = certificate.toDer();
            query.chainDer.emplace_back(der.begin(), der.end());
        }
        switch (t->request.tls.trust(query)) {
        case URLTrustVerdict::accept:
            reply->ignoreSslErrors(errors);
            break;
        case URLTrustVerdict::refuse:
            t->failure = URLErrorKind::tlsRefused;
            t->failureText = reason;
            break;
        case URLTrustVerdict::certificateChanged:
            t->failure = URLErrorKind::certificateChanged;
            t->failureText = "the peer's certificate differs from the one pinned";
            break;
        }
    }

    void finished(URLSession::RequestId id, QNetworkReply* reply) {
        Transfer* t = find(id);
        if (t == nullptr || t->reply != reply)
            return;
        reply->deleteLater();
        t->reply = nullptr;
        if (t->failure)
            return fail(t, *t->failure, t->failureText);
        {
            const QByteArray rest = reply->readAll();
            if (t->received.size() + static_cast<std::size_t>(rest.size()) > t->request.maxBodyBytes)
                return fail(t, URLErrorKind::bodyTooLarge, "the answer's body is over the limit");
            t->received.insert(t->received.end(), rest.begin(), rest.end());
        }

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
        const QNetworkReply::NetworkError error = reply->error();
        // Codes below 200 are failures of the connection; above, the answer came.
        if (status == 0 || (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
            URLResponse response = responseOf(t, reply, status);
            response.error = kindOf(error, t->answerStarted || status != 0);
            response.errorText = reply->errorString().toStdString();
            return complete(t, std::move(response));
        }
        if (status == 401 && answerChallenge(t, reply))
            return issue(t);
        if (status >= 300 && status < 400 && t->request.redirects == URLRedirectPolicy::followSafe && status != 304 &&
            reply->hasRawHeader("Location")) {
            const QUrl target = t->url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
            if (t->url.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
                URLResponse response = responseOf(t, reply, status);
                response.error = URLErrorKind::insecureRedirect;
                response.errorText = "a redirect from https to another scheme";
                return complete(t, std::move(response));
            }
            if (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")) {
                URLResponse response = responseOf(t, reply, status);
                response.error = URLErrorKind::invalidURL;
                response.errorText = "a redirect to an unsupported URL";
                return complete(t, std::move(response));
            }
            if (++t->redirects > kMaxRedirects) {
                URLResponse response = responseOf(t, reply, status);
                response.error = URLErrorKind::tooManyRedirects;
                response.errorText = "too many redirects";
                return complete(t, std::move(response));
            }
            // Credentials set by the caller were meant for the first origin only.
            if (target.scheme() != t->url.scheme() || target.host() != t->url.host() ||
                portOf(target) != portOf(t->url))
                t->callerAuthorization = false;
            if (status == 303 || ((status == 301 || status == 302) && t->method == "POST")) {
                t->method = "GET";
                t->body.clear();
            }
            t->url = target;
            t->authorization.reset();
            t->ntlmLeg = false;  // the handshake authenticated the connection left behind
            return issue(t);
        }
        complete(t, responseOf(t, reply, status));
    }

    // Answers a 401 with the request's credentials; false when it stands. One answer per
    // request: after a refused Digest answer a weaker Basic one would only put the password
    // on the wire.
    bool answerChallenge(Transfer* t, QNetworkReply* reply) {
        if (!t->request.credentials || !t->answered.empty())
            return false;
        const URLCredentials& credentials = *t->request.credentials;
        const auto challenges = urlauth::parseChallenges(reply->rawHeader("WWW-Authenticate").toStdString());
        const URLChallengePolicy& policy = t->request.challenges;

        // The strongest Digest challenge first, then Basic.
        if (policy.digest && !t->answered.contains("digest")) {
            const urlauth::Challenge* best = nullptr;
            for (const auto& challenge : challenges)
                if (urlauth::digestStrength(challenge) > (best ? urlauth::digestStrength(*best) : 0))
                    best = &challenge;
            if (best != nullptr) {
                t->authorization =
                    urlauth::digestAuthorization(*best, t->method, requestTarget(t->url), credentials.user,
                                                 credentials.password, urlauth::makeClientNonce());
                if (t->authorization) {
                    t->answered.insert("digest");
                    return true;
                }
            }
        }
        // NTLM authenticates the connection, not the request: its three messages must travel on
        // one TCP connection. The session's own legs cannot keep one: the manager closes the
        // connection after every 401 it does not answer itself. So the handshake is left to the
        // manager, which runs it inside one reply on one connection (over plain HTTP through the
        // NtlmRelay); the session gives it the credentials once. Its answers are NTLMv2.
        if (policy.ntlm) {
            for (const auto& challenge : challenges)
                if (challenge.scheme == "ntlm" && challenge.token.empty()) {
                    t->answered.insert("ntlm");
                    t->ntlmLeg = true;
                    t->authorization.reset();
                    return true;
                }
        }
        if (policy.basic && !t->answered.contains("basic")) {
            for (const auto& challenge : challenges)
                if (challenge.scheme == "basic") {
                    t->answered.insert("basic");
                    t->authorization = urlauth::basicAuthorization(credentials.user, credentials.password);
                    return true;
                }
        }
        return false;
    }

    // The manager's question for credentials. Answered once, in the request's NTLM leg, when the
    // challenge the manager took up carries no realm (Basic and Digest challenges do, NTLM ones
    // never): a second question means the handshake failed, and its 401 is the answer.
    void giveNtlmCredentials(URLSession::RequestId id, QNetworkReply* reply, QAuthenticator* authenticator) {
        Transfer* t = find(id);
        if (t == nullptr || t->reply != reply || !t->ntlmLeg || t->ntlmCredentialsGiven || !t->request.credentials ||
            !authenticator->realm().isEmpty() || authenticator->options().contains(QStringLiteral("realm")))
            return;
        t->ntlmCredentialsGiven = true;
        // "DOMAIN\user" or "user"; the manager splits off the domain.
        authenticator->setUser(QString::fromStdString(t->request.credentials->user));
        authenticator->setPassword(QString::fromStdString(t->request.credentials->password));
    }

    static URLErrorKind kindOf(QNetworkReply::NetworkError error, bool answerStarted) {
        switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
            return URLErrorKind::cannotConnect;
        case QNetworkReply::RemoteHostClosedError:
            // The socket layer reports a reset like a close; what tells them apart for the
            // callers is whether any of the answer came.
            return answerStarted ? URLErrorKind::connectionLost : URLErrorKind::connectionReset;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError:
            return URLErrorKind::timeOut;
        case QNetworkReply::SslHandshakeFailedError:
            return URLErrorKind::tlsRefused;
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::BackgroundRequestNotAllowedError:
            return URLErrorKind::connectionLost;
        case QNetworkReply::ProtocolUnknownError:
            return URLErrorKind::invalidURL;
        default:
            return URLErrorKind::other;
        }
    }

    URLResponse responseOf(Transfer* t, QNetworkReply* reply, int status) {
        URLResponse response;
        response.status = status;
        response.url = t->url.toEncoded().toStdString();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            response.headers.emplace_back(name.toStdString(), value.toStdString());
        response.body = std::move(t->received);
        return response;
    }

    void abortWith(Transfer* t, URLErrorKind kind, std::string text) {
        if (!t->failure) {
            t->failure = kind;
            t->failureText = std::move(text);
        }
        if (t->reply != nullptr)
            t->reply->abort();  // finished() follows, and reports the failure
        else
            fail(t, kind, t->failureText);
    }

    void fail(Transfer* t, URLErrorKind kind, std::string text) {
        URLResponse response;
        response.url = t->url.isValid() ? t->url.toEncoded().toStdString() : t->request.url;
        response.error = kind;
        response.errorText = std::move(text);
        complete(t, std::move(response));
    }

    void complete(Transfer* t, URLResponse response) {
        const URLSession::RequestId id = t->id;
        drop(id);
        deliver_(id, std::move(response));
    }

    // Forgets the transfer, aborting what is in flight without reporting it.
    void drop(URLSession::RequestId id) {
        auto it = transfers_.find(id);
        if (it == transfers_.end())
            return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        transfers_.erase(it);
        if (t->deadline != nullptr) {
            t->deadline->stop();
            t->deadline->deleteLater();
        }
        if (t->manager != nullptr) {
            t->manager->disconnect(this);
            if (t->reply != nullptr) {
                QObject::disconnect(t->reply, nullptr, t->manager, nullptr);
                t->reply->abort();
            }
            t->manager->deleteLater();
        }
    }

    static constexpr std::size_t kMaxSslConfigurations = 16;

    Deliver deliver_;
    CookieJarView* jar_ = nullptr;
    std::map<std::string, std::pair<std::filesystem::file_time_type, QSslConfiguration>> sslConfigurations_;
    std::map<URLSession::RequestId, std::unique_ptr<Transfer>> transfers_;
};

// The hop to the network thread: commands go into a queue under a std::mutex and an eventfd wakes
// the thread, whose socket notifier drains the queue. No Qt event is posted across threads, so
// the hand-over is one a thread checker can follow.
struct URLSession::Impl {
    using Command = std::function<void(SessionWorker&)>;

    MainQueue* queue = nullptr;
    std::unique_ptr<CookieStorage> ownCookies;  // when the session was made without a jar
    CookieStorage* cookies = nullptr;
    std::shared_ptr<Outstanding> outstanding = std::make_shared<Outstanding>();
    std::atomic<RequestId> next{1};
    int wakeFd = -1;
    std::mutex commandsMutex;
    std::deque<Command> commands;
    QThread thread;
    SessionWorker* worker = nullptr;
    QSocketNotifier* notifier = nullptr;  // the network thread's

    void post(Command command) {
        {
            std::lock_guard lock(commandsMutex);
            commands.push_back(std::move(command));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }

    // On the network thread.
    void drain() {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wakeFd, &count, sizeof count);
        std::deque<Command> due;
        {
            std::lock_guard lock(commandsMutex);
            due.swap(commands);
        }
        for (Command& command : due)
            command(*worker);
    }
};

URLSession::URLSession(MainQueue& queue) : URLSession(queue, nullptr) {}

URLSession::URLSession(MainQueue& queue, CookieStorage& cookies) : URLSession(queue, &cookies) {}

URLSession::URLSession(MainQueue& queue, CookieStorage* cookies) : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->queue = &queue;
    if (cookies == nullptr) {
        impl->ownCookies = std::make_unique<CookieStorage>();
        cookies = impl->ownCookies.get();
    }
    impl->cookies = cookies;
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "URLSession: eventfd");
    MainQueue* mainQueue = &queue;
    std::weak_ptr<Outstanding> weak = impl->outstanding;
    impl->worker = new SessionWorker(
        [mainQueue, weak](RequestId id, URLResponse response) {
            mainQueue->post([weak, id, response = std::move(response)] {
                const auto outstanding = weak.lock();
                if (!outstanding)
                    return;
                Completion completion;
                {
                    std::lock_guard lock(outstanding->mutex);
                    auto it = outstanding->completions.find(id);
                    if (it == outstanding->completions.end())
                        return;  // cancelled
                    completion = std::move(it->second);
                    outstanding->completions.erase(it);
                }
                completion(response);
            });
        },
        *cookies);
    impl->thread.setObjectName(QStringLiteral("URLSession"));
    // The thread's own OpenSSL state (its random generators, made by the first TLS set-up) is
    // freed as the thread finishes, before wait() returns; left to the thread's exit handlers it
    // could still be held when the process ends right after the session.
    QObject::connect(&impl->thread, &QThread::finished, [] { OPENSSL_thread_stop(); });
    impl->worker->moveToThread(&impl->thread);
    // The notifier is made on the network thread as it starts; the constructor returns once it
    // listens.
    std::promise<void> listening;
    QObject::connect(
        &impl->thread, &QThread::started, impl->worker,
        [impl, &listening] {
            impl->notifier = new QSocketNotifier(impl->wakeFd, QSocketNotifier::Read, impl->worker);
            QObject::connect(impl->notifier, &QSocketNotifier::activated, impl->worker, [impl] { impl->drain(); });
            listening.set_value();
        },
        Qt::DirectConnection);
    impl->thread.start();
    listening.get_future().wait();
}

URLSession::~URLSession() {
    cancelAll();
    Impl* impl = impl_.get();
    std::promise<void> stopped;
    impl->post([impl, &stopped](SessionWorker& worker) {
        worker.cancelAll();
        impl->notifier->setEnabled(false);
        impl->notifier->deleteLater();
        QThread::currentThread()->quit();
        stopped.set_value();
    });
    stopped.get_future().wait();
    impl->thread.wait();
    delete impl->worker;
    ::close(impl->wakeFd);
}

URLSession& URLSession::shared() {
    static URLSession* session = new URLSession(MainQueue::main(), CookieStorage::shared());
    return *session;
}

URLSession::RequestId URLSession::send(URLRequest request, Completion completion) {
    const RequestId id = impl_->next++;
    {
        std::lock_guard lock(impl_->outstanding->mutex);
        impl_->outstanding->completions.emplace(id, std::move(completion));
    }
    impl_->post(
        [id, request = std::move(request)](SessionWorker& worker) mutable { worker.start(id, std::move(request)); });
    return id;
}

bool URLSession::cancel(RequestId id) {
    Completion dropped;  // destroyed outside the lock
    {
        std::lock_guard lock(impl_->outstanding->mutex);
        auto it = impl_->outstanding->completions.find(id);
        if (it == impl_->outstanding->completions.end())
            return false;
        dropped = std::move(it->second);
        impl_->outstanding->completions.erase(it);
    }
    impl_->post([id](SessionWorker& worker) { worker.cancel(id); });
    return true;
}

void URLSession::cancelAll() {
    std::map<RequestId, Completion> dropped;
    {
        std::lock_guard lock(impl_->outstanding->mutex);
        dropped.swap(impl_->outstanding->completions);
    }
    if (!dropped.empty())
        impl_->post([](SessionWorker& worker) { worker.cancelAll(); });
}

std::size_t URLSession::outstanding() const {
    std::lock_guard lock(impl_->outstanding->mutex);
    return impl_->outstanding->completions.size();
}

void URLSession::clearCookies() { impl_->cookies->deleteAll(); }

CookieStorage& URLSession::cookies() const { return *impl_->cookies; }

}  // namespace platform
