/*
 * Builds the add-by-address form, reads it into input_ and runs one add at a time through flow_.
 * On a phone the form exists twice, as a portrait and a landscape field set that share tags, and
 * an add reads only the set for the current orientation. addDevice checks the input, shows the
 * progress overlay and starts the flow; the answer comes back through the result handler to
 * showResult, which ends in an alert. loadView has to run before viewDidLoad, because fieldSets_
 * is made from the containers it builds. The flow is set to observe replies in viewWillAppear and
 * stopped in viewWillDisappear.
 */
#include "ManualAddDeviceIPViewController.h"

#include "AddFields.h"
#include "AppWidgets.h"
#include "LayoutReturn.h"
#include "QNTRModalProgressView.h"

#include "platform/ui/Banner.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Window.h"

#include <charconv>

namespace adding {

using appwidgets::QNTRTextField;
using platform::ui::FieldSetPair;
using platform::ui::Orientation;
using namespace manualadd;

namespace {

QString localized(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

// Null when the field is of another class; highlight and restoreLook skip such fields.
QNTRTextField* asAppField(platform::ui::TextField* field) { return dynamic_cast<QNTRTextField*>(field); }

bool isPhone() { return platform::ui::application::idiom() == platform::ui::Idiom::Phone; }

// The form starts right below the segments, so the ADD button sits at y = 45 + 300 = 345 and BACK
// at 345 + 54 = 399.
constexpr int kSegmentHeight = 45;
constexpr int kFormHeight = 300;

}  // namespace

QString ManualAddDeviceIPViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("ManualAddDeviceIPViewController"));
}

ManualAddDeviceIPViewController::ManualAddDeviceIPViewController(QString nibName, ServerRequests& serverRequests)
    : ViewController(std::move(nibName)), flow_(serverRequests) {
    // The handler captures this, which holds because flow_ is a member and is destroyed with the
    // screen.
    flow_.setResultHandler([this](const ManualAddFlow::Result& result) { showResult(result); });
}

ManualAddDeviceIPViewController::~ManualAddDeviceIPViewController() {
    *alive_ = false;
    flow_.stopObserving();
    // The alert can still be on screen when this object goes, so it must not keep a delegate
    // pointer to it. The QPointer reads null if the alert was destroyed first.
    if (alert_ != nullptr) {
        alert_->setDelegate(nullptr);
    }
}

// Makes one set of four fields and a switch, then stores them in the outlets of that orientation.
// The order of the names fixes the tags 1 to 4, which have to agree with the tag constants used to
// look the fields up.
void ManualAddDeviceIPViewController::buildFieldSet(QWidget* container, bool landscape) {
    const char* names[] = {"addressField", "portField", "usernameField", "passwordField"};
    std::array<QNTRTextField*, 4> fields{};
    for (int i = 0; i < 4; ++i) {
        auto* field = new QNTRTextField(container);
        field->setObjectName(QString::fromLatin1(names[i]));
        platform::ui::setTag(*field, i + 1);
        // Landscape: two columns of two fields.
        const int column = landscape ? i % 2 : 0;
        const int row = landscape ? i / 2 : i;
        // The last field (i = 3) lands at x = 20 + 250 = 270, y = 10 + 50 = 60 in landscape, and
        // at x = 20, y = 10 + 150 = 160 in portrait.
        field->setGeometry(20 + column * 250, 10 + row * 50, landscape ? 230 : 280, 40);
        // Return in the last field starts the add once there is no next field to go to, hence Go
        // instead of Next.
        field->setReturnKeyType(i == 3 ? platform::ui::ReturnKeyType::Go : platform::ui::ReturnKeyType::Next);
        fields[static_cast<std::size_t>(i)] = field;
    }
    fields[3]->setEchoMode(QLineEdit::Password);
    auto* label = new QLabel(container);
    auto* toggle = new platform::ui::Switch(container);
    // Just below the last row of fields: that row ends at 60 + 40 = 100 in landscape and at 160 +
    // 40 = 200 in portrait.
    const int switchRow = landscape ? 110 : 210;
    label->setGeometry(20, switchRow, 200, 31);
    toggle->setGeometry(landscape ? 450 : 250, switchRow, 51, 31);
    // Both switches call the same handler; the captured toggle tells it which one the user moved.
    toggle->setValueChangedBlock([this, toggle](bool) { httpsSwitchValudDidChanged(toggle); });
    if (landscape) {
        landscapeAddressField = fields[0];
        landscapePortField = fields[1];
        landscapeUsernameField = fields[2];
        landscapePasswordField = fields[3];
        landscapeHttpsSwitch = toggle;
        landscapeHttpsLabel = label;
    } else {
        addressField = fields[0];
        portField = fields[1];
        usernameField = fields[2];
        passwordField = fields[3];
        httpsSwitch = toggle;
        httpsLabel = label;
    }
}

void ManualAddDeviceIPViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("ManualAddDeviceIPView"));
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    root->setPalette(palette);
    scrollView = new platform::ui::KeyboardAvoidingScrollView(root);
    platform::ui::fillParent(*scrollView);
    QWidget* content = scrollView->contentView();
    containerView = new QWidget(content);
    containerView->setGeometry(0, kSegmentHeight, 320, kFormHeight);
    buildFieldSet(containerView, false);
    // Only a phone gets the second set. On a pad the landscape outlets stay null, so code that
    // uses them has to allow for that.
    if (isPhone()) {
        landscapeContainerView = new QWidget(content);
        landscapeContainerView->setGeometry(0, kSegmentHeight, 568, kFormHeight);
        buildFieldSet(landscapeContainerView, true);
    }
    addButton = new platform::ui::Button(content);
    addButton->setGeometry(20, kSegmentHeight + kFormHeight, 280, 44);
    addButton->setTitle(localized("ADD"));
    // The button is also the context object, so Qt drops the connection when the button is
    // destroyed.
    QObject::connect(addButton, &QAbstractButton::clicked, addButton, [this] { addButtonDidTouch(); });
    backButton = new platform::ui::Button(content);
    backButton->setGeometry(20, kSegmentHeight + kFormHeight + 54, 280, 44);
    backButton->setTitle(localized("BACK"));
    QObject::connect(backButton, &QAbstractButton::clicked, backButton, [this] { back(); });
    // The height is 45 + 300 + 110 = 455, which leaves 12 below the BACK button that ends at 399 +
    // 44 = 443.
    scrollView->setContentSize(QSizeF(320, kSegmentHeight + kFormHeight + 110));
    setView(root);
}

// Ties the two field sets together and adds the type selector. The order matters: fieldSets_ comes
// first, and writeDefaults comes last because it reads the selector and the HTTPS switch and
// writes through fieldSets_.
void ManualAddDeviceIPViewController::viewDidLoad() {
    fieldSets_ = std::make_unique<FieldSetPair>(containerView, landscapeContainerView);
    // The style belongs to QNTRTextField and not to the base TextField, so the pair reads and
    // writes it through these two functions. A field of another class reads as 0 and ignores a
    // write.
    fieldSets_->setLookAccess(
        [](const platform::ui::TextField& f) {
            const auto* field = dynamic_cast<const QNTRTextField*>(&f);
            return field != nullptr ? field->style() : 0L;
        },
        [](platform::ui::TextField& f, long look) {
            if (auto* field = dynamic_cast<QNTRTextField*>(&f)) {
                field->setStyle(look);
            }
        });
    // The first pair added, which the rest of the class addresses as index 0 in setOn and
    // switchAt.
    fieldSets_->addSwitchPair(httpsSwitch, landscapeHttpsSwitch);

    const std::pair<int, const char*> placeholders[] = {
        {kAddressTag, "Address"}, {kPortTag, "Port"}, {kUsernameTag, "user_name"}, {kPasswordTag, "Password"}};
    for (const auto& [fieldTag, key] : placeholders) {
        // Each tag can stand for a field in both sets; all of them need the delegate, since either
        // set may be the one on screen.
        for (platform::ui::TextField* field : fieldSets_->fields(fieldTag)) {
            field->setPlaceholderText(localized(key));
            field->setDelegate(this);
        }
    }
    for (QLabel* label : {httpsLabel, landscapeHttpsLabel}) {
        if (label != nullptr) {
            label->setText(localized("secure_connection"));
        }
    }

    // The order of the titles has to follow the numeric values of DeviceKind, because the selected
    // index and the enum are compared by cast here and in deviceKind.
    deviceTypeSegmentedControl =
        new platform::ui::SegmentedControl({localized("SERVER"), localized("CAMERA")}, scrollView->contentView());
    deviceTypeSegmentedControl->setObjectName(QStringLiteral("deviceTypeSegmentedControl"));
    deviceTypeSegmentedControl->setGeometry(0, 0, view()->width(), kSegmentHeight);
    // The selection is a stripe under the selected title.
    deviceTypeSegmentedControl->setSelectionBox(false);
    deviceTypeSegmentedControl->setSelectionIndicator(true);
    deviceTypeSegmentedControl->setBackgroundColor(Qt::transparent);
    deviceTypeSegmentedControl->setTextColor(Qt::lightGray);
    deviceTypeSegmentedControl->setSelectedTextColor(Qt::white);
    QFont font = deviceTypeSegmentedControl->font();
    font.setPointSize(14);
    deviceTypeSegmentedControl->setFont(font);
    deviceTypeSegmentedControl->setSelectedSegmentIndex(static_cast<int>(DeviceKind::Server));
    // Set after the first selection, so that selection does not reach the handler; the defaults
    // are written by the last line instead.
    deviceTypeSegmentedControl->setIndexChangeBlock([this](int index) { deviceSwitchValueDidChange(index); });
    // Qt keeps a child hidden when it is added to a parent that is already visible, so it is shown
    // explicitly.
    deviceTypeSegmentedControl->show();
    writeDefaults(true);
}

