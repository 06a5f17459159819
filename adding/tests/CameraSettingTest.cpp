// The stream and digital-output popover: segments and the stream each sends, the sections'
// geometry, "not_available", and the output rows.
#include "CameraSettingViewController.h"

#include "UITestSupport.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"

#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using namespace adding;

// Plays both roles for the screen: it answers questions from the vectors a test fills in and
// records what the screen sends back. The at() calls throw on an index out of range, so a screen
// that asks for too much fails the test.
class FakeSource : public CameraSettingViewControllerDataSource, public CameraSettingViewControllerDelegate {
public:
    // An entry without a value stands for a stream that exists but has no title; it still counts
    // in numberOfResolution().
    std::vector<std::optional<QString>> titles;
    std::vector<std::int64_t> outputs;
    std::vector<std::int64_t> streamsSet;
    std::vector<std::pair<std::int64_t, std::int64_t>> outputsSet;

    std::int64_t numberOfResolution() override { return static_cast<std::int64_t>(titles.size()); }
    std::optional<QString> titleOfResolution(std::int64_t index) override {
        return titles.at(static_cast<std::size_t>(index));
    }
    std::int64_t numberOfDO() override { return static_cast<std::int64_t>(outputs.size()); }
    std::int64_t statusOfDO(std::int64_t index) override { return outputs.at(static_cast<std::size_t>(index)); }
    void setStream(std::int64_t stream) override { streamsSet.push_back(stream); }
    void setDO(std::int64_t index, std::int64_t status) override { outputsSet.emplace_back(index, status); }
};

class CameraSettingTest : public uitest::UITest {
protected:
    // Fill in source before calling this, because the tests check the screen's content as soon as
    // it returns. The default stream counts from 1, while segment indexes count from 0.
    std::shared_ptr<CameraSettingViewController> show(std::int64_t defaultStream, QSize size = {240, 300}) {
        auto screen = std::make_shared<CameraSettingViewController>(defaultStream);
        screen->delegate = &source;
        screen->dataSource = &source;
        platform::ui::Window& window = makeWindow({320, 568});
        auto root = std::make_shared<platform::ui::ViewController>();
        window.setRootViewController(root);
        screen->view()->setParent(root->view());
        screen->view()->resize(size);
        // Qt hides a widget when it gets a new parent, so without this call the isVisible() checks
        // on its labels would fail.
        screen->view()->show();
        screen->layoutIfNeeded();
        settle();
        return screen;
    }
    FakeSource source;
};

TEST_F(CameraSettingTest, ThreeStreamsWithDefaultTwo) {
    source.titles = {QStringLiteral("1920x1080"), QStringLiteral("1280x720"), QStringLiteral("640x360")};
    auto screen = show(2);
    ASSERT_NE(screen->resolutionControl(), nullptr);
    EXPECT_EQ(screen->resolutionControl()->numberOfSegments(), 3);
    // Stream 2 is the second segment, index 1.
    EXPECT_EQ(screen->resolutionControl()->selectedSegmentIndex(), 1);
    EXPECT_EQ(screen->resolutionOptionControlPlaceholder()->height(), 135);
    EXPECT_EQ(screen->resolutionOptionContainer()->height(), 165);
    EXPECT_EQ(screen->resolutionOptionContainer()->width(), 200);  // portrait
    EXPECT_FALSE(screen->notAvailableLabel()->isVisible());
    // 165 is shorter than 300 - 80: centred in the content below the 40-point inset.
    EXPECT_EQ(screen->optionContainer()->y(), 40 + (220 - 165) / 2);
    // The 200-point section leaves 20 points on either side of the 240-point view.
    EXPECT_EQ(screen->optionContainer()->x(), (240 - 200) / 2);

    // Tapping the third segment sends stream 3.
    platform::ui::VerticalSegmentedControl& control = *screen->resolutionControl();
    click(control, control.segmentRect(2).center());
    EXPECT_EQ(source.streamsSet, std::vector<std::int64_t>{3});
    screenshot(*screen->view(), "camera_setting_three_streams");
}

TEST_F(CameraSettingTest, DefaultBeyondTheStreamsSelectsTheFirst) {
    source.titles = {QStringLiteral("A"), QStringLiteral("B")};
    auto screen = show(5);
    EXPECT_EQ(screen->resolutionControl()->selectedSegmentIndex(), 0);
}

