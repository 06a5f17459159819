/*
 * Adds one camera to the cloud account by its device ID, typed into four fields or read from a QR
 * code. Both ways meet in startAddCamera, which starts a chain: ask the portal for the camera's
 * status, add it, query the account's cameras, then let flow_ wait for a route. step_ names the
 * answer being waited for, and the handlers drop notifications that belong to another step;
 * address_ holds the ID the answers are matched against. The chain ends in an alert, whose buttons
 * lead back to the layout, to the login, or to another try.
 */
#include "ManualAddCameraViewController.h"

#include "AddFields.h"
#include "AddingLog.h"
#include "AppWidgets.h"
#include "CloudIDEntry.h"
#include "LayoutReturn.h"
#include "PortalService.h"
#include "QNTRModalProgressView.h"
#include "RemoteLogger.h"

#include "platform/MainQueue.h"
#include "platform/ui/Banner.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"

#include <QString>

namespace adding {

using appwidgets::QNTRAlertView;
using appwidgets::QNTRTextField;

namespace {

QString localized(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

// Gives null for a text field of another class, which textFieldShouldChangeCharacters then fails
// to find among the four address fields.
QNTRTextField* asAppField(platform::ui::TextField* field) { return dynamic_cast<QNTRTextField*>(field); }

QImage image(const char* name) { return platform::ui::images::imageNamed(QString::fromLatin1(name)); }

// The portal notifications by service: GetCameraStatus, AddCamera and QueryCamera.
constexpr int kGetCameraStatusSuccess = 14;
constexpr int kGetCameraStatusFailure = 15;
constexpr int kAddCameraSuccess = 8;
constexpr int kAddCameraFailure = 9;
constexpr int kQueryCameraSuccess = 12;
constexpr int kQueryCameraFailure = 13;

// The form is at least 320 wide. Four fields of 62 with gaps of 8 between them take 4 * 62 + 3 * 8
// = 272.
constexpr int kFormWidth = 320;
constexpr int kFieldWidth = 62;
constexpr int kFieldGap = 8;

// The result points into the caller's vector, so that vector must stay alive while the element is
// used; the callers keep it in a local for this reason. Null means the answer has no entry for the
// device.
const cloudadd::PortalElement* elementFor(const std::vector<cloudadd::PortalElement>& elements, const std::string& id) {
    for (const auto& element : elements) {
        if (cloudadd::sameDeviceID(element.cameraID, id)) {
            return &element;
        }
    }
    return nullptr;
}

}  // namespace

QString ManualAddCameraViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("ManualAddCameraViewController"));
}

// flow_ is built from the services parameter, not from services_, whose missing center is filled
// in only in the body. Both fall back to the same default center, so the flow and this screen
// listen in one place.
ManualAddCameraViewController::ManualAddCameraViewController(QString nibName, Services services)
    : ViewController(std::move(nibName)),
      services_(services),
      flow_(services.center != nullptr ? *services.center : platform::NotificationCenter::defaultCenter()) {
    // startObservingPortal passes this pointer as the sender to listen to, and startAddCamera
    // calls through it, so it has to be set before either can run.
    if (services_.portal == nullptr) {
        services_.portal = &devices::PortalService::sharedService();
    }
    if (services_.center == nullptr) {
        services_.center = &platform::NotificationCenter::defaultCenter();
    }
    flow_.setEndHandler([this](const CloudAddFlow::RouteResult& result) { routesEnded(result); });
}

// The flag is lowered before anything else is torn down, so blocks still waiting on the main queue
// or in a completion see that the screen is gone even if something holds the shared flag a moment
// longer.
ManualAddCameraViewController::~ManualAddCameraViewController() {
    *alive_ = false;
    stopObservingPortal();
    flow_.stopObserving();
    // The alert can still be on show when the screen goes; without this a press on one of its
    // buttons would call a destroyed delegate.
    if (alert_ != nullptr) {
        alert_->setDelegate(nullptr);
    }
    // The reader is shared by the whole process and may already serve a newer instance of this
    // screen, so its delegate is cleared only when it is still this one.
    if (auto* reader = qrReader(); reader != nullptr && reader->delegate() == this) {
        reader->setDelegate(nullptr);
    }
}

