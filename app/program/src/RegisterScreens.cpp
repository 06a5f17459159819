// The screens and look-ups of the modules above the application delegate. They link the
// delegate's library, so their registration is part of the program alone.
#include "AddCameraViewController.h"
#include "AppScreensJoin.h"
#include "BatchAddCameraViewController.h"
#include "BatchAddDeviceIPViewController.h"
#include "CameraInfo.h"
#include "CloudAddFlow.h"
#include "CookieManager.h"
#include "DeviceRollingDelegate.h"
#include "DebugBuild.h"
#include "DeviceConfigJoin.h"
#include "DeviceFactsInstaller.h"
#include "LayoutViewController.h"
#include "LoginViewController.h"
#include "ManualAddCameraViewController.h"
#include "PTZController.h"
#include "SingleView.h"
#include "SingleViewPlayback.h"
#include "SingleViewSettings.h"
#include "SingleViewTalk.h"
#include "ProgramEntry.h"
#include "AppDelegate.h"
#include "AppState.h"
#include "platform/SystemSound.h"
#include "TechSupportViewController.h"
#include "ViewCellSetting.h"

#include "BatchAddRules.h"
#include "platform/Config.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace appshell {

void registerScreens() {
    // The about, settings and debug screens, with their texts: after the widgets' own and before
    // the theme that launch applies.
    registerAppScreens();
    // The store files' check at launch reads every record kind the files hold; the layout's tiles
    // are a kind of a module above the delegate.
    livelayout::registerLayoutRecordClasses();
    AppDelegate::setLayoutScreenFactory(
        [](const QString& nibName) { return std::make_shared<livelayoutscreen::LayoutViewController>(nibName); });
    AppDelegate::setSignInScreenFactory([] { return std::make_shared<appsignin::LoginViewController>(); });
    AppDelegate::setTechSupportScreenFactory([] { return std::make_shared<appsupport::TechSupportViewController>(); });
    livesingle::SingleViewServices single;
    single.playShutter = [] {
        if (AppDelegate* app = AppDelegate::shared())
            app->systemSound().play(app->state().tickSound());
    };
    // The Talk button calls the camera through the SIP talk module, with the system's microphone.
    single.makeTalk = singleViewTalkFactory();
    single.findCloudRoute = [](const std::string& deviceID) {
        if (AppDelegate* app = AppDelegate::shared())
            app->rolling().updateDeviceRollingInfo(deviceID, true);
    };
    // The playback button opens the playback module's date picker and screen.
    joinSingleViewPlayback(single, single.playShutter);
    // The settings button opens the adding module's stream and digital-output popover.
    joinSingleViewSettings(single);
    AppDelegate::setPlaybackScreenTest(isModulePlaybackScreen);
    AppDelegate::setSingleViewFactory(livesingle::singleViewFactory(std::move(single)));
    // The layout, single-camera and playback screens open the adding module's configuration screen.
    AppDelegate::setDeviceConfigFactory(deviceConfigFactory());
    // The layout screen's add button opens the adding module's entry screen.
    livelayoutscreen::LayoutViewController::setAddCameraScreenFactory(
        [] { return std::make_shared<adding::AddCameraViewController>(); });
    // The cloud add screens reach the rolling engine, the cloud cameras' user name and the cookie
    // jar through the delegate.
    adding::CloudAddServices cloud;
    cloud.rollingRunning = [] {
        AppDelegate* app = AppDelegate::shared();
        return app != nullptr && app->rolling().hasEngine();
    };
    cloud.updateDeviceRollingInfo = [](const std::string& deviceID) {
        if (AppDelegate* app = AppDelegate::shared())
            app->rolling().updateDeviceRollingInfo(deviceID, true);
    };
    cloud.cloudDeviceUsername = [] {
        AppDelegate* app = AppDelegate::shared();
        return app != nullptr ? app->cloudDeviceUsername() : std::string();
    };
    cloud.cleanCookies = [] { devices::CookieManager::cleanCookies(); };
    adding::setCloudAddServices(std::move(cloud));
    // Adding to the cloud account (from the LAN list, by device ID or QR code) has no place in the
    // screens yet; a developer's build reaches it from the add-device entry.
    if constexpr (kDebugSettingsBuilt) {
        adding::AddCameraViewController::setExtraEntries({
            {QStringLiteral("Cloud: add from the LAN list"),
             [] { return std::make_shared<adding::BatchAddCameraViewController>(); }},
            {QStringLiteral("Cloud: add by device ID or QR code"),
             [] { return std::make_shared<adding::ManualAddCameraViewController>(); }},
        });
    }
    // A test machine's LAN responder listens on an address of its own instead of the broadcast.
    if (const auto search = adding::batchadd::searchSettingsFromConfig(platform::Config::shared())) {
        adding::BatchAddDeviceIPViewController::setDefaultSearchSettings(*search);
        adding::BatchAddCameraViewController::setDefaultSearchSettings(*search);
    }
    // The streaming views start from a device ID; the PTZ test reads the channel's camera record.
    // A cloud device has no connection record: its views reach it over the route device rolling
    // found, as the user and password the portal gave for it.
    live::CloudLookUps cloudDevices;
    cloudDevices.route = [](const std::string& deviceID) -> std::shared_ptr<const devices::RollingInfo> {
        AppDelegate* app = AppDelegate::shared();
        return app != nullptr ? app->rolling().rollingInfoOfDeviceID(deviceID) : nullptr;
    };
    cloudDevices.deviceType = [](const std::string& deviceID) { return AppDelegate::deviceTypeOfDeviceID(deviceID); };
    cloudDevices.credentials = [](const std::string& deviceID) -> std::optional<std::pair<std::string, std::string>> {
        AppDelegate* app = AppDelegate::shared();
        if (app == nullptr) {
            return std::nullopt;
        }
        return app->state().withAuthCollection(
            [&](platform::Dictionary& auth) -> std::optional<std::pair<std::string, std::string>> {
                const platform::Value* entry = auth.find(std::string_view(deviceID));
                const platform::Dictionary* record = entry != nullptr ? entry->dictionary() : nullptr;
                if (record == nullptr) {
                    return std::nullopt;
                }
                const auto text = [record](const char* key) {
                    const platform::Value* value = record->find(std::string_view(key));
                    const std::string* s = value != nullptr ? value->string() : nullptr;
                    return s != nullptr ? *s : std::string();
                };
                return std::make_pair(text("Username"), text("Password"));
            });
    };
    live::installDeviceFacts(
        [](const std::string& deviceID, const std::string& mac, int deviceType) {
            const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(deviceID, mac);
            return camera != nullptr && liveptz::PTZController::isSupportPTZ(*camera, deviceType);
        },
        std::move(cloudDevices));
}

}  // namespace appshell
