// The pieces the device forms are made of: the one warning banner, switches, locked fields,
// the Return key's type and the paired portrait and landscape field sets.
#include "platform/ui/Banner.h"
#include "platform/ui/FieldSets.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

#include "UITestSupport.h"

#include <QPointer>

namespace {

using namespace platform::ui;
using uitest::UITest;

// Drives banners, switches, text fields and field set pairs with the fixture's clicks, drags, keys
// and advance(), then reads back the widgets' state and what their callbacks recorded. The banner
// tests step time by the slide and the display duration, because a banner goes away only after its
// slide. PairedForm puts two equally tagged field sets under one FieldSetPair, so that the
// rotation test can compare both sets before and after a handover.
class FormControlsTest : public UITest {};

TEST_F(FormControlsTest, OnlyOneBannerIsUpAndAnyCodeMayCloseIt) {
    Window& window = makeWindow();
    int firstTaps = 0;
    // A QPointer turns null by itself when the banner is deleted, so comparing it with nullptr
    // later tests that the object is gone; a raw pointer would dangle there. The options are, in
    // order, the tap handler, the duration (none, so it is automatic) and whether the user may
    // dismiss it.
    QPointer<WarningBanner> first = WarningBanner::show(window, QStringLiteral("Address wrong"),
                                                        BannerOptions{[&] { ++firstTaps; }, std::nullopt, true});
    advance(WarningBanner::kSlideSeconds);
    EXPECT_EQ(WarningBanner::active(), first.data());

    QPointer<WarningBanner> second = WarningBanner::show(window, QStringLiteral("Port wrong"), BannerOptions{});
    EXPECT_EQ(WarningBanner::active(), second.data());
    // The extra 0.01 s puts the clock just past the end of the slide, so the check does not depend
    // on what happens exactly at its last instant.
    advance(WarningBanner::kSlideSeconds + 0.01);
    EXPECT_EQ(first, nullptr) << "the earlier banner closes when another is shown";
    EXPECT_EQ(firstTaps, 0) << "closing it is no tap";

    WarningBanner::dismissActive();
    // active() is already null here, before any time has passed, while the banner object is given
    // the slide time before it must be gone.
    EXPECT_EQ(WarningBanner::active(), nullptr);
    advance(WarningBanner::kSlideSeconds + 0.01);
    EXPECT_EQ(second, nullptr);
    WarningBanner::dismissActive();  // nothing is up: nothing happens
}

TEST_F(FormControlsTest, ABannerTheUserMayNotDismissIgnoresSwipesButNotTaps) {
    Window& window = makeWindow();
    int taps = 0;
    BannerOptions options;
    options.onTap = [&] { ++taps; };
    options.dismissible = false;
    // Five seconds outlast the wait after the swipe, so a banner missing at that point was closed
    // by the swipe and not by its own timer.
    options.duration = Seconds(5.0);
    QPointer<WarningBanner> banner = WarningBanner::show(window, QStringLiteral("In use"), options);
    advance(WarningBanner::kSlideSeconds);
    drag(*banner, {50, 10}, {50, 40});
    advance(1.0);
    // This has to be an ASSERT, since the click below dereferences the pointer.
    ASSERT_NE(banner, nullptr) << "a swipe must not close it";
    EXPECT_EQ(taps, 0);
    click(*banner);
    advance(WarningBanner::kSlideSeconds + 0.01);
    EXPECT_EQ(banner, nullptr);
    EXPECT_EQ(taps, 1);
}

TEST_F(FormControlsTest, AutomaticDurationFollowsTheTitleWithinBounds) {
    struct Case {
        int characters;
        double seconds;
    };
    // Titles of 0, 8 and 16 characters get the minimum and 500 characters hit the maximum. Only 50
    // characters has a number of its own, 6.0 s, which pins the growth between the bounds.
    const Case cases[] = {{0, WarningBanner::kMinimumAutomaticSeconds},
                          {8, WarningBanner::kMinimumAutomaticSeconds},
                          {16, WarningBanner::kMinimumAutomaticSeconds},
                          {50, 6.0},
                          {500, WarningBanner::kMaximumAutomaticSeconds}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters);
        EXPECT_NEAR(WarningBanner::automaticDuration(QString(c.characters, QLatin1Char('x'))).count(), c.seconds, 1e-9);
    }
    // And a banner shown without a duration stays that long.
    Window& window = makeWindow();
    // The same length as the 6.0 s case above: still up after 5.9 s, and gone once 0.1 s more, the
    // slide and the margin have passed.
    const QString title(50, QLatin1Char('y'));
    QPointer<WarningBanner> banner = WarningBanner::show(window, title, BannerOptions{});
    advance(5.9);
    EXPECT_NE(banner, nullptr);
    advance(0.1 + WarningBanner::kSlideSeconds + 0.01);
    EXPECT_EQ(banner, nullptr);
}