// Null until the first scan: scanButtonDidTouch creates the reader, and callers here check for
// that.
platform::ui::QrReaderViewController* ManualAddCameraViewController::qrReader() { return qrReaderHolder().get(); }

std::shared_ptr<platform::ui::QrReaderViewController>& ManualAddCameraViewController::qrReaderHolder() {
    // Kept for the life of the process and never destroyed: its view may outlive the widgets
    // system at exit.
    static auto* const holder = new std::shared_ptr<platform::ui::QrReaderViewController>();
    return *holder;
}

// Builds the form in code and hands it over with setView at the end. Texts that don't depend on
// the layout, and the field delegates, follow in viewDidLoad.
void ManualAddCameraViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("ManualAddCameraView"));
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    root->setPalette(palette);
    keyboardAvoidingScrollView = new platform::ui::KeyboardAvoidingScrollView(root);
    keyboardAvoidingScrollView->setObjectName(QStringLiteral("keyboardAvoidingScrollView"));
    platform::ui::fillParent(*keyboardAvoidingScrollView);
    QWidget* content = keyboardAvoidingScrollView->contentView();

    scanButton = new platform::ui::Button(content);
    scanButton->setObjectName(QStringLiteral("scanButton"));
    scanButton->setGeometry(20, 30, 280, 44);
    QObject::connect(scanButton, &QAbstractButton::clicked, scanButton, [this] { scanButtonDidTouch(); });

    splitLabel = new QLabel(content);
    splitLabel->setObjectName(QStringLiteral("splitLabel"));
    splitLabel->setAlignment(Qt::AlignCenter);
    splitLabel->setGeometry(20, 90, 280, 24);

    deviceIDTitleLabel = new QLabel(content);
    deviceIDTitleLabel->setObjectName(QStringLiteral("deviceIDTitleLabel"));
    deviceIDTitleLabel->setGeometry(20, 130, 280, 24);

    // The four fields share this parent: the focus moves and the Return key find their
    // neighbours in it by tag.
    fieldsView = new QWidget(content);
    fieldsView->setObjectName(QStringLiteral("fieldsView"));
    // The width comes to 4 * 62 + 3 * 8 + 8 = 280, the same as the buttons above and below; the
    // last field starts at 3 * 70 = 210 and ends at 272.
    fieldsView->setGeometry(20, 160, 4 * kFieldWidth + 3 * kFieldGap + 8, 44);
    std::array<QNTRTextField**, 4> outlets = {&addressField1, &addressField2, &addressField3, &addressField4};
    // Tags rise by one from kFirstFieldTag, and the focus moves depend on that order. The first
    // three fields show Next and the last shows Go, matching textFieldShouldReturn, which moves on
    // while there is a next field and submits after the last.
    for (int i = 0; i < 4; ++i) {
        auto* field = new QNTRTextField(fieldsView);
        field->setObjectName(QStringLiteral("addressField%1").arg(i + 1));
        platform::ui::setTag(*field, cloudid::kFirstFieldTag + i);
        field->setGeometry(i * (kFieldWidth + kFieldGap), 2, kFieldWidth, 40);
        field->setReturnKeyType(i == 3 ? platform::ui::ReturnKeyType::Go : platform::ui::ReturnKeyType::Next);
        field->setAlignment(Qt::AlignCenter);
        *outlets[static_cast<std::size_t>(i)] = field;
    }

    addButton = new platform::ui::Button(content);
    addButton->setObjectName(QStringLiteral("addButton"));
    addButton->setGeometry(20, 230, 280, 44);
    addButton->setTitle(localized("ADD"));
    QObject::connect(addButton, &QAbstractButton::clicked, addButton, [this] { addButtonDidTouch(); });
    // The add button ends at 230 + 44 = 274, so a height of 300 leaves 26 below it. didRotate
    // later changes the width but keeps this height.
    keyboardAvoidingScrollView->setContentSize(QSizeF(kFormWidth, 300));
    setView(root);
}

