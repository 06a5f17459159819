// The interface files of the sign-in, sign-up and password-reset screens, as builder functions:
// a background picture per orientation, and a centred column of fields and buttons. The sign-in
// screen keeps its inputs in a scroll view and its sign-up button in a bar along the bottom.
#include "LoginViewController.h"
#include "SignupViewController.h"
#include "platform/ui/Images.h"
#include "platform/ui/Nib.h"

#include <QBoxLayout>

namespace appsignin {

using namespace platform::ui;

namespace {

const QString kButtonStyle =
    // Dark text on the teal: white on it reads at 2.7:1, #141414 at about 7:1.
    QStringLiteral(
        "QPushButton { background-color: #0dadb7; color: #141414; border: none; padding: 8px 14px; }"
        "QPushButton:pressed { background-color: #0a8a92; }");

// Builds the root and both pictures. The pictures are created before other children, so Qt stacks
// whatever a caller adds to the root later above them. The size is only a starting one, and the
// root has no parent yet.
QWidget* makeRoot(bool pad, ImageView** bg, ImageView** bgLandscape) {
    auto* root = new QWidget;
    root->resize(pad ? QSize(768, 1024) : QSize(320, 568));
    root->setAttribute(Qt::WA_StyledBackground);
    // The style rule selects by this name, so the dark background applies to the root alone and is
    // not inherited by the fields and buttons inside it.
    root->setObjectName(QStringLiteral("accountRoot"));
    root->setStyleSheet(QStringLiteral("#accountRoot { background-color: #212121; }"));
    *bg = new ImageView(images::imageNamed(QStringLiteral("signin_background.png")), root);
    fillParent(**bg);
    *bgLandscape = new ImageView(images::imageNamed(QStringLiteral("signin_background_l.png")), root);
    // Both pictures cover the root, so the landscape one starts hidden; the screen swaps them by
    // orientation when it lays out.
    fillParent(**bgLandscape);
    (*bgLandscape)->hide();
    return root;
}

// A fixed-width column centred in `parent`, a little above the middle.
QVBoxLayout* centredColumn(QWidget* parent, bool pad, QWidget** columnOut) {
    auto* outer = new QVBoxLayout(parent);
    // Spare height is shared 2 to 3 between this stretch and the one below the column: 500 spare
    // pixels put 200 above and 300 below.
    outer->addStretch(2);
    auto* column = new QWidget(parent);
    column->setFixedWidth(pad ? 400 : 260);
    auto* inner = new QVBoxLayout(column);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(pad ? 14 : 10);
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(3);
    *columnOut = column;
    return inner;
}

// Adds the field at the end of the column, so the order of calls is the order on screen. Callers
// number the tags from 0 at the top in that same order; a new field in between means renumbering
// those below it.
appwidgets::QNTRTextField* field(QWidget* column, QVBoxLayout* layout, int tag, bool secret, bool pad) {
    auto* f = new appwidgets::QNTRTextField(column);
    setTag(*f, tag);
    f->setFixedHeight(pad ? 50 : 44);
    if (secret)
        f->setEchoMode(QLineEdit::Password);
    layout->addWidget(f);
    return f;
}

// Styles and sizes the button but puts it in no layout; the caller has to place it. The sign-in
// screen relies on this for its sign-up button, which sits in the bottom bar and not in the
// column.
Button* button(QWidget* parent, bool pad) {
    auto* b = new Button(parent);
    b->setStyleSheet(kButtonStyle);
    b->setFixedHeight(pad ? 50 : 44);
    return b;
}

// Only the root is handed back as a top-level object. The other widgets hang below it in the Qt
// parent tree and are reached through the pointers set on the owner.
nib::Objects single(QWidget* root) {
    nib::Objects objects;
    objects.emplace_back(root);
    return objects;
}

// Builds the whole tree first and then fills in the owner's pointers. The column lives in the
// scroll view's content, while the bottom bar is a child of the root, created after the scroll
// view and so stacked above it.
nib::Objects login(ViewController* owner, bool pad) {
    ImageView* bg = nullptr;
    ImageView* bgLandscape = nullptr;
    QWidget* root = makeRoot(pad, &bg, &bgLandscape);
    auto* scroll = new ScrollView(root);
    scroll->setKeepsFocusedFieldVisible(true);
    scroll->setGeometry(root->rect());
    // Placed by the screen at each layout: centred, a quarter down.
    auto* column = new QWidget(scroll->contentView());
    column->setFixedWidth(pad ? 400 : 260);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(pad ? 14 : 10);
    auto* user = field(column, layout, 0, false, pad);
    auto* password = field(column, layout, 1, true, pad);
    auto* loginButton = button(column, pad);
    layout->addWidget(loginButton);
    // Left without the teal style and the fixed height, unlike the other two buttons on this
    // screen.
    auto* forgot = new Button(column);
    layout->addWidget(forgot);
    auto* holder = new QWidget(root);
    holder->setFixedHeight(pad ? 90 : 70);
    auto* signup = button(holder, pad);
    signup->setFixedWidth(pad ? 400 : 260);
    // An owner of another class, or a null one, gets no pointers and no click handlers, yet the
    // tree is still built and returned.
    if (auto* c = dynamic_cast<LoginViewController*>(owner)) {
        c->bg = bg;
        c->bg_landscape = bgLandscape;
        c->inputScrollView = scroll;
        c->usernameField = user;
        c->passwordField = password;
        c->loginButton = loginButton;
        c->forgotButton = forgot;
        c->signupButton = signup;
        c->signupHolder = holder;
        c->inputPanel = column;
        // The root is the context object, so these connections end when it is destroyed. The
        // lambdas hold the screen as a bare pointer, so it must be alive whenever a click can
        // arrive.
        QObject::connect(loginButton, &QPushButton::clicked, root, [c] { c->loginButtonDidTouch(); });
        QObject::connect(forgot, &QPushButton::clicked, root, [c] { c->forgotButtonDidTouch(); });
        QObject::connect(signup, &QPushButton::clicked, root, [c] { c->signupButtonDidTouch(); });
        // Comes last, so the pointers and handlers are already in place when the screen receives
        // its view.
        c->setView(root);
    }
    return single(root);
}

// Unlike the sign-in screen, the column sits directly in the root's own layout, so Qt keeps it
// placed and the screen need not move it.
nib::Objects signup(ViewController* owner, bool pad) {
    ImageView* bg = nullptr;
    ImageView* bgLandscape = nullptr;
    QWidget* root = makeRoot(pad, &bg, &bgLandscape);
    QWidget* column = nullptr;
    QVBoxLayout* layout = centredColumn(root, pad, &column);
    auto* user = field(column, layout, 0, false, pad);
    auto* password = field(column, layout, 1, true, pad);
    auto* confirm = field(column, layout, 2, true, pad);
    auto* send = button(column, pad);
    layout->addWidget(send);
    if (auto* c = dynamic_cast<SignupViewController*>(owner)) {
        c->bg = bg;
        c->bg_landscape = bgLandscape;
        c->usernameField = user;
        c->passwordField = password;
        c->confirmPasswordField = confirm;
        c->signupButton = send;
        QObject::connect(send, &QPushButton::clicked, root, [c] { c->signupButtonDidTouch(); });
        c->setView(root);
    }
    return single(root);
}

nib::Objects reset(ViewController* owner, bool pad) {
    ImageView* bg = nullptr;
    ImageView* bgLandscape = nullptr;
    QWidget* root = makeRoot(pad, &bg, &bgLandscape);
    QWidget* column = nullptr;
    QVBoxLayout* layout = centredColumn(root, pad, &column);
    auto* user = field(column, layout, 0, false, pad);
    auto* send = button(column, pad);
    layout->addWidget(send);
    // The cast must name the class this builder is registered for. With a mismatch the pointers
    // would stay null, and viewDidLoad uses them without a check.
    if (auto* c = dynamic_cast<ForgotPasswordViewController*>(owner)) {
        c->bg = bg;
        c->bg_landscape = bgLandscape;
        c->usernameField = user;
        c->resetPasswordButton = send;
        QObject::connect(send, &QPushButton::clicked, root, [c] { c->resetPasswordButtonDidTouch(); });
        c->setView(root);
    }
    return single(root);
}

}  // namespace

// Each request screen calls this from its constructor, so it must be cheap to repeat. One name
// stands for all six, because they are registered together; a builder added here is covered by the
// same test. Names ending in "iPad" build the same tree with the larger sizes.
void registerInterfaceFiles() {
    if (nib::isRegistered(QStringLiteral("LoginViewController")))
        return;
    nib::registerBuilder(QStringLiteral("LoginViewController"), [](ViewController* o) { return login(o, false); });
    nib::registerBuilder(QStringLiteral("LoginViewControlleriPad"), [](ViewController* o) { return login(o, true); });
    nib::registerBuilder(QStringLiteral("SignupViewController"), [](ViewController* o) { return signup(o, false); });
    nib::registerBuilder(QStringLiteral("SignupViewControlleriPad"), [](ViewController* o) { return signup(o, true); });
    nib::registerBuilder(QStringLiteral("ForgotPasswordViewController"),
                         [](ViewController* o) { return reset(o, false); });
    nib::registerBuilder(QStringLiteral("ForgotPasswordViewControlleriPad"),
                         [](ViewController* o) { return reset(o, true); });
}

}  // namespace appsignin
