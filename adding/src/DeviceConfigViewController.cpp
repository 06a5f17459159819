/*
 * Runs the configuration screen of one stored device. Two field sets, portrait and landscape, are
 * written through pair_, and one apply at a time moves phase_ from Information through Rename or
 * Walk back to Idle. applyDevice reads the visible set into the members, checks them and sends the
 * information request; answers return as notifications and count only if phase_, deviceID_ and
 * job_ expect them. accepted stores the record, then renames, rebuilds a server's substations or
 * finishes. jobEnded handles the timeout and the end of the walk, and an apply closes in
 * successEnding or failureEnding, which release applying_.
 */
#include "DeviceConfigViewController.h"

#include "AddFields.h"
#include "AddingLog.h"

#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "LayoutSettingManager.h"
#include "QNTRModalProgressView.h"
#include "ServerDataManager.h"

#include "platform/MainQueue.h"
#include "platform/ui/Banner.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace adding {

using platform::ui::strings::localized;
namespace images = platform::ui::images;

namespace {

// Values for the text field's setStyle; setLook passes them on by field tag.
constexpr long kLookNormal = 0;
constexpr long kLookFocus = 1;
constexpr long kLookHighlight = 2;
// Grey for what cannot be changed, still light enough to read on the screen's dark ground.
const QColor kLockedText(0x8a, 0x8a, 0x8a);
const QColor kCaptionText(0xc8, 0xc8, 0xc8);

bool onPad() { return platform::ui::application::idiom() == platform::ui::Idiom::Pad; }

QImage image(const char* name) { return images::imageNamed(QString::fromLatin1(name)); }

// Gives 0 for text that is no valid port. Within an apply hasCheckedValidation has passed first,
// so the requests and the stored record get a real port.
std::int64_t portValue(const std::string& text) { return parsePort(text).value_or(0); }

}  // namespace

// Leaves out null fields, so a set that was not built gives an empty list.
std::vector<appwidgets::QNTRTextField*> DeviceConfigViewController::FieldSet::fields() const {
    std::vector<appwidgets::QNTRTextField*> out;
    for (appwidgets::QNTRTextField* f :
         {nameField.data(), addressField.data(), portField.data(), usernameField.data(), passwordField.data()}) {
        if (f != nullptr) {
            out.push_back(f);
        }
    }
    return out;
}

// walk_ is built from job_ and services_, so the class must declare both before it: members are
// initialised in declaration order, not in the order written here.
DeviceConfigViewController::DeviceConfigViewController(std::string deviceID, DeviceConfigServices services)
    : ViewController(platform::ui::nib::nameForIdiom(QStringLiteral("DeviceConfigViewController"))),
      deviceID_(std::move(deviceID)),
      services_(std::move(services)),
      walk_(job_, services_.serverRequests != nullptr ? *services_.serverRequests : sharedServerRequests()) {
    if (services_.bound.has_value()) {
        job_.setBound(*services_.bound);
    }
    // The handler captures this without the alive_ guard used for queued blocks, so the job must
    // not call it once the controller is gone; the destructor cancels it.
    job_.setEndHandler([this](BatchJob& job) { jobEnded(job); });
}

DeviceConfigViewController::~DeviceConfigViewController() {
    stopObserving();
    job_.cancel();
}

// ---- Loading -----------------------------------------------------------------------------------

void DeviceConfigViewController::loadView() {
    // The two sets are built in code; the interface-file name stays the screen's identity.
    setView(new QWidget);
}