void ManualAddCameraViewController::viewDidLoad() {
    scanButton->setTitle(localized("scan_qr_codes"), platform::ui::ControlState::Normal);
    splitLabel->setText(localized("Or"));
    deviceIDTitleLabel->setText(localized("key_in_device_id"));
    // From here on the fields report typing, focus changes and the Return key to this screen. The
    // loop needs the outlets that loadView has set.
    for (QNTRTextField* field : addressFields()) {
        field->setDelegate(this);
    }
}

void ManualAddCameraViewController::viewWillAppear(bool) {
    if (auto* navigation = navigationController()) {
        navigation->setNavigationBarHidden(false, false);
    }
    setTitle(localized("add_a_new_device"));
    flow_.startObserving();
    startObservingPortal();
}

// The hand-over to the layout screens comes before the observers are removed and covers every way
// of leaving, the back button included. With no added device it does nothing.
void ManualAddCameraViewController::viewWillDisappear(bool) {
    setHighlightDevicesToLayoutViewController();
    flow_.stopObserving();
    stopObservingPortal();
    if (auto* navigation = navigationController()) {
        navigation->setNavigationBarHidden(false, false);
    }
    platform::ui::WarningBanner::dismissActive();
}

void ManualAddCameraViewController::viewWillLayoutSubviews() { didRotate(); }

// The content is never narrower than the form: a view 568 wide gives 568, while one 240 wide gives
// 320 and scrolls sideways. The check is needed because the method may be called before the view
// is loaded.
void ManualAddCameraViewController::didRotate() {
    if (keyboardAvoidingScrollView != nullptr && isViewLoaded()) {
        keyboardAvoidingScrollView->setContentSize(
            QSizeF(std::max(view()->width(), kFormWidth), keyboardAvoidingScrollView->contentSize().height()));
    }
}

void ManualAddCameraViewController::startObservingPortal() {
    // Tokens still held mean the observers are in place. Registering again would run each handler
    // twice for one answer.
    if (!portalTokens_.empty()) {
        return;
    }
    using Handler = void (ManualAddCameraViewController::*)(const platform::Notification&);
    // Pairs each notification number with its handler, so a further portal request needs its two
    // lines here and no registration code of its own.
    const std::pair<int, Handler> table[] = {
        {kAddCameraSuccess, &ManualAddCameraViewController::addCameraRequestDidSuccess},
        {kAddCameraFailure, &ManualAddCameraViewController::addCameraRequestDidFail},
        {kGetCameraStatusSuccess, &ManualAddCameraViewController::getCameraStatusRequestDidSuccess},
        {kGetCameraStatusFailure, &ManualAddCameraViewController::getCameraStatusRequestDidFail},
        {kQueryCameraSuccess, &ManualAddCameraViewController::queryCameraDidSuccess},
        {kQueryCameraFailure, &ManualAddCameraViewController::queryCameraDidFail},
    };
    for (const auto& [id, handler] : table) {
        // Passing the portal as the sender keeps out notifications of the same name posted by
        // another object. The handler is captured by an initializer because C++17 does not let a
        // lambda capture a structured binding by name.
        portalTokens_.push_back(services_.center->addObserver(
            devices::PortalService::notificationIDToString(id), services_.portal, nullptr,
            [this, handler = handler](const platform::Notification& notification) { (this->*handler)(notification); }));
    }
}

void ManualAddCameraViewController::stopObservingPortal() {
    for (const auto& token : portalTokens_) {
        services_.center->removeObserver(token);
    }
    // Emptying the list is also what lets startObservingPortal register again on the next
    // appearance.
    portalTokens_.clear();
}

// ---- Typing ---------------------------------------------------------------------------------

