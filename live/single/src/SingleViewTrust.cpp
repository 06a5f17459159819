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
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(viewCellSetting_->deviceID);
    if (record == nullptr || !record->IP) {
        return;
    }
    // The digest shown is the one that will be pinned: the certificate the camera showed when it
    // was refused, read once here and kept with the offer.
    const std::string digest = devices::refusedCertificate(*record->IP, static_cast<int>(record->port));
    const QString fingerprint = fingerprintText(digest);
    if (fingerprint.isEmpty() || digest == offeredCertificate_ ||
        (trustAlert_ != nullptr && trustAlert_->isVisible())) {
        return;
    }
    offeredCertificate_ = digest;
    QString name = screenTitle();
    if (name.isEmpty()) {
        name = QString::fromStdString(*record->IP);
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
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(viewCellSetting_->deviceID);
    if (record == nullptr || offeredCertificate_.empty() ||
        !devices::trustDeviceCertificate(viewCellSetting_->deviceID.value_or(std::string()), *record,
                                         offeredCertificate_)) {
        showAlert({}, QStringLiteral("camera_certificate_not_kept"), true);
        return;
    }
    // Trusted: no need to wait for the next of the rare attempts.
    if (bIsStreamStart_ && streamingView_ != nullptr) {
        streamingView_->endStreaming();
        startStreaming();
    }
}

}  // namespace livesingle