// Creates the same controls for either orientation; only the layout at the end differs. Both sets
// carry the same tags, which lets one pair_ call with a tag address the two matching fields. The
// controls are children of set.container and are destroyed with it.
void DeviceConfigViewController::buildSet(FieldSet& set, QWidget& parent, bool landscapeLayout) {
    set.container = new QWidget(&parent);
    auto makeField = [&](int tag, const char* placeholder) {
        auto* field = new appwidgets::QNTRTextField(set.container);
        platform::ui::setTag(*field, tag);
        field->setPlaceholderText(localized(QString::fromLatin1(placeholder)));
        field->setMinimumHeight(40);
        field->setDelegate(this);
        return field;
    };
    // Qt tabs through widgets in the order they were created unless told otherwise, so the fields
    // are made in reading order.
    set.nameField = makeField(kNameTag, "device_name");
    set.addressField = makeField(kAddressTag, "Address");
    set.portField = makeField(kPortTag, "Port");
    set.usernameField = makeField(kUsernameTag, "user_name");
    set.passwordField = makeField(kPasswordTag, "Password");
    set.passwordField->setEchoMode(QLineEdit::Password);
    // The placeholder names an empty field only; a caption above each field names it always.
    auto labelled = [&](appwidgets::QNTRTextField* field) {
        // The caption takes its words from the placeholder, so the field must have come from
        // makeField first.
        auto* caption = new QLabel(field->placeholderText(), set.container);
        QPalette colours = caption->palette();
        colours.setColor(QPalette::WindowText, kCaptionText);
        caption->setPalette(colours);
        caption->setBuddy(field);
        set.captions.emplace_back(caption);
        auto* pair = new QVBoxLayout;
        pair->setSpacing(2);
        pair->addWidget(caption);
        pair->addWidget(field);
        return pair;
    };
    set.passwordField->setReturnKeyType(platform::ui::ReturnKeyType::Go);
    set.httpsSwitch = new platform::ui::Switch(set.container);
    platform::ui::Switch* sw = set.httpsSwitch;
    // The switch itself is captured so that the handler reads the one that was touched, whichever
    // set it belongs to.
    set.httpsSwitch->setValueChangedBlock([this, sw](bool) { httpsSwitchValueDidChanged(sw); });
    set.httpsLabel = new QLabel(localized(QStringLiteral("secure_connection")), set.container);
    set.httpsLabel->setStyleSheet(QStringLiteral("color: white;"));
    set.line = new QWidget(set.container);
    set.line->setFixedHeight(1);
    set.line->setStyleSheet(QStringLiteral("background: #545454;"));
    set.updateButton = new platform::ui::Button(set.container);
    set.updateButton->setTitle(localized(QStringLiteral("update")));
    // Stays hidden until loadDevice knows the kind of device and applies its locks.
    set.updateButton->hide();
    set.applyButton = new platform::ui::Button(set.container);
    set.applyButton->setTitle(localized(QStringLiteral("APPLY")));
    for (platform::ui::Button* b : {set.updateButton.data(), set.applyButton.data()}) {
        QPalette colours = b->palette();
        colours.setColor(QPalette::ButtonText, QColor(0x58, 0xc3, 0xe5));
        b->setPalette(colours);
        b->setMinimumHeight(44);
    }
    // The container is the context object of both connections, so Qt drops them when the container
    // is destroyed.
    QObject::connect(set.applyButton, &QAbstractButton::clicked, set.container, [this] { applyButtonDidTouch(); });
    QObject::connect(set.updateButton, &QAbstractButton::clicked, set.container, [this] { updateButtonDidTouch(); });

    // This row has no parent until one of the two branches below adds it to its layout, which
    // takes ownership.
    auto* https = new QHBoxLayout;
    https->addWidget(set.httpsLabel);
    https->addStretch();
    https->addWidget(set.httpsSwitch);
    if (landscapeLayout) {
        auto* grid = new QGridLayout(set.container);
        grid->addLayout(labelled(set.nameField), 0, 0);
        grid->addLayout(labelled(set.addressField), 1, 0);
        grid->addLayout(labelled(set.portField), 2, 0);
        grid->addLayout(labelled(set.usernameField), 0, 1);
        grid->addLayout(labelled(set.passwordField), 1, 1);
        // The port cell in the same row is a caption above a field; aligning to the bottom puts
        // the switch level with the field and not with the caption.
        grid->addLayout(https, 2, 1, Qt::AlignBottom);
        grid->addWidget(set.line, 3, 0, 1, 2);
        grid->addWidget(set.updateButton, 4, 0);
        grid->addWidget(set.applyButton, 4, 1);
        // The empty row 5 takes the spare height, which keeps the rows above it together at the
        // top.
        grid->setRowStretch(5, 1);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
    } else {
        auto* column = new QVBoxLayout(set.container);
        for (appwidgets::QNTRTextField* f : {set.nameField.data(), set.addressField.data(), set.portField.data(),
                                             set.usernameField.data(), set.passwordField.data()}) {
            column->addLayout(labelled(f));
        }
        column->addLayout(https);
        column->addWidget(set.line);
        column->addWidget(set.updateButton);
        column->addWidget(set.applyButton);
        column->addStretch();
    }
}

// The order matters: the sets must exist before pair_ is made from them, loadDevice then settles
// kind_ and the tag of the name field, and fillSets writes through pair_ by those tags.
void DeviceConfigViewController::viewDidLoad() {
    QWidget* root = view();
    root->setAutoFillBackground(true);
    QPalette p = root->palette();
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    root->setPalette(p);
    scroll_ = new platform::ui::KeyboardAvoidingScrollView(root);
    buildSet(portrait, *scroll_->contentView(), false);
    // A pad gets the portrait set alone. landscape.container stays null there, which is why the
    // loops over both sets test the container.
    if (!onPad()) {
        buildSet(landscape, *scroll_->contentView(), true);
    }
    pair_ = std::make_unique<platform::ui::FieldSetPair>(portrait.container, landscape.container);
    // pair_ handles plain text fields, while the look belongs to QNTRTextField, hence the casts. A
    // field of another type reads as normal and is left unchanged when a look is set.
    pair_->setLookAccess(
        [](const platform::ui::TextField& f) {
            const auto* field = dynamic_cast<const appwidgets::QNTRTextField*>(&f);
            return field != nullptr ? field->style() : kLookNormal;
        },
        [](platform::ui::TextField& f, long look) {
            if (auto* field = dynamic_cast<appwidgets::QNTRTextField*>(&f)) {
                field->setStyle(look);
            }
        });
    // The only switch pair, addressed as index 0 in the setOn calls; on a pad its landscape half
    // is null.
    pair_->addSwitchPair(portrait.httpsSwitch, landscape.httpsSwitch);
    loadDevice();
    fillSets();
    pair_->showSetFor(platform::ui::application::statusBarOrientation());
}

