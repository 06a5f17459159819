// Stand-ins for the screens and the talk controller the single-camera screen opens or drives
// and that other modules provide: the playback date search, the playback screen, the settings
// popover's content and the two-way-audio controller. Each speaks the interface the screen uses
// and records what it was asked. The program hands the screen the real ones through
// SingleViewServices; the stand-ins serve where no factory is given (this module's own tests).
//
// Main thread only.
#pragma once

#include "Placeholders.h"
#include "ViewCellSetting.h"

#include "platform/ui/ViewController.h"

#include <QDateTime>
#include <QListWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace livesingle {

// ---- Playback ----------------------------------------------------------------------------------

class PlaybackSearchViewControllerDelegate {
public:
    virtual ~PlaybackSearchViewControllerDelegate() = default;
    virtual void playbackSearchByDate(const QDateTime& date) = 0;
};

// The date search shown in the playback popover.
class PlaybackSearchViewController : public platform::ui::ViewController {
public:
    PlaybackSearchViewController();
    PlaybackSearchViewControllerDelegate* delegate = nullptr;
    // What a chosen date does.
    void chooseDate(const QDateTime& date);
};

// The playback screen for one tile of a group.
class PlaybackViewController : public appshell::PlaybackViewController {
public:
    PlaybackViewController(livelayout::ViewCellSetting cell, std::string group);
    const livelayout::ViewCellSetting& viewCellSetting() const { return cell_; }
    const std::string& group() const { return group_; }
    QDateTime currentSelectedDate;

private:
    livelayout::ViewCellSetting cell_;
    std::string group_;
};

// ---- Settings popover --------------------------------------------------------------------------

class CameraSettingViewControllerDataSource {
public:
    virtual ~CameraSettingViewControllerDataSource() = default;
    virtual std::int64_t numberOfResolution() = 0;
    virtual QString titleOfResolution(std::int64_t row) = 0;
    virtual std::int64_t numberOfDO() = 0;
    virtual std::int64_t statusOfDO(std::int64_t index) = 0;
};

class CameraSettingViewControllerDelegate {
public:
    virtual ~CameraSettingViewControllerDelegate() = default;
    // Stream counted from 1.
    virtual void setStream(std::int64_t stream) = 0;
    // Output index from 0; state 1 on, 0 off.
    virtual void setDO(std::int64_t index, std::int64_t state) = 0;
};

// What the screen asks of any settings popover content: follow the device's outputs again.
class CameraSettingContent {
public:
    virtual ~CameraSettingContent() = default;
    virtual void reloadDOTable() = 0;
};

// The settings popover's content: a list of streams (the chosen one marked) and one switch row
// per digital output ("DO 1", "DO 2" ...), asked from the data source on every reload.
class CameraSettingViewController : public platform::ui::ViewController, public CameraSettingContent {
public:
    explicit CameraSettingViewController(std::int64_t defaultSelectedStream);
    CameraSettingViewControllerDelegate* delegate = nullptr;
    CameraSettingViewControllerDataSource* dataSource = nullptr;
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

class AudioUploadControllerDelegate {
public:
    virtual ~AudioUploadControllerDelegate() = default;
    virtual void audioUploadDidConnected() = 0;
    virtual void audioUploadDidDisconnected() = 0;
    virtual void audioUploadAuthFail() = 0;
    virtual void audioUploadConnectFail() = 0;
    virtual void audioUploadInitFail() = 0;
    // The machine has no microphone: no call was placed.
    virtual void audioUploadNoMicrophone() = 0;
};

// The talk controller: setup stores the target, start opens the call, stop ends it. The program
// hands the screen one that talks through the SIP talk module (a subclass overriding the three
// calls); this one's start answers audioUploadInitFail on the main queue (no audio session can
// be set up), unless a test drives the callbacks itself.
class AudioUploadController {
public:
    explicit AudioUploadController(AudioUploadControllerDelegate* delegate);
    virtual ~AudioUploadController();

    struct Target {
        std::string ip;
        std::int64_t port = 5060;
        std::string mac;
        std::string username;
        std::string password;
    };
    virtual void setupWithIP(const std::string& ip, std::int64_t port, const std::string& mac,
                             const std::string& username, const std::string& password);
    virtual void start();
    virtual void stop();

    const Target& target() const { return target_; }
    int starts() const { return starts_; }
    int stops() const { return stops_; }
    bool isCapturing() const { return capturing_; }
    // Off: start() only records the call (tests raise the callbacks on cue).
    void setAnswersInitFail(bool on) { answersInitFail_ = on; }

    // Raise the delegate's callbacks (tests).
    void raiseConnected();
    void raiseDisconnected();
    void raiseAuthFail();
    void raiseConnectFail();
    void raiseInitFail();
    void raiseNoMicrophone();

private:
    AudioUploadControllerDelegate* delegate_;
    Target target_;
    int starts_ = 0;
    int stops_ = 0;
    bool capturing_ = false;
    bool answersInitFail_ = true;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace livesingle
