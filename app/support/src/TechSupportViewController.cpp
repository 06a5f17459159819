/*
 * Drives the support screen: fills the fields, opens the pickers, filters typing, then validates,
 * sends and reports the result. Both the send button and Return in the problem view lead to
 * sendButtonDidTouch, then send, and the answer comes back through handleReply; sending_ is set
 * between the last two and blocks a second request. The three pickers share one popover and one
 * callback, told apart by the tag on the picker's view. The type, country and problem placeholders
 * are real text in their views, so validation has to compare against them.
 */
#include "TechSupportViewController.h"

#include "AppWidgets.h"
#include "CountryTable.h"
#include "QNTRModalProgressView.h"
#include "TidewellLog.h"
#include "platform/Config.h"
#include "platform/MainQueue.h"
#include "platform/Reachability.h"
#include "platform/URLSession.h"
#include "platform/ui/Banner.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Window.h"

#include <QColor>
#include <QPalette>

namespace appsupport {

using platform::ui::TextRange;

namespace {

QString localized(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

const QColor kPlaceholderColour(0x54, 0x54, 0x54);

// Replaces only the text role in a copy of the view's palette; its other colours stay.
void setTextColour(QWidget& view, const QColor& colour) {
    QPalette p = view.palette();
    p.setColor(QPalette::Text, colour);
    view.setPalette(p);
}

// The request's whole life, also when the service never answers; generous for a slow line.
constexpr std::chrono::seconds kRequestTimeout{60};

}  // namespace

TechSupportViewController::TechSupportViewController(const QString& nibName, platform::URLSession* session,
                                                     const platform::Config* config,
                                                     platform::NotificationCenter* center)
    : ViewController(nibName),
      session_(session != nullptr ? session : &platform::URLSession::shared()),
      config_(config != nullptr ? config : &platform::Config::shared()),
      center_(center != nullptr ? center : &platform::NotificationCenter::defaultCenter()) {
    // Resources and builders come first: the lines below look up localised texts, and the view is
    // built from a registered interface file.
    appwidgets::loadResources();
    registerInterfaceFiles();
    for (const auto& type : kConsumerTypes)
        typeDictionary_[type.number] = localized(type.key);
    // Taken once, before the device picker copies its options from it. A picked row is later
    // resolved against this same devices_, so the two must always be renewed together.
    devices_ = deviceOptionsFromStores();
    const QString pickerNib = QStringLiteral("OptionPickerViewController");
    typeOptions_ = std::make_shared<appwidgets::OptionPickerViewController>(pickerNib, consumerTypeOptions(), this);
    countryOptions_ = std::make_shared<appwidgets::OptionPickerViewController>(pickerNib, countryOptions(), this);
    deviceOptions_ = std::make_shared<appwidgets::OptionPickerViewController>(pickerNib, devices_.options, this);
}

QString TechSupportViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("TechSupportViewController"));
}

TechSupportViewController::~TechSupportViewController() {
    // The observer's callback holds a bare this, so it must be gone before the object is.
    center_->removeObserver(reachabilityToken_);
    if (popover_)
        popover_->dismissAnimated(false);
    closeBanner();
}

void TechSupportViewController::viewDidLoad() {
    firstnameField->setPlaceholderText(localized("your_name"));
    emailField->setPlaceholderText(localized("contact_email"));
    organizationField->setPlaceholderText(localized("your_organization"));
    modelField->setPlaceholderText(localized("your_device"));
    versionField->setPlaceholderText(localized("firmware_version"));
    MACfield->setPlaceholderText(localized("MAC"));
    // Set as text, not as a Qt placeholder: validateSupportForm compares these fields with
    // localizedPlaceholders, so the keys must match the ones there.
    typeField->setText(localized("type_of_consumers"));
    countryField->setText(localized("Country"));
    for (auto* field :
         {firstnameField, emailField, typeField, organizationField, countryField, modelField, MACfield, versionField})
        field->setDelegate(this);
    problemTextView->setDelegate(this);
    showPlaceholder();
    sendButton->setTitle(localized("SEND"));
    const bool pad = platform::ui::application::idiom() == platform::ui::Idiom::Pad;
    scrollView->setContentSize(QSizeF(view()->width(), pad ? kPadContentHeight : kPhoneContentHeight));
}