void DeviceConfigViewController::loadDevice() {
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(deviceID_);
    // Without a record the members and the locks keep their initial values, and an apply later
    // ends in accepted, which looks the record up again.
    if (record == nullptr) {
        addingLog("configuration: no stored record for the device");
        return;
    }
    address = record->IP.value_or(std::string());
    port = std::to_string(record->port);
    username = record->username.value_or(std::string());
    password = record->password.value_or(std::string());
    useHTTPS = record->useHTTPS;
    // recordUseNTLM_ holds what is stored, while tryNTLM may be flipped during an apply;
    // infoDecision compares the two and failureEnding sets tryNTLM back.
    recordUseNTLM_ = record->useNTLM;
    tryNTLM = record->useNTLM;
    // The display name is not part of the connection record: a camera's comes from CameraInfo, a
    // server's or substation's from ServerDataManager. If neither knows one, the field starts
    // empty and an apply asks for a name.
    if (record->deviceType == devices::ConnectionInfo::kCamera) {
        kind_ = DeviceKind::Camera;
        const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(deviceID_, std::nullopt);
        name = camera != nullptr ? camera->RefName.value_or(std::string()) : std::string();
    } else {
        kind_ = record->isSubstation ? DeviceKind::Substation : DeviceKind::Server;
        name = devices::ServerDataManager::refNameForDeviceID(deviceID_).value_or(std::string());
    }
    // Substation support is looked up for any kind of device, but fieldLocks uses it for a
    // top-level server only.
    const FieldLocks locks = fieldLocks(kind_, devices::ServerDataManager::isSupportSubstationForDeviceID(deviceID_));
    for (FieldSet* set : {&portrait, &landscape}) {
        if (set->container == nullptr) {
            continue;
        }
        if (!locks.connectionEditable) {
            for (appwidgets::QNTRTextField* f : {set->addressField.data(), set->portField.data(),
                                                 set->usernameField.data(), set->passwordField.data()}) {
                f->setTextColor(kLockedText);
                f->setEnabled(false);
            }
            set->httpsLabel->setStyleSheet(QStringLiteral("color: %1;").arg(kLockedText.name()));
            set->httpsSwitch->setEnabled(false);
            // With the other fields disabled, textFieldShouldReturn has no field to move on to and
            // applies, so the key reads Done.
            set->nameField->setReturnKeyType(platform::ui::ReturnKeyType::Done);
        }
        // From here on a substation's name field answers to kLockedNameTag. Code that addresses
        // the name by tag must make the same choice, as fillSets and hasCheckedValidation do.
        platform::ui::setTag(*set->nameField, locks.nameTag);
        set->updateButton->setVisible(locks.showsUpdate);
    }
}

void DeviceConfigViewController::fillSets() {
    const int nameTag = kind_ == DeviceKind::Substation ? kLockedNameTag : kNameTag;
    pair_->setText(nameTag, QString::fromStdString(name));
    pair_->setText(kAddressTag, QString::fromStdString(address));
    pair_->setText(kPortTag, QString::fromStdString(port));
    pair_->setText(kUsernameTag, QString::fromStdString(username));
    pair_->setText(kPasswordTag, QString::fromStdString(password));
    pair_->setOn(0, useHTTPS);
}

// Falls back to portrait before pair_ exists and on a pad, where no landscape set was built even
// if pair_ reports landscape.
const DeviceConfigViewController::FieldSet& DeviceConfigViewController::visibleSet() const {
    if (pair_ != nullptr && pair_->visibleSet() == platform::ui::FieldSetPair::Set::Landscape &&
        landscape.container != nullptr) {
        return landscape;
    }
    return portrait;
}

// ---- Appearance ----------------------------------------------------------------------------------

void DeviceConfigViewController::observe(const char* name,
                                         void (DeviceConfigViewController::*handler)(const platform::Notification&)) {
    // stopObserving must pick the centre by the same rule, because the tokens kept in observers_
    // belong to the centre that issued them.
    platform::NotificationCenter& center =
        services_.center != nullptr ? *services_.center : platform::NotificationCenter::defaultCenter();
    // The handler holds a weak reference and checks it before touching this, so a notification
    // delivered after the controller has gone is dropped.
    std::weak_ptr<int> alive = alive_;
    observers_.push_back(center.addObserver(std::string(name), nullptr, nullptr,
                                            [this, alive, handler](const platform::Notification& n) {
                                                if (!alive.expired()) {
                                                    (this->*handler)(n);
                                                }
                                            }));
}

