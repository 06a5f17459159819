#include "BatchAddDeviceIPViewController.h"

#include "AddingLog.h"
#include "AppWidgets.h"
#include "DeviceTableViewCell.h"
#include "LanListViews.h"
#include "LayoutReturn.h"
#include "QNTRModalProgressView.h"

#include "platform/MainQueue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Strings.h"

#include <chrono>

namespace adding {

namespace {

QString localized(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

QString textOf(const batchadd::Text& text) {
    const QString format = localized(text.key.c_str());
    if (!text.count) {
        return format;
    }
    return platform::ui::strings::fill(format, {QString::number(*text.count)});
}

QString valueOf(const batchadd::DeviceDictionary& device, const char* key) {
    const auto found = device.find(key);
    return found == device.end() ? QString() : QString::fromStdString(found->second);
}

DRMSearchSettings& defaultSearchSettings() {
    static DRMSearchSettings settings;
    return settings;
}

QImage image(const char* name) { return platform::ui::images::imageNamed(QString::fromLatin1(name)); }

}  // namespace

QString BatchAddDeviceIPViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("BatchAddDeviceIPViewController"));
}

void BatchAddDeviceIPViewController::setDefaultSearchSettings(DRMSearchSettings settings) {
    defaultSearchSettings() = std::move(settings);
}

BatchAddDeviceIPViewController::BatchAddDeviceIPViewController(QString nibName, ServerRequests& serverRequests)
    : ListScreen(std::move(nibName), QStringLiteral("BatchAddDeviceIPView")),
      flow_(serverRequests),
      serverRequests_(serverRequests) {
    DRMSearchSettings settings = defaultSearchSettings();
    // The result is handed to the main queue; a screen gone by then ignores it (didBeginRefreshing).
    search_ = std::make_unique<DRMSearch>(
        std::move(settings), [](std::function<void()> task) { platform::MainQueue::main().post(std::move(task)); });
    flow_.setEndHandler([this](const BatchAddFlow::Result& result) { batchEnded(result); });
}

BatchAddDeviceIPViewController::~BatchAddDeviceIPViewController() {
    *alive_ = false;
    // Stops a running search and waits for its thread; its result is never delivered.
    search_.reset();
    flow_.stopObserving();
    if (alert_ != nullptr) {
        alert_->setDelegate(nullptr);
    }
}

void BatchAddDeviceIPViewController::startObservingOnAppear() {
    setTitleText(batchadd::titleForRowCount(0));
    flow_.startObserving();
}

void BatchAddDeviceIPViewController::stopObservingOnDisappear() { flow_.stopObserving(); }

// ---- Search ----

void BatchAddDeviceIPViewController::didBeginRefreshing() {
    // A batch counts the selected rows at its end: no new list while one runs.
    if (flow_.isRunning()) {
        refreshControl->endRefreshing();
        return;
    }
    setTitle(localized("Searching"));
    std::weak_ptr<bool> alive = alive_;
    // A second request while a search runs is ignored: the running one's result is shown.
    search_->searchStart([this, alive](DRMSearchResult result) {
        if (auto still = alive.lock(); still && *still) {
            searchEnd(std::move(result));
        }
    });
}

void BatchAddDeviceIPViewController::searchEnd(DRMSearchResult result) {
    foundDevices_.clear();
    foundDeviceTableview->reloadData();
    setBadgeCount(0);
    if (result.devicemap.empty()) {
        setTitleText(batchadd::titleForRowCount(0));
        refreshControl->endRefreshing();
        return;
    }
    foundDevices_ = batchadd::rowsOfSearch(result.devicemap);
    setTitleText(batchadd::titleForRowCount(foundDevices_.size()));
    refreshControl->endRefreshing();
    foundDeviceTableview->reloadData();
}

// ---- List ----

int BatchAddDeviceIPViewController::numberOfRows(platform::ui::TableView*) {
    return static_cast<int>(foundDevices_.size());
}