void TechSupportViewController::viewWillAppear(bool) {
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(false, false);
    setTitle(localized("technical_support"));
    // Drops an earlier registration, so that two appearances without a disappearance between them
    // do not leave two observers.
    center_->removeObserver(reachabilityToken_);
    reachabilityToken_ = center_->addObserver(std::string(platform::Reachability::kChangedNotification), nullptr,
                                              &platform::MainQueue::main(),
                                              [this](const platform::Notification& n) { reachabilityChanged(n); });
}

void TechSupportViewController::reachabilityChanged(const platform::Notification& notification) {
    const auto status = notification.userInfo[platform::Reachability::kStatusKey].asInt64();
    // Acts only on the loss of the network; a notification without a status is ignored. The
    // request is not cancelled here: sending_ stays set until handleReply runs.
    if (!status || *status != platform::Reachability::NotReachable)
        return;
    appwidgets::QNTRModalProgressView::dismiss();
    if (popover_)
        popover_->dismissAnimated(true);
}

void TechSupportViewController::viewWillDisappear(bool) {
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(false, false);
    // The form is back at its top when the screen is shown again.
    scrollView->setContentOffset(QPointF(0, 0), false);
    center_->removeObserver(reachabilityToken_);
    reachabilityToken_ = {};
}

void TechSupportViewController::viewWillLayoutSubviews() {
    // A rotation closes the picker: its bubble points at where the field was.
    const bool landscape = platform::ui::isLandscape(platform::ui::application::statusBarOrientation());
    // On the first layout wasLandscape_ is empty, so there is nothing to compare and no popover is
    // closed.
    if (wasLandscape_ && *wasLandscape_ != landscape && popover_ && popover_->isPopoverVisible())
        popover_->dismissAnimated(true);
    wasLandscape_ = landscape;
    const std::pair<appwidgets::OptionPickerViewController*, QWidget*> pairs[] = {
        {typeOptions_.get(), typeField}, {countryOptions_.get(), countryField}, {deviceOptions_.get(), modelField}};
    // Keeps each loaded picker as wide as its field after a layout. One not loaded yet gets its
    // width from showPicker's content size.
    for (const auto& [picker, field] : pairs)
        if (picker->isViewLoaded())
            picker->view()->resize(field->width(), picker->view()->height());
}

void TechSupportViewController::closeBanner() {
    // The cast holds because banner_ is assigned only from WarningBanner::show.
    if (banner_)
        static_cast<platform::ui::WarningBanner*>(banner_.data())->dismiss();
    banner_.clear();
}

// The tag goes on the picker's view because optionPickerViewControllerDidFinishSelectRow reads it
// there to learn which field the row is for. An open popover is dismissed before its owner pointer
// is overwritten, so at most one is held.
void TechSupportViewController::showPicker(const std::shared_ptr<appwidgets::OptionPickerViewController>& picker,
                                           int tag, appwidgets::QNTRTextField& anchor) {
    platform::ui::setTag(*picker->view(), tag);
    if (popover_)
        popover_->dismissAnimated(false);
    popover_ = std::make_unique<platform::ui::PopoverController>(picker);
    popover_->setDelegate(this);
    popover_->setContentSize(QSize(anchor.width(), picker->view()->height()));
    popover_->presentFromRect(anchor.rect(), anchor, platform::ui::ArrowDirection::Up, true);
}

void TechSupportViewController::typeFieldDidTouch() {
    // Moves the focus to the root view, away from any field being typed in, before the picker
    // opens.
    view()->setFocus();
    typeField->focusTextField();
    closeBanner();
    showPicker(typeOptions_, kTypeTag, *typeField);
}

void TechSupportViewController::countryFieldDidTouch() {
    view()->setFocus();
    countryField->focusTextField();
    closeBanner();
    showPicker(countryOptions_, kCountryTag, *countryField);
}

// The model tag makes the picked row count as a device, which fills three fields, not only the one
// the popover points at.
void TechSupportViewController::deviceListButtonDidTouch() { showPicker(deviceOptions_, kModelTag, *modelField); }