void DeviceConfigViewController::stopObserving() {
    platform::NotificationCenter& center =
        services_.center != nullptr ? *services_.center : platform::NotificationCenter::defaultCenter();
    for (const auto& token : observers_) {
        center.removeObserver(token);
    }
    // Emptied so that a repeated call has nothing left to remove; appearing, disappearing and
    // destruction all come through here.
    observers_.clear();
}

void DeviceConfigViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (platform::ui::NavigationController* nav = navigationController()) {
        nav->setNavigationBarHidden(false, animated);
    }
    setTitle(localized(QStringLiteral("Configuration")));
    // Drops registrations left from an earlier appearance, which would otherwise run each handler
    // twice for one answer.
    stopObserving();
    // loadDevice must have settled kind_ by now, since it picks the collector whose notifications
    // are heard. A camera has no walk, so it needs just the information and rename answers.
    if (kind_ == DeviceKind::Camera) {
        observe(devices::BatchCameraInfoCollector::kCameraInfoCollectCompleted,
                &DeviceConfigViewController::informationCompleted);
        observe(devices::BatchCameraInfoCollector::kUpdateCameraNameCompleted,
                &DeviceConfigViewController::renameCompleted);
    } else {
        observe(devices::BatchServerInfoCollector::kServerInfoCollectCompleted,
                &DeviceConfigViewController::informationCompleted);
        observe(devices::BatchServerInfoCollector::kUpdateServerNameCompleted,
                &DeviceConfigViewController::renameCompleted);
        observe(devices::BatchServerInfoCollector::kServerTopologyCollectCompleted,
                &DeviceConfigViewController::walkCompleted);
        // The walk asks each substation's name too; its answer counts in the job.
        observe(devices::BatchServerInfoCollector::kServerNameCollectCompleted,
                &DeviceConfigViewController::walkCompleted);
    }
}

void DeviceConfigViewController::viewWillDisappear(bool animated) {
    // Runs whether or not anything was applied. Each screen on the navigation stack is offered,
    // and the callback decides which of them has a layout to mark.
    if (kind_ != DeviceKind::Camera && services_.markLayoutForReload) {
        if (platform::ui::NavigationController* nav = navigationController()) {
            for (const auto& screen : nav->viewControllers()) {
                if (screen != nullptr) {
                    services_.markLayoutForReload(*screen);
                }
            }
        }
    }
    // Completions posted after this are not heard here until the screen appears again.
    stopObserving();
    if (platform::ui::NavigationController* nav = navigationController()) {
        nav->setNavigationBarHidden(false, animated);
    }
    ViewController::viewWillDisappear(animated);
}

void DeviceConfigViewController::viewWillLayoutSubviews() {
    if (pair_ != nullptr) {
        // Rotates before measuring, so the visibility test below finds the set that belongs to the
        // current orientation.
        pair_->rotateTo(platform::ui::application::statusBarOrientation());
    }
    if (scroll_ == nullptr) {
        return;
    }
    const QSize size = view()->size();
    scroll_->setGeometry(0, 0, size.width(), size.height());
    constexpr int kMargin = 16;
    int height = 0;
    for (FieldSet* set : {&portrait, &landscape}) {
        if (set->container == nullptr) {
            continue;
        }
        const int h = set->container->sizeHint().height();
        // Both sets are placed, the hidden one too. The lower bound of 0 covers a very narrow
        // view: a width of 20 less two margins of 16 would be -12.
        set->container->setGeometry(kMargin, kMargin, std::max(size.width() - 2 * kMargin, 0), h);
        // Only the visible set decides how far the view scrolls: a set 400 high gives a content
        // height of 432 with its margins.
        if (set->container->isVisibleTo(view())) {
            height = h;
        }
    }
    scroll_->setContentSize(QSizeF(size.width(), height + 2 * kMargin));
}

void DeviceConfigViewController::back() {
    if (platform::ui::NavigationController* nav = navigationController()) {
        nav->popViewControllerAnimated(true);
    }
}

// ---- HTTPS switch --------------------------------------------------------------------------------

void DeviceConfigViewController::httpsSwitchValueDidChanged(platform::ui::Switch* sender) {
    if (sender == nullptr) {
        return;
    }
    const bool on = sender->isOn();
    // Stays empty when the camera's facts are not loaded, and portForHTTPSSwitch then proposes the
    // standard ports.
    std::optional<ReportedPorts> reported;
    if (kind_ == DeviceKind::Camera) {
        if (const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(deviceID_, std::nullopt)) {
            reported = ReportedPorts{camera->Port, camera->HTTPSPort};
        }
    }
    // port and useHTTPS are written by loadDevice and readVisibleSet, not while the user types, so
    // they serve as the baseline. A port typed since then is replaced: with 8080 loaded and HTTPS
    // off, a camera reporting 443 shows 443 for on and 8080 for off.
    pair_->setText(kPortTag, QString::fromStdString(portForHTTPSSwitch(kind_, on, useHTTPS, port, reported)));
    // Carries the touched switch's state over to its counterpart in the other set.
    pair_->setOn(0, on);
}