void ManualAddCameraViewController::focusLater(platform::ui::TextField* field, int targetTag) {
    QWidget* parent = field->parentWidget();
    if (parent == nullptr) {
        return;
    }
    // The move is queued instead of made at once, because the caller is still deciding about an
    // edit: the accepted character must land in the field it was typed in before the focus leaves
    // it. The block holds the parent through a QPointer and does not use the screen, so it may run
    // after either is gone.
    platform::MainQueue::main().postAfter(std::chrono::duration_cast<platform::MainQueue::Duration>(
                                              std::chrono::duration<double>(cloudid::kFocusDelaySeconds)),
                                          [parent = QPointer<QWidget>(parent), targetTag] {
                                              if (parent == nullptr) {
                                                  return;
                                              }
                                              // The search may return the parent itself when its
                                              // own tag matches; that is no field, so it is ruled
                                              // out along with a missing target.
                                              if (QWidget* target = platform::ui::viewWithTag(*parent, targetTag);
                                                  target != nullptr && target != parent) {
                                                  target->setFocus(Qt::OtherFocusReason);
                                              }
                                          });
}

// Returns true to let the field apply the edit itself and false to drop it. The rules are in
// typingDecision; this method feeds it the field's state and carries out what it answers.
bool ManualAddCameraViewController::textFieldShouldChangeCharacters(platform::ui::TextField* field,
                                                                    platform::ui::TextRange range,
                                                                    const QString& replacement) {
    const int fieldTag = platform::ui::tag(*field);
    const auto fields = addressFields();
    // A field that is not one of the four address fields is left to edit freely.
    if (std::find(fields.begin(), fields.end(), asAppField(field)) == fields.end()) {
        return true;
    }
    // The replacement is passed as UTF-16 so that its length counts in the same units as QString's
    // size and the range.
    const cloudid::TypingDecision decision = cloudid::typingDecision(fieldTag, static_cast<int>(field->text().size()),
                                                                     range.length, replacement.toStdU16String());
    // A typed Return acts like the Return key and is not inserted as text.
    if (decision.edit == cloudid::Edit::Return) {
        textFieldShouldReturn(field);
        return false;
    }
    // Tag 0 means the focus stays. The move does not depend on the edit being accepted, so a
    // refused character can still send the focus to another field.
    if (decision.focusTag != 0) {
        focusLater(field, decision.focusTag);
    }
    return decision.edit == cloudid::Edit::Accept;
}

void ManualAddCameraViewController::textFieldDidBeginEditing(platform::ui::TextField* field) {
    fields::didBeginEditing(field);
}

void ManualAddCameraViewController::textFieldDidEndEditing(platform::ui::TextField* field) {
    fields::didEndEditing(field);
}

bool ManualAddCameraViewController::textFieldShouldReturn(platform::ui::TextField* field) {
    // The filter keeps the fields' parent from being taken as the next field. When no field
    // follows, as after the fourth, the call gives false and the ID is submitted. Both paths
    // return false, as the key has been dealt with here.
    if (fields::focusNext(*field, [field](QWidget& next) { return &next != field->parentWidget(); })) {
        return false;
    }
    checkAndAdd();
    return false;
}

// ---- Adding from the fields -----------------------------------------------------------------

bool ManualAddCameraViewController::hasCheckedValidation(const std::string& text) const {
    return cloudid::isAcceptedID(text);
}

void ManualAddCameraViewController::addButtonDidTouch() {
    // Ends the editing before the check, so that the end-of-editing styling does not come after
    // the highlighting checkAndAdd may apply.
    if (QWidget* focused = view()->focusWidget()) {
        focused->clearFocus();
    }
    checkAndAdd();
}

void ManualAddCameraViewController::checkAndAdd() {
    // address_ must not change while answers are pending, since they are matched against it.
    if (isAdding()) {
        return;
    }
    // The texts are joined in field order with nothing between them. An empty field adds nothing,
    // so an incomplete ID reaches the validation as a shorter string.
    std::string joined;
    for (QNTRTextField* field : addressFields()) {
        joined += field->text().toStdString();
    }
    address_ = joined;
    if (hasCheckedValidation(address_)) {
        startAddCamera();
        return;
    }
    // The ID is judged as a whole, which does not tell which part is wrong, so all four fields are
    // marked.
    for (QNTRTextField* field : addressFields()) {
        field->hightlightTextField();
    }
    platform::ui::BannerOptions options;
    options.dismissible = true;
    // A tap on the banner takes the marks off again. The banner may be tapped after the screen has
    // gone, hence the check of the flag before touching the fields.
    options.onTap = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (auto still = alive.lock(); still && *still) {
            for (QNTRTextField* field : addressFields()) {
                field->normalTextField();
            }
        }
    };
    platform::ui::WarningBanner::show(*view(), localized("device_id_is_incorrect"), std::move(options));
}

