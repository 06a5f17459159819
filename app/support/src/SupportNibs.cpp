// The interface files of the support screen, as builder functions: the fields in one column on a
// scroll view, tagged as the form numbers them, with the device-list button beside the model.
#include "TechSupportViewController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Widgets.h"

namespace appsupport {

using namespace platform::ui;

namespace {

const QString kButtonStyle =
    // Dark text on the teal: white on it reads at 2.7:1, #141414 at about 7:1.
    QStringLiteral(
        "QPushButton { background-color: #0dadb7; color: #141414; border: none; padding: 8px 14px; }"
        "QPushButton:pressed { background-color: #0a8a92; }");

// Builds one layout for both idioms; only the numbers differ. On the phone the fields are 320 - 2
// * 16 = 288 wide and start every 50 points from y = 20, so the problem view begins at 420 and the
// send button at 420 + 220 + 20 = 660. With an owner of another type, or none, the views are still
// built but nothing is wired to them.
nib::Objects techSupport(ViewController* owner, bool pad) {
    auto* root = new QWidget;
    root->resize(pad ? QSize(768, 1024) : QSize(320, 568));
    root->setAttribute(Qt::WA_StyledBackground);
    root->setObjectName(QStringLiteral("techSupportRoot"));
    root->setStyleSheet(QStringLiteral("#techSupportRoot { background-color: #2b2b2b; }"));
    auto* scroll = new ScrollView(root);
    scroll->setKeepsFocusedFieldVisible(true);
    fillParent(*scroll);
    QWidget* content = scroll->contentView();

    const int margin = pad ? 120 : 16;
    const int width = root->width() - 2 * margin;
    const int height = pad ? 50 : 40;
    const int gap = pad ? 16 : 10;
    int y = pad ? 40 : 20;
    auto* controller = dynamic_cast<TechSupportViewController*>(owner);
    // One slot per tag, 1 to 8, reached as tag - 1. They stay null without a controller, which the
    // loop below tests.
    appwidgets::QNTRTextField** outlets[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (controller != nullptr) {
        // The order must follow the tag values: a member out of place would be handed another
        // field, and its limit and validation would go by the wrong tag.
        appwidgets::QNTRTextField** own[] = {&controller->firstnameField, &controller->emailField,
                                             &controller->typeField,      &controller->organizationField,
                                             &controller->countryField,   &controller->modelField,
                                             &controller->MACfield,       &controller->versionField};
        std::copy(std::begin(own), std::end(own), std::begin(outlets));
    }
    appwidgets::QNTRTextField* model = nullptr;
    for (int tag = kNameTag; tag <= kVersionTag; ++tag) {
        auto* field = new appwidgets::QNTRTextField(content);
        setTag(*field, tag);
        // The model field gives up a square of the row's height plus a gap. On the phone 288 - 40
        // - 10 = 238 remain.
        const int fieldWidth = tag == kModelTag ? width - height - gap : width;
        field->setGeometry(margin, y, fieldWidth, height);
        y += height + gap;
        if (tag == kModelTag)
            model = field;
        if (outlets[tag - 1] != nullptr)
            *outlets[tag - 1] = field;
    }
    auto* deviceList = new Button(content);
    deviceList->setTitle(QStringLiteral("\u2026"));
    deviceList->setStyleSheet(kButtonStyle);
    // QRect::right() is the last column inside the field, hence the + 1. On the phone the field
    // ends at 253, so the button starts at 253 + 1 + 10 = 264 and ends flush with the other fields
    // at 304. The loop has passed kModelTag by now, so model is set.
    deviceList->setGeometry(model->geometry().right() + 1 + gap, model->y(), height, height);
    auto* problem = new appwidgets::QNTRTextView(content);
    problem->setGeometry(margin, y, width, pad ? 320 : 220);
    y += problem->height() + 2 * gap;
    auto* send = new Button(content);
    send->setStyleSheet(kButtonStyle);
    send->setGeometry(margin, y, width, height + 4);

    if (controller != nullptr) {
        controller->scrollView = scroll;
        controller->problemTextView = problem;
        controller->deviceListButton = deviceList;
        controller->sendButton = send;
        // The root view is the context object, so the connection ends when the view is destroyed.
        QObject::connect(deviceList, &QPushButton::clicked, root,
                         [controller] { controller->deviceListButtonDidTouch(); });
        QObject::connect(send, &QPushButton::clicked, root, [controller] { controller->sendButtonDidTouch(); });
        // The type and country fields open their pickers on a touch; they are never typed in.
        new TapGestureRecognizer(*controller->typeField, [controller] { controller->typeFieldDidTouch(); });
        new TapGestureRecognizer(*controller->countryField, [controller] { controller->countryFieldDidTouch(); });
        controller->setView(root);
    }
    nib::Objects objects;
    objects.emplace_back(root);
    return objects;
}

}  // namespace

void registerInterfaceFiles() {
    // Each controller's constructor comes here; the two names are registered together, so testing
    // the first is enough.
    if (nib::isRegistered(QStringLiteral("TechSupportViewController")))
        return;
    nib::registerBuilder(QStringLiteral("TechSupportViewController"),
                         [](ViewController* owner) { return techSupport(owner, false); });
    nib::registerBuilder(QStringLiteral("TechSupportViewControlleriPad"),
                         [](ViewController* owner) { return techSupport(owner, true); });
}

}  // namespace appsupport