platform::ui::TableViewCell* BatchAddDeviceIPViewController::cellForRow(platform::ui::TableView* table, int row) {
    auto* cell =
        dynamic_cast<DeviceTableViewCell*>(table->dequeueReusableCell(DeviceTableViewCell::kReuseIdentifier, row));
    if (cell == nullptr || row < 0 || row >= static_cast<int>(foundDevices_.size())) {
        return cell;
    }
    const batchadd::DeviceDictionary& device = foundDevices_[static_cast<std::size_t>(row)];
    auto& loader = platform::ui::ImageLoader::shared();
    loader.cancel(*cell->imageView());
    const QString ip = valueOf(device, "IP");
    if (batchadd::isServerModel(valueOf(device, "Model").toStdString())) {
        cell->imageView()->setImage(image("icon_search_server.png"));
    } else {
        const std::string address = ip.toStdString();
        const std::string port = valueOf(device, "HTTPPort").toStdString();
        QPointer<DeviceTableViewCell> guard(cell);
        loader.load(*cell->imageView(), batchadd::snapshotURL(address, port, false), image("icon_search_camera.png"),
                    batchadd::snapshotURLOfOldModel(address, port, false), [guard](bool) {
                        if (guard != nullptr) {
                            guard->layoutSubviews();
                        }
                    });
    }
    cell->textLabel()->setText(ip);
    cell->detailTextLabel()->setText(valueOf(device, "Model"));
    cell->layoutSubviews();
    return cell;
}

void BatchAddDeviceIPViewController::setTitleText(const batchadd::Text& text) { setTitle(textOf(text)); }

// ---- Selection and adding ----

void BatchAddDeviceIPViewController::addAllButtonDidTouch() {
    // By code: the badge keeps its number.
    for (int row = 0; row < foundDeviceTableview->numberOfRows(); ++row) {
        foundDeviceTableview->selectRow(row, false, platform::ui::TableView::ScrollPosition::None);
    }
    checkSelectedDevice();
}

void BatchAddDeviceIPViewController::addButtonDidTouch() { checkSelectedDevice(); }

void BatchAddDeviceIPViewController::checkSelectedDevice() {
    if (foundDeviceTableview->selectedRows().empty()) {
        showAlert(std::nullopt, localized("you_havent_selected_any_device"), localized("OK"), 1);
        return;
    }
    // The rows are taken now: a search that ends while the question is open reloads the list,
    // and with it the selection, but the answer still adds what the user chose.
    std::weak_ptr<bool> alive = alive_;
    auto answer = [this, alive, chosen = selectedDevices()](bool https) {
        return [this, alive, chosen, https] {
            if (auto still = alive.lock(); still && *still) {
                useHTTPS_ = https;
                addDevices(chosen);
            }
        };
    };
    platform::ui::AlertController::show(localized("secure_connection"),
                                        localized("do_you want_to_use_a_secure_connection_https_to_connect_the_device"),
                                        {{localized("No"), answer(false)}, {localized("Yes"), answer(true)}}, view());
}

std::vector<batchadd::DeviceDictionary> BatchAddDeviceIPViewController::selectedDevices() const {
    std::vector<batchadd::DeviceDictionary> chosen;
    for (int row : foundDeviceTableview->selectedRows()) {
        if (row >= 0 && row < static_cast<int>(foundDevices_.size())) {
            chosen.push_back(foundDevices_[static_cast<std::size_t>(row)]);
        }
    }
    return chosen;
}

void BatchAddDeviceIPViewController::addSelectedDevice() { addDevices(selectedDevices()); }

