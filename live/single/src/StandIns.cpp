/*
 * Implements a date search, a playback screen, settings content and a talk controller that do no
 * media work themselves. The settings content works both ways: it fills its two lists from the
 * data source and passes clicks and switch changes to the delegate. The talk controller holds one
 * flag for a running call, set by start() and cleared by stop() or by a callback that ends the
 * call. Delegates and data sources are raw pointers that may be null; the call is then dropped or
 * the list left empty.
 */
#include "StandIns.h"

#include "platform/MainQueue.h"

#include <QLabel>
#include <QVBoxLayout>

namespace livesingle {

using namespace platform::ui;

// ---- Playback ----------------------------------------------------------------------------------

PlaybackSearchViewController::PlaybackSearchViewController() {
    view()->resize(280, 216);
}

void PlaybackSearchViewController::chooseDate(const QDateTime& date) {
    if (delegate != nullptr) {
        delegate->playbackSearchByDate(date);
    }
}

PlaybackViewController::PlaybackViewController(livelayout::ViewCellSetting cell, std::string group)
    : appshell::PlaybackViewController(QStringLiteral("PlaybackViewController")), cell_(std::move(cell)),
      group_(std::move(group)) {}

// ---- Settings popover --------------------------------------------------------------------------

CameraSettingViewController::CameraSettingViewController(std::int64_t defaultSelectedStream)
    : defaultStream_(defaultSelectedStream) {}

void CameraSettingViewController::viewDidLoad() {
    QWidget* root = view();
    root->resize(240, 300);
    auto* column = new QVBoxLayout(root);
    streams_ = new QListWidget(root);
    outputs_ = new QListWidget(root);
    column->addWidget(streams_);
    column->addWidget(outputs_);
    QObject::connect(streams_, &QListWidget::itemClicked, root,
                     [this](QListWidgetItem* item) { chooseStreamRow(streams_->row(item)); });
    // itemChanged also fires when code changes an item, not just the user, so reloadDOTable() has
    // to silence the list while it fills it.
    QObject::connect(outputs_, &QListWidget::itemChanged, root, [this](QListWidgetItem* item) {
        switchDO(outputs_->row(item), item->checkState() == Qt::Checked);
    });
    reloadStreams();
    reloadDOTable();
}

void CameraSettingViewController::reloadStreams() {
    if (streams_ == nullptr) {
        return;
    }
    streams_->clear();
    // The count is held to 0 to 64 rows: a source answering -1 gives an empty list, one answering
    // 100 gives 64 rows.
    const std::int64_t rows = dataSource != nullptr ? std::clamp<std::int64_t>(dataSource->numberOfResolution(), 0, 64) : 0;
    for (std::int64_t r = 0; r < rows; ++r) {
        auto* item = new QListWidgetItem(dataSource->titleOfResolution(r), streams_);
        // Streams count from 1 and rows from 0, so a default stream of 2 selects row 1; a default
        // of 0 selects nothing.
        if (r + 1 == defaultStream_) {
            item->setSelected(true);
        }
    }
}

void CameraSettingViewController::reloadDOTable() {
    // Counted before the null check, so a reload asked for before the view has loaded still shows
    // in doTableReloads().
    ++reloads_;
    if (outputs_ == nullptr) {
        return;
    }
    // Without this, setting the flags, check state and tag below would emit itemChanged, and
    // switchDO() would send the states just read back to the device as commands.
    const QSignalBlocker quiet(outputs_);
    outputs_->clear();
    const std::int64_t rows = dataSource != nullptr ? std::clamp<std::int64_t>(dataSource->numberOfDO(), 0, 16) : 0;
    for (std::int64_t i = 0; i < rows; ++i) {
        auto* item = new QListWidgetItem(QStringLiteral("DO %1").arg(i + 1), outputs_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(dataSource->statusOfDO(i) == 1 ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, static_cast<qlonglong>(i));  // the switch's tag
    }
}

void CameraSettingViewController::chooseStreamRow(int row) {
    // QListWidget::row() gives -1 for an item it does not hold; without the check that would
    // become stream 0.
    if (delegate != nullptr && row >= 0) {
        delegate->setStream(row + 1);
    }
}

void CameraSettingViewController::switchDO(std::int64_t index, bool on) {
    if (delegate != nullptr) {
        delegate->setDO(index, on ? 1 : 0);
    }
}

// ---- Talk --------------------------------------------------------------------------------------

AudioUploadController::AudioUploadController(AudioUploadControllerDelegate* delegate) : delegate_(delegate) {}

// Releasing alive_ is what disarms an answer still queued by start().
AudioUploadController::~AudioUploadController() = default;

void AudioUploadController::setupWithIP(const std::string& ip, std::int64_t port, const std::string& mac,
                                        const std::string& username, const std::string& password) {
    target_ = Target{ip, port, mac, username, password};
}

// A start during a running call is ignored and not counted. In the init-fail mode the flag stays
// false, so each further start counts and queues another answer.
void AudioUploadController::start() {
    if (capturing_) {
        return;
    }
    ++starts_;
    if (!answersInitFail_) {
        capturing_ = true;
        return;
    }
    // No audio session here: the delegate hears so on the main queue, as from the real one.
    std::weak_ptr<int> alive = alive_;
    // The task may run after the controller is gone, so it checks the weak pointer before it
    // touches this.
    platform::MainQueue::main().post([this, alive] {
        if (!alive.expired()) {
            raiseInitFail();
        }
    });
}

void AudioUploadController::stop() {
    ++stops_;
    capturing_ = false;
}

void AudioUploadController::raiseConnected() {
    if (delegate_ != nullptr) {
        delegate_->audioUploadDidConnected();
    }
}
void AudioUploadController::raiseDisconnected() {
    // Cleared before the delegate is told, so a delegate that calls start() from the callback is
    // not turned away as already capturing. The failure callbacks below keep the same order.
    capturing_ = false;
    if (delegate_ != nullptr) {
        delegate_->audioUploadDidDisconnected();
    }
}
void AudioUploadController::raiseAuthFail() {
    capturing_ = false;
    if (delegate_ != nullptr) {
        delegate_->audioUploadAuthFail();
    }
}
void AudioUploadController::raiseConnectFail() {
    capturing_ = false;
    if (delegate_ != nullptr) {
        delegate_->audioUploadConnectFail();
    }
}
void AudioUploadController::raiseInitFail() {
    capturing_ = false;
    if (delegate_ != nullptr) {
        delegate_->audioUploadInitFail();
    }
}
void AudioUploadController::raiseNoMicrophone() {
    capturing_ = false;
    if (delegate_ != nullptr) {
        delegate_->audioUploadNoMicrophone();
    }
}

}  // namespace livesingle