void TechSupportViewController::optionPickerViewControllerDidFinishSelectRow(
    appwidgets::OptionPickerViewController* picker, long row) {
    // Tag 0 belongs to no field: such a call changes no text but still closes the popover and
    // resets the two fields below.
    const int tag = picker != nullptr && picker->isViewLoaded() ? platform::ui::tag(*picker->view()) : 0;
    if (tag == kTypeTag || tag == kCountryTag) {
        const QStringList& options = picker->options();
        if (row >= 0 && row < options.size())
            (tag == kTypeTag ? typeField : countryField)->setText(options.at(static_cast<qsizetype>(row)));
    } else if (tag == kModelTag) {
        // A row outside the list (Done on an empty list gives -1) names no device: nothing changes.
        if (const auto deviceID = deviceIDForPickedRow(devices_, row)) {
            const DeviceFields fields = deviceFieldsForDeviceID(*deviceID);
            // All three are overwritten together, typed text included, so they never mix two
            // devices; what the records lack shows as "N\A".
            modelField->setText(fields.model);
            MACfield->setText(fields.mac);
            versionField->setText(fields.version);
        }
    }
    if (popover_)
        popover_->dismissAnimated(true);
    typeField->normalTextField();
    countryField->normalTextField();
}

void TechSupportViewController::popoverControllerDidDismissPopover(platform::ui::PopoverController* popover) {
    // Only the current popover is given up; a report from one already replaced must not release
    // its successor.
    if (popover_.get() == popover) {
        popover_->setDelegate(nullptr);
        // The popover is still unwinding its own call; release it at the queue's next turn.
        platform::MainQueue::main().post(
            [doomed = std::shared_ptr<platform::ui::PopoverController>(popover_.release())] {});
    }
    typeField->normalTextField();
    countryField->normalTextField();
}

void TechSupportViewController::textFieldDidBeginEditing(platform::ui::TextField* field) {
    if (field == typeField || field == countryField) {
        // These two are chosen, never typed.
        field->clearFocus();
        field == typeField ? typeFieldDidTouch() : countryFieldDidTouch();
        return;
    }
    if (auto* own = dynamic_cast<appwidgets::QNTRTextField*>(field))
        own->focusTextField();
    closeBanner();
}

void TechSupportViewController::textFieldDidEndEditing(platform::ui::TextField* field) {
    // These two keep their focused look while the picker is open, although they have lost the
    // focus; a picked row or the popover's dismissal resets it.
    if (field == typeField || field == countryField)
        return;
    if (auto* own = dynamic_cast<appwidgets::QNTRTextField*>(field))
        own->normalTextField();
}

bool TechSupportViewController::textFieldShouldChangeCharacters(platform::ui::TextField* field, TextRange range,
                                                                const QString& replacement) {
    // Refuses typing and pasting alike; the pickers use setText instead.
    if (field == typeField || field == countryField)
        return false;
    return acceptsFieldEdit(field->text(), range, replacement, lengthLimitForTag(platform::ui::tag(*field)));
}

