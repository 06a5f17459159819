// The small list from which the user picks a PTZ preset: the names a data source gives, under a
// title, as a column of segments 45 points tall each in a scroll view; the name of the segment
// tapped goes to the delegate. With no presets it shows the "not_available" text instead.
//
// Every layout pass rebuilds the list from the data source, so no selection survives a rotation.
// A pass that finds no presets keeps the list built before.
//
// Main thread only. The delegate and the data source are held as plain pointers; their owner
// (the single-camera screen) outlives the popover that shows this picker.
#pragma once

#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

namespace livesingle {

class PTZPresetViewControllerDataSource {
public:
    virtual ~PTZPresetViewControllerDataSource() = default;
    virtual std::int64_t numberOfPTZPreset() = 0;
    virtual std::string titleOfPTZPreset(std::int64_t index) = 0;
};

class PTZPresetViewControllerDelegate {
public:
    virtual ~PTZPresetViewControllerDelegate() = default;
    virtual void ptzPresetDidSelect(const std::string& name) = 0;
};

class PTZPresetViewController : public platform::ui::ViewController {
public:
    static constexpr int kSegmentHeight = 45;
    static constexpr int kTitleHeight = 20;
    static constexpr int kGap = 10;
    static constexpr int kInset = 40;
    static constexpr int kListTag = 1;

    PTZPresetViewController();

    void setDelegate(PTZPresetViewControllerDelegate* delegate) { delegate_ = delegate; }
    void setDataSource(PTZPresetViewControllerDataSource* source) { dataSource_ = source; }

    // Outlets of the interface file.
    QPointer<QLabel> notAvailableLabel;
    QPointer<platform::ui::ScrollView> scrollView;

    // What the last layout built (tests read the geometry).
    QWidget* optionContainer() const { return optionContainer_; }
    QWidget* ptzOptionContainer() const { return ptzOptionContainer_; }
    QLabel* ptzOptionLabel() const { return ptzOptionLabel_; }
    QWidget* ptzOptionControlPlaceholder() const { return placeholder_; }
    platform::ui::VerticalSegmentedControl* segmentList() const { return list_; }
    // The names the list shows, in order.
    const std::vector<std::string>& shownNames() const { return names_; }

    // One layout pass (the view's layout calls it; tests may too).
    void rebuild();

protected:
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;

private:
    void segmentSelected(int index);

    PTZPresetViewControllerDelegate* delegate_ = nullptr;
    PTZPresetViewControllerDataSource* dataSource_ = nullptr;
    QString title_;
    QPointer<QWidget> optionContainer_;
    QPointer<QWidget> ptzOptionContainer_;
    QPointer<QLabel> ptzOptionLabel_;
    QPointer<QWidget> placeholder_;
    QPointer<platform::ui::VerticalSegmentedControl> list_;
    std::vector<std::string> names_;
};

// Registers the interface files of this module ("SingleView", "SingleViewiPad",
// "PTZPresetViewController"); calling again does nothing.
void registerSingleInterfaceFiles();

}  // namespace livesingle
