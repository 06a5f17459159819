/*
 * Keeps the screen from blanking by asking a screen saver service over D-Bus, and holds the cookie
 * the service returns until release() hands it back. The cookie is the whole state: while it is
 * set, inhibit() succeeds without a call. Both methods block on the bus, up to five seconds for
 * the call itself.
 */
#include "platform/ScreenAwake.h"

#include "TidewellLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <atomic>

namespace platform {

namespace {

QDBusConnection busOf(const std::optional<std::string>& address, const std::string& name) {
    if (!address)
        return QDBusConnection::sessionBus();
    // Qt returns the existing connection when the name is already in use, so release() goes over
    // the one inhibit() opened.
    return QDBusConnection::connectToBus(QString::fromStdString(*address), QString::fromStdString(name));
}

}  // namespace

ScreenAwake::ScreenAwake(std::string application, std::string reason, std::optional<std::string> busAddress)
    : application_(std::move(application)), reason_(std::move(reason)), busAddress_(std::move(busAddress)) {
    // Numbers the connections from screen-awake-1 on, so two objects with their own bus address do
    // not share or close each other's.
    static std::atomic<int> next{0};
    connectionName_ = "screen-awake-" + std::to_string(++next);
}

ScreenAwake::~ScreenAwake() {
    // Must precede the disconnect, as the cookie goes back over that connection. The shared
    // session bus is left open.
    release();
    if (busAddress_)
        QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
}

bool ScreenAwake::inhibit() {
    if (cookie_)
        return true;
    auto bus = busOf(busAddress_, connectionName_);
    if (!bus.isConnected())
        return false;
    auto* names = bus.interface();
    // Gives up at once when nobody owns the name, where a call could make the bus try to start a
    // service.
    if (names == nullptr || !names->isServiceRegistered(QString::fromLatin1(kService)).value())
        return false;
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                               QString::fromLatin1(kInterface), QStringLiteral("Inhibit"));
    call << QString::fromStdString(application_) << QString::fromStdString(reason_);
    const QDBusReply<std::uint32_t> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        TidewellLog_Print("platform", QNTR::Log::kNotice, "screen saver inhibition refused: %s",
                          qPrintable(reply.error().message()));
        return false;
    }
    cookie_ = reply.value();
    return true;
}

void ScreenAwake::release() {
    if (!cookie_)
        return;
    auto bus = busOf(busAddress_, connectionName_);
    if (bus.isConnected()) {
        auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                   QString::fromLatin1(kInterface), QStringLiteral("UnInhibit"));
        call << *cookie_;
        bus.call(call, QDBus::Block, 5000);
    }
    // Cleared even when the bus is gone or the call fails, so the next inhibit() asks for a new
    // cookie.
    cookie_.reset();
}

}  // namespace platform