// ---- Checks ----------------------------------------------------------------------------------------

void DeviceConfigViewController::setLook(int tag, long look) {
    // Without pair_, before viewDidLoad, there is no field to mark.
    if (pair_ != nullptr) {
        pair_->setLook(tag, look);
    }
}

void DeviceConfigViewController::showBanner(const char* key, std::vector<int> tags) {
    for (int tag : tags) {
        setLook(tag, kLookHighlight);
    }
    lastBannerKey_ = QString::fromLatin1(key);
    ++bannersShown_;
    std::weak_ptr<int> alive = alive_;
    platform::ui::BannerOptions options;
    // Tapping the banner takes the highlight off the fields it was shown for. The tags are
    // captured by value because the banner outlasts this call.
    options.onTap = [this, alive, tags] {
        if (alive.expired()) {
            return;
        }
        for (int tag : tags) {
            setLook(tag, kLookNormal);
        }
    };
    platform::ui::WarningBanner::show(*view(), localized(lastBannerKey_), std::move(options));
}

bool DeviceConfigViewController::hasCheckedValidation() {
    // Checks the members, not the widgets, so readVisibleSet must have run first.
    const ConfigInputCheck check = checkInput(name, address, port);
    const int nameTag = kind_ == DeviceKind::Substation ? kLockedNameTag : kNameTag;
    if (check.nameBad)
        setLook(nameTag, kLookHighlight);
    if (check.addressBad)
        setLook(kAddressTag, kLookHighlight);
    if (check.portBad)
        setLook(kPortTag, kLookHighlight);
    if (check.ok()) {
        return true;
    }
    // Follows the order in which checkInput picks its banner, so the tag matches the text. The
    // other bad fields are highlighted above but not tied to the banner's tap.
    const int bannerTag = check.nameBad ? nameTag : check.addressBad ? kAddressTag : kPortTag;
    showBanner(check.banner.c_str(), {bannerTag});
    return false;
}

bool DeviceConfigViewController::hasCheckedExistingDevices() {
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(deviceID_);
    // With no stored record there is nothing to compare against; accepted ends the apply if the
    // record is still absent then.
    if (record == nullptr) {
        return true;
    }
    // Built from the stored address and port, not the typed ones, so that deviceAlreadyInUse can
    // recognise an unchanged entry and the records sharing it.
    const StoredDevice self{deviceID_, record->IP.value_or(std::string()), record->port, {}};
    std::vector<StoredDevice> stored;
    for (const auto& other : devices::ConnectionInfoManager::allConnectionInfos()) {
        if (other == nullptr) {
            continue;
        }
        const std::string id =
            devices::ConnectionInfoManager::deviceIDForConnectionInfo(*other).value_or(std::string());
        // The reported ports start empty; a camera whose facts are not loaded is therefore matched
        // on its record's port alone.
        StoredDevice entry{id, other->IP.value_or(std::string()), other->port, {}};
        if (other->deviceType == devices::ConnectionInfo::kCamera) {
            if (const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(id, std::nullopt)) {
                entry.reportedPorts = {camera->Port, camera->HTTPSPort};
            }
        } else if (other->deviceType == devices::ConnectionInfo::kVideoServer) {
            entry.reportedPorts = {devices::ServerDataManager::httpPortForDeviceID(id),
                                   devices::ServerDataManager::httpsPortForDeviceID(id)};
        } else {
            // Records of other types take no part in the duplicate check.
            continue;
        }
        stored.push_back(std::move(entry));
    }
    if (!deviceAlreadyInUse(self, address, portValue(port), stored).has_value()) {
        return true;
    }
    showBanner("this_device_is_already_in_use", {kAddressTag, kPortTag});
    return false;
}

// ---- Apply ---------------------------------------------------------------------------------------

void DeviceConfigViewController::readVisibleSet() {
    // Overwrites the loaded values. Code that needs the old address or port afterwards has to
    // fetch the record again, as hasCheckedExistingDevices and accepted do.
    const FieldSet& set = visibleSet();
    if (set.container == nullptr) {
        return;
    }
    name = set.nameField->text().toStdString();
    address = set.addressField->text().toStdString();
    port = set.portField->text().toStdString();
    username = set.usernameField->text().toStdString();
    password = set.passwordField->text().toStdString();
    useHTTPS = set.httpsSwitch->isOn();
}

void DeviceConfigViewController::applyButtonDidTouch() {
    if (QWidget* focus = view()->focusWidget()) {
        focus->clearFocus();
    }
    applyDevice();
}

