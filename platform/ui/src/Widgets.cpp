/*
 * Draws and drives the basic controls on top of Qt widgets: buttons with a title and picture per
 * state, still and animated pictures, shadowed labels, toolbars, page dots, a picker, tap
 * recognition and a blurred backdrop. Setters store a value and ask for a repaint, and the paint
 * methods work from what is stored. Costly results, such as scaled frames and the blur, are kept
 * between paints. Recognisers and parent-filling helpers are event filters owned by the view they
 * serve, so they go when it goes.
 */
#include "platform/ui/Widgets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace platform::ui {

// ---- Button ---------------------------------------------------------------------------------

Button::Button(QWidget* parent) : QPushButton(parent) { setFlat(true); }

// The title is stored for its state, and refresh puts it on the button only if that state is the
// one showing.
void Button::setTitle(const QString& title, ControlState state) {
    titles_[state] = title;
    refresh();
}

// A state without a title of its own borrows the normal one; with neither, the result is empty.
QString Button::titleForState(ControlState state) const {
    auto it = titles_.find(state);
    if (it != titles_.end()) {
        return it->second;
    }
    it = titles_.find(ControlState::Normal);
    return it != titles_.end() ? it->second : QString();
}

void Button::setBackgroundImage(const QImage& image, ControlState state) {
    backgrounds_[state] = image;
    update();
}

void Button::setUnderlined(bool underlined) {
    QFont f = font();
    f.setUnderline(underlined);
    setFont(f);
}

// The name comes from the text stored in the image under the key "name". An image without that
// entry gives an empty string.
QString Button::imageName() const {
    const auto it = backgrounds_.find(ControlState::Normal);
    return it != backgrounds_.end() ? it->second.text(QStringLiteral("name")) : QString();
}

// The order decides when several hold: a disabled button counts as disabled even if checked, and a
// checked one that is held down counts as highlighted.
ControlState Button::state() const {
    if (!isEnabled()) {
        return ControlState::Disabled;
    }
    if (isDown()) {
        return ControlState::Highlighted;
    }
    if (isChecked()) {
        return ControlState::Selected;
    }
    return ControlState::Normal;
}

void Button::refresh() {
    const QString wanted = titleForState(state());
    // Setting the same text again would cause a needless repaint and size update.
    if (text() != wanted) {
        setText(wanted);
    }
}

// The events listed are those that can change the button's state. The base class handles them
// first, because isDown and isChecked change in there, and the title is chosen afterwards.
bool Button::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::EnabledChange:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        break;
    default:
        return QPushButton::event(event);
    }
    // The click handler runs inside this call and may delete the button (a bar item whose
    // screen leaves rebuilds the bar): the title follows the new state only if it is still here.
    const QPointer<Button> alive(this);
    const bool handled = QPushButton::event(event);
    if (alive) {
        refresh();
    }
    return handled;
}

// Looks for the picture of the current state, then the normal one. If there is none, or the one
// found is null, the style draws the button as usual.
void Button::paintEvent(QPaintEvent* event) {
    auto it = backgrounds_.find(state());
    if (it == backgrounds_.end()) {
        it = backgrounds_.find(ControlState::Normal);
    }
    if (it == backgrounds_.end() || it->second.isNull()) {
        QPushButton::paintEvent(event);
        return;
    }
    // A picture of its own replaces the style's panel; the title goes on top of it.
    QPainter painter(this);
    painter.drawImage(rect(), it->second);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- ImageView ------------------------------------------------------------------------------

ImageView::ImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

ImageView::ImageView(const QImage& image, QWidget* parent) : ImageView(parent) {
    image_ = image;
    if (!image.isNull()) {
        // The size is in logical pixels: a picture of 200 by 100 with a pixel ratio of 2 makes a
        // view of 100 by 50.
        resize(image.deviceIndependentSize().toSize());
    }
}

void ImageView::setImage(const QImage& image) {
    stopAnimating();
    image_ = image;
    scaled_.clear();
    update();
}

void ImageView::setAnimationImages(std::vector<QImage> images) {
    // The running animation has captured the old frame count, so it must end before the frames are
    // replaced.
    stopAnimating();
    frames_ = std::move(images);
    scaled_.clear();
    update();
}

// Does nothing without frames or while already running. The frames then repeat until
// stopAnimating, setImage or setAnimationImages ends them.
void ImageView::startAnimating() {
    if (frames_.empty() || isAnimating()) {
        return;
    }
    const int count = static_cast<int>(frames_.size());
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(0);
    // The end value is the count, not the last index, so that the frames get equal time. With 4
    // frames over one second the value runs from 0 to 4 and is cut to a whole number, so frame 0
    // shows for the first quarter; the 4 reached at the very end is clamped to 3.
    animation_->setEndValue(count);
    // Converted to whole milliseconds, 0.5 seconds becoming 500. The lower limit of 1 keeps a very
    // short or zero duration from giving a loop without length.
    animation_->setDuration(std::max(1, static_cast<int>(std::lround(duration_.count() * 1000.0))));
    animation_->setLoopCount(-1);
    QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this, count](const QVariant& v) {
        const int f = std::clamp(v.toInt(), 0, count - 1);
        // The value changes far more often than the frame, so a repaint is asked for only when
        // another frame is due.
        if (f != frame_) {
            frame_ = f;
            update();
        }
    });
    frame_ = 0;
    animation_->start();
    MainQueueAnimationDriver::startPendingAnimations();
    update();
}

