// libFuzzer target: the cloud portal's answer, which is whatever the network delivers, through
// the portal client's whole handling of it (status, content type, JSON, the result object, the
// login cookies, the notification). The requests go to a stand-in session
// (PortalAnswerSession.cpp) that this entry answers itself. The input's first byte chooses the
// service (modulo 10), the second the HTTP status (bits 0-1) and content type (bits 2-3); the
// rest is the body. Every call must end in exactly one notification of its service: success
// with the object the service promises, or failure with a message.
#include "PortalAnswerSession.h"
#include "PortalService.h"

#include "platform/Config.h"
#include "platform/CookieStorage.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using devices::PortalService;
using devices::PortalServiceID;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

struct Portal {
    Portal() {
        config.set(platform::Config::kPortalServerURL, "https://portal.example.com:8443");
        center.addObserver(std::nullopt, &service, nullptr,
                           [this](const platform::Notification& n) { posted.push_back(n); });
    }
    platform::MainQueue queue{platform::MainQueue::Driver::VirtualClock};
    platform::NotificationCenter center;
    platform::Config config;
    platform::CookieStorage jar;
    platform::URLSession session{queue, jar};
    PortalService service{session, jar, center, queue, config, nullptr};
    std::vector<platform::Notification> posted;
};

void call(PortalService& service, PortalServiceID id) {
    const std::vector<std::string> devices{"0002D1000001", "0002D1000002"};
    switch (id) {
    case PortalServiceID::SignUp:
        service.signupWithUsername("user@example.com", "secret");
        break;
    case PortalServiceID::Login:
        service.loginWithUsername("user@example.com", "secret");
        break;
    case PortalServiceID::ForgotPassword:
        service.forgotPasswordWithUsername("user@example.com");
        break;
    case PortalServiceID::Logout:
        service.logout();
        break;
    case PortalServiceID::AddCamera:
        service.addCameraWithCameras(devices);
        break;
    case PortalServiceID::RemoveCamera:
        service.removeCameraWithCameras(devices);
        break;
    case PortalServiceID::QueryCamera:
        service.queryCamera();
        break;
    case PortalServiceID::GetCameraStatus:
        service.getCameraStatusWithCameras(devices);
        break;
    case PortalServiceID::GetFirmwareInfo:
        service.getFirmwareInfoWithCameras({"CAM100", "NVR200"});
        break;
    case PortalServiceID::ResendActiveMail:
        service.resendActivationWithUsername("user@example.com");
        break;
    }
}

}  // namespace

int PortalReplyFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    static Portal portal;
    static constexpr int kStatuses[] = {200, 200, 204, 500};
    static constexpr const char* kTypes[] = {"application/json", "text/plain; charset=utf-8", "text/html", nullptr};
    const auto id = static_cast<PortalServiceID>(data[0] % 10);
    platform::URLResponse response;
    response.status = kStatuses[data[1] & 3];
    if (const char* type = kTypes[(data[1] >> 2) & 3]) {
        response.headers.emplace_back("Content-Type", type);
    }
    response.headers.emplace_back("Set-Cookie", "connect.sid=s%3Afuzz; Path=/; Secure; HttpOnly");
    response.body.assign(data + 2, data + size);

    portal.posted.clear();
    call(portal.service, id);
    require(portalfuzz::answerPending([&](const platform::URLRequest&) { return response; }) == 1);
    portal.queue.runPending();
    require(portal.posted.size() == 1);
    const platform::Notification& n = portal.posted.front();
    const int index = static_cast<int>(id);
    if (n.name == PortalService::notificationIDToString(2 * index)) {
        const platform::Value* object = n.userInfo.find("Object");
        if (id == PortalServiceID::QueryCamera) {
            require(object != nullptr && object->array() != nullptr);
        }
    } else {
        require(n.name == PortalService::notificationIDToString(2 * index + 1));
        const platform::Value* message = n.userInfo.find("Message");
        require(message != nullptr && message->asString().has_value() && !message->asString()->empty());
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return PortalReplyFuzzOne(data, size);
}
#endif