// Return walks to the field with the next tag: 1 to 2, 6 to 7, 7 to 8. It stops after the e-mail
// (2) and the organization (4), because 3 and 5 are picker fields and moving there would open a
// popover. From the version (8) no field is tagged 9, so the focus is just cleared.
bool TechSupportViewController::textFieldShouldReturn(platform::ui::TextField* field) {
    const int current = platform::ui::tag(*field);
    QWidget* next = nullptr;
    if (current != kEmailTag && current != kOrganizationTag && field->parentWidget() != nullptr)
        for (QWidget* sibling : field->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (platform::ui::tag(*sibling) == current + 1)
                next = sibling;
    if (next != nullptr)
        next->setFocus();
    else
        field->clearFocus();
    return false;
}

// The placeholder is ordinary text in the view; placeholderHidden_ is what tells it from the
// user's words while editing.
void TechSupportViewController::showPlaceholder() {
    problemTextView->setPlainText(localized("problem_description"));
    setTextColour(*problemTextView, kPlaceholderColour);
    placeholderHidden_ = false;
}

void TechSupportViewController::textViewDidBeginEditing(platform::ui::TextView* view) {
    // Clears the view only while the placeholder shows; a text already written survives a second
    // visit.
    if (!placeholderHidden_) {
        view->setPlainText(QString());
        setTextColour(*view, Qt::white);
        placeholderHidden_ = true;
    }
    problemTextView->focusTextView();
    closeBanner();
}

void TechSupportViewController::textViewDidEndEditing(platform::ui::TextView*) {
    if (problemTextView->toPlainText().isEmpty())
        showPlaceholder();
    problemTextView->normalTextView();
}

bool TechSupportViewController::textViewShouldChangeText(platform::ui::TextView* view, TextRange range,
                                                         const QString& replacement) {
    const QString text = view->toPlainText();
    switch (problemViewEdit(text, range, replacement)) {
    case ProblemEdit::Send:
        // Editing ends before the form is read. If nothing was written, the view may hold an empty
        // text or the placeholder by then, and validation rejects both.
        view->clearFocus();
        sendButtonDidTouch();
        return false;
    case ProblemEdit::Refuse:
        return false;
    case ProblemEdit::Accept:
        break;
    }
    // Posted because the edit is not applied until this method has returned true: clearing the
    // focus now would let textViewDidEndEditing find the old text and skip the placeholder.
    // Selecting a five-unit text and deleting it gives length 5 == size 5 and qualifies; backspace
    // in an empty view has nothing to remove and does not.
    if (replacement.isEmpty() && range.length == text.size() && range.length > 0) {
        // The text becomes empty while editing: the placeholder returns and the keyboard closes.
        platform::MainQueue::main().post([weak = weak_from_this()] {
            // The controller may be gone when the queue gets here, hence the weak pointer.
            if (auto self = std::static_pointer_cast<TechSupportViewController>(weak.lock()))
                self->problemTextView->clearFocus();
        });
    }
    return true;
}

SupportForm TechSupportViewController::form() const {
    SupportForm form;
    form.name = firstnameField->text();
    form.email = emailField->text();
    form.type = typeField->text();
    form.organization = organizationField->text();
    form.country = countryField->text();
    form.model = modelField->text();
    form.mac = MACfield->text();
    form.version = versionField->text();
    // May be the placeholder text; validateSupportForm must see it before send uses the form.
    form.problem = problemTextView->toPlainText();
    return form;
}

// Not a plain query: on a failure it also marks the field, scrolls to it and shows the banner.
bool TechSupportViewController::hasCheckedValidation() {
    const auto failure = validateSupportForm(form(), localizedPlaceholders());
    if (!failure)
        return true;
    // The problem view carries no field tag, so kProblemTag is mapped to it by hand.
    QWidget* target = failure->tag == kProblemTag ? static_cast<QWidget*>(problemTextView)
                                                  : platform::ui::viewWithTag(*scrollView->contentView(), failure->tag);
    hightlightView(target, failure->key);
    return false;
}

void TechSupportViewController::hightlightView(QWidget* target, const char* messageKey) {
    if (target == nullptr)
        return;
    if (auto* field = dynamic_cast<appwidgets::QNTRTextField*>(target))
        field->hightlightTextField();
    else if (auto* text = dynamic_cast<appwidgets::QNTRTextView*>(target))
        text->hightlightTextView();
    // Expressed in the content view's coordinates, which do not change with the current scroll
    // position.
    const QPoint origin = target->mapTo(scrollView->contentView(), QPoint(0, 0));
    scrollView->scrollRectToVisible(QRectF(origin, target->size()), true);
    if (messageKey == nullptr)
        return;
    // The earlier banner goes before banner_ is overwritten; otherwise nothing would be left to
    // dismiss it with.
    closeBanner();
    // The callback can outlive the field. QPointer then yields null, both casts give null and
    // nothing is touched.
    QPointer<QWidget> highlighted(target);
    banner_ = platform::ui::WarningBanner::show(*view(), localized(messageKey), [highlighted] {
        if (auto* field = dynamic_cast<appwidgets::QNTRTextField*>(highlighted.data()))
            field->normalTextField();
        else if (auto* text = dynamic_cast<appwidgets::QNTRTextView*>(highlighted.data()))
            text->normalTextView();
    });
}

void TechSupportViewController::sendButtonDidTouch() {
    // sending_ is tested first, so a second touch during a request neither sends again nor marks a
    // field.
    if (sending_ || !hasCheckedValidation())
        return;
    send();
}

void TechSupportViewController::send() {
    const auto request = requestForForm(form());
    // A validated form can still fail here: its type or country may differ from the placeholder
    // and yet match no table entry.
    if (!request) {
        showFailureAlert();
        return;
    }
    const std::string base = config_->string(platform::Config::kSupportServiceURL)
                                 .value_or(std::string(platform::Config::kDefaultSupportServiceURL));
    platform::URLRequest get;
    get.method = "GET";
    // Passed on in encoded form, so the escapes made by supportRequestURL are kept.
    get.url = supportRequestURL(QString::fromStdString(base), *request).toEncoded().toStdString();
    get.timeout = kRequestTimeout;
    get.challenges = {false, false, false};
    // The expected answer is one small JSON object, so 65536 bytes leave ample room.
    get.maxBodyBytes = 64 * 1024;
    if (const auto ca = config_->string(platform::Config::kSupportCAFile))
        get.tls.extraCAFile = *ca;
    appwidgets::QNTRModalProgressView::setMessage(QString());
    appwidgets::QNTRModalProgressView::setAnimationImages(
        {platform::ui::images::imageNamed(QStringLiteral("animation_add_1.png")),
         platform::ui::images::imageNamed(QStringLiteral("animation_add_2.png")),
         platform::ui::images::imageNamed(QStringLiteral("animation_add_3.png"))});
    appwidgets::QNTRModalProgressView::show();
    // Set before the session gets the request: handleReply clears it, and setting it afterwards
    // could undo that if the answer came at once.
    sending_ = true;
    // The request carries the user's name, e-mail and words: the log says only that it went and
    // how it ended, never its URL, its body or the service's answer.
    TidewellLog_Print("support", QNTR::Log::kInfo, "support request sent");
    // Holds the controller weakly, so a pending request does not keep a closed screen alive; its
    // answer is then dropped.
    session_->send(std::move(get), [weak = weak_from_this()](const platform::URLResponse& response) {
        auto self = std::static_pointer_cast<TechSupportViewController>(weak.lock());
        if (!self)
            return;
        const QByteArray body(reinterpret_cast<const char*>(response.body.data()),
                              static_cast<qsizetype>(response.body.size()));
        // The error's kind, not its text: the toolkit's text may quote the URL.
        self->handleReply(
            response.error == platform::URLErrorKind::none ? response.status : 0, body,
            response.error == platform::URLErrorKind::none ? std::string() : platform::urlErrorName(response.error));
    });
}

void TechSupportViewController::handleReply(int status, const QByteArray& body, const std::string& error) {
    // Cleared for every outcome, so the user can try again after a failure.
    sending_ = false;
    appwidgets::QNTRModalProgressView::dismiss();
    const SupportReply reply = readSupportReply(status, body);
    switch (reply) {
    case SupportReply::Sent:
        TidewellLog_Print("support", QNTR::Log::kInfo, "support request accepted");
        appwidgets::QNTRModalProgressView::setImage(
            platform::ui::images::imageNamed(QStringLiteral("icon_successful.png")));
        appwidgets::QNTRModalProgressView::setMessage(QString());
        appwidgets::QNTRModalProgressView::show();
        // The callback captures nothing, so the success picture also goes away when the controller
        // has been destroyed meanwhile.
        platform::MainQueue::main().postAfter(std::chrono::milliseconds(static_cast<int>(kSentSeconds * 1000)),
                                              [] { appwidgets::QNTRModalProgressView::dismiss(); });
        return;
    case SupportReply::Refused:
        TidewellLog_Print("support", QNTR::Log::kNotice, "support request refused by the service");
        break;
    case SupportReply::Unreadable:
        TidewellLog_Print("support", QNTR::Log::kError, "support request failed: the service's answer is unreadable");
        break;
    case SupportReply::HTTPError:
        TidewellLog_Print("support", QNTR::Log::kError, "support request failed: %s",
                          (error.empty() ? "status " + std::to_string(status) : error).c_str());
        break;
    }
    // Reached by the three failing outcomes; Sent has returned above. The fields are left as they
    // are, so nothing has to be typed again.
    showFailureAlert();
}

// Also called by send when no request could be built, so it does not imply that anything was sent.
void TechSupportViewController::showFailureAlert() {
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        localized("failed_to_send"), platform::ui::images::imageNamed(QStringLiteral("icon_warning.png")),
        localized("check_your_network_settings"), this, {localized("try_again")});
    if (alert != nullptr)
        alert->show();
}

void TechSupportViewController::back() {
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
}

}  // namespace appsupport