void ManualAddDeviceIPViewController::viewWillAppear(bool) {
    setTitle(localized("add_a_new_device"));
    flow_.startObserving();
}

// Only the observing stops here. A running job is not cancelled until the flow is destroyed.
void ManualAddDeviceIPViewController::viewWillDisappear(bool) {
    setHighlightDevicesToLayoutViewController();
    flow_.stopObserving();
    platform::ui::WarningBanner::dismissActive();
}

// Stretches the selector and the scrolled content to the new view width, keeping the content
// height from loadView. The null checks cover a layout pass before the widgets exist.
void ManualAddDeviceIPViewController::viewWillLayoutSubviews() {
    if (deviceTypeSegmentedControl != nullptr) {
        deviceTypeSegmentedControl->setGeometry(0, 0, view()->width(), kSegmentHeight);
    }
    if (scrollView != nullptr) {
        scrollView->setContentSize(QSizeF(view()->width(), scrollView->contentSize().height()));
    }
    if (fieldSets_ != nullptr && isPhone()) {
        fieldSets_->showSetFor(platform::ui::application::statusBarOrientation());
    }
}

void ManualAddDeviceIPViewController::willRotate(Orientation to, double duration) {
    ViewController::willRotate(to, duration);
    rotateTo(to);
}

// Does nothing on a pad, which has a single set, or before viewDidLoad has made fieldSets_.
void ManualAddDeviceIPViewController::rotateTo(Orientation orientation) {
    if (fieldSets_ != nullptr && isPhone()) {
        fieldSets_->rotateTo(orientation);
    }
}

// Server is the fallback: it is returned without a selector and for an index other than the
// camera's.
DeviceKind ManualAddDeviceIPViewController::deviceKind() const {
    return deviceTypeSegmentedControl != nullptr &&
                   deviceTypeSegmentedControl->selectedSegmentIndex() == static_cast<int>(DeviceKind::Camera)
               ? DeviceKind::Camera
               : DeviceKind::Server;
}

// Replaces the port, even a typed one, with the default for the current type and HTTPS state. The
// user name is replaced only on request, so toggling HTTPS keeps what the user typed there.
void ManualAddDeviceIPViewController::writeDefaults(bool writeUsername) {
    const bool https = httpsSwitch != nullptr && httpsSwitch->isOn();
    const Defaults defaults = defaultsFor(deviceKind(), https);
    fieldSets_->setText(kPortTag, QString::fromLatin1(defaults.port));
    if (writeUsername) {
        fieldSets_->setText(kUsernameTag, QString::fromLatin1(defaults.username));
    }
}

void ManualAddDeviceIPViewController::deviceSwitchValueDidChange(int) { writeDefaults(true); }

void ManualAddDeviceIPViewController::httpsSwitchValudDidChanged(platform::ui::Switch* sender) {
    if (sender == nullptr) {
        return;
    }
    // Has to come before writeDefaults, which reads only the portrait switch: when the landscape
    // switch is turned on, its state must first be copied across or the port would be chosen for
    // the old state.
    fieldSets_->setOn(0, sender->isOn());
    writeDefaults(false);
}