// ---- Scanning -------------------------------------------------------------------------------

void ManualAddCameraViewController::scanButtonDidTouch() {
    if (!platform::ui::QrReaderViewController::supportsQrCodes()) {
        return;
    }
    // Taken by reference, so that the assignment below fills the process-wide holder and later
    // scans reuse the same reader.
    auto& reader = qrReaderHolder();
    if (reader == nullptr) {
        reader = std::make_shared<platform::ui::QrReaderViewController>();
    }
    // Set on every scan, because the shared reader may have been left with no delegate, or another
    // one, since the last.
    reader->setDelegate(this);
    reader->setCompletion([](const std::string& result) { addingLog("Completion with result: " + result); });
    presentViewController(reader, true);
}

void ManualAddCameraViewController::readerDidScanResult(platform::ui::QrReaderViewController* reader,
                                                        const std::string& text) {
    // Scanning stops first so that the same code is not reported again while the alert shows or
    // the reader is closing. After an invalid code, clickedSecondButton starts it again.
    reader->stopScanning();
    if (!hasCheckedValidation(text)) {
        showAlert(
            QNTRAlertView::viewWithTitle(std::nullopt, image("icon_warning.png"), localized("scan_a_valid_qr_code"),
                                         this, {localized("go_back"), localized("try_again")}),
            kInvalidCodeAlertTag);
        return;
    }
    // The ID is taken over once the reader has closed, and the adding starts one turn of the main
    // queue later, after this completion has returned. The screen can go during either wait, so
    // the flag is checked in both blocks.
    reader->dismissViewController(true, [this, text, alive = std::weak_ptr<bool>(alive_)] {
        if (auto still = alive.lock(); !still || !*still) {
            return;
        }
        address_ = text;
        fillFields(text);
        platform::MainQueue::main().post([this, alive] {
            if (auto still = alive.lock(); still && *still) {
                startAddCamera();
            }
        });
    });
}

void ManualAddCameraViewController::readerDidCancel(platform::ui::QrReaderViewController* reader) {
    reader->dismissViewController(true);
}

void ManualAddCameraViewController::fillFields(const std::string& id) {
    const auto texts = cloudid::fieldTexts(id);
    const auto fields = addressFields();
    // fieldTexts gives one text per field in the same order. The user thus sees the scanned ID in
    // the form and can submit it again from there if the adding fails.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i]->setText(QString::fromStdString(texts[i]));
    }
}

// ---- The portal steps -----------------------------------------------------------------------

void ManualAddCameraViewController::showProgress() {
    appwidgets::QNTRModalProgressView::setAnimationImages(
        {image("animation_add_1.png"), image("animation_add_2.png"), image("animation_add_3.png")});
    appwidgets::QNTRModalProgressView::show();
}

void ManualAddCameraViewController::dismissProgress() { appwidgets::QNTRModalProgressView::dismiss(); }

void ManualAddCameraViewController::startAddCamera() {
    // Checked here as well as in checkAndAdd, because a scanned code comes straight to this
    // method.
    if (isAdding() || !hasCheckedValidation(address_)) {
        return;
    }
    // From here on address_ holds the portal's form of the ID, which is what the requests send and
    // the answers are compared with.
    address_ = cloudid::portalID(address_);
    // The step is set before the request goes out; an answer arriving during the call would
    // otherwise be dropped as belonging to no step.
    step_ = Step::Status;
    showProgress();
    services_.portal->getCameraStatusWithCameras({address_});
}

void ManualAddCameraViewController::logRefusal(const std::string& text) {
    // A logger given in the services takes precedence over the shared one.
    RemoteLogger& log = services_.usageLog != nullptr ? *services_.usageLog : RemoteLogger::sharedService();
    log.logAPI(localized("failed_to_add_device").toStdString(), text, address_);
}

