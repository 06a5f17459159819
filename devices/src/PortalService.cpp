/*
 * Builds a JSON POST for each portal service, sends it through the shared URL session and turns
 * the reply into one success or failure notification. Every public call ends in Impl::send(),
 * which completes the request, registers it as pending and hands it over. The completion goes to
 * Impl::handle(), which checks the transport, HTTP status, content type and JSON in turn, adjusts
 * the login cookies and passes the status to notifyResult(). The service's enum number ties the
 * parts together: it indexes the text table and gives the notification number. One mutex guards
 * the address, CA file, observer and pending set, and it is released before observers, reply
 * handling or cancellation run.
 */
#include "PortalService.h"

#include "CookieManager.h"
#include "ConsoleLog.h"
#include "RemoteLogger.h"
#include "platform/Config.h"
#include "platform/CookieStorage.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/URLSession.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>

namespace devices {
namespace {

// The three texts are kept apart because they can differ: the first service is sent as "SignUp"
// but notifies and logs as "Signup".
struct ServiceText {
    const char* serviceID;     // sent as "ServiceID"
    const char* notification;  // "<name>SuccessNotification" / "<name>FailureNotification"
    const char* logName;       // "<name> Status: ..."
};

// Indexed by the numeric value of PortalServiceID, so the rows must stay in the enum's order. A
// row inserted in the middle would shift the service texts and notification numbers of all rows
// after it.
constexpr std::array<ServiceText, 10> kServices = {{
    {"SignUp", "Signup", "Signup"},
    {"Login", "Login", "Login"},
    {"ForgotPassword", "ForgotPassword", "ForgotPassword"},
    {"Logout", "Logout", "Logout"},
    {"AddCamera", "AddCamera", "AddCamera"},
    {"RemoveCamera", "RemoveCamera", "RemoveCamera"},
    {"QueryCamera", "QueryCamera", "QueryCamera"},
    {"GetCameraStatus", "GetCameraStatus", "GetCameraStatus"},
    {"GetFirmwareInfo", "GetFirmwareInfo", "GetFirmwareInfo"},
    {"ResendActiveMail", "ResendActiveMail", "ResendActiveMail"},
}};

// The bounds-checked at() throws std::out_of_range for an enum value that has no row.
const ServiceText& textOf(PortalServiceID id) { return kServices.at(static_cast<std::size_t>(id)); }

// The English texts of the failure message keys.
struct MessageText {
    std::int64_t status;
    const char* text;
};
constexpr const char* kFailedConnecting = "Failed connecting to the server. Please try again later.";
// Searched by status value, so the order is free, but each status should appear once: the first
// match wins.
constexpr std::array<MessageText, 14> kMessages = {{
    {10, "Request error."},
    {11, "Your session has expired. Please try logging in again later."},
    {110, "E-mail account or password is required."},
    {111, "The e-mail format is incorrect."},
    {112, "This e-mail is already in use."},
    {113, "You are already logged in."},
    {114, "Failed to send the e-mail. Please check your e-mail address again."},
    {119, "The activation e-mail cannot be resent within 1 minute."},
    {211, "The e-mail account or password is incorrect."},
    {212, "This e-mail account does not exist."},
    {213, "Please check your e-mail to activate your account."},
    {214, "Warning: 3 more failed attempts lock the account."},
    {215, "Warning: 2 more failed attempts lock the account."},
    {216, "Warning: 1 more failed attempt locks the account."},
}};
// The %lld needs a long long argument, which is why messageForStatus() casts the status.
constexpr const char* kUnknownErrorFormat = "Unknown error (%lld).";

void portalLog(const std::string& line) {
    static const ConsoleLog log("portal");
    log.write(line);
}

// Converts a JSON value recursively, so nested arrays and objects keep their shape. JSON null
// becomes an explicit platform::Null, while an undefined value becomes an empty Value.
platform::Value valueOf(const QJsonValue& json) {
    switch (json.type()) {
    case QJsonValue::Bool:
        return platform::Value(json.toBool());
    case QJsonValue::Double: {
        const double d = json.toDouble();
        // JSON has a single number type, so whole numbers are picked out here: 3.0 becomes the
        // integer 3 and 3.5 stays a double. The bound lies just under 2^53 (about 9.007e15), up to
        // which a double holds each integer exactly; it also keeps the cast within range.
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return platform::Value(static_cast<long long>(d));
        return platform::Value(d);
    }
    case QJsonValue::String:
        return platform::Value(json.toString().toStdString());
    case QJsonValue::Array: {
        platform::Array array;
        for (const auto& item : json.toArray())
            array.push_back(valueOf(item));
        return platform::Value(std::move(array));
    }
    case QJsonValue::Object: {
        platform::Dictionary dictionary;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            dictionary.set(it.key().toStdString(), valueOf(it.value()));
        return platform::Value(std::move(dictionary));
    }
    case QJsonValue::Null:
        return platform::Value(platform::Null{});
    default:
        return platform::Value();
    }
}

// Content types the portal's answers may have (JSON, and text/plain as some portal front ends
// label it).
bool acceptableContentType(const std::optional<std::string>& header) {
    // An answer without the header is refused.
    if (!header)
        return false;
    // Parameters are cut off first: "Application/JSON ; charset=utf-8" becomes "Application/JSON
    // ", then loses its trailing space and is lowered to "application/json". Without a semicolon,
    // find() gives npos and substr() keeps the whole text.
    std::string type = header->substr(0, header->find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    for (auto& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type == "application/json" || type == "text/json" || type == "text/javascript" || type == "text/plain";
}

// Wraps each value in an object of its own: "a" and "b" under "CameraID" give
// [{"CameraID":"a"},{"CameraID":"b"}]. No values give an empty array, which is still sent.
QJsonArray cameraArray(const std::vector<std::string>& values, const char* key) {
    QJsonArray array;
    for (const auto& value : values)
        array.append(QJsonObject{{QString::fromLatin1(key), QString::fromStdString(value)}});
    return array;
}

}  // namespace

struct PortalService::Impl {
    // The owning service, used as the sender of notifications. The constructor sets it before a
    // request can go out.
    PortalService* self = nullptr;
    platform::URLSession& session;
    platform::CookieStorage& cookies;
    platform::NotificationCenter& center;
    platform::MainQueue& queue;
    RemoteLogger* usageLog = nullptr;

    mutable std::mutex mutex;  // url, caFile, observer, pending
    std::string url;
    std::filesystem::path caFile;
    std::function<void(PortalServiceID, const platform::URLRequest&)> observer;
    // Requests handed to the session whose completion has not run yet; cancel() empties it.
    std::set<platform::URLSession::RequestId> pending;

    Impl(platform::URLSession& s, platform::CookieStorage& c, platform::NotificationCenter& n, platform::MainQueue& q)
        : session(s), cookies(c), center(n), queue(q) {}

    void send(PortalServiceID id, QJsonObject params, std::size_t deviceCount = 0);
    void handle(PortalServiceID id, const platform::URLResponse& response);
    void keepLoginCookies();
    void dropLoginCookies();
    void notifyResult(std::optional<std::int64_t> status, std::optional<platform::Value> object, PortalServiceID id);
    void notifySuccess(std::optional<platform::Value> object, PortalServiceID id);
    void notifyFailure(std::optional<std::int64_t> status, PortalServiceID id);
};

// Takes params by value because the service's own text is added to them. deviceCount matters only
// for the time-out of AddCamera.
void PortalService::Impl::send(PortalServiceID id, QJsonObject params, std::size_t deviceCount) {
    params.insert(QStringLiteral("ServiceID"), QString::fromLatin1(textOf(id).serviceID));
    // These requests name the user themselves and must not carry an earlier session.
    if (id == PortalServiceID::SignUp || id == PortalServiceID::Login || id == PortalServiceID::ForgotPassword ||
        id == PortalServiceID::ResendActiveMail)
        CookieManager::cleanCookies(cookies);

    platform::URLRequest request;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = QJsonDocument(params).toJson(QJsonDocument::Compact).toStdString();
    // A multi-device AddCamera gets 30 s per device on its own request; every other request,
    // sent meanwhile or later, keeps the default.
    request.timeout = id == PortalServiceID::AddCamera && deviceCount > 1
                          ? std::chrono::milliseconds(kAddCameraTimeoutPerDevice * static_cast<int>(deviceCount))
                          : std::chrono::milliseconds(kDefaultTimeout);
    request.useCookies = true;
    request.maxBodyBytes = 4 * 1024 * 1024;
    std::function<void(PortalServiceID, const platform::URLRequest&)> seen;
    {
        // Address, CA file and observer are copied under one lock, so a request never mixes
        // settings from before and after a concurrent change.
        std::lock_guard lock(mutex);
        request.url = url + "/service";
        request.tls.extraCAFile = caFile;
        seen = observer;
    }
    // Called with the lock released, because the mutex is not recursive: an observer that calls
    // setPortalServerURL() or cancel() would otherwise deadlock. It has to come before the request
    // is moved into the session.
    if (seen)
        seen(id, request);
    // The completion runs on the main queue; the destructor cancels what is pending, so `this`
    // is alive whenever it runs.
    auto requestId = std::make_shared<platform::URLSession::RequestId>(0);
    // Held across both the hand-over and the insert. A completion that starts at once on the main
    // queue waits for this lock, so it cannot read *requestId before it is assigned, nor erase the
    // id before it is inserted and so leave a stale entry in pending.
    std::lock_guard lock(mutex);
    *requestId = session.send(std::move(request), [this, id, requestId](const platform::URLResponse& response) {
        {
            // Scoped so that the lock is gone before handle() runs, since the cookie methods lock
            // the same mutex again.
            std::lock_guard done(mutex);
            pending.erase(*requestId);
        }
        handle(id, response);
    });
    pending.insert(*requestId);
}

// Each check runs only if the one before it passed. An empty document afterwards means failure,
// and problem then holds the reason for the log.
void PortalService::Impl::handle(PortalServiceID id, const platform::URLResponse& response) {
    const ServiceText& text = textOf(id);
    std::optional<QJsonDocument> document;
    std::string problem;
    if (response.error != platform::URLErrorKind::none) {
        problem = platform::urlErrorName(response.error);
    } else if (response.status < 200 || response.status > 299) {
        problem = "HTTP status " + std::to_string(response.status);
    } else if (!acceptableContentType(response.header("Content-Type"))) {
        problem = "unacceptable content type";
    } else {
        QJsonParseError error{};
        QJsonDocument parsed = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(response.body.data()),
                                                                  static_cast<qsizetype>(response.body.size())),
                                                       &error);
        if (error.error != QJsonParseError::NoError || parsed.isNull())
            problem = "the answer is not JSON";
        else
            document = std::move(parsed);
    }
    if (!document) {
        // Never the body: a camera list holds every device's password.
        portalLog(std::string("Error: ") + text.serviceID + ": " + problem);
        if (id == PortalServiceID::Login)
            dropLoginCookies();
        // No status is passed on, so a network error, an HTTP 500 and a malformed body all give
        // listeners the same connection message; only the log tells them apart.
        notifyFailure(std::nullopt, id);
    } else {
        const QJsonObject reply = document->object();  // empty when the answer is not an object
        std::optional<std::int64_t> status;
        const QJsonValue statusValue = reply.value(QStringLiteral("Status"));
        // A whole number within what a 64-bit status holds exactly; any other is no status.
        const double number = statusValue.toDouble();
        if (statusValue.isDouble() && std::trunc(number) == number && std::fabs(number) < 9.0e15)
            status = static_cast<std::int64_t>(number);
        portalLog(std::string(text.logName) + " Status: " + (status ? std::to_string(*status) : "(null)"));

        // An empty optional does not equal 0, so a Login reply without a usable Status takes the
        // branch that drops the cookies. Either branch finishes before the notification is queued,
        // so listeners find the jar already settled.
        if (id == PortalServiceID::Login && status == 0)
            keepLoginCookies();
        else if (id == PortalServiceID::Login)
            dropLoginCookies();

        std::optional<platform::Value> object;
        const QJsonValue cameraInfo = reply.value(QStringLiteral("CameraInfo"));
        switch (id) {
        case PortalServiceID::QueryCamera: {
            // Starts empty and is always passed on, so a successful query whose CameraInfo is
            // missing or not an array still delivers an empty list.
            platform::Array entries;
            if (cameraInfo.isArray())
                for (const auto& entry : cameraInfo.toArray())
                    entries.push_back(valueOf(entry));
            object = platform::Value(std::move(entries));
            break;
        }
        case PortalServiceID::AddCamera:
        case PortalServiceID::RemoveCamera:
        case PortalServiceID::GetCameraStatus:
        case PortalServiceID::GetFirmwareInfo:
            // A missing CameraInfo leaves the notification without "Object", whereas an explicit
            // JSON null is passed on as a Null value.
            if (!cameraInfo.isUndefined())
                object = valueOf(cameraInfo);
            break;
        default:
            break;
        }
        notifyResult(status, std::move(object), id);
    }
    // The session ends on the client whatever the portal answered.
    if (id == PortalServiceID::Logout)
        CookieManager::cleanCookies(cookies);
}

void PortalService::Impl::keepLoginCookies() {
    // Each portal cookie again with every attribute it came with (Secure, HttpOnly, domain,
    // path), now lasting a year, so the next launch finds the session. Only the expiry changes.
    std::string base;
    {
        // The address is copied so that the lock is not held during the calls into the cookie jar.
        std::lock_guard lock(mutex);
        base = url;
    }
    const auto expires = std::chrono::system_clock::now() + kLoginCookieLifetime;
    for (auto cookie : cookies.cookiesForURL(base)) {
        cookie.expires = expires;
        cookies.setCookie(cookie);
    }
}

void PortalService::Impl::dropLoginCookies() {
    // The jar was emptied before the Login went out, so the portal's cookies now are those its
    // failed answer set: a failed Login leaves no session behind.
    std::string base;
    {
        std::lock_guard lock(mutex);
        base = url;
    }
    for (const auto& cookie : cookies.cookiesForURL(base))
        cookies.deleteCookie(cookie);
}

// Status 0 alone is success. A missing status becomes the connection failure, and any other number
// keeps its value for the message look-up.
void PortalService::Impl::notifyResult(std::optional<std::int64_t> status, std::optional<platform::Value> object,
                                       PortalServiceID id) {
    if (!status)
        return notifyFailure(std::nullopt, id);
    if (*status == 0)
        return notifySuccess(std::move(object), id);
    notifyFailure(status, id);
}

void PortalService::Impl::notifySuccess(std::optional<platform::Value> object, PortalServiceID id) {
    platform::Dictionary userInfo;
    if (object)
        userInfo.set("Object", std::move(*object));
    // Success numbers are even: QueryCamera is 6, so its success is 12 and its failure 13.
    const std::string name = notificationIDToString(2 * static_cast<int>(id));
    // Name and user info are captured by value, because the block runs after this method has
    // returned.
    queue.post([center = &center, sender = self, name, userInfo = std::move(userInfo)] {
        center->post(name, sender, userInfo);
    });
}

void PortalService::Impl::notifyFailure(std::optional<std::int64_t> status, PortalServiceID id) {
    // The same text goes to the log, the usage record and the notification, so the three agree.
    const std::string message = messageForStatus(status);
    portalLog(std::string(textOf(id).serviceID) + " failed: " + message);
    if (usageLog != nullptr)
        usageLog->logAPI(textOf(id).serviceID, message, "");
    const std::string name = notificationIDToString(2 * static_cast<int>(id) + 1);
    queue.post([center = &center, sender = self, name, message] {
        center->post(name, sender, platform::Dictionary{{"Message", platform::Value(message)}});
    });
}

PortalService& PortalService::sharedService() {
    // Made once, safely under concurrent first use; lives until the process ends.
    static PortalService* const service =
        new PortalService(platform::URLSession::shared(), platform::CookieStorage::shared(),
                          platform::NotificationCenter::defaultCenter(), platform::MainQueue::main(),
                          platform::Config::shared(), &RemoteLogger::sharedService());
    return *service;
}

PortalService::PortalService(platform::URLSession& session, platform::CookieStorage& cookies,
                             platform::NotificationCenter& center, platform::MainQueue& queue,
                             const platform::Config& config, RemoteLogger* usageLog)
    : impl_(std::make_unique<Impl>(session, cookies, center, queue)) {
    impl_->self = this;
    impl_->usageLog = usageLog;
    // The settings are read once, here; a later change of the address has to go through
    // setPortalServerURL().
    std::string url = config.string(platform::Config::kPortalServerURL).value_or(std::string(kDefaultPortalServerURL));
    // send() appends "/service", so a trailing slash would double up: "host//" is cut to "host".
    // The empty() test guards back() when the text is nothing but slashes.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    impl_->url = url;
    // Without a configured file the path stays empty.
    impl_->caFile = config.string(platform::Config::kPortalCAFile).value_or(std::string());
}

// The body runs before impl_ is destroyed, which cancel() needs for its mutex, pending set and
// session.
PortalService::~PortalService() { cancel(); }

std::string PortalService::serviceIDToString(int serviceID) {
    // Takes a plain int, so the range is tested before the cast, which would turn a negative
    // number into a huge index.
    if (serviceID < 0 || serviceID >= static_cast<int>(kServices.size()))
        throw std::invalid_argument("Unexpected ServiceID");
    return kServices[static_cast<std::size_t>(serviceID)].serviceID;
}

std::string PortalService::notificationIDToString(int notificationID) {
    // Negative numbers must be refused before the division: -1 / 2 truncates to 0 and would name
    // the first service. Valid numbers run from 0 to 19.
    if (notificationID < 0 || notificationID >= 2 * static_cast<int>(kServices.size()))
        throw std::invalid_argument("Unexpected NotificationID");
    // Halving gives the service and the remainder the outcome: 3 / 2 = 1 is Login and 3 is odd, so
    // the name is "LoginFailureNotification".
    return std::string(kServices[static_cast<std::size_t>(notificationID / 2)].notification) +
           (notificationID % 2 == 0 ? "SuccessNotification" : "FailureNotification");
}

std::string PortalService::messageForStatus(std::optional<std::int64_t> status) {
    if (!status)
        return kFailedConnecting;
    for (const auto& message : kMessages)
        if (message.status == *status)
            return message.text;
    // An unlisted status such as 500 gives "Unknown error (500).". The longest 64-bit number has
    // 20 characters, so the text stays well within the buffer.
    char text[64];
    std::snprintf(text, sizeof text, kUnknownErrorFormat, static_cast<long long>(*status));
    return text;
}

std::string PortalService::formatStringFromTimeZone(std::chrono::seconds offsetFromUTC) {
    // The sign is removed first and written separately, so it cannot appear in the minutes too.
    // For 20700 s, 20700 / 3600 = 5 and 345 % 60 = 45, giving "+05:45"; an offset of zero has no
    // sign.
    const long long s = std::llabs(offsetFromUTC.count());
    char text[32];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld",
                  offsetFromUTC.count() < 0 ? "-" : (offsetFromUTC.count() > 0 ? "+" : ""), s / 3600, (s / 60) % 60);
    return text;
}

