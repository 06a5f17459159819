/*
 * Shows a modal alert as a child widget that covers its whole window, dims it and centres a panel
 * of labels and buttons. Showing one adds it to a process-wide list, from which the newest open
 * alert can be looked up. A tap closes the alert and then runs the handler of that action, while
 * dismissing closes it without running one. Closing marks and hides the alert at once but leaves
 * deletion to the event loop, so a closed alert can exist for a while and the open flag decides
 * whether it counts. Panel size and button direction are worked out again on every resize.
 */
#include "platform/ui/Alert.h"

#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace platform::ui {
namespace {

constexpr int kPanelWidth = 270;
constexpr int kMargin = 20;
constexpr int kButtonHeight = 44;
constexpr int kDim = 110;  // alpha of the veil over the window

// Open alerts, oldest first.
std::vector<QPointer<AlertController>>& openAlerts() {
    // The pointers do not own the alerts. Each turns null when its alert is destroyed, for
    // instance together with its window, and stale entries stay until the next lookup clears them.
    static std::vector<QPointer<AlertController>> alerts;
    return alerts;
}

}  // namespace

// Returns null when there is no window to cover. Otherwise the window owns the alert as its
// parent, and the alert deletes itself after closing, so callers should not hold the plain pointer
// beyond that.
AlertController* AlertController::show(const QString& title, const QString& message, std::vector<AlertAction> actions,
                                       QWidget* over) {
    QWidget* window = over != nullptr ? over->window() : application::keyWindow();
    if (window == nullptr)
        return nullptr;
    auto* alert = new AlertController(*window, title, message, std::move(actions));
    openAlerts().emplace_back(alert);
    // The size has to be set first, because the panel is placed from the alert's own width and
    // height.
    alert->setGeometry(window->rect());
    alert->placePanel();
    // Qualified because the static show above hides the inherited one.
    alert->QWidget::show();
    alert->raise();
    alert->setFocus();
    return alert;
}

AlertController* AlertController::visibleAlert() {
    auto& alerts = openAlerts();
    // Closed alerts awaiting deletion are dropped along with destroyed ones, so the last entry
    // left is the newest open alert.
    std::erase_if(alerts, [](const QPointer<AlertController>& a) { return a == nullptr || !a->open_; });
    return alerts.empty() ? nullptr : alerts.back().data();
}

AlertController::AlertController(QWidget& window, const QString& title, const QString& message,
                                 std::vector<AlertAction> actions)
    : QWidget(&window), actions_(std::move(actions)) {
    // Keeps Qt from filling the background, so the translucent veil blends with the window
    // beneath.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    fillParent(*this);

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("alertPanel"));
    panel_->setAutoFillBackground(true);
    QPalette palette = panel_->palette();
    palette.setColor(QPalette::Window, QColor(248, 248, 248));
    palette.setColor(QPalette::WindowText, Qt::black);
    panel_->setPalette(palette);

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, kMargin, 0, 0);
    column->setSpacing(8);
    title_ = new QLabel(title, panel_);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    message_ = new QLabel(message, panel_);
    for (QLabel* label : {title_, message_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setContentsMargins(kMargin / 2, 0, kMargin / 2, 0);
        // A hidden label takes no room in the layout, so an alert without a title or message
        // leaves no gap.
        label->setVisible(!label->text().isEmpty());
        column->addWidget(label);
    }
    column->addSpacing(kMargin / 2);

    auto* row = new QBoxLayout(actions_.size() == 2 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    row->setSpacing(1);
    buttonRow_ = row;
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        auto* button = new Button(panel_);
        button->setTitle(actions_[i].title);
        button->setMinimumHeight(kButtonHeight);
        // The index is captured by value and links the button to its action, so both lists must
        // keep the same order and length.
        QObject::connect(button, &QPushButton::clicked, this, [this, i] { tapped(i); });
        row->addWidget(button);
        buttons_.push_back(button);
    }
    column->addLayout(row);
}

QString AlertController::title() const { return title_->text(); }
QString AlertController::message() const { return message_->text(); }

QString AlertController::actionTitle(std::size_t index) const {
    return index < actions_.size() ? actions_[index].title : QString();
}

Button* AlertController::actionButton(std::size_t index) const {
    return index < buttons_.size() ? buttons_[index] : nullptr;
}

void AlertController::tapped(std::size_t index) {
    if (!open_ || index >= actions_.size())
        return;
    // Closed before the handler runs, so a handler may show the next alert; the handler is
    // moved out so a second tap that was already queued finds nothing to run.
    std::function<void()> handler = std::move(actions_[index].handler);
    close();
    if (handler)
        handler();
}

void AlertController::dismiss() {
    if (open_)
        close();
}

// The flag is cleared first so that taps, dismissals and lookups treat the alert as closed.
// Deletion is deferred because this can run inside the clicked signal of a button the alert owns,
// and deleting at once would destroy the sender while it is still emitting.
void AlertController::close() {
    open_ = false;
    hide();
    deleteLater();
}

void AlertController::placePanel() {
    // Centred in the window, as tall as its content needs at its width.
    const int width = std::min(kPanelWidth, std::max(0, this->width() - 2 * kMargin));
    if (buttons_.size() == 2) {
        // With a width of 270 and spacing of 1, each button gets 134. If either needs more, both
        // are stacked so that no title is squeezed.
        const int half = (width - buttonRow_->spacing()) / 2;
        const bool fit =
            std::all_of(buttons_.begin(), buttons_.end(), [half](Button* b) { return b->sizeHint().width() <= half; });
        buttonRow_->setDirection(fit ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
    // Applies a changed direction before the panel is measured; otherwise the height could still
    // be that of the previous arrangement.
    panel_->layout()->activate();
    // Wrapped labels grow taller as the panel narrows, so the height is asked for at the chosen
    // width.
    const int wanted = panel_->hasHeightForWidth() ? panel_->heightForWidth(width) : panel_->sizeHint().height();
    const int height = std::min(std::max(wanted, panel_->minimumSizeHint().height()), this->height());
    panel_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void AlertController::resizeEvent(QResizeEvent* /*event*/) { placePanel(); }

void AlertController::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, kDim));
}

// Keeps Tab inside the alert by wrapping around its buttons and returning true even when there are
// none. With two buttons, forward from 1 gives 0, and backward from 0 gives -1, which the double
// modulo turns into 1. With nothing focused, forward starts at the first button and backward at
// the last.
bool AlertController::focusNextPrevChild(bool next) {
    if (buttons_.empty())
        return true;
    const auto count = static_cast<std::ptrdiff_t>(buttons_.size());
    const auto focused = std::find_if(buttons_.begin(), buttons_.end(), [](Button* b) { return b->hasFocus(); });
    std::ptrdiff_t index = focused == buttons_.end() ? (next ? -1 : count) : focused - buttons_.begin();
    index = ((next ? index + 1 : index - 1) % count + count) % count;
    buttons_[static_cast<std::size_t>(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Accepting the press and release stops Qt from passing them on to the parent window, so clicks on
// the veil do nothing.
void AlertController::mousePressEvent(QMouseEvent* event) { event->accept(); }
void AlertController::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

}  // namespace platform::ui