void ImageView::stopAnimating() {
    if (animation_ != nullptr) {
        animation_->stop();
        delete animation_;
        // The pointer doubles as the running flag that isAnimating tests, so it must be null once
        // the animation is deleted.
        animation_ = nullptr;
        frame_ = 0;
        update();
    }
}

bool ImageView::isAnimating() const { return animation_ != nullptr; }

// Frames are shown only while the animation runs; otherwise the still picture is, even if frames
// are set.
QImage ImageView::currentImage() const {
    if (isAnimating() && !frames_.empty()) {
        return frames_[static_cast<std::size_t>(std::clamp(frame_, 0, static_cast<int>(frames_.size()) - 1))];
    }
    return image_;
}

QSize ImageView::sizeHint() const {
    const QImage shown = currentImage();
    return shown.isNull() ? QSize(0, 0) : shown.deviceIndependentSize().toSize();
}

// Scales a picture once for each view size and then draws the stored copy, so a looping animation
// does not scale on every repaint.
void ImageView::paintEvent(QPaintEvent*) {
    const QImage shown = currentImage();
    if (shown.isNull()) {
        return;
    }
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    // The target is in device pixels: a view of 100 by 50 on a screen with ratio 2 needs 200 by
    // 100. A picture already that size is drawn directly.
    const QSize target = (QSizeF(size()) * ratio).toSize();
    if (target.isEmpty()) {
        return;
    }
    if (shown.size() == target) {
        painter.drawImage(rect(), shown);
        return;
    }
    // The stored copies are good for one size and one ratio. Both are compared, since another view
    // size at another ratio can come to the same number of pixels.
    if (scaledFor_ != target || (!scaled_.empty() && scaled_.front().image.devicePixelRatio() != ratio)) {
        scaled_.clear();
        scaledFor_ = target;
    }
    auto it = std::find_if(scaled_.begin(), scaled_.end(),
                           [key = shown.cacheKey()](const Scaled& s) { return s.key == key; });
    if (it == scaled_.end()) {
        // The still picture and each animation frame: never more than those.
        if (scaled_.size() > frames_.size()) {
            scaled_.clear();
        }
        QImage image = shown.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // In the format the window's surface blends fastest, converted once here.
        image =
            image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        // Marks the copy as device pixels, so that drawing it at the origin covers the view's
        // logical size and not a larger area.
        image.setDevicePixelRatio(ratio);
        scaled_.push_back({shown.cacheKey(), std::move(image)});
        it = scaled_.end() - 1;
    }
    painter.drawImage(QPointF(0, 0), it->image);
}

// ---- Label ---------------------------------------------------------------------------------

Label::Label(QWidget* parent) : QLabel(parent) {}

void Label::setShadowColor(const QColor& color) {
    shadowColor_ = color;
    // The shadow is painted with drawText, which knows no markup, so the label is set to plain
    // text for its size and its drawing to agree.
    if (color.isValid()) {
        setTextFormat(Qt::PlainText);
    }
    update();
}

void Label::setShadowOffset(QPoint offset) {
    shadowOffset_ = offset;
    update();
}

// Without a valid shadow colour or any text the normal label drawing is enough. Otherwise the text
// is drawn twice, the shadow first so that the real text lies on top, with the label's own margin,
// alignment and wrapping.
void Label::paintEvent(QPaintEvent* event) {
    if (!shadowColor_.isValid() || text().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const int flags = static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    painter.setPen(shadowColor_);
    painter.drawText(box.translated(shadowOffset_), flags, text());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(box, flags, text());
}

// ---- Toolbar --------------------------------------------------------------------------------

Toolbar::Toolbar(QWidget* parent) : QWidget(parent) {
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);
    setProperty("uiRole", "toolbar");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
}

