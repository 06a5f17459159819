#include "SingleViewPlayback.h"

#include "PlaybackSearchViewController.h"
#include "PlaybackViewController.h"

#include "AppDelegate.h"
#include "ViewCellSetting.h"

#include <QDateTime>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace appshell {
namespace {

// The date picker, answering its own delegate calls with the screen's callback: the picker keeps
// its delegate by pointer, so the two live and go together.
class SingleViewPlaybackSearch final : public playback::PlaybackSearchViewController,
                                       private playback::PlaybackSearchViewControllerDelegate {
public:
    explicit SingleViewPlaybackSearch(std::function<void(const QDateTime&)> chosen) : chosen_(std::move(chosen)) {
        setDelegate(this);
    }

private:
    void playbackSearchByDate(platform::Date date) override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
        if (chosen_)
            chosen_(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }

    std::function<void(const QDateTime&)> chosen_;
};

platform::Date toDate(const QDateTime& moment) {
    return platform::Date(std::chrono::milliseconds(moment.toMSecsSinceEpoch()));
}

}  // namespace

void joinSingleViewPlayback(livesingle::SingleViewServices& services, std::function<void()> playTick) {
    services.makePlaybackSearch = [](std::function<void(const QDateTime&)> chosen) {
        return std::make_shared<SingleViewPlaybackSearch>(std::move(chosen));
    };
    services.makePlayback = [playTick = std::move(playTick)](std::shared_ptr<livelayout::ViewCellSetting> tile,
                                                             const std::string& group, const QDateTime& moment) {
        playback::PlaybackScreenServices screen;
        screen.playTickSound = playTick;
        // The title tap opens the configuration screen the program registered with the shell.
        screen.deviceConfiguration = [](const std::string& deviceID) {
            return AppDelegate::makeDeviceConfig(deviceID);
        };
        // Back leaves playback for the layout: the single-camera screen beneath pops itself as
        // soon as it reappears.
        screen.returnToLayoutAfterAppear = [](platform::ui::ViewController* beneath) {
            if (auto* single = dynamic_cast<livesingle::SingleView*>(beneath))
                single->shouldPopViewControllerAfterAppear = true;
        };
        // The fisheye mode chosen on the playback screen is the tile's, as the single-camera
        // screen beneath shows it again.
        screen.viewTypeChosen = [tile](std::int64_t viewType) {
            if (tile)
                tile->fishEyeViewType = viewType;
        };
        auto played = std::make_shared<playback::PlaybackScreenTile>();
        if (tile) {
            played->deviceID = tile->deviceID;
            played->MAC = tile->MAC;
            played->channel = tile->channel;
            played->fishEyeViewType = tile->fishEyeViewType;
        }
        auto controller = std::make_shared<playback::PlaybackViewController>(
            QString::fromLatin1(playback::PlaybackViewController::kNibName), std::move(played), group,
            std::move(screen));
        controller->setCurrentSelectedDate(toDate(moment));
        return controller;
    };
}

bool isModulePlaybackScreen(const platform::ui::ViewController* controller) {
    return dynamic_cast<const playback::PlaybackViewController*>(controller) != nullptr;
}

}  // namespace appshell
