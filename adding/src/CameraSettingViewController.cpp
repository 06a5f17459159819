/*
 * Builds the popover's content from whatever the data source reports at layout time and passes the
 * user's choices on to the delegate. Loading the view creates only the fixed frame; each layout
 * pass then rebuilds the sections, puts them into one container, and centres that container or
 * lets it scroll. Taps travel the other way: a segment or check box calls back into the
 * controller, which translates the row into a stream or output number. The segment control and
 * streams_ must describe the same rows, since streams_ is what turns a tapped index into a stream.
 */
#include "CameraSettingViewController.h"

#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"

#include <QCheckBox>
#include <QPalette>
#include <QSignalBlocker>

#include <algorithm>

namespace adding {

using platform::ui::strings::localized;

// ---- Decisions ---------------------------------------------------------------------------------

ResolutionSegments resolutionSegments(CameraSettingViewControllerDataSource& source, std::int64_t defaultStream) {
    // Segment index and stream number drift apart once a stream is skipped, so the two lists are
    // filled side by side. With titles for streams 1 and 3 but none for 2, and default stream 3,
    // streams becomes {1, 3} and selected becomes 1. A negative count is clamped to 0 and gives
    // empty lists.
    ResolutionSegments out;
    const std::int64_t count = std::clamp<std::int64_t>(source.numberOfResolution(), 0, kMaxStreams);
    for (std::int64_t i = 0; i < count; ++i) {
        std::optional<QString> title = source.titleOfResolution(i);
        if (!title.has_value()) {
            continue;
        }
        // Must run before the title is appended: the size at this point is the index the new
        // segment will get. A default stream without a title never gets here, which leaves
        // selected at 0.
        if (i + 1 == defaultStream) {
            out.selected = static_cast<int>(out.titles.size());
        }
        out.titles.push_back(*title);
        out.streams.push_back(i + 1);
    }
    return out;
}

// For a 240 x 300 view in portrait, room is 220. A section of 165 gives contentHeight 220 and a
// frame at x 20, y 67 (40 plus half of the spare 55, rounded down). A section of 295 exceeds the
// room, so contentHeight is 295 and y stays at 40.
SettingLayout settingLayout(QSize viewSize, bool landscape, int sectionHeight) {
    SettingLayout out;
    out.sectionWidth = landscape ? 185 : 200;
    // 40 points of inset above and below; a short section is centred, a tall one scrolls.
    const int room = std::max(viewSize.height() - 80, 0);
    out.contentHeight = std::max(sectionHeight, room);
    const int x = (viewSize.width() - out.sectionWidth) / 2;
    const int y = 40 + (out.contentHeight - sectionHeight) / 2;
    out.containerFrame = QRect(x, y, out.sectionWidth, sectionHeight);
    return out;
}

// ---- Digital-output table ----------------------------------------------------------------------

DOTableView::DOTableView(QWidget* parent) : QWidget(parent) {}

// Rebuilds the rows from scratch instead of updating them, so pointers obtained from switchAt do
// not survive a call. Row widths come from the table's current width, which is why buildDOSection
// sets the geometry first. Without an owner or a data source the table ends up empty.
void DOTableView::reloadData() {
    for (QWidget* row : rows_) {
        delete row;
    }
    rows_.clear();
    CameraSettingViewControllerDataSource* source = owner_ != nullptr ? owner_->dataSource : nullptr;
    const std::int64_t count = source != nullptr ? std::clamp<std::int64_t>(source->numberOfDO(), 0, kMaxOutputs) : 0;
    for (std::int64_t r = 0; r < count; ++r) {
        auto* row = new QCheckBox(QStringLiteral("DO %1").arg(r + 1), this);
        row->setGeometry(0, static_cast<int>(r) * kRowHeight, width(), kRowHeight);
        // White label on the dark bubble through the palette's window text alone: a style sheet's
        // colour also becomes the text colour the style draws the tick with, a light grey tick on
        // the box's white base that could not be read.
        QPalette palette = row->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        row->setPalette(palette);
        // The tag carries the 0-based output index to the toggle handler, while the label counts
        // from 1.
        platform::ui::setTag(*row, static_cast<int>(r));
        {
            // A state read from the source must not go back out as a user's choice. Signals are
            // blocked while it is set, and the handler is connected only afterwards.
            const QSignalBlocker quiet(row);
            row->setChecked(source->statusOfDO(r) == 1);
        }
        QObject::connect(row, &QCheckBox::toggled, this, [this, row](bool on) {
            if (owner_ != nullptr) {
                owner_->switchDO(platform::ui::tag(*row), on);
            }
        });
        row->show();
        rows_.push_back(row);
    }
}

// Gives null for a negative row or one past the end; labelAt and isOnAt rely on this and answer
// with an empty text or false.
QWidget* DOTableView::switchAt(int row) const {
    return row >= 0 && row < numberOfRows() ? rows_[static_cast<std::size_t>(row)] : nullptr;
}

QString DOTableView::labelAt(int row) const {
    auto* box = dynamic_cast<QCheckBox*>(switchAt(row));
    return box != nullptr ? box->text() : QString();
}

bool DOTableView::isOnAt(int row) const {
    auto* box = dynamic_cast<QCheckBox*>(switchAt(row));
    return box != nullptr && box->isChecked();
}

// ---- Screen ------------------------------------------------------------------------------------

CameraSettingViewController::CameraSettingViewController(std::int64_t defaultSelectedStream)
    : ViewController(QStringLiteral("CameraSettingViewController")),
      defaultIndex_(defaultSelectedStream - 1),
      resolutionTitle_(localized(QStringLiteral("Resolution"))),
      doTitle_(localized(QStringLiteral("DO"))) {}

// The table is a widget in the view tree and can outlive this destructor. Clearing its back
// pointer keeps a late toggle or reload from reaching a destroyed controller.
CameraSettingViewController::~CameraSettingViewController() {
    if (doTable_ != nullptr) {
        doTable_->owner_ = nullptr;
    }
}

void CameraSettingViewController::loadView() {
    // Built in code; the interface-file name stays the screen's identity.
    setView(new QWidget);
}

// Creates only what does not depend on the data or the width. The sections wait for
// viewWillLayoutSubviews, which needs the scroll view, label and container made here.
void CameraSettingViewController::viewDidLoad() {
    QWidget* root = view();
    root->resize(kPreferredSize);
    scroll_ = new platform::ui::ScrollView(root);
    notAvailable_ = new QLabel(localized(QStringLiteral("not_available")), root);
    notAvailable_->setAlignment(Qt::AlignCenter);
    notAvailable_->setStyleSheet(QStringLiteral("color: white;"));
    optionContainer_ = new QWidget(scroll_->contentView());
}

void CameraSettingViewController::buildResolutionSection(int width) {
    if (dataSource == nullptr || dataSource->numberOfResolution() < 1) {
        return;  // the section of an earlier pass, if any, stays
    }
    ResolutionSegments segments = resolutionSegments(*dataSource, defaultIndex_ + 1);
    if (segments.titles.isEmpty()) {
        return;  // every stream without a title: nothing to choose
    }
    // Deleting the container also deletes the placeholder and control inside it, and their
    // QPointers turn null by themselves. It happens only once the new segments are known, so the
    // early returns above leave the earlier section and its streams_ intact.
    delete resolutionContainer_;
    const int rows = static_cast<int>(segments.titles.size());
    resolutionContainer_ = new QWidget();
    resolutionContainer_->setGeometry(0, 0, width, resolutionSectionHeight(rows));
    auto* label = new QLabel(resolutionTitle_, resolutionContainer_);
    label->setGeometry(0, 0, width, kLabelHeight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    resolutionPlaceholder_ = new QWidget(resolutionContainer_);
    // Three rows give a placeholder from 30 to 165, ending exactly at the section height that
    // resolutionSectionHeight(3) returns.
    resolutionPlaceholder_->setGeometry(0, kLabelHeight + kLabelGap, width, rows * kRowHeight);
    control_ = new platform::ui::VerticalSegmentedControl(segments.titles, resolutionPlaceholder_);
    control_->setGeometry(resolutionPlaceholder_->rect());
    platform::ui::setTag(*control_, 1);
    control_->setSelectedSegmentIndex(segments.selected);
    streams_ = std::move(segments.streams);
    // Attached last, when the selection and streams_ are already in place, so building the section
    // cannot itself send a stream to the delegate.
    control_->setIndexChangeBlock([this](int index) { selectSegment(index); });
}

void CameraSettingViewController::buildDOSection(int width) {
    const std::int64_t outputs =
        dataSource != nullptr ? std::clamp<std::int64_t>(dataSource->numberOfDO(), 0, kMaxOutputs) : 0;
    if (outputs < 1) {
        // Takes the table along as a child; both QPointers become null, and a later pass with
        // outputs builds the section anew.
        delete doContainer_;
        return;
    }
    // Container and table are kept between passes; only their geometry and rows are renewed below.
    if (doContainer_ == nullptr) {
        doContainer_ = new QWidget();
        auto* label = new QLabel(doTitle_, doContainer_);
        label->setGeometry(0, 0, width, kLabelHeight);
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        doTable_ = new DOTableView(doContainer_);
        doTable_->owner_ = this;
    }
    // Stacked below the resolution section.
    const int top = resolutionContainer_ != nullptr ? resolutionContainer_->height() + kLabelGap : 0;
    const int rows = static_cast<int>(outputs);
    doContainer_->setGeometry(0, top, width, kLabelHeight + kLabelGap + rows * kRowHeight);
    doTable_->setGeometry(0, kLabelHeight + kLabelGap, width, rows * kRowHeight);
    doTable_->reloadData();
}

void CameraSettingViewController::viewWillLayoutSubviews() {
    QWidget* root = view();
    scroll_->setGeometry(root->rect());
    notAvailable_->setGeometry(root->rect());
    const bool landscape = platform::ui::isLandscape(platform::ui::application::statusBarOrientation());
    // Has to agree with sectionWidth in settingLayout, which centres the container on the
    // assumption that the sections are this wide.
    const int width = landscape ? 185 : 200;
    buildResolutionSection(width);
    buildDOSection(width);

    // The container is emptied and refilled with the sections there are.
    for (QWidget* child : optionContainer_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Detaching hides a widget without deleting it, which is why each section is shown again
        // after it is put back.
        child->setParent(nullptr);
    }
    QSize size(0, 0);
    if (resolutionContainer_ != nullptr) {
        size = resolutionContainer_->size();
        resolutionContainer_->setParent(optionContainer_);
        resolutionContainer_->move(0, 0);
        resolutionContainer_->show();
    }
    if (doContainer_ != nullptr) {
        // The gap is added only below a resolution section, matching the top that buildDOSection
        // chose. Three streams and two outputs give 165 + 10 + 120 = 295.
        size = QSize(std::max(size.width(), doContainer_->width()),
                     size.height() + (size.height() > 0 ? kLabelGap : 0) + doContainer_->height());
        doContainer_->setParent(optionContainer_);
        doContainer_->show();
    }
    const SettingLayout layout = settingLayout(root->size(), landscape, size.height());
    optionContainer_->setGeometry(layout.containerFrame.x(), layout.containerFrame.y(), size.width(), size.height());
    // The extra 80 restores the insets that settingLayout took off, so content that fits is as
    // tall as a view of at least 80 and does not scroll.
    scroll_->setContentSize(QSizeF(root->width(), layout.contentHeight + 80));
    const bool any = !optionContainer_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
    optionContainer_->setVisible(any);
    notAvailable_->setVisible(!any);
    scroll_->scrollRectToVisible(QRectF(0, 0, 1, 1), false);
}

void CameraSettingViewController::reloadDOTable() {
    if (doTable_ != nullptr) {
        doTable_->reloadData();
    }
}

// Reached both from the control's own callback and from code. The control is moved only if it
// shows another segment, and an index without a stream is ignored before anything changes.
void CameraSettingViewController::selectSegment(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= streams_.size()) {
        return;
    }
    if (control_ != nullptr && control_->selectedSegmentIndex() != index) {
        control_->setSelectedSegmentIndex(index);
    }
    if (delegate != nullptr) {
        delegate->setStream(streams_[static_cast<std::size_t>(index)]);
    }
}

void CameraSettingViewController::switchDO(int row, bool on) {
    if (delegate != nullptr) {
        delegate->setDO(row, on ? 1 : 0);
    }
}

}  // namespace adding
