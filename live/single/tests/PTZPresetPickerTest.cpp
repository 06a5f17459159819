// The preset picker: its title, list and container geometry in portrait, the narrower list
// rebuilt without a selection in landscape, the not-available text without presets, and the
// name handed on for a segment after a gap in the names.
#include "PTZPresetViewController.h"

#include "UITestSupport.h"
#include "platform/ui/Strings.h"

namespace livesingle {
namespace {

// Plays both roles for the picker: it supplies the names and collects every chosen one in order,
// so a test can compare what was offered with what was handed on.
class Presets : public PTZPresetViewControllerDataSource, public PTZPresetViewControllerDelegate {
public:
    std::vector<std::string> names;
    std::vector<std::string> chosen;
    std::int64_t numberOfPTZPreset() override { return static_cast<std::int64_t>(names.size()); }
    std::string titleOfPTZPreset(std::int64_t index) override {
        // An index out of range reads as an empty name, the same as a gap in the list. The sign is
        // checked first, since a negative index cast to size_t would become huge.
        return index >= 0 && static_cast<std::size_t>(index) < names.size() ? names[static_cast<std::size_t>(index)]
                                                                            : "";
    }
    void ptzPresetDidSelect(const std::string& name) override { chosen.push_back(name); }
};

class PresetPicker : public uitest::UITest {
protected:
    // Size and orientation are set before the picker is created, so its first layout already sees
    // them. The picker gets plain pointers to presets, which must outlive it; the tests declare
    // presets first, so it is destroyed last.
    std::shared_ptr<PTZPresetViewController> show(Presets& presets, QSize window, bool landscape = false) {
        platform::ui::Window& w = makeWindow(window);
        if (landscape)
            w.setOrientation(platform::ui::Orientation::LandscapeLeft);
        auto picker = std::make_shared<PTZPresetViewController>();
        picker->setDataSource(&presets);
        picker->setDelegate(&presets);
        picker->view()->setParent(&w);
        picker->view()->setGeometry(0, 0, 240, 300);
        // Qt hides a widget when setParent() is called on it, so the view has to be shown after
        // that.
        picker->view()->show();
        // Forces the layout now, so that the tests can read geometry as soon as show() returns.
        picker->layoutIfNeeded();
        settle();
        return picker;
    }
};

TEST_F(PresetPicker, ThreePresetsInPortrait) {
    Presets presets;
    presets.names = {"Gate", "Door", "Yard"};
    auto picker = show(presets, {320, 568});
    ASSERT_NE(picker->ptzOptionContainer(), nullptr);
    EXPECT_EQ(picker->ptzOptionLabel()->geometry(), QRect(0, 0, 200, 20));
    // The list starts 10 below the 20 high label, at 30. Three segments share 135, 45 each, and 30
    // + 135 gives the container's height of 165.
    EXPECT_EQ(picker->ptzOptionControlPlaceholder()->geometry(), QRect(0, 30, 200, 135));
    EXPECT_EQ(picker->ptzOptionContainer()->size(), QSize(200, 165));
    EXPECT_EQ(picker->segmentList()->geometry(), QRect(0, 0, 200, 135));
    EXPECT_EQ(platform::ui::tag(*picker->segmentList()), 1);
    EXPECT_EQ(picker->segmentList()->selectedSegmentIndex(), -1);
    EXPECT_TRUE(picker->notAvailableLabel->isHidden());

    // At 45 per segment, y = 60 falls between 45 and 90.
    click(*picker->segmentList(), {100, 60});  // the second segment
    EXPECT_EQ(presets.chosen, std::vector<std::string>{"Door"});
    EXPECT_EQ(picker->segmentList()->selectedSegmentIndex(), 1);
    screenshot(*picker->view(), "preset-picker-portrait");
}

TEST_F(PresetPicker, LandscapeRebuildsNarrowerWithNothingSelected) {
    Presets presets;
    presets.names = {"Gate", "Door", "Yard"};
    auto picker = show(presets, {568, 320}, true);
    EXPECT_EQ(picker->ptzOptionContainer()->size(), QSize(185, 165));
    click(*picker->segmentList(), {100, 10});
    // Must hold before the rebuild, or the -1 expected after it would prove nothing.
    ASSERT_EQ(picker->segmentList()->selectedSegmentIndex(), 0);
    picker->rebuild();  // the next layout pass (a rotation)
    // The list is fetched from the picker again after each rebuild, not kept in a variable, since
    // a rebuild may put a new one in its place.
    EXPECT_EQ(picker->segmentList()->selectedSegmentIndex(), -1);
    EXPECT_EQ(picker->segmentList()->width(), 185);

    // A later pass without presets keeps the list built before.
    presets.names.clear();
    picker->rebuild();
    EXPECT_NE(picker->ptzOptionContainer(), nullptr);
    EXPECT_TRUE(picker->notAvailableLabel->isHidden());
}

// Here there was no earlier list to keep, so the container stays null, unlike in the test above,
// where the names vanish after a first build.
TEST_F(PresetPicker, NoPresetsShowOnlyTheNotAvailableText) {
    Presets presets;
    auto picker = show(presets, {320, 568});
    EXPECT_EQ(picker->ptzOptionContainer(), nullptr);
    EXPECT_FALSE(picker->notAvailableLabel->isHidden());
    EXPECT_EQ(picker->notAvailableLabel->text(), platform::ui::strings::localized(QStringLiteral("not_available")));
}

// The empty name gets no segment, so segment 1 is "Yard" while index 1 in names is the gap. A
// picker that used the segment number as an index into names would hand on an empty string.
TEST_F(PresetPicker, TheNameShownIsTheNameChosenAfterAGap) {
    Presets presets;
    presets.names = {"Gate", "", "Yard"};
    auto picker = show(presets, {320, 568});
    EXPECT_EQ(picker->segmentList()->sectionTitles(), (QStringList{"Gate", "Yard"}));
    // The point is taken from the list's own segment rectangle, so the click does not depend on
    // the segment height.
    click(*picker->segmentList(), picker->segmentList()->segmentRect(1).center());  // it reads "Yard"
    EXPECT_EQ(presets.chosen, std::vector<std::string>{"Yard"});
}

}  // namespace
}  // namespace livesingle