// Rebuilds the bar from nothing: buttons from earlier calls are deleted, so pointers obtained from
// buttonAt are no longer valid afterwards.
void Toolbar::setItems(std::vector<BarButtonItem> items) {
    auto* box = static_cast<QHBoxLayout*>(layout());
    while (QLayoutItem* item = box->takeAt(0)) {
        // A stretch has no widget, and deleting null does nothing. The layout item and its widget
        // are deleted separately because the layout does not own the widget.
        delete item->widget();
        delete item;
    }
    buttons_.clear();
    items_ = std::move(items);
    for (const BarButtonItem& item : items_) {
        if (item.flexibleSpace) {
            box->addStretch(1);
            // The empty entry keeps buttons_ in step with items_, so an index means the same place
            // in both.
            buttons_.push_back(nullptr);
            continue;
        }
        auto* button = new Button(this);
        button->setTitle(item.title);
        button->setProperty("uiRole", "barButtonItem");
        setTag(*button, item.tag);
        // Copied into the connection, so the click does not depend on the entry in items_.
        auto action = item.action;
        QObject::connect(button, &QPushButton::clicked, button, [action] {
            if (action) {
                action();
            }
        });
        box->addWidget(button);
        buttons_.push_back(button);
    }
}

// Null means either an index past the end or a flexible space.
Button* Toolbar::buttonAt(std::size_t index) const { return index < buttons_.size() ? buttons_[index] : nullptr; }

void Toolbar::setBackgroundImage(const QImage& image) {
    background_ = image;
    update();
}

void Toolbar::paintEvent(QPaintEvent* event) {
    if (background_.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawImage(rect(), background_);
}

// ---- PageControl ----------------------------------------------------------------------------

PageControl::PageControl(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

namespace {
constexpr int kDot = 7;
constexpr int kDotGap = 9;
}  // namespace

void PageControl::setNumberOfPages(int pages) {
    pages_ = std::max(pages, 0);
    // Runs after the new count is stored, so the current page is clamped to it: going from 5 pages
    // to 3 while on page 4 leaves page 2.
    setCurrentPage(current_);
    updateMask();
    update();
}

void PageControl::setCurrentPage(int page) {
    // With no pages the upper limit would be -1, below the lower one, which std::clamp does not
    // allow; hence the separate case.
    const int clamped = pages_ == 0 ? 0 : std::clamp(page, 0, pages_ - 1);
    if (clamped != current_) {
        current_ = clamped;
        update();
    }
}

// Three pages take 3 * 7 + 2 * 9 = 39 pixels, so in a width of 100 the dots start at 30. For zero
// pages the total is negative; the callers ask only when there is more than one page.
QRect PageControl::dotsRect() const {
    const int total = pages_ * kDot + (pages_ - 1) * kDotGap;
    return QRect((width() - total) / 2, (height() - kDot) / 2, total, kDot);
}

// Limits the widget to the dots, widened by one pixel for their smoothed edges. The mask depends
// on the size and the page count, so a change of either must come through here.
void PageControl::updateMask() {
    // No dots: a single pixel where they would be (an empty mask would be no mask at all).
    const QRect dots = pages_ > 1 ? dotsRect().adjusted(-1, -1, 1, 1) : QRect(width() / 2, height() / 2, 1, 1);
    setMask(QRegion(dots.intersected(rect()).isEmpty() ? QRect(0, 0, 1, 1) : dots.intersected(rect())));
}

void PageControl::resizeEvent(QResizeEvent*) { updateMask(); }

void PageControl::paintEvent(QPaintEvent*) {
    if (pages_ <= 1) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int x = dotsRect().left();
    const int y = dotsRect().top();
    for (int i = 0; i < pages_; ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(i == current_ ? QColor(Qt::white) : QColor(255, 255, 255, 90));
        painter.drawEllipse(x, y, kDot, kDot);
        x += kDot + kDotGap;
    }
}

// ---- Picker ---------------------------------------------------------------------------------

Picker::Picker(QWidget* parent) : QListWidget(parent) {
    setProperty("uiRole", "picker");
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void Picker::reloadAllComponents() {
    // clear() loses the current row, so it is read first. The clamp below then keeps it where
    // possible: row 7 of a list now 5 long becomes 4, and -1, no selection, becomes 0.
    const int keep = currentRow();
    clear();
    const int rows = source_ != nullptr ? std::max(0, source_->numberOfRows(this, 0)) : 0;
    for (int row = 0; row < rows; ++row) {
        // Giving the list as parent both inserts the item and hands over its ownership.
        auto* item = new QListWidgetItem(source_->titleForRow(this, row, 0), this);
        item->setTextAlignment(Qt::AlignCenter);
    }
    if (rows > 0) {
        setCurrentRow(std::clamp(keep, 0, rows - 1));
    }
}

// The picker has a single component, number 0; others count as empty.
int Picker::numberOfRowsInComponent(int component) const { return component == 0 ? count() : 0; }

int Picker::selectedRowInComponent(int component) const {
    if (component != 0 || count() == 0) {
        return -1;
    }
    return currentRow();
}

void Picker::selectRow(int row, int component, bool /*animated*/) {
    // A row outside the list or another component leaves the selection as it was.
    if (component != 0 || row < 0 || row >= count()) {
        return;
    }
    setCurrentRow(row);
    scrollToItem(item(row), QAbstractItemView::PositionAtCenter);
}

// ---- TapGestureRecognizer -------------------------------------------------------------------

TapGestureRecognizer::TapGestureRecognizer(QWidget& view, std::function<void()> action)
    : QObject(&view), view_(&view), action_(std::move(action)) {
    // The recogniser is a child of the view it filters, so it needs no separate owner.
    view.installEventFilter(this);
}

// A tap is a press and a release close together. Other than after an action that destroyed the
// view, false is returned, so the view receives its mouse events as well.
bool TapGestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_) {
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        pressedAt_ = static_cast<QMouseEvent*>(event)->position().toPoint();
        // The filter decides at the press, with the point in the view's coordinates; without one,
        // any press may start a tap.
        pressed_ = !filter_ || filter_(pressedAt_, *view_);
    } else if (event->type() == QEvent::MouseButtonRelease && pressed_) {
        pressed_ = false;
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        // The distance is the sum of both offsets: a move of 6 across and 4 down still counts as a
        // tap, 6 and 5 does not.
        if (enabled_ && (at - pressedAt_).manhattanLength() <= 10 && action_) {
            auto action = action_;  // the action may destroy the view and this recogniser
            const QPointer<QObject> target(watched);
            action();
            // Gone with the action: Qt must deliver the release no further (it would go to the
            // freed view).
            return target.isNull();
        }
    }
    return false;
}

// ---- BlurView -------------------------------------------------------------------------------

BlurView::BlurView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

// The frame is in the coordinates of the view below, and only its part inside that view is taken.
// The picture is a snapshot: later changes below show up only after another call.
void BlurView::captureBackdrop(QWidget& below, QRect frame) {
    const QRect area = frame.intersected(below.rect());
    if (area.isEmpty()) {
        backdrop_ = QImage();
        return;
    }
    const QImage sharp = below.grab(area).toImage();
    // Shrinking and growing again with smooth scaling blurs cheaply and evenly.
    const QSize small(std::max(1, sharp.width() / 10), std::max(1, sharp.height() / 10));
    backdrop_ = sharp.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .scaled(sharp.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    update();
}

void BlurView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!backdrop_.isNull()) {
        painter.drawImage(QPoint(0, 0), backdrop_);
    }
    // The dark veil is drawn even without a backdrop. kVeil is a share of full opacity, turned
    // here into an alpha value.
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(kVeil * 255)));
}