void DeviceConfigViewController::showProgress() {
    // Numbers each showing of the overlay, so the delayed dismissal in successEnding can tell
    // whether a newer one has replaced its own.
    ++progressShows_;
    appwidgets::QNTRModalProgressView::setAnimationImages(
        {image("animation_add_1.png"), image("animation_add_2.png"), image("animation_add_3.png")});
    appwidgets::QNTRModalProgressView::show();
}

void DeviceConfigViewController::applyDevice() {
    if (applying_) {
        return;  // one apply at a time
    }
    readVisibleSet();
    // The duplicate check runs only on input that passed the first check, so it compares a valid
    // port and at most one banner appears.
    if (!hasCheckedValidation() || !hasCheckedExistingDevices()) {
        return;
    }
    walk_.reset();
    // applying_, phase_ and the expected request are all set before sending, because
    // informationCompleted ignores an answer that any of the three does not expect.
    applying_ = true;
    phase_ = Phase::Information;
    showProgress();
    job_.expect(RequestKind::Information, deviceID_);
    sendInformationRequest();
}

void DeviceConfigViewController::sendInformationRequest() {
    const std::int64_t p = portValue(port);
    // Started again for each request, the retry included, so that a failure can be told apart as a
    // refused certificate for this address and port.
    certificateWatch_.start(address, p);
    if (kind_ == DeviceKind::Camera) {
        // The camera request takes no authentication choice, which fits infoDecision: a camera's
        // 401 is final.
        devices::BatchCameraInfoCollector::sharedObject().collectCameraWithDeviceID(deviceID_, address, p, useHTTPS,
                                                                                    username, password);
    } else {
        // Sends the current tryNTLM, which the retry has flipped by the time it gets here.
        devices::BatchServerInfoCollector::sharedObject().collectServerInfoWithIP(address, p, useHTTPS, username,
                                                                                  password, tryNTLM, deviceID_);
    }
}

void DeviceConfigViewController::informationCompleted(const platform::Notification& n) {
    if (!applying_) {
        return;
    }
    // During the walk the same notification carries answers to the walk's own requests, so it goes
    // to walk_ before the check for this screen's device.
    if (phase_ == Phase::Walk) {
        walk_.handle(n);
        return;
    }
    std::string why;
    const auto completion = completionOf(n, &why);
    if (!completion.has_value()) {
        addingLog("configuration: information completion ignored: " + why);
        return;
    }
    // Filters out answers for other devices as well as late or repeated ones, since the collectors
    // announce to all observers and not to one caller.
    if (phase_ != Phase::Information || completion->deviceID != deviceID_ ||
        !job_.isOutstanding(RequestKind::Information, deviceID_)) {
        return;
    }
    const InfoDecision decision = infoDecision(kind_, recordUseNTLM_, tryNTLM, completion->status);
    // Taken over before the switch because sendInformationRequest reads the member, and accepted
    // stores it as the authentication that worked.
    tryNTLM = decision.tryNTLM;
    switch (decision.step) {
    case InfoStep::RetryOtherAuth:
        sendInformationRequest();  // still outstanding: the overlay stays
        return;
    case InfoStep::CredentialsRefused:
        // The job is cancelled before the alert, so it is not left waiting for an answer that has
        // already been judged.
        job_.cancel();
        failureEnding("user_name_or_password_is_incorrect");
        setLook(kUsernameTag, kLookHighlight);
        setLook(kPasswordTag, kLookHighlight);
        return;
    case InfoStep::Failed:
        job_.cancel();
        // A refused certificate gets its own message, since checking the address or password would
        // not help there.
        failureEnding(certificateWatch_.refused() ? "device_certificate_changed" : "failed_connecting_to_device");
        return;
    case InfoStep::Accepted:
        accepted();
        return;
    }
}