TEST_F(CameraSettingTest, SegmentSendsTheStreamWhoseTitleItShowsAfterAMissingTitle) {
    source.titles = {QStringLiteral("A"), std::nullopt, QStringLiteral("C")};
    auto screen = show(3);
    // The untitled stream gets no segment, so from here on a segment's position no longer gives
    // its stream number.
    ASSERT_EQ(screen->resolutionControl()->numberOfSegments(), 2);
    EXPECT_EQ(screen->resolutionControl()->sectionTitles(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    // The default stream 3 is shown by the second segment.
    EXPECT_EQ(screen->resolutionControl()->selectedSegmentIndex(), 1);
    platform::ui::VerticalSegmentedControl& control = *screen->resolutionControl();
    click(control, control.segmentRect(0).center());
    // The second segment must send 3, the stream titled C. Index plus one would give 2, the stream
    // without a title.
    click(control, control.segmentRect(1).center());
    EXPECT_EQ(source.streamsSet, (std::vector<std::int64_t>{1, 3}));
}

TEST_F(CameraSettingTest, NothingToChooseShowsNotAvailable) {
    // The source is still empty here: no streams and no outputs.
    auto screen = show(1);
    EXPECT_TRUE(screen->notAvailableLabel()->isVisible());
    EXPECT_EQ(screen->notAvailableLabel()->text(), platform::ui::strings::localized(QStringLiteral("not_available")));
    // With nothing to choose the control is not made at all, so callers have to expect a null
    // pointer.
    EXPECT_EQ(screen->resolutionControl(), nullptr);

    source.titles = {std::nullopt, std::nullopt};  // streams, none with a title
    auto untitled = show(1);
    EXPECT_TRUE(untitled->notAvailableLabel()->isVisible());
}

TEST_F(CameraSettingTest, LandscapeSectionIsNarrower) {
    // The layout is a plain function of size, orientation and section height, so landscape can be
    // checked without turning a window.
    EXPECT_EQ(settingLayout({240, 300}, true, 165).sectionWidth, 185);
    EXPECT_EQ(settingLayout({240, 300}, false, 165).sectionWidth, 200);
}

TEST_F(CameraSettingTest, TallSectionScrollsFromTheTop) {
    // Ten segments need more than the 220 points left between the insets. Centring would then give
    // a negative offset and push the top out of reach, so the section stays at 40 and the content
    // grows to its height.
    const SettingLayout tall = settingLayout({240, 300}, false, resolutionSectionHeight(10));
    EXPECT_EQ(tall.contentHeight, resolutionSectionHeight(10));
    EXPECT_EQ(tall.containerFrame.y(), 40);
    source.titles.assign(10, QStringLiteral("S"));
    auto screen = show(1);
    EXPECT_EQ(screen->scrollView()->contentOffset(), QPointF(0, 0));
    EXPECT_EQ(screen->optionContainer()->y(), 40);
}

TEST_F(CameraSettingTest, OutputRowsFollowTheStatesAndReportSwitches) {
    source.titles = {QStringLiteral("A")};
    source.outputs = {1, 0};
    auto screen = show(1);
    DOTableView* table = screen->doTableView();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->numberOfRows(), 2);
    // Labels count from 1 while rows and the delegate's indexes count from 0.
    EXPECT_EQ(table->labelAt(0), QStringLiteral("DO 1"));
    EXPECT_TRUE(table->isOnAt(0));
    EXPECT_EQ(table->labelAt(1), QStringLiteral("DO 2"));
    EXPECT_FALSE(table->isOnAt(1));
    // Stacked 10 points below the resolution section.
    EXPECT_EQ(screen->doOptionContainer()->y(), resolutionSectionHeight(1) + 10);

    click(*table->switchAt(1), QPoint(8, kRowHeight / 2));  // on the switch
    // The row was off, so the click reports output index 1 with its new status 1.
    EXPECT_EQ(source.outputsSet, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}}));

    // The device changed: the reload follows it without reporting a switch.
    source.outputs = {0, 0};
    screen->reloadDOTable();
    EXPECT_FALSE(screen->doTableView()->isOnAt(0));
    // The count is still 1 from the click. If the reload passed its own change of the first switch
    // on to the delegate, the device would be sent back a state it had just reported.
    EXPECT_EQ(source.outputsSet.size(), 1U);
}

// Relative luminance contrast of two colours (1:1 to 21:1).
double contrast(QColor a, QColor b) {
    auto lum = [](QColor c) {
        // Undoes the sRGB curve, which is a straight line near black and a power above it, because
        // luminance has to be summed from linear light.
        auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = lum(a);
    const double lb = lum(b);
    // The lighter colour always goes on top, so the order of the arguments does not matter. White
    // on black gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(CameraSettingTest, AnOutputThatIsOnShowsATickThatStandsOutOfItsBox) {
    source.titles = {QStringLiteral("A")};
    source.outputs = {1};
    auto screen = show(1);
    auto* box = dynamic_cast<QCheckBox*>(screen->doTableView()->switchAt(0));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isChecked());
    QStyleOptionButton option;
    option.initFrom(box);
    // Only the indicator's rectangle is grabbed. With the label in the picture, its white text
    // could pass for the lightest pixel of the box.
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    ASSERT_FALSE(indicator.isEmpty());
    const QImage picture = box->grab(indicator).toImage();
    // The box is its lightest pixel; the tick must reach at least the 3:1 of a control's mark.
    QColor lightest(Qt::black);
    // Both searches start from the opposite extreme so that real pixels replace them. With no
    // pixels at all the contrast would stay at 21 and pass, which is why the rectangle is checked
    // for being empty first.
    QColor darkest(Qt::white);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.lightness() > lightest.lightness()) {
                lightest = c;
            }
            if (c.lightness() < darkest.lightness()) {
                darkest = c;
            }
        }
    }
    EXPECT_GE(contrast(lightest, darkest), 3.0)
        << "tick " << darkest.name().toStdString() << " on " << lightest.name().toStdString();
    // The label stays white on the bubble.
    EXPECT_EQ(box->palette().color(QPalette::WindowText), QColor(Qt::white));
}

TEST_F(CameraSettingTest, WithoutDataSourceOrDelegateNothingBreaks) {
    auto screen = std::make_shared<CameraSettingViewController>(1);
    screen->view()->resize(240, 300);
    screen->layoutIfNeeded();
    // The view is never shown here, so isVisible() would be false whatever the label's state;
    // isVisibleTo() asks whether it would appear along with the view.
    EXPECT_TRUE(screen->notAvailableLabel()->isVisibleTo(screen->view()));
    // These calls name a segment and an output that do not exist, with no delegate to tell. The
    // test passes if they simply return.
    screen->selectSegment(0);
    screen->switchDO(0, true);
    screen->reloadDOTable();
}

}  // namespace