void ManualAddCameraViewController::getCameraStatusRequestDidSuccess(const platform::Notification& notification) {
    // A late or repeated answer, or one to a request made elsewhere through the same portal, must
    // not move this screen's chain on.
    if (step_ != Step::Status) {
        return;
    }
    const auto elements = cloudadd::portalElements(notification);
    const cloudadd::PortalElement* element = elementFor(elements, address_);
    if (element == nullptr || !element->substatus) {
        // An answer that does not speak of the asked device ends the wait: nothing else would.
        const std::string text = devices::PortalService::messageForStatus(std::nullopt);
        logRefusal(text);
        showFailure(text);
        return;
    }
    // Only this substatus leads on to the add request; any other one ends the attempt with its
    // text in the failure alert.
    if (*element->substatus == cloudadd::kCanBeAdded) {
        step_ = Step::Add;
        services_.portal->addCameraWithCameras({address_});
        return;
    }
    const std::string text = cloudadd::getCameraStatusText(*element->substatus);
    // A camera that is already registered is shown to the user like other refusals but is not
    // written to the usage log.
    if (*element->substatus != cloudadd::kAlreadyRegistered) {
        logRefusal(text);
    }
    showFailure(text);
}

void ManualAddCameraViewController::addCameraRequestDidSuccess(const platform::Notification& notification) {
    if (step_ != Step::Add) {
        return;
    }
    const auto elements = cloudadd::portalElements(notification);
    const cloudadd::PortalElement* element = elementFor(elements, address_);
    // A successful request does not yet mean an added camera: the device's own substatus decides.
    // An empty substatus compares unequal to kAdded and so falls through to the failure below.
    if (element != nullptr && element->substatus == cloudadd::kAdded) {
        step_ = Step::Query;
        services_.portal->queryCamera();
        return;
    }
    // Uses the portal's reason when there is one, and the general message when the device or its
    // substatus is absent from the answer.
    const std::string text = element != nullptr && element->substatus
                                 ? cloudadd::addCameraText(*element->substatus)
                                 : devices::PortalService::messageForStatus(std::nullopt);
    logRefusal(text);
    showFailure(text);
}

void ManualAddCameraViewController::queryCameraDidSuccess(const platform::Notification& notification) {
    if (step_ != Step::Query) {
        return;
    }
    // The credentials from this answer are stored before the flow is asked to update the device
    // and wait for its route.
    flow_.storeCredentials(notification);
    // Must come before the flow starts: routesEnded may be called from inside that call, and with
    // the step still at Query it would return early and leave the progress view up.
    step_ = Step::Routes;
    // Without a running engine the flow ends the wait before this returns.
    flow_.startUpdateDeviceRollingInfo({address_});
}

void ManualAddCameraViewController::routesEnded(const CloudAddFlow::RouteResult& result) {
    if (step_ != Step::Routes) {
        return;
    }
    // The result can name other devices too, so success needs this one among them: a list holding
    // just another camera's ID ends in the failure alert.
    for (const auto& id : result.routed) {
        if (cloudadd::sameDeviceID(id, address_)) {
            endAddCamera();
            return;
        }
    }
    // The device is on the account, but no route report came for it in time.
    showFailure(localized("failed_connecting_to_device").toStdString());
}

void ManualAddCameraViewController::endAddCamera() {
    // Back to Idle before the alert shows, so that the form accepts a new attempt as soon as the
    // alert is closed.
    step_ = Step::Idle;
    dismissProgress();
    showAlert(QNTRAlertView::viewWithImage(image("icon_successful.png"), this,
                                           {localized("go_to_liveview"), localized("add_more")}),
              kResultAlertTag);
}

void ManualAddCameraViewController::getCameraStatusRequestDidFail(const platform::Notification& notification) {
    if (step_ == Step::Status) {
        requestFailed(notification, false);
    }
}

void ManualAddCameraViewController::addCameraRequestDidFail(const platform::Notification& notification) {
    // The only failure passed on with true: asksToLogInAgain takes into account whether the failed
    // request was the add.
    if (step_ == Step::Add) {
        requestFailed(notification, true);
    }
}

void ManualAddCameraViewController::queryCameraDidFail(const platform::Notification& notification) {
    if (step_ == Step::Query) {
        requestFailed(notification, false);
    }
}