void ManualAddDeviceIPViewController::back() {
    if (auto* navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

void ManualAddDeviceIPViewController::addButtonDidTouch() {
    // Takes the focus away first, so the field being edited ends its editing before the texts are
    // read.
    if (QWidget* focused = view()->focusWidget()) {
        focused->clearFocus();
    }
    addDevice();
}

// Marks the field in both sets, so the mark is still there after a rotation.
void ManualAddDeviceIPViewController::highlight(int fieldTag) {
    for (platform::ui::TextField* field : fieldSets_->fields(fieldTag)) {
        if (auto* app = asAppField(field)) {
            app->hightlightTextField();
        }
    }
}

void ManualAddDeviceIPViewController::restoreLook(std::vector<int> tags) {
    for (int fieldTag : tags) {
        for (platform::ui::TextField* field : fieldSets_->fields(fieldTag)) {
            if (auto* app = asAppField(field)) {
                app->normalTextField();
            }
        }
    }
}

void ManualAddDeviceIPViewController::showBanner(const char* key, std::vector<int> tags) {
    platform::ui::BannerOptions options;
    // The banner can outlive the screen. The tap therefore holds only a weak pointer: after the
    // destructor it either fails to lock or reads false, and this is not touched.
    options.onTap = [this, tags, alive = std::weak_ptr<bool>(alive_)] {
        if (auto still = alive.lock(); still && *still) {
            restoreLook(tags);
        }
    };
    options.dismissible = true;
    platform::ui::WarningBanner::show(*view(), localized(key), std::move(options));
}

// Checks input_, not the widgets, so addDevice has to fill it first. Both fields can be
// highlighted in one call, but only one banner is shown, and a bad address takes precedence in
// choosing its tags.
bool ManualAddDeviceIPViewController::hasCheckedValidation() {
    const AddressInputCheck check = checkInput(input_.address, input_.port);
    if (check.addressBad) {
        highlight(kAddressTag);
    }
    if (check.portBad) {
        highlight(kPortTag);
    }
    if (check.bannerKey != nullptr) {
        showBanner(check.bannerKey, check.addressBad ? std::vector<int>{kAddressTag} : std::vector<int>{kPortTag});
    }
    return check.ok();
}

// Returns true when no stored device has this address and port. The parse result is not examined,
// so this relies on hasCheckedValidation having passed first; text without a leading number would
// leave port at 0.
bool ManualAddDeviceIPViewController::hasCheckedExistingDevices() {
    std::int64_t port = 0;
    std::from_chars(input_.port.data(), input_.port.data() + input_.port.size(), port);
    if (!existingDeviceWithAddress(input_.address, port)) {
        return true;
    }
    highlight(kAddressTag);
    highlight(kPortTag);
    showBanner(kInUseBanner, {kAddressTag, kPortTag});
    return false;
}

void ManualAddDeviceIPViewController::addDevice() {
    // The Return key reaches this method as well as the button, so a second request during a
    // running add is dropped here.
    if (flow_.isRunning() || fieldSets_ == nullptr) {
        return;
    }
    const FieldSetPair::Set set =
        isPhone() ? fieldSets_->setFor(platform::ui::application::statusBarOrientation()) : FieldSetPair::Set::Portrait;
    // A field missing from the set reads as empty text and is left to the validation.
    auto text = [&](int fieldTag) {
        platform::ui::TextField* field = fieldSets_->field(set, fieldTag);
        return field != nullptr ? field->text().toStdString() : std::string();
    };
    input_.kind = deviceKind();
    input_.address = text(kAddressTag);
    input_.port = text(kPortTag);
    input_.username = text(kUsernameTag);
    input_.password = text(kPasswordTag);
    platform::ui::Switch* toggle = fieldSets_->switchAt(set, 0);
    input_.useHTTPS = toggle != nullptr && toggle->isOn();
    // The short circuit keeps the order: the search for an existing device runs only on input that
    // passed validation.
    if (!hasCheckedValidation() || !hasCheckedExistingDevices()) {
        return;
    }
    // The overlay goes up before the flow starts, since showResult takes it down; a result
    // arriving during start would otherwise leave it on screen.
    showProgress();
    certificateWatch_.start(input_.address, input_.port);
    // When start refuses, no result follows, so showResult will not run and the overlay has to be
    // removed here.
    if (!flow_.start(input_)) {
        appwidgets::QNTRModalProgressView::dismiss();
    }
}

void ManualAddDeviceIPViewController::showProgress() {
    appwidgets::QNTRModalProgressView::setAnimationImages(
        {platform::ui::images::imageNamed(QStringLiteral("animation_add_1.png")),
         platform::ui::images::imageNamed(QStringLiteral("animation_add_2.png")),
         platform::ui::images::imageNamed(QStringLiteral("animation_add_3.png"))});
    appwidgets::QNTRModalProgressView::show();
}

void ManualAddDeviceIPViewController::showResult(const ManualAddFlow::Result& result) {
    appwidgets::QNTRModalProgressView::dismiss();
    switch (result.outcome) {
    case ManualAddFlow::Outcome::Added:
        showAlert(true, nullptr);
        break;
    case ManualAddFlow::Outcome::CredentialsRefused:
        highlight(kUsernameTag);
        highlight(kPasswordTag);
        showAlert(false, "user_name_or_password_is_incorrect");
        break;
    case ManualAddFlow::Outcome::Failed:
        // The flow reports a refused certificate and a silent device alike as Failed; the watch
        // started in addDevice tells them apart for the message.
        showAlert(false, certificateWatch_.refused() ? "device_certificate_changed" : "failed_connecting_to_device");
        break;
    }
}

// The message is used only for a failure, so a success may pass null. In both alerts the first
// button leaves for the live view and the second stays on the form.
void ManualAddDeviceIPViewController::showAlert(bool success, const char* message) {
    appwidgets::QNTRAlertView* alert = nullptr;
    if (success) {
        alert = appwidgets::QNTRAlertView::viewWithImage(
            platform::ui::images::imageNamed(QStringLiteral("icon_successful.png")), this,
            {localized("go_to_liveview"), localized("add_more")});
    } else {
        alert = appwidgets::QNTRAlertView::viewWithTitle(
            localized("failed_to_add_device"), platform::ui::images::imageNamed(QStringLiteral("icon_warning.png")),
            localized(message), this, {localized("go_to_liveview"), localized("try_again")});
    }
    if (alert == nullptr) {
        return;
    }
    // Kept so the destructor can detach the alert; as a QPointer it clears itself when the alert
    // is deleted.
    alert_ = alert;
    alert->show();
}

void ManualAddDeviceIPViewController::setHighlightDevicesToLayoutViewController() {
    highlightOnLayoutScreens(navigationController(), flow_.lastAddedDeviceIDs());
}

void ManualAddDeviceIPViewController::clickedFirstButton(appwidgets::QNTRAlertView*) {
    returnToLayoutScreens(navigationController(), flow_.lastAddedDeviceIDs());
}

// Nothing to do for "add_more" or "try_again": the form stays as it is, with its texts, for the
// next add.
void ManualAddDeviceIPViewController::clickedSecondButton(appwidgets::QNTRAlertView*) {}

void ManualAddDeviceIPViewController::clickedThirdButton(appwidgets::QNTRAlertView*) {}

void ManualAddDeviceIPViewController::textFieldDidBeginEditing(platform::ui::TextField* field) {
    fields::didBeginEditing(field);
}

void ManualAddDeviceIPViewController::textFieldDidEndEditing(platform::ui::TextField* field) {
    fields::didEndEditing(field);
}

// Moves to the next field, or starts the add when there is none. The predicate rejects the field
// itself, so a search that came round to it does not count as a move. The result is false on both
// paths because the key has been dealt with here.
bool ManualAddDeviceIPViewController::textFieldShouldReturn(platform::ui::TextField* field) {
    if (fields::focusNext(*field, [field](QWidget& next) { return &next != field; })) {
        return false;
    }
    addDevice();
    return false;
}

bool ManualAddDeviceIPViewController::textFieldShouldChangeCharacters(platform::ui::TextField* field,
                                                                      platform::ui::TextRange range,
                                                                      const QString& replacement) {
    // Both lengths count UTF-16 units, as QString::size does, so the current size, the replaced
    // range and the new text can be compared directly.
    const Typing typing = typingDecision(platform::ui::tag(*field), static_cast<int>(field->text().size()),
                                         range.length, replacement.toStdU16String());
    if (typing == Typing::Return) {
        // A line feed, typed or pasted, is never put into a field: it acts as Return.
        textFieldShouldReturn(field);
        return false;
    }
    return typing == Typing::Accept;
}

}  // namespace adding
