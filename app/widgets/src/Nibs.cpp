// The interface files of the application's widgets, as builder functions: each builds the
// file's top-level objects in file order and connects its owner's outlets and actions.
#include "OptionPickerViewController.h"
#include "QNTRAlertView.h"
#include "QNTRModalProgressView.h"
#include "WalkthroughViewController.h"
#include "platform/ui/Nib.h"

#include <QBoxLayout>

namespace appwidgets {

using namespace platform::ui;

namespace {

const QString kLabelStyle = QStringLiteral("color: white; background: transparent;");
const QString kButtonStyle =
    // Dark text on the teal: white on it reads at 2.7:1, #141414 at about 7:1.
    QStringLiteral(
        "QPushButton { background-color: #0dadb7; color: #141414; border: none; padding: 8px 14px; }"
        "QPushButton:pressed { background-color: #0a8a92; }");

// Each builder below ends here: it has one top-level object, and the rest hangs beneath that
// object as Qt children.
nib::Objects single(QObject* object) {
    nib::Objects objects;
    objects.emplace_back(object);
    return objects;
}

// Word wrap makes the label's height depend on its width, so whoever places one outside a layout
// must ask for the height at a given width, as the alert does for its panel.
QLabel* label(QWidget* parent, int pointSize, bool bold) {
    auto* l = new QLabel(parent);
    l->setStyleSheet(kLabelStyle);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
    return l;
}

// Builds the alert for both idioms, with pad choosing the larger sizes. The panel is a child of
// the alert but in no layout of it, because placeMessagePanel() sets its geometry by hand; only
// the panel's contents are laid out by Qt. The size given here is a starting value that the
// alert's factory methods replace with the screen's bounds.
nib::Objects alertView(bool pad) {
    auto* alert = new QNTRAlertView;
    alert->resize(pad ? QSize(768, 1024) : QSize(320, 568));
    auto* panel = new QWidget(alert);
    alert->panel = panel;
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(pad ? 14 : 10);
    column->setContentsMargins(0, 0, 0, 0);

    auto* titleRow = new QHBoxLayout;
    // The stretches at both ends keep the icon and title together in the middle of the row.
    titleRow->addStretch(1);
    alert->sideTitleIcon = new ImageView(panel);
    alert->sideTitleIcon->setFixedSize(pad ? 32 : 24, pad ? 32 : 24);
    titleRow->addWidget(alert->sideTitleIcon);
    // A title too long for one line wraps, centred, rather than being cut at the panel's edge.
    alert->titleLabel = label(panel, pad ? 20 : 16, true);
    alert->titleLabel->setAlignment(Qt::AlignCenter);
    titleRow->addWidget(alert->titleLabel);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    // The alert has two icon places: viewWithTitle shows the one beside the title when there is a
    // title and this one above the message when there is none, while viewWithImage hides both.
    alert->centerTitleIcon = new ImageView(panel);
    alert->centerTitleIcon->setFixedSize(pad ? 56 : 44, pad ? 56 : 44);
    column->addWidget(alert->centerTitleIcon, 0, Qt::AlignHCenter);

    alert->descriptionLabel = label(panel, pad ? 16 : 13, false);
    alert->descriptionLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(alert->descriptionLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    alert->buttonRow = buttons;
    // The two arrays run in parallel: entry i of one is the outlet, entry i of the other its
    // handler. Keep them in the same order, or a button will report another button's touch.
    Button** outlets[] = {&alert->firstButton, &alert->secondButton, &alert->thirdButton};
    void (QNTRAlertView::*actions[])() = {&QNTRAlertView::firstButtonDidTouch, &QNTRAlertView::secondButtonDidTouch,
                                          &QNTRAlertView::thirdButtonDidTouch};
    for (int i = 0; i < 3; ++i) {
        auto* b = new Button(panel);
        b->setStyleSheet(kButtonStyle);
        b->hide();  // shown by the configuration step for each title
        // Copied out of the array because the lambda is called long after the array has gone out
        // of scope.
        auto action = actions[i];
        QObject::connect(b, &QPushButton::clicked, alert, [alert, action] { (alert->*action)(); });
        // Equal stretch factors share the row's width evenly among the buttons that are shown;
        // hidden ones take no space.
        buttons->addWidget(b, 1);
        *outlets[i] = b;
    }
    column->addLayout(buttons);
    return single(alert);
}

// The stretches above and below the picture and message centre the pair vertically, whatever size
// the overlay is given later.
nib::Objects progressView(bool pad) {
    auto* view = new QNTRModalProgressView;
    view->resize(pad ? QSize(768, 1024) : QSize(320, 568));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    view->imageView = new ImageView(view);
    view->imageView->setFixedSize(pad ? 96 : 80, pad ? 96 : 80);
    column->addWidget(view->imageView, 0, Qt::AlignHCenter);
    view->messageLabel = label(view, pad ? 17 : 14, false);
    view->messageLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(view->messageLabel);
    column->addStretch(1);
    return single(view);
}

// Builds the walkthrough's screen around its owner. The outlets, the skip action and the view are
// connected only when the owner really is a WalkthroughViewController; with a null or different
// owner the cast gives null and the widgets are returned unconnected.
nib::Objects walkthroughController(ViewController* owner, bool pad) {
    auto* root = new QWidget;
    root->setAttribute(Qt::WA_StyledBackground);
    // Only the root: a rule without a selector would paint every subview's background too.
    root->setObjectName(QStringLiteral("walkthroughRoot"));
    root->setStyleSheet(QStringLiteral("#walkthroughRoot { background-color: #212121; }"));
    auto* column = new QVBoxLayout(root);
    // The order is left, top, right, bottom: on the phone 0, 20, 0, 16, so the scroll view reaches
    // both side edges, while the pad keeps 40 on each side.
    column->setContentsMargins(pad ? 40 : 0, pad ? 40 : 20, pad ? 40 : 0, pad ? 30 : 16);
    auto* scroll = new ScrollView(root);
    scroll->setPagingEnabled(true);
    // The stretch factor gives the scroll view all the height left over by the page control's 28
    // and the button's 44.
    column->addWidget(scroll, 1);
    auto* pages = new PageControl(root);
    pages->setNumberOfPages(3);
    pages->setFixedHeight(28);
    column->addWidget(pages);
    auto* skip = new Button(root);
    skip->setStyleSheet(kButtonStyle);
    skip->setFixedHeight(44);
    column->addWidget(skip, 0, Qt::AlignHCenter);
    if (auto* controller = dynamic_cast<WalkthroughViewController*>(owner)) {
        controller->scrollView = scroll;
        controller->pageControl = pages;
        controller->skipButton = skip;
        // The button is the connection's context, so the connection ends with the button and not
        // with the controller; the controller must still exist whenever the button can be clicked.
        QObject::connect(skip, &QPushButton::clicked, skip, [controller] { controller->skipButtonDidTouch(); });
        controller->setView(root);
    }
    return single(root);
}

// Unlike the other builders this one uses no layout: the picture gets a fixed rectangle, and the
// two labels are left without a position here.
nib::Objects walkthroughPage(bool pad) {
    auto* page = new WalkthroughView;
    // Wide enough for the landscape picture too, which the page keeps at the same origin.
    page->resize(pad ? QSize(800, 560) : QSize(480, 400));
    page->imageView = new ImageView(page);
    // On the phone the picture ends at x 303 and y 350, inside the 480 by 400 page; on the pad it
    // ends at 566 and 458, inside 800 by 560.
    page->imageView->setGeometry(pad ? QRect(202, 40, 364, 418) : QRect(16, 20, 287, 330));
    // The words go on the plain band the picture leaves for them; they take no touches, so a
    // drag on them turns the page.
    page->titlePointSize = pad ? 17 : 12;
    // The sizes are kept on the page as well as used for the label fonts, so the two agree from
    // the start.
    page->textPointSize = pad ? 13 : 10;
    page->titleLabel = label(page, page->titlePointSize, true);
    page->titleLabel->setObjectName(QStringLiteral("walkthroughTitle"));
    page->textLabel = label(page, page->textPointSize, false);
    page->textLabel->setObjectName(QStringLiteral("walkthroughText"));
    page->textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel* words : {page->titleLabel, page->textLabel}) {
        // A QLabel otherwise guesses the format, and a text that looks like markup would be
        // rendered as rich text.
        words->setTextFormat(Qt::PlainText);
        words->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    return single(page);
}

// Builds the same sheet for both idioms: a toolbar 44 high, and a picker that takes the rest, 216
// of the initial 260.
nib::Objects optionPicker(ViewController* owner) {
    auto* root = new QWidget;
    root->resize(320, 260);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* toolbar = new Toolbar(root);
    toolbar->setFixedHeight(44);
    auto* controller = dynamic_cast<OptionPickerViewController*>(owner);
    // Done gets only its action here; its title is set in the controller's viewDidLoad(), where
    // the text is localised.
    BarButtonItem done;
    done.action = [controller] {
        // The sheet can be built without a matching owner, and the button then does nothing.
        if (controller != nullptr) {
            controller->doneButtonDidTouch();
        }
    };
    // Done is the second item, which is why its button is fetched with buttonAt(1) below, both for
    // the style and for the outlet. Changing the order of the items means changing both.
    toolbar->setItems({BarButtonItem{{}, {}, true, 0}, done});
    toolbar->buttonAt(1)->setStyleSheet(QStringLiteral("color: #0dadb7; border: none; padding: 4px 12px;"));
    column->addWidget(toolbar);
    auto* picker = new Picker(root);
    picker->setStyleSheet(
        QStringLiteral("QListWidget { background: white; color: black; border: none; }"
                       "QListWidget::item:selected { background: #e6f6f7; color: black; }"));
    column->addWidget(picker, 1);
    if (controller != nullptr) {
        controller->toolbar = toolbar;
        controller->picker = picker;
        controller->doneButton = toolbar->buttonAt(1);
        controller->setView(root);
    }
    return single(root);
}

}  // namespace

// Ties each interface name to its builder, with the iPad suffix selecting the larger layout. The
// option picker has a single entry because its layout is the same everywhere. Only the two
// controller builders use the owner; the plain views ignore it.
void registerInterfaceFiles() {
    nib::registerBuilder(QStringLiteral("QNTRAlertView"), [](ViewController*) { return alertView(false); });
    nib::registerBuilder(QStringLiteral("QNTRAlertViewiPad"), [](ViewController*) { return alertView(true); });
    nib::registerBuilder(QStringLiteral("QNTRModalProgressView"), [](ViewController*) { return progressView(false); });
    nib::registerBuilder(QStringLiteral("QNTRModalProgressViewiPad"),
                         [](ViewController*) { return progressView(true); });
    nib::registerBuilder(QStringLiteral("WalkthroughViewController"),
                         [](ViewController* owner) { return walkthroughController(owner, false); });
    nib::registerBuilder(QStringLiteral("WalkthroughViewControlleriPad"),
                         [](ViewController* owner) { return walkthroughController(owner, true); });
    nib::registerBuilder(QStringLiteral("WalkthroughView"), [](ViewController*) { return walkthroughPage(false); });
    nib::registerBuilder(QStringLiteral("WalkthroughViewiPad"), [](ViewController*) { return walkthroughPage(true); });
    nib::registerBuilder(QStringLiteral("OptionPickerViewController"),
                         [](ViewController* owner) { return optionPicker(owner); });
}

}  // namespace appwidgets
