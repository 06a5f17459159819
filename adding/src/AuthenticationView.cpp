/*
 * Builds a credential page's widgets in code, empties it for reuse and places its controls. The
 * constructor creates every widget as a child of the content view, then runs the layout once; each
 * resize runs it again, so the geometry follows the cell's width. The buttons do nothing by
 * themselves here: whoever creates the page connects their clicks and sets the fields' delegate.
 */
#include "AuthenticationView.h"

#include "AppWidgets.h"

#include "platform/ui/ViewController.h"

#include <QResizeEvent>

#include <algorithm>

namespace adding {

AuthenticationView::AuthenticationView(bool pad, QWidget* parent) : CollectionViewCell(parent), pad_(pad) {
    QWidget* content = contentView();
    deviceLabel = new QLabel(content);
    deviceLabel->setObjectName(QStringLiteral("deviceLabel"));
    deviceLabel->setAlignment(Qt::AlignCenter);
    QPalette palette = deviceLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    deviceLabel->setPalette(palette);
    usernameField = new appwidgets::QNTRTextField(content);
    usernameField->setObjectName(QStringLiteral("usernameField"));
    platform::ui::setTag(*usernameField, kUsernameFieldTag);
    usernameField->setReturnKeyType(platform::ui::ReturnKeyType::Next);
    usernameField->setPlaceholderText(appwidgets::localized(QStringLiteral("user_name")));
    passwordField = new appwidgets::QNTRTextField(content);
    passwordField->setObjectName(QStringLiteral("passwordField"));
    platform::ui::setTag(*passwordField, kPasswordFieldTag);
    passwordField->setEchoMode(QLineEdit::Password);
    passwordField->setReturnKeyType(platform::ui::ReturnKeyType::Done);
    passwordField->setPlaceholderText(appwidgets::localized(QStringLiteral("Password")));
    applyToAllButton = new platform::ui::Button(content);
    applyToAllButton->setObjectName(QStringLiteral("applyToAllButton"));
    applyToAllButton->setTitle(appwidgets::localized(QStringLiteral("apply_to_all")));
    applyButton = new platform::ui::Button(content);
    applyButton->setObjectName(QStringLiteral("applyButton"));
    applyButton->setTitle(appwidgets::localized(QStringLiteral("APPLY")));
    layoutContent();
}

// Tag 0 leaves the recycled cell tied to no device until it is tagged again. The typed text and
// the look of the fields go too, as the next page shown belongs to another device.
void AuthenticationView::prepareForReuse() {
    platform::ui::setTag(*this, 0);
    deviceLabel->clear();
    usernameField->clear();
    passwordField->clear();
    usernameField->normalTextField();
    passwordField->normalTextField();
}

void AuthenticationView::resizeEvent(QResizeEvent* event) {
    CollectionViewCell::resizeEvent(event);
    layoutContent();
}

// Stacks the rows from the top. In the small layout on a cell 360 wide, x is (360 - 280) / 2 = 40,
// the rows start at 10, 44, 94 and 144, and each button is (280 - 10) / 2 = 135 wide. A cell
// narrower than the fields starts them at 0.
void AuthenticationView::layoutContent() {
    const int fieldWidth = pad_ ? 400 : 280;
    const int fieldHeight = pad_ ? 48 : 40;
    const int gap = pad_ ? 16 : 10;
    const int x = std::max(0, (width() - fieldWidth) / 2);
    int y = gap;
    deviceLabel->setGeometry(x, y, fieldWidth, 24);
    y += 24 + gap;
    usernameField->setGeometry(x, y, fieldWidth, fieldHeight);
    y += fieldHeight + gap;
    passwordField->setGeometry(x, y, fieldWidth, fieldHeight);
    y += fieldHeight + gap;
    const int half = (fieldWidth - gap) / 2;
    applyToAllButton->setGeometry(x, y, half, 44);
    applyButton->setGeometry(x + half + gap, y, half, 44);
}

}  // namespace adding
