#include "platform/ScreenAwake.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <iostream>

namespace platform {

ScreenAwake::ScreenAwake(std::string application, std::string reason)
    : application_(std::move(application)), reason_(std::move(reason)) {}

ScreenAwake::~ScreenAwake() { release(); }

bool ScreenAwake::inhibit() {
    if (cookie_)
        return true;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    auto* names = bus.interface();
    if (names == nullptr || !names->isServiceRegistered(QString::fromLatin1(kService)).value())
        return false;
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                               QString::fromLatin1(kInterface), QStringLiteral("Inhibit"));
    call << QString::fromStdString(application_) << QString::fromStdString(reason_);
    const QDBusReply<std::uint32_t> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        std::cerr << "screen saver inhibition refused: " << reply.error().message().toStdString() << std::endl;
        return false;
    }
    cookie_ = reply.value();
    return true;
}

void ScreenAwake::release() {
    if (!cookie_)
        return;
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                   QString::fromLatin1(kInterface), QStringLiteral("UnInhibit"));
        call << *cookie_;
        bus.call(call, QDBus::Block, 5000);
    }
    cookie_.reset();
}

}  // namespace platform