void DeviceConfigViewController::accepted() {
    // Fetched again because the record may have been removed while the request was under way.
    auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(deviceID_);
    if (record == nullptr) {
        job_.cancel();
        failureEnding("failed_connecting_to_device");
        return;
    }
    const std::int64_t newPort = portValue(port);
    // Must come before addConnectionInfo, while the record still holds the old address and port to
    // compare with.
    if (clearsServerGroup(kind_, record->IP.value_or(std::string()), record->port, address, newPort)) {
        livelayout::LayoutSettingManager::removeAllViewCellSettingsForGroup(deviceID_);
    }
    // Edits a copy, which carries over the fields this form does not show and leaves the stored
    // record alone until addConnectionInfo takes the new one.
    auto updated = record->copy();
    updated->IP = address;
    updated->port = newPort;
    updated->username = username;
    updated->password = password;
    updated->useHTTPS = useHTTPS;
    updated->useNTLM = tryNTLM;
    if (!devices::ConnectionInfoManager::addConnectionInfo(*updated, deviceID_)) {
        job_.cancel();
        failureEnding("failed_connecting_to_device");
        return;
    }
    // The authentication that worked becomes the new baseline, so a rename that fails later does
    // not bring the former one back.
    recordUseNTLM_ = tryNTLM;

    std::string currentName;
    if (kind_ == DeviceKind::Camera) {
        const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(deviceID_, std::nullopt);
        currentName = camera != nullptr ? camera->RefName.value_or(std::string()) : std::string();
    } else {
        // The typed name is compared with the name stored now, so an unchanged name sends no
        // rename request.
        currentName = devices::ServerDataManager::refNameForDeviceID(deviceID_).value_or(std::string());
    }
    switch (afterStore(kind_, name != currentName)) {
    case AfterStore::Rename:
        phase_ = Phase::Rename;
        // The rename is expected before the information request is completed, so the job has
        // something outstanding throughout, and before it is sent, because renameCompleted ignores
        // an answer that is not outstanding.
        job_.expect(RequestKind::Rename, deviceID_);
        job_.complete(RequestKind::Information, deviceID_, true);
        if (kind_ == DeviceKind::Camera) {
            devices::BatchCameraInfoCollector::sharedObject().updateCameraName(name, deviceID_);
        } else {
            devices::BatchServerInfoCollector::sharedObject().updateServerName(name, deviceID_);
        }
        return;
    case AfterStore::Success:
        // Ends the job directly: jobEnded reports success only for the walk, so this path calls
        // successEnding itself.
        job_.cancel();
        successEnding();
        return;
    case AfterStore::Rebuild:
        // Same order as for the rename: the walk begins while the information request still counts
        // as outstanding.
        startRebuild();
        job_.complete(RequestKind::Information, deviceID_, true);
        return;
    }
}

void DeviceConfigViewController::startRebuild() {
    // The old substation records go only now, after the record is stored and any rename ran.
    devices::ConnectionInfoManager::removeConnectionInfosOfSubstationForOwner(deviceID_);
    // Set before the walk starts, since informationCompleted and walkCompleted pass answers to
    // walk_ only in this phase.
    phase_ = Phase::Walk;
    walk_.startAtServer(deviceID_, false);
}

void DeviceConfigViewController::renameCompleted(const platform::Notification& n) {
    if (!applying_ || phase_ != Phase::Rename) {
        return;
    }
    std::string why;
    const auto completion = completionOf(n, &why);
    if (!completion.has_value()) {
        addingLog("configuration: rename completion ignored: " + why);
        return;
    }
    if (completion->deviceID != deviceID_ || !job_.isOutstanding(RequestKind::Rename, deviceID_)) {
        return;
    }
    const RenameDecision decision = renameDecision(kind_, completion->status);
    // The connection record was stored in accepted and stays stored; a refused rename only brings
    // the alert.
    if (!decision.next.has_value()) {
        job_.cancel();
        failureEnding(decision.failureMessage.c_str());
        return;
    }
    if (kind_ != DeviceKind::Camera) {
        // Records the new name for a server or substation, passing the models already known along
        // with it. For a camera nothing is written here.
        devices::ServerDataManager::addRefName(name, devices::ServerDataManager::modelForDeviceID(deviceID_),
                                               devices::ServerDataManager::qntrModelForDeviceID(deviceID_), deviceID_);
    }
    if (*decision.next == AfterStore::Rebuild) {
        // The walk is under way before the rename is completed, as in accepted.
        startRebuild();
        job_.complete(RequestKind::Rename, deviceID_, true);
        return;
    }
    job_.cancel();
    successEnding();
}

void DeviceConfigViewController::walkCompleted(const platform::Notification& n) {
    if (!applying_ || phase_ != Phase::Walk) {
        return;  // a topology answer heard while idle changes nothing
    }
    // The completion is unpacked for the log only; walk_ receives the notification even when it
    // cannot be read.
    if (const auto completion = completionOf(n)) {
        addingLog("serverTopologyCollectComplete DeviceID:" + completion->deviceID +
                  " Status:" + std::to_string(completion->status));
    }
    walk_.handle(n);
}

void DeviceConfigViewController::updateButtonDidTouch() {
    // Rebuilds the substation records from the stored connection: the fields are neither read nor
    // checked, and no information request goes out first. From startRebuild on it shares the path
    // of an apply, including its ending in jobEnded.
    if (kind_ != DeviceKind::Server || applying_) {
        return;
    }
    walk_.reset();
    showProgress();
    applying_ = true;
    startRebuild();
}

void DeviceConfigViewController::jobEnded(BatchJob& job) {
    // Ignores an end that comes after the apply has already been closed.
    if (!applying_) {
        return;
    }
    if (job.hasTimedOut()) {
        addingLog("configuration: the device did not answer in time");
        failureEnding("failed_connecting_to_device");
        return;
    }
    // Outside the walk there is nothing to do, because accepted and renameCompleted call the
    // endings themselves. One failed substation is enough to report the whole rebuild as failed.
    if (phase_ == Phase::Walk) {
        if (walk_.failedSubstationCount() > 0) {
            failureEnding("failed_connecting_to_device");
        } else {
            successEnding();
        }
    }
}

