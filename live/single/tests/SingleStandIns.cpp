/*
 * Implements test doubles that keep what the screen hands them and let a test play the user or the
 * talk peer. User actions go through chooseDate, chooseStreamRow and switchDO to the stored
 * callback or delegate, whether a widget or a test calls them. The talk double counts its calls
 * and keeps one capturing flag, which the raise methods update before they tell the delegate.
 * standInServices wires these classes into the makers a test left empty, so the screen builds them
 * as it would build real ones.
 */
#include "SingleStandIns.h"

#include "platform/MainQueue.h"

#include <QLabel>
#include <QVBoxLayout>

namespace livesingle::test {

using namespace platform::ui;

// ---- Playback ----------------------------------------------------------------------------------

StandInPlaybackSearch::StandInPlaybackSearch(std::function<void(const QDateTime&)> chosen)
    : chosen_(std::move(chosen)) {
    view()->resize(280, 216);
}

void StandInPlaybackSearch::chooseDate(const QDateTime& date) {
    // Calling an empty std::function throws, so a search built without a callback ignores the
    // choice.
    if (chosen_) {
        chosen_(date);
    }
}

StandInPlayback::StandInPlayback(livelayout::ViewCellSetting cell, std::string group)
    : appshell::PlaybackScreen(QStringLiteral("PlaybackViewController")),
      cell_(std::move(cell)),
      group_(std::move(group)) {}

// ---- Settings popover --------------------------------------------------------------------------

StandInSettings::StandInSettings(std::int64_t defaultSelectedStream) : defaultStream_(defaultSelectedStream) {}

// The stream list is filled from here alone, so the data source has to be set before the view
// first loads; a later one reaches only the output table, through reloadDOTable.
void StandInSettings::viewDidLoad() {
    QWidget* root = view();
    root->resize(240, 300);
    auto* column = new QVBoxLayout(root);
    streams_ = new QListWidget(root);
    outputs_ = new QListWidget(root);
    column->addWidget(streams_);
    column->addWidget(outputs_);
    // itemClicked comes from a mouse click, not from setSelected, so marking the default stream in
    // reloadStreams does not call the delegate.
    QObject::connect(streams_, &QListWidget::itemClicked, root,
                     [this](QListWidgetItem* item) { chooseStreamRow(streams_->row(item)); });
    QObject::connect(outputs_, &QListWidget::itemChanged, root, [this](QListWidgetItem* item) {
        switchDO(outputs_->row(item), item->checkState() == Qt::Checked);
    });
    reloadStreams();
    reloadDOTable();
}

void StandInSettings::reloadStreams() {
    if (streams_ == nullptr) {
        return;
    }
    streams_->clear();
    const std::int64_t rows =
        dataSource != nullptr ? std::clamp<std::int64_t>(dataSource->numberOfResolution(), 0, 64) : 0;
    for (std::int64_t r = 0; r < rows; ++r) {
        auto* item = new QListWidgetItem(dataSource->titleOfResolution(r), streams_);
        // Streams count from 1 and rows from 0: a default stream of 2 marks row 1, and a default
        // of 0 marks none.
        if (r + 1 == defaultStream_) {
            item->setSelected(true);
        }
    }
}

void StandInSettings::reloadDOTable() {
    // Counted before the null check, so a reload asked for before the view exists still shows;
    // loading the view adds one itself.
    ++reloads_;
    if (outputs_ == nullptr) {
        return;
    }
    // itemChanged also fires for changes made in code. Unblocked, filling the table would run
    // switchDO for the new rows and send setDO to the delegate as if the user had switched them.
    const QSignalBlocker quiet(outputs_);
    outputs_->clear();
    const std::int64_t rows = dataSource != nullptr ? std::clamp<std::int64_t>(dataSource->numberOfDO(), 0, 16) : 0;
    for (std::int64_t i = 0; i < rows; ++i) {
        auto* item = new QListWidgetItem(QStringLiteral("DO %1").arg(i + 1), outputs_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Only a status of exactly 1 shows as on; any other value leaves the box unchecked.
        item->setCheckState(dataSource->statusOfDO(i) == 1 ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, static_cast<qlonglong>(i));  // the switch's tag
    }
}

void StandInSettings::chooseStreamRow(int row) {
    if (delegate != nullptr && row >= 0) {
        // The delegate takes stream numbers from 1, so row 0 asks for stream 1.
        delegate->setStream(row + 1);
    }
}

void StandInSettings::switchDO(std::int64_t index, bool on) {
    if (delegate != nullptr) {
        delegate->setDO(index, on ? 1 : 0);
    }
}

// ---- Talk --------------------------------------------------------------------------------------

StandInTalk::StandInTalk(TalkDelegate* delegate) : TalkController(delegate) {}

void StandInTalk::setupWithIP(const std::string& ip, std::int64_t port, const std::string& mac,
                              const std::string& username, const std::string& password) {
    target_ = Target{ip, port, mac, username, password};
}

void StandInTalk::start() {
    // A start while capturing is neither counted nor answered. After an init failure the flag is
    // still false, so the next start counts and answers again.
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
    // Posting lets start() return before the delegate hears. The weak pointer expires with this
    // object, so an answer still queued after its destruction does not touch it; stop() does not
    // cancel that answer.
    platform::MainQueue::main().post([this, alive] {
        if (!alive.expired()) {
            raiseInitFail();
        }
    });
}

void StandInTalk::stop() {
    ++stops_;
    capturing_ = false;
}

void StandInTalk::raiseConnected() {
    if (delegate() != nullptr) {
        delegate()->audioUploadDidConnected();
    }
}
void StandInTalk::raiseDisconnected() {
    // Cleared before the callback, so a delegate that calls start() from inside it is not turned
    // away by the capturing check.
    capturing_ = false;
    if (delegate() != nullptr) {
        delegate()->audioUploadDidDisconnected();
    }
}
void StandInTalk::raiseAuthFail() {
    capturing_ = false;
    if (delegate() != nullptr) {
        delegate()->audioUploadAuthFail();
    }
}
void StandInTalk::raiseConnectFail() {
    capturing_ = false;
    if (delegate() != nullptr) {
        delegate()->audioUploadConnectFail();
    }
}
void StandInTalk::raiseInitFail() {
    capturing_ = false;
    if (delegate() != nullptr) {
        delegate()->audioUploadInitFail();
    }
}
void StandInTalk::raiseNoMicrophone() {
    capturing_ = false;
    if (delegate() != nullptr) {
        delegate()->audioUploadNoMicrophone();
    }
}

// ---- Services ----------------------------------------------------------------------------------

SingleViewServices standInServices(SingleViewServices services) {
    if (!services.makeTalk) {
        services.makeTalk = [](TalkDelegate* delegate) { return std::make_unique<StandInTalk>(delegate); };
    }
    if (!services.makePlaybackSearch) {
        services.makePlaybackSearch = [](std::function<void(const QDateTime&)> chosen) {
            return std::make_shared<StandInPlaybackSearch>(std::move(chosen));
        };
    }
    if (!services.makePlayback) {
        services.makePlayback = [](std::shared_ptr<livelayout::ViewCellSetting> tile, const std::string& group,
                                   const QDateTime& moment) {
            // The tile must not be null, and the screen gets a copy: later changes to the shared
            // tile do not show in viewCellSetting().
            auto playback = std::make_shared<StandInPlayback>(*tile, group);
            playback->currentSelectedDate = moment;
            return playback;
        };
    }
    if (!services.makeCameraSetting) {
        services.makeCameraSetting = [](std::int64_t stream, SettingsPopoverDelegate* delegate,
                                        SettingsPopoverDataSource* dataSource) {
            auto settings = std::make_shared<StandInSettings>(stream);
            // Both pointers are set before the settings are handed out, because loading the view
            // reads the data source. They are plain pointers, so their targets must outlive the
            // popover's use of them.
            settings->delegate = delegate;
            settings->dataSource = dataSource;
            return settings;
        };
    }
    return services;
}

}  // namespace livesingle::test