// tzset() comes first because localtime_r() is not required to re-read TZ itself.
std::string PortalService::currentTimeZoneText() {
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return formatStringFromTimeZone(std::chrono::seconds(local.tm_gmtoff));
}

void PortalService::signupWithUsername(const std::string& user, const std::string& password) {
    impl_->send(PortalServiceID::SignUp,
                {{"UserID", QString::fromStdString(user)}, {"Password", QString::fromStdString(password)}});
}

// The time zone is worked out at each login, so a change of zone or daylight saving shows up in
// the next one.
void PortalService::loginWithUsername(const std::string& user, const std::string& password) {
    impl_->send(PortalServiceID::Login, {{"UserID", QString::fromStdString(user)},
                                         {"Password", QString::fromStdString(password)},
                                         {"Timezone", QString::fromStdString(currentTimeZoneText())}});
}

void PortalService::forgotPasswordWithUsername(const std::string& user) {
    impl_->send(PortalServiceID::ForgotPassword, {{"UserID", QString::fromStdString(user)}});
}

void PortalService::resendActivationWithUsername(const std::string& user) {
    impl_->send(PortalServiceID::ResendActiveMail, {{"UserID", QString::fromStdString(user)}});
}

// Does not clear the jar beforehand, so the request still carries the session it is to end;
// handle() clears it when the answer or error arrives.
void PortalService::logout() { impl_->send(PortalServiceID::Logout, {}); }

