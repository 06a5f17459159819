// Segmented controls: which segment a tap selects in either orientation, when the index-change
// callback runs, a selection that can be none, and the selected segment drawn with its
// indicator.
#include "platform/ui/SegmentedControl.h"

#include "UITestSupport.h"

#include <memory>

namespace {

using namespace platform::ui;
using uitest::UITest;

class SegmentedControlTest : public UITest {};

TEST_F(SegmentedControlTest, ATapSelectsTheSegmentUnderItInEitherOrientation) {
    struct Case {
        const char* name;
        bool vertical;
        QSize size;
        QPoint tap;
        int selected;
    };
    const Case cases[] = {
        {"horizontal first", false, {300, 45}, {10, 20}, 0},     {"horizontal middle", false, {300, 45}, {150, 40}, 1},
        {"horizontal last edge", false, {300, 45}, {299, 0}, 2}, {"vertical first", true, {200, 135}, {100, 10}, 0},
        {"vertical second", true, {200, 135}, {5, 50}, 1},       {"vertical last", true, {200, 135}, {199, 134}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SegmentedControl> control =
            c.vertical ? std::make_unique<VerticalSegmentedControl>(QStringList{"1O", "1P", "1R"})
                       : std::make_unique<SegmentedControl>(QStringList{"1O", "1P", "1R"});
        control->resize(c.size);
        std::vector<int> changes;
        control->setIndexChangeBlock([&](int index) { changes.push_back(index); });
        EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);
        click(*control, c.tap);
        EXPECT_EQ(control->selectedSegmentIndex(), c.selected);
        EXPECT_EQ(changes, std::vector<int>{c.selected});
    }
}

TEST_F(SegmentedControlTest, OnlyATapOnAnotherSegmentCallsBack) {
    VerticalSegmentedControl control({"a", "b", "c"});
    control.resize(200, 135);
    std::vector<int> changes;
    control.setIndexChangeBlock([&](int index) { changes.push_back(index); });

    control.setSelectedSegmentIndex(1);  // in code: nobody hears it
    EXPECT_EQ(control.selectedSegmentIndex(), 1);
    click(control, {100, 60});  // the selected one again
    EXPECT_TRUE(changes.empty());

    drag(control, {100, 10}, {100, 120});  // pressed on one segment, released on another
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(control.selectedSegmentIndex(), 1);

    click(control, {100, 120});
    EXPECT_EQ(changes, std::vector<int>{2});

    control.setSelectedSegmentIndex(7);  // beyond the segments: none
    EXPECT_EQ(control.selectedSegmentIndex(), SegmentedControl::kNoSegment);
    control.setSelectedSegmentIndex(2);
    control.setSectionTitles({"only"});  // the selected segment is gone
    EXPECT_EQ(control.selectedSegmentIndex(), SegmentedControl::kNoSegment);
    EXPECT_EQ(control.segmentAt({100, 120}), 0);
    EXPECT_EQ(control.segmentAt({100, 200}), SegmentedControl::kNoSegment);
}

TEST_F(SegmentedControlTest, ACallbackMayDestroyItsControl) {
    // A list rebuilt from its own selection callback drops the control that called it.
    auto* control = new VerticalSegmentedControl({"a", "b"});
    control->resize(100, 90);
    int heard = -1;
    control->setIndexChangeBlock([&heard, control](int index) {
        heard = index;
        control->deleteLater();
    });
    click(*control, {50, 70});
    EXPECT_EQ(heard, 1);
}

TEST_F(SegmentedControlTest, TheSelectedSegmentIsDrawnWithItsIndicator) {
    Window& window = makeWindow({320, 480});
    SegmentedControl control({"1O", "1P", "1R"}, &window);
    control.setGeometry(0, 0, 300, 45);
    control.setSelectedSegmentIndex(2);
    control.show();
    const QImage picture = screenshot(control, "segmented_control_selected_last");
    const QRgb indicator = control.selectionIndicatorColor().rgb();
    EXPECT_EQ(picture.pixel(250, 43), indicator);  // along the bottom of the third segment
    EXPECT_NE(picture.pixel(50, 43), indicator);   // not under the first
    EXPECT_EQ(picture.pixel(50, 5), qRgb(0x1e, 0x1e, 0x1e));
}

}  // namespace