void BatchAddDeviceIPViewController::addDevices(const std::vector<batchadd::DeviceDictionary>& chosen) {
    if (flow_.isRunning()) {
        return;
    }
    // The end alert compares the outcomes with the rows the batch was started with, not with the
    // selection at its end: a search that ends meanwhile reloads the list and clears the
    // selection, and a batch of devices that all asked for a password would then read as a
    // complete success, with no credential screen offered.
    batchRowCount_ = chosen.size();
    appwidgets::QNTRModalProgressView::setAnimationImages(
        {image("animation_add_1.png"), image("animation_add_2.png"), image("animation_add_3.png")});
    appwidgets::QNTRModalProgressView::show();
    if (!flow_.start(chosen, useHTTPS_)) {
        appwidgets::QNTRModalProgressView::dismiss();
        if (!chosen.empty()) {
            // No chosen row named a port the device could be asked on: each of them failed, and
            // the user is told so instead of seeing the overlay close without a word.
            BatchAddFlow::Result nothingAsked;
            for (const batchadd::DeviceDictionary& device : chosen) {
                const auto ip = device.find("IP");
                nothingAsked.failed.push_back(ip != device.end() ? ip->second : std::string());
            }
            batchEnded(nothingAsked);
        }
    }
}

void BatchAddDeviceIPViewController::batchEnded(const BatchAddFlow::Result& result) {
    const batchadd::EndAlert end = batchadd::endAlertFor(result.succeeded.size(), result.failed.size(),
                                                         result.authRequired.size(), batchRowCount_);
    if (end.success) {
        appwidgets::QNTRModalProgressView::setImage(image("icon_successful.png"));
        std::weak_ptr<bool> alive = alive_;
        platform::MainQueue::main().postAfter(std::chrono::seconds(1), [this, alive] {
            // The overlay covers the whole window: it goes even when the screen went meanwhile,
            // or nothing beneath it would take a touch again.
            appwidgets::QNTRModalProgressView::dismiss();
            if (auto still = alive.lock(); still && *still) {
                popToLayoutViewController();
            }
        });
        return;
    }
    appwidgets::QNTRModalProgressView::dismiss();
    std::optional<QString> title;
    if (end.title) {
        title = textOf(*end.title);
    }
    showAlert(title, textOf(end.message), textOf(end.button), end.tag);
}

void BatchAddDeviceIPViewController::showAlert(const std::optional<QString>& title, const QString& message,
                                               const QString& button, int tag) {
    appwidgets::QNTRAlertView* alert =
        appwidgets::QNTRAlertView::viewWithTitle(title, image("icon_warning.png"), message, this, {button});
    if (alert == nullptr) {
        return;
    }
    platform::ui::setTag(*alert, tag);
    alert_ = alert;
    alert->show();
}

void BatchAddDeviceIPViewController::clickedFirstButton(appwidgets::QNTRAlertView* alert) {
    const int tag = alert != nullptr ? platform::ui::tag(*alert) : 0;
    if (tag == 1) {
        return;
    }
    if (tag == 2) {
        auto screen = std::make_shared<AuthenticationViewController>(QStringLiteral("AuthenticationViewController"),
                                                                     serverRequests_);
        screen->setDelegate(this);
        screen->setQueueDeviceIDs(flow_.authRequiredDeviceIDs());
        screen->setConnectionInfos(flow_.connectionInfos());
        screen->setUseHTTPS(useHTTPS_);
        presentViewController(std::move(screen), true);
        return;
    }
    popToLayoutViewController();
}

void BatchAddDeviceIPViewController::clickedSecondButton(appwidgets::QNTRAlertView*) {
    foundDevices_.clear();
    foundDeviceTableview->reloadData();
    setBadgeCount(0);
    forceRefresh();
}

void BatchAddDeviceIPViewController::clickedThirdButton(appwidgets::QNTRAlertView*) {}

void BatchAddDeviceIPViewController::authenticationDidComplete(const std::vector<std::string>& addedDeviceIDs) {
    flow_.appendAddedDeviceIDs(addedDeviceIDs);
    popToLayoutViewController();
}

// ---- The return to the layout screen ----

void BatchAddDeviceIPViewController::setHighlightDevicesToLayoutViewController() {
    highlightOnLayoutScreens(navigationController(), flow_.lastAddedDeviceIDs());
}

void BatchAddDeviceIPViewController::popToLayoutViewController() {
    returnToLayoutScreens(navigationController(), flow_.lastAddedDeviceIDs());
}

}  // namespace adding
