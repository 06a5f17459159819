// The settings popover's content of the single-camera screen: the streams of the tile's channel
// by resolution, as a column of segments, and one switch row per digital output of the device.
// The screen knows no device: it asks a data source for the titles and output states and reports
// choices to a delegate.
//
// Each segment remembers the stream whose title it shows, so a stream without a title (skipped)
// never shifts the streams of the segments after it.
//
// A new screen is made each time the popover opens; nothing survives between showings. Main
// thread only.
#pragma once

#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::ui {
class ScrollView;
class VerticalSegmentedControl;
}  // namespace platform::ui

namespace adding {

class CameraSettingViewControllerDataSource {
public:
    virtual ~CameraSettingViewControllerDataSource() = default;
    // Streams of the channel.
    virtual std::int64_t numberOfResolution() = 0;
    // Title of the stream at a 0-based index; nullopt when the stream has none.
    virtual std::optional<QString> titleOfResolution(std::int64_t index) = 0;
    virtual std::int64_t numberOfDO() = 0;
    // 1 on, anything else off.
    virtual std::int64_t statusOfDO(std::int64_t index) = 0;
};

class CameraSettingViewControllerDelegate {
public:
    virtual ~CameraSettingViewControllerDelegate() = default;
    // The chosen stream, counted from 1.
    virtual void setStream(std::int64_t stream) = 0;
    // Output index from 0; status 1 on, 0 off.
    virtual void setDO(std::int64_t index, std::int64_t status) = 0;
};

// ---- Decisions (no window) ---------------------------------------------------------------------

// The segments of the resolution list: a title and its 1-based stream per segment, in order.
struct ResolutionSegments {
    QStringList titles;
    std::vector<std::int64_t> streams;
    // The segment showing the default stream; 0 when none shows it.
    int selected = 0;
};

// Asks the data source for streams 0 .. N-1 (N clamped to 0 .. kMaxStreams); a stream without a
// title gets no segment.
ResolutionSegments resolutionSegments(CameraSettingViewControllerDataSource& source, std::int64_t defaultStream);

inline constexpr std::int64_t kMaxStreams = 64;
inline constexpr std::int64_t kMaxOutputs = 64;
inline constexpr int kRowHeight = 45;
inline constexpr int kLabelHeight = 20;
inline constexpr int kLabelGap = 10;

// Where the sections go in a view of `viewSize`. `sectionHeight` is the stacked sections' height
// (0 when there is none).
struct SettingLayout {
    int sectionWidth = 200;
    int contentHeight = 0;
    QRect containerFrame;  // in the scroll view's content
};
SettingLayout settingLayout(QSize viewSize, bool landscape, int sectionHeight);

// Height of the resolution section with `segments` rows: label, gap, rows, gap.
inline int resolutionSectionHeight(int segments) { return kLabelHeight + segments * kRowHeight + kLabelGap; }

// ---- The screen ----------------------------------------------------------------------------------

// The digital-output table: one row of kRowHeight per output, "DO n" and a switch whose tag is
// the 0-based output index.
class DOTableView : public QWidget {
public:
    explicit DOTableView(QWidget* parent = nullptr);
    // Asks the data source again for the count and states.
    void reloadData();
    int numberOfRows() const { return static_cast<int>(rows_.size()); }
    QWidget* switchAt(int row) const;
    QString labelAt(int row) const;
    bool isOnAt(int row) const;

private:
    friend class CameraSettingViewController;
    class CameraSettingViewController* owner_ = nullptr;
    std::vector<QWidget*> rows_;
};

class CameraSettingViewController : public platform::ui::ViewController {
public:
    // `defaultSelectedStream` counts from 1 (the tile's preferred stream).
    explicit CameraSettingViewController(std::int64_t defaultSelectedStream);
    ~CameraSettingViewController() override;

    CameraSettingViewControllerDelegate* delegate = nullptr;
    CameraSettingViewControllerDataSource* dataSource = nullptr;

    std::int64_t resolutionDefaultSelectedIndex() const { return defaultIndex_; }
    // Read by the single-camera screen, which reloads it when the outputs change.
    DOTableView* doTableView() const { return doTable_; }
    void reloadDOTable();

    // Widgets, for tests and the screenshot.
    QLabel* notAvailableLabel() const { return notAvailable_; }
    platform::ui::ScrollView* scrollView() const { return scroll_; }
    QWidget* optionContainer() const { return optionContainer_; }
    QWidget* resolutionOptionContainer() const { return resolutionContainer_; }
    QWidget* resolutionOptionControlPlaceholder() const { return resolutionPlaceholder_; }
    QWidget* doOptionContainer() const { return doContainer_; }
    platform::ui::VerticalSegmentedControl* resolutionControl() const { return control_; }
    // The stream each segment sends.
    const std::vector<std::int64_t>& segmentStreams() const { return streams_; }

    // What the user does: pick segment `index`, flip output `row`.
    void selectSegment(int index);
    void switchDO(int row, bool on);

    static constexpr QSize kPreferredSize{240, 300};

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;

private:
    void buildResolutionSection(int width);
    void buildDOSection(int width);

    std::int64_t defaultIndex_;
    QString resolutionTitle_;
    QString doTitle_;
    platform::ui::ScrollView* scroll_ = nullptr;
    QLabel* notAvailable_ = nullptr;
    QPointer<QWidget> optionContainer_;
    QPointer<QWidget> resolutionContainer_;
    QPointer<QWidget> resolutionPlaceholder_;
    QPointer<platform::ui::VerticalSegmentedControl> control_;
    QPointer<QWidget> doContainer_;
    QPointer<DOTableView> doTable_;
    std::vector<std::int64_t> streams_;
};

}  // namespace adding
