/*
 * Builds a titled column of preset names in a container of its own and centres that container in
 * the scroll view's content. A layout pass reaches rebuild(), which creates the widgets and the
 * matching names_ together, then puts the current container back into the scroll view. A tap
 * returns as a segment index, which segmentSelected() turns into a name through names_ before
 * calling the delegate. The index and names_ must therefore stay in step.
 */
#include "PTZPresetViewController.h"

#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"

namespace livesingle {

using namespace platform::ui;

// The interface files are registered here so that the name given to the base class is known before
// the view is loaded.
PTZPresetViewController::PTZPresetViewController() : ViewController(QStringLiteral("PTZPresetViewController")) {
    registerSingleInterfaceFiles();
    title_ = strings::localized(QStringLiteral("Preset"));
}

void PTZPresetViewController::viewDidLoad() {
    if (notAvailableLabel != nullptr) {
        notAvailableLabel->setText(strings::localized(QStringLiteral("not_available")));
    }
    // It has no parent until rebuild() places it in the scroll view's content.
    optionContainer_ = new QWidget;
}

void PTZPresetViewController::viewWillLayoutSubviews() { rebuild(); }

void PTZPresetViewController::rebuild() {
    QWidget* root = view();
    if (scrollView != nullptr) {
        scrollView->setGeometry(root->rect());
    }
    const int width = isLandscape(application::statusBarOrientation()) ? 185 : 200;
    // Without a data source the count is 0, which takes the same path as a device with no presets.
    const std::int64_t count = dataSource_ != nullptr ? dataSource_->numberOfPTZPreset() : 0;
    if (count > 0) {
        // A new list; the one before goes with its container.
        delete ptzOptionContainer_.data();
        auto* container = new QWidget;
        auto* label = new QLabel(title_, container);
        label->setGeometry(0, 0, width, kTitleHeight);
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The height follows the count the data source gave; a count far beyond any device's
        // presets is cut to what a widget can be.
        const std::int64_t rows = std::min<std::int64_t>(count, 1000);
        auto* placeholder = new QWidget(container);
        placeholder->setGeometry(0, kTitleHeight + kGap, width, static_cast<int>(rows * kSegmentHeight));
        // For 3 rows the placeholder starts at 30 and is 135 tall, so it ends at 165, which is
        // also the container's height (20 + 135 + 10).
        container->setGeometry(0, 0, width, kTitleHeight + placeholder->height() + kGap);

        names_.clear();
        QStringList titles;
        for (std::int64_t i = 0; i < rows; ++i) {
            std::string name = dataSource_->titleOfPTZPreset(i);
            if (name.empty()) {
                continue;
            }
            // The title is made before the name is moved away. Both lists skip the same empty
            // names, so segment n is names_[n].
            titles << QString::fromStdString(name);
            names_.push_back(std::move(name));
        }
        auto* list = new VerticalSegmentedControl(titles, placeholder);
        list->setSelectedSegmentIndex(SegmentedControl::kNoSegment);
        list->setGeometry(placeholder->rect());
        setTag(*list, kListTag);
        // Set after the selection was cleared, so that preparing the list cannot report a choice
        // to the delegate.
        list->setIndexChangeBlock([this](int index) { segmentSelected(index); });
        // These members are QPointers: deleting the container on the next pass also clears those
        // to its children.
        ptzOptionContainer_ = container;
        ptzOptionLabel_ = label;
        placeholder_ = placeholder;
        list_ = list;
    }

    // rebuild() is public and may run before viewDidLoad().
    if (optionContainer_ == nullptr) {
        optionContainer_ = new QWidget;
    }
    for (QObject* child : optionContainer_->children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) {
            w->setParent(nullptr);
            if (w != ptzOptionContainer_) {
                w->deleteLater();
            }
        }
    }
    optionContainer_->setParent(nullptr);
    if (ptzOptionContainer_ != nullptr) {
        optionContainer_->resize(ptzOptionContainer_->size());
        ptzOptionContainer_->setParent(optionContainer_);
        ptzOptionContainer_->move(0, 0);
        // Qt hides a widget when its parent changes, so it has to be shown again, as does the
        // outer container below.
        ptzOptionContainer_->show();
    } else {
        optionContainer_->resize(0, 0);
    }
    if (scrollView != nullptr) {
        const int visible = scrollView->height() - 2 * kInset;
        // A short list is given the full visible height, so there is nothing to scroll. In a view
        // 500 high, 420 is visible between the insets; a list of 165 gives content of 420 + 80 =
        // 500 and sits at 40 + 210 - 82 = 168.
        const int contentHeight = std::max(optionContainer_->height(), visible);
        scrollView->setContentSize(QSizeF(optionContainer_->width(), contentHeight + 2 * kInset));
        optionContainer_->setParent(scrollView->contentView());
        // Centred across the view, and down the content below the top inset.
        optionContainer_->move(root->width() / 2 - optionContainer_->width() / 2,
                               kInset + contentHeight / 2 - optionContainer_->height() / 2);
        optionContainer_->show();
        // A one-point rectangle in the corner brings the content back to its top after each pass.
        scrollView->scrollRectToVisible(QRectF(0, 0, 1, 1), false);
    }
    if (notAvailableLabel != nullptr) {
        notAvailableLabel->setVisible(ptzOptionContainer_ == nullptr);
    }
}

void PTZPresetViewController::segmentSelected(int index) {
    // The name shown on the segment: the list leaves out indices without a name, so the data
    // source's index no longer matches the segment's after a gap.
    if (delegate_ == nullptr || index < 0 || static_cast<std::size_t>(index) >= names_.size()) {
        return;
    }
    // The delegate receives a reference into names_, which rebuild() clears, so it must copy a
    // name it wants to keep.
    delegate_->ptzPresetDidSelect(names_[static_cast<std::size_t>(index)]);
}

}  // namespace livesingle