TEST_F(FormControlsTest, ASwitchTellsOnlyTheUsersToggles) {
    Window& window = makeWindow();
    Switch toggle(&window);
    toggle.setGeometry(10, 10, 51, 31);
    toggle.show();
    std::vector<bool> heard;
    toggle.setValueChangedBlock([&](bool on) { heard.push_back(on); });

    toggle.setOn(true);
    EXPECT_TRUE(toggle.isOn());
    EXPECT_TRUE(heard.empty()) << "a change in code calls nobody";

    // The switch is on from the call above, so the first click turns it off and the second on
    // again, which gives false, then true.
    click(toggle);
    EXPECT_FALSE(toggle.isOn());
    click(toggle);
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));

    toggle.setEnabled(false);
    click(toggle);
    EXPECT_TRUE(toggle.isOn()) << "a disabled switch keeps its state";
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(FormControlsTest, ALockedFieldKeepsItsTextColourAndRefusesTyping) {
    Window& window = makeWindow();
    TextField field(&window);
    field.setGeometry(10, 10, 200, 30);
    field.setText(QStringLiteral("10.0.0.2"));
    field.show();
    const QColor grey(0x80, 0x80, 0x80);
    field.setTextColor(grey);
    field.setEnabled(false);
    EXPECT_EQ(field.textColor(), grey);
    // Qt paints a disabled widget from the palette's Disabled group, so the colour has to be there
    // too or the locked field would be drawn in the style's own shade.
    EXPECT_EQ(field.palette().color(QPalette::Disabled, QPalette::Text), grey);
    QTest::keyClicks(&field, QStringLiteral("9"));
    EXPECT_EQ(field.text(), QStringLiteral("10.0.0.2"));
}

TEST_F(FormControlsTest, TheReturnKeyTypeIsToldToInputMethods) {
    struct Case {
        ReturnKeyType type;
        Qt::EnterKeyType told;
    };
    const Case cases[] = {{ReturnKeyType::Default, Qt::EnterKeyDefault},
                          {ReturnKeyType::Next, Qt::EnterKeyNext},
                          {ReturnKeyType::Done, Qt::EnterKeyDone},
                          {ReturnKeyType::Go, Qt::EnterKeyGo}};
    for (const Case& c : cases) {
        // A new field for each case, so that no type is left over from the case before.
        TextField field;
        field.setReturnKeyType(c.type);
        EXPECT_EQ(field.inputMethodQuery(Qt::ImEnterKeyType).toInt(), static_cast<int>(c.told));
    }
}

// Two containers with the same tagged fields and one switch each, as a form holds them.
struct PairedForm {
    // Both containers are members and also children of the parent widget. The form must be
    // destroyed before that parent, which would otherwise delete them as its children. They are
    // declared ahead of pair, which is given their addresses.
    QWidget portrait;
    QWidget landscape;
    std::vector<TextField*> portraitFields;
    std::vector<TextField*> landscapeFields;
    Switch* portraitSwitch;
    Switch* landscapeSwitch;
    // Stands for a screen's own record of how each field is drawn. A field without an entry reads
    // as 0.
    std::map<TextField*, long> looks;
    FieldSetPair pair{&portrait, &landscape};

