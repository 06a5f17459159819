// The camera screen's part in trusting a camera's new certificate: a camera refused because it
// shows another certificate than the one pinned for it (after a firmware update or a reset, say)
// is offered to the user with the new certificate's fingerprint; only the user's confirm trusts
// it, in place of the pin, so that the camera keeps its record, tiles, groups and favourite.
#include "SingleView.h"
#include "SingleViewParts.h"

#include "CameraDataManager.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceTLSPolicy.h"
#include "TidewellLog.h"

#include "platform/ui/Images.h"
#include "platform/ui/Strings.h"

namespace livesingle {

using namespace platform::ui;
using namespace parts;

QString SingleView::screenTitle() const {
    std::optional<std::string> kept;
    if (deviceType() == kDeviceTypeCamera && viewCellSetting_->deviceID) {
        kept = devices::CameraDataManager::refNameForDeviceID(*viewCellSetting_->deviceID);
    }
    return titleText(cameraInfo_->RefName, kept);
}

void SingleView::offerCertificateTrust() {
    if (!viewCellSetting_->deviceID) {
        return;
    }
    const std::string& deviceID = *viewCellSetting_->deviceID;
    // The digest shown is the one that will be pinned: the certificate the camera showed when it
    // was refused, read once here and kept with the offer.
    std::string host;
    int port = 0;
    std::string digest;
    if (const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(deviceID)) {
        if (!record->IP) {
            return;
        }
        host = *record->IP;
        port = static_cast<int>(record->port);
        digest = devices::refusedCertificate(host, port);
    } else if (auto refused = devices::refusedCloudCertificate(deviceID)) {
        host = std::move(refused->host);
        port = refused->port;
        digest = std::move(refused->sha256Hex);
    }
    const QString fingerprint = fingerprintText(digest);
    if (fingerprint.isEmpty() || digest == offeredCertificate_ ||
        (trustAlert_ != nullptr && trustAlert_->isVisible())) {
        return;
    }
    offeredCertificate_ = digest;
    offeredHost_ = host;
    offeredPort_ = port;
    QString name = screenTitle();
    if (name.isEmpty()) {
        name = QString::fromStdString(host);
    }
    const QString message =
        strings::fill(strings::localized(QStringLiteral("camera_certificate_trust_message")), {name, fingerprint});
    auto* alert =
        appwidgets::QNTRAlertView::viewWithTitle(strings::localized(QStringLiteral("camera_certificate_trust_title")),
                                                 images::imageNamed(QStringLiteral("icon_warning.png")), message, this,
                                                 {tr("CANCEL"), tr("camera_certificate_trust")});
    lastAlertMessage_ = QStringLiteral("camera_certificate_trust_message");
    ++alertsShown_;
    if (alert == nullptr) {
        return;
    }
    lastAlert_ = alert;
    trustAlert_ = alert;
    alert->show();
}

void SingleView::clickedSecondButton(appwidgets::QNTRAlertView* alert) {
    if (alert != nullptr && alert == trustAlert_) {
        trustOfferedCertificate();
    }
}

void SingleView::trustOfferedCertificate() {
    trustAlert_ = nullptr;
    const std::string deviceID = viewCellSetting_->deviceID.value_or(std::string());
    // The device's record, or for a cloud device (none) the place its route was refused at,
    // which trusting keeps under its ID.
    auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    const bool cloud = record == nullptr;
    if (cloud) {
        record = std::make_shared<devices::ConnectionInfo>();
        record->IP = offeredHost_;
        record->port = offeredPort_;
        record->useHTTPS = true;
    }
    if (offeredCertificate_.empty() || !devices::trustDeviceCertificate(deviceID, *record, offeredCertificate_)) {
        showAlert({}, QStringLiteral("camera_certificate_not_kept"), true);
        return;
    }
    if (cloud && services_.findCloudRoute) {
        services_.findCloudRoute(deviceID);
    }
    // Trusted: no need to wait for the next of the rare attempts.
    if (bIsStreamStart_ && streamingView_ != nullptr) {
        streamingView_->endStreaming();
        startStreaming();
    }
}

}  // namespace livesingle