// ---- fillParent -----------------------------------------------------------------------------

namespace {
// Keeps a view as large as its parent by listening to the parent's resizes. It is a child of the
// view and is destroyed with it, which also ends the filtering.
class FillParent : public QObject {
public:
    explicit FillParent(QWidget& view) : QObject(&view), view_(view) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared with the present parent, so resizes of a former parent have no effect after the
        // view has moved. The parameter hides the member of the same name.
        if (event->type() == QEvent::Resize && watched == view_.parentWidget()) {
            view_.setGeometry(view_.parentWidget()->rect());
        }
        return false;
    }
    // The parent that currently carries the filter, remembered so that fillParent can remove it;
    // null once that parent is destroyed.
    QPointer<QWidget> watched;

private:
    QWidget& view_;
};
}  // namespace

// May be called again, and has to be after the view gets another parent: the existing helper is
// found and moved over, so a view does not collect several. Without a parent, only the old filter
// is removed.
void fillParent(QWidget& view) {
    FillParent* filler = nullptr;
    for (QObject* child : view.children()) {
        // FillParent has no Q_OBJECT macro, so qobject_cast cannot recognise it.
        if (auto* f = dynamic_cast<FillParent*>(child)) {
            filler = f;
        }
    }
    if (filler == nullptr) {
        filler = new FillParent(view);
    }
    if (filler->watched != nullptr) {
        filler->watched->removeEventFilter(filler);
    }
    filler->watched = view.parentWidget();
    if (filler->watched != nullptr) {
        // The filter reacts only to later resizes, so the first fit is made here.
        view.setGeometry(filler->watched->rect());
        filler->watched->installEventFilter(filler);
    }
}

}  // namespace platform::ui