// ---- Endings ---------------------------------------------------------------------------------------

void DeviceConfigViewController::successEnding() {
    // Released at once, so a new apply can start while the success picture is still showing.
    applying_ = false;
    phase_ = Phase::Idle;
    ++successes_;
    appwidgets::QNTRModalProgressView::setImage(image("icon_successful.png"));
    // The overlay goes a moment later, unless another apply has shown it again meanwhile.
    std::weak_ptr<int> alive = alive_;
    const std::uint64_t shown = progressShows_;
    platform::MainQueue::main().postAfter(std::chrono::milliseconds(static_cast<int>(kSuccessDismissSeconds * 1000)),
                                          [this, alive, shown] {
                                              // If the count was 3 here and another apply has made
                                              // it 4, the overlay belongs to that apply and stays.
                                              // The expiry test comes first: it keeps
                                              // progressShows_ from being read through a destroyed
                                              // controller, and the overlay is still dismissed
                                              // when the screen has gone.
                                              if (alive.expired() || progressShows_ == shown) {
                                                  appwidgets::QNTRModalProgressView::dismiss();
                                              }
                                          });
}

void DeviceConfigViewController::failureEnding(const char* messageKey) {
    applying_ = false;
    phase_ = Phase::Idle;
    // The next attempt starts with the stored authentication again, which gives a server its one
    // retry anew.
    tryNTLM = recordUseNTLM_;
    appwidgets::QNTRModalProgressView::dismiss();
    lastAlertMessage_ = QString::fromLatin1(messageKey);
    ++alertsShown_;
    // The controller is passed as the alert's delegate; its first button, go_back, leaves the
    // screen through clickedFirstButton.
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        localized(QStringLiteral("failed_to_apply")), image("icon_warning.png"), localized(lastAlertMessage_), this,
        {localized(QStringLiteral("go_back")), localized(QStringLiteral("try_again"))});
    if (alert != nullptr) {
        lastAlert_ = alert;
        alert->show();
    }
}

void DeviceConfigViewController::clickedFirstButton(appwidgets::QNTRAlertView*) { back(); }

// ---- Text fields -----------------------------------------------------------------------------------

void DeviceConfigViewController::textFieldDidBeginEditing(platform::ui::TextField* field) {
    fields::didBeginEditing(field);
}

void DeviceConfigViewController::textFieldDidEndEditing(platform::ui::TextField* field) {
    fields::didEndEditing(field);
}

bool DeviceConfigViewController::textFieldShouldChangeCharacters(platform::ui::TextField* field,
                                                                 platform::ui::TextRange range,
                                                                 const QString& replacement) {
    if (field == nullptr) {
        return false;
    }
    // QString holds UTF-16, so the copy keeps the units in which editVerdict counts its lengths;
    // the current length is taken in the same units.
    const std::u16string text(reinterpret_cast<const char16_t*>(replacement.utf16()),
                              static_cast<std::size_t>(replacement.size()));
    switch (editVerdict(platform::ui::tag(*field), static_cast<int>(field->text().size()), range.length, text)) {
    case EditVerdict::Accept:
        return true;
    case EditVerdict::Refuse:
        return false;
    case EditVerdict::Return: {
        // A pasted line feed is never inserted: it acts as Return, after the event that brought it.
        QPointer<platform::ui::TextField> guarded(field);
        std::weak_ptr<int> alive = alive_;
        // Both the controller and the field may be gone when the block runs, so each is checked
        // before use.
        platform::MainQueue::main().post([this, alive, guarded] {
            if (!alive.expired() && guarded != nullptr) {
                textFieldShouldReturn(guarded);
            }
        });
        return false;
    }
    }
    return false;
}

bool DeviceConfigViewController::textFieldShouldReturn(platform::ui::TextField* field) {
    if (field == nullptr) {
        return false;
    }
    // Passing over the field itself matters when it is the only enabled one, as a substation's
    // name is: it would otherwise count as its own successor and Return would not apply.
    if (fields::focusNext(*field, [field](QWidget& next) { return &next != field && next.isEnabled(); })) {
        return false;
    }
    // Reached from the last enabled field. Repeated Return presses are harmless during an apply,
    // because applyDevice returns while applying_ is set.
    applyDevice();
    return false;
}

std::shared_ptr<platform::ui::ViewController> makeDeviceConfigViewController(const std::string& deviceID,
                                                                             DeviceConfigServices services) {
    // Gives null for a device without a stored record, so callers must test the result before
    // showing it.
    if (devices::ConnectionInfoManager::connectionInfoForDeviceID(deviceID) == nullptr) {
        return nullptr;
    }
    return std::make_shared<DeviceConfigViewController>(deviceID, std::move(services));
}

}  // namespace adding