// The device count goes along because adding is the one service whose time-out grows with it.
void PortalService::addCameraWithCameras(const std::vector<std::string>& deviceIDs) {
    impl_->send(PortalServiceID::AddCamera, {{"CameraInfo", cameraArray(deviceIDs, "CameraID")}}, deviceIDs.size());
}

void PortalService::removeCameraWithCameras(const std::vector<std::string>& deviceIDs) {
    impl_->send(PortalServiceID::RemoveCamera, {{"CameraInfo", cameraArray(deviceIDs, "CameraID")}});
}

void PortalService::queryCamera() { impl_->send(PortalServiceID::QueryCamera, {}); }

void PortalService::getCameraStatusWithCameras(const std::vector<std::string>& deviceIDs) {
    impl_->send(PortalServiceID::GetCameraStatus, {{"CameraInfo", cameraArray(deviceIDs, "CameraID")}});
}

// Uses the same "CameraInfo" array as the camera calls, but its entries name models instead of
// devices.
void PortalService::getFirmwareInfoWithCameras(const std::vector<std::string>& modelNames) {
    impl_->send(PortalServiceID::GetFirmwareInfo, {{"CameraInfo", cameraArray(modelNames, "ModelName")}});
}

void PortalService::cancel() {
    std::set<platform::URLSession::RequestId> pending;
    {
        std::lock_guard lock(impl_->mutex);
        // Swapping takes all ids at once, so the session is called without the lock that
        // completions also need. A second cancel() finds the set empty and does nothing.
        pending.swap(impl_->pending);
    }
    for (const auto id : pending)
        impl_->session.cancel(id);
}

std::string PortalService::portalServerURL() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->url;
}

void PortalService::setPortalServerURL(std::string url) {
    // Trimmed as in the constructor, since send() relies on there being no trailing slash.
    // Requests already built keep their old address.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    std::lock_guard lock(impl_->mutex);
    impl_->url = std::move(url);
}

// An empty function switches observation off. A send() already under way may still call the
// previous observer, having copied it.
void PortalService::setRequestObserver(std::function<void(PortalServiceID, const platform::URLRequest&)> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

}  // namespace devices