    explicit PairedForm(QWidget& parent) : portrait(&parent), landscape(&parent) {
        for (QWidget* container : {&portrait, &landscape}) {
            container->setGeometry(0, 0, 320, 300);
            auto& list = container == &portrait ? portraitFields : landscapeFields;
            for (int t = 1; t <= 3; ++t) {
                auto* field = new TextField(container);
                // Tags run from 1 to 3 in both containers, so list index i holds tag i + 1:
                // portraitFields[2] and landscapeFields[2] both have tag 3.
                setTag(*field, t);
                field->setGeometry(10, 40 * t, 200, 30);
                list.push_back(field);
            }
        }
        portraitSwitch = new Switch(&portrait);
        landscapeSwitch = new Switch(&landscape);
        pair.addSwitchPair(portraitSwitch, landscapeSwitch);
        // The callbacks capture this, so the form has to stay where it was built.
        pair.setLookAccess([this](const TextField& f) { return looks[const_cast<TextField*>(&f)]; },
                           [this](TextField& f, long look) { looks[&f] = look; });
    }
};

TEST_F(FormControlsTest, RotationHandsTextsSwitchesLooksAndFocusToTheOtherSet) {
    Window& window = makeWindow();
    PairedForm form(window);
    form.pair.showSetFor(Orientation::Portrait);
    EXPECT_TRUE(form.portrait.isVisible());
    EXPECT_FALSE(form.landscape.isVisible());

    form.portraitFields[0]->setText(QStringLiteral("cam.example"));
    form.portraitFields[2]->setText(QStringLiteral("root"));
    form.portraitSwitch->setOn(true);
    form.looks[form.portraitFields[1]] = 2;  // the port field is highlighted
    // Qt gives keyboard focus only within the active window; without this hasFocus() would stay
    // false.
    QApplication::setActiveWindow(&window);
    form.portraitFields[2]->setFocus();
    settle();
    ASSERT_TRUE(form.portraitFields[2]->hasFocus());

    form.pair.rotateTo(Orientation::LandscapeLeft);
    settle();
    EXPECT_EQ(form.pair.visibleSet(), FieldSetPair::Set::Landscape);
    EXPECT_FALSE(form.portrait.isVisible());
    EXPECT_TRUE(form.landscape.isVisible());
    EXPECT_EQ(form.landscapeFields[0]->text(), QStringLiteral("cam.example"));
    EXPECT_EQ(form.landscapeFields[2]->text(), QStringLiteral("root"));
    EXPECT_TRUE(form.landscapeSwitch->isOn());
    EXPECT_EQ(form.looks[form.landscapeFields[1]], 2);
    EXPECT_TRUE(form.landscapeFields[2]->hasFocus()) << "the field of the same tag takes the focus";

    // Back again: a change made in landscape comes along; a rotation within landscape hands
    // nothing over.
    form.landscapeFields[1]->setText(QStringLiteral("443"));
    // Both orientations use the landscape set, so nothing is copied and the portrait field stays
    // empty until the next line but one turns the form back.
    form.pair.rotateTo(Orientation::LandscapeRight);
    EXPECT_EQ(form.portraitFields[1]->text(), QString());
    form.pair.rotateTo(Orientation::Portrait);
    EXPECT_EQ(form.portraitFields[1]->text(), QStringLiteral("443"));
    // The argument is a tag, not an index: tag 2 is list index 1.
    EXPECT_EQ(form.pair.visibleField(2), form.portraitFields[1]);
}

TEST_F(FormControlsTest, WithoutALandscapeSetEveryStepUsesThePortraitOne) {
    Window& window = makeWindow({768, 1024});
    QWidget portrait(&window);
    auto* field = new TextField(&portrait);
    setTag(*field, 1);
    auto* toggle = new Switch(&portrait);
    FieldSetPair pair(&portrait, nullptr);
    pair.addSwitchPair(toggle, nullptr);
    pair.rotateTo(Orientation::LandscapeLeft);
    EXPECT_EQ(pair.visibleSet(), FieldSetPair::Set::Portrait);
    EXPECT_TRUE(portrait.isVisible());
    pair.setText(1, QStringLiteral("3454"));
    // Switches are addressed by the order in which their pairs were added, starting at 0, whereas
    // setText above takes a tag.
    pair.setOn(0, true);
    EXPECT_EQ(field->text(), QStringLiteral("3454"));
    EXPECT_TRUE(toggle->isOn());
    // One entry, not two: the absent landscape set adds no null pointer to the list.
    EXPECT_EQ(pair.fields(1).size(), 1u);
}

}  // namespace