// Ends the chain for a request that failed as a whole. Some messages call for a new login and get
// an alert with that single choice; the others get the common failure alert. Neither goes through
// logRefusal, which is kept for answers that turn the device down.
void ManualAddCameraViewController::requestFailed(const platform::Notification& notification, bool addCamera) {
    const std::string message = cloudadd::failureMessage(notification);
    if (cloudadd::asksToLogInAgain(message, addCamera)) {
        step_ = Step::Idle;
        dismissProgress();
        showLogInAgain(message);
        return;
    }
    showFailure(message);
}

void ManualAddCameraViewController::showFailure(const std::string& text) {
    // The form keeps its text, so after this a press on the add button repeats the whole chain
    // from the status request.
    step_ = Step::Idle;
    dismissProgress();
    showAlert(QNTRAlertView::viewWithTitle(localized("failed_to_add_device"), image("icon_warning.png"),
                                           QString::fromStdString(text), this,
                                           {localized("go_to_liveview"), localized("try_again")}),
              kResultAlertTag);
}

void ManualAddCameraViewController::showLogInAgain(const std::string& message) {
    showAlert(QNTRAlertView::viewWithTitle(std::nullopt, image("icon_warning.png"), QString::fromStdString(message),
                                           this, {localized("log_in_again")}),
              kLogInAgainAlertTag);
}

void ManualAddCameraViewController::showAlert(QNTRAlertView* alert, int alertTag) {
    if (alert == nullptr) {
        return;
    }
    // The click handlers receive just the alert, so its tag is what tells them which question was
    // answered; it is set before the alert can be pressed.
    platform::ui::setTag(*alert, alertTag);
    // Remembered so that the destructor can detach the alert from this screen.
    alert_ = alert;
    alert->show();
}

// ---- Leaving --------------------------------------------------------------------------------

void ManualAddCameraViewController::back() {
    if (auto* navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

void ManualAddCameraViewController::setHighlightDevicesToLayoutViewController() {
    highlightOnLayoutScreens(navigationController(), flow_.lastAddedDeviceIDs());
}

void ManualAddCameraViewController::returnToLayout() {
    returnToLayoutScreens(navigationController(), flow_.lastAddedDeviceIDs());
}

void ManualAddCameraViewController::clickedFirstButton(QNTRAlertView* alert) {
    // Without an alert to ask, the press counts as one on the result alert and leads back to the
    // layout.
    const int alertTag = alert != nullptr ? platform::ui::tag(*alert) : kResultAlertTag;
    if (alertTag == kInvalidCodeAlertTag) {
        // The reader is closed only if this screen is the one presenting it, since the shared
        // reader may exist without being on show. The user then finds the form as it was.
        if (auto* reader = qrReader(); reader != nullptr && presentedViewController() == reader) {
            reader->dismissViewController(true);
        }
        return;
    }
    if (alertTag == kLogInAgainAlertTag) {
        // The hook is optional and runs before the pop, so the cookies are dealt with by the time
        // the root screen appears.
        if (const auto& clean = cloudAddServices().cleanCookies) {
            clean();
        }
        // The hand-over below must still reach the layout screens: take the navigation
        // controller before this screen leaves its stack.
        if (auto* navigation = navigationController()) {
            setHighlightDevicesToLayoutViewController();
            navigation->popToRootViewControllerAnimated(true);
            return;
        }
    }
    // Reached from the result alert. It is also reached from the login alert when there is no
    // navigation controller, in which case the call finds nothing to do.
    returnToLayout();
}

void ManualAddCameraViewController::clickedSecondButton(QNTRAlertView* alert) {
    // Only the invalid-code alert needs work here. On the result alert, adding more or trying
    // again just means staying on the form, which is already idle.
    if (alert != nullptr && platform::ui::tag(*alert) == kInvalidCodeAlertTag) {
        if (auto* reader = qrReader()) {
            reader->startScanning();
        }
    }
}

// The alerts this screen makes have one or two buttons, so there is nothing to handle.
void ManualAddCameraViewController::clickedThirdButton(QNTRAlertView*) {}

}  // namespace adding
