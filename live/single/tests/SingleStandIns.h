// Stand-ins for the screens and the talk controller the single-camera screen opens or drives
// and that other modules provide: the playback date search, the playback screen, the settings
// popover's content and the talk controller. Each speaks the interface the screen uses and
// records what it was asked; the talk stand-in answers that no audio session can be set up
// unless a test drives its callbacks. standInServices fills the services a test leaves empty.
//
// Main thread only.
#pragma once

#include "SingleView.h"
#include "SingleViewOpens.h"
#include "ViewCellSetting.h"

#include "platform/ui/ViewController.h"

#include <QDateTime>
#include <QListWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace livesingle::test {

// ---- Playback ----------------------------------------------------------------------------------

// The date search shown in the playback popover.
class StandInPlaybackSearch : public platform::ui::ViewController {
public:
    explicit StandInPlaybackSearch(std::function<void(const QDateTime&)> chosen);
    // What a chosen date does.
    void chooseDate(const QDateTime& date);

private:
    std::function<void(const QDateTime&)> chosen_;
};

// The playback screen for one tile of a group.
class StandInPlayback : public appshell::PlaybackScreen {
public:
    StandInPlayback(livelayout::ViewCellSetting cell, std::string group);
    const livelayout::ViewCellSetting& viewCellSetting() const { return cell_; }
    const std::string& group() const { return group_; }
    QDateTime currentSelectedDate;

private:
    livelayout::ViewCellSetting cell_;
    std::string group_;
};

// ---- Settings popover --------------------------------------------------------------------------

// The settings popover's content: a list of streams (the chosen one marked) and one switch row
// per digital output ("DO 1", "DO 2" ...), asked from the data source on every reload.
class StandInSettings : public platform::ui::ViewController, public SettingsPopoverContent {
public:
    explicit StandInSettings(std::int64_t defaultSelectedStream);
    SettingsPopoverDelegate* delegate = nullptr;
    SettingsPopoverDataSource* dataSource = nullptr;
    std::int64_t defaultSelectedStream() const { return defaultStream_; }

    // The digital-output table; reloading it asks statusOfDO again.
    void reloadDOTable() override;
    int doTableReloads() const { return reloads_; }
    QListWidget* streamList() const { return streams_; }
    QListWidget* doTableView() const { return outputs_; }

    // What the user does: choose stream row `row` (from 0), switch output `index`.
    void chooseStreamRow(int row);
    void switchDO(std::int64_t index, bool on);

protected:
    void viewDidLoad() override;

private:
    void reloadStreams();
    std::int64_t defaultStream_;
    QListWidget* streams_ = nullptr;
    QListWidget* outputs_ = nullptr;
    int reloads_ = 0;
};

// ---- Talk --------------------------------------------------------------------------------------

// setup stores the target, start counts the call; start answers audioUploadInitFail on the main
// queue (no audio session can be set up), unless a test drives the callbacks itself.
class StandInTalk : public TalkController {
public:
    explicit StandInTalk(TalkDelegate* delegate);

    struct Target {
        std::string ip;
        std::int64_t port = 5060;
        std::string mac;
        std::string username;
        std::string password;
    };
    void setupWithIP(const std::string& ip, std::int64_t port, const std::string& mac, const std::string& username,
                     const std::string& password) override;
    void start() override;
    void stop() override;

    const Target& target() const { return target_; }
    int starts() const { return starts_; }
    int stops() const { return stops_; }
    bool isCapturing() const { return capturing_; }
    // Off: start() only records the call (tests raise the callbacks on cue).
    void setAnswersInitFail(bool on) { answersInitFail_ = on; }

    // Raise the delegate's callbacks.
    void raiseConnected();
    void raiseDisconnected();
    void raiseAuthFail();
    void raiseConnectFail();
    void raiseInitFail();
    void raiseNoMicrophone();

private:
    Target target_;
    int starts_ = 0;
    int stops_ = 0;
    bool capturing_ = false;
    bool answersInitFail_ = true;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// `services` with every empty maker of a screen or the talk controller filled by its stand-in.
SingleViewServices standInServices(SingleViewServices services);

}  // namespace livesingle::test
