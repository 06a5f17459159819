// Pull to refresh: a strip of kHeight above a scroll view's content, uncovered when the content is
// pulled down. A drag that pulls the content down past the strip's height and is released starts
// refreshing and runs the value-changed action once; while refreshing, the strip shows a turning
// spinner and the scroll view keeps a top inset of the strip's height, so the content settles
// below it and the spinner stays in sight until endRefreshing. beginRefreshing by code shows the
// same state without running the action.
//
// Ownership: the scroll view that it is set on (ScrollView::setRefreshControl) owns it as a child
// widget; the action is the caller's and runs on the main thread. Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace platform::ui {

class ScrollView;

class RefreshControl : public QWidget {
public:
    explicit RefreshControl(QWidget* parent = nullptr);
    ~RefreshControl() override;

    // Runs when a pull starts refreshing (never for beginRefreshing).
    void setValueChangedAction(std::function<void()> action) { valueChanged_ = std::move(action); }

    bool isRefreshing() const { return refreshing_; }
    // Shows the refreshing state and keeps the strip's room above the content; no action.
    void beginRefreshing();
    // Back to idle: the inset goes, and content pulled down settles back to the top.
    void endRefreshing();

    // The spinner's colour.
    void setTintColor(QColor colour);
    QColor tintColor() const { return tint_; }

    // The scroll view it is set on, or null.
    ScrollView* scrollView() const;

    static constexpr int kHeight = 60;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class ScrollView;
    // Called by the scroll view: after each offset change, and when a drag is released.
    void scrollViewDidScroll();
    void scrollViewDidEndDragging();
    void setRefreshing(bool on);

    std::function<void()> valueChanged_;
    QColor tint_{0x80, 0x80, 0x80};
    bool refreshing_ = false;
    // The drag under way went past the strip's height.
    bool armed_ = false;
    // How far the strip is uncovered, 0 to 1, drawn as that share of the spokes while idle.
    double pulled_ = 0;
    int phase_ = 0;
    QVariantAnimation* spin_ = nullptr;
};

}  // namespace platform::ui
