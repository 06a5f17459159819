// The add-by-address form in a window a person resizes and scrolls: turning a phone-sized window
// between landscape and portrait hands what was typed, the highlights and the focus to the other
// field set; a pad-sized window keeps its one set and fills the new width; the mouse wheel scrolls
// the form where the window is too short for it.
#include "ManualAddDeviceIPViewController.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "CameraInfo.h"
#include "TempHome.h"
#include "UITestSupport.h"
#include "URLTestSupport.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Banner.h"
#include "platform/ui/NavigationController.h"

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>

namespace adding {
namespace {

using platform::ui::Orientation;

class ManualAddRotationTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        urltest::ensureCoreApplication();
        appwidgets::loadResources();
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("rotation-key-4242");
    }
    void TearDown() override {
        platform::ui::WarningBanner::dismissActive();
        nav_.reset();
        screen_.reset();
        UITest::TearDown();
        platform::UserDefaults::resetStandard();
    }

    ManualAddDeviceIPViewController& open(QSize size) {
        window_ = &makeWindow(size);
        screen_ = std::make_shared<ManualAddDeviceIPViewController>();
        nav_ = std::make_shared<platform::ui::NavigationController>(screen_);
        window_->setRootViewController(nav_);
        settle();
        QApplication::setActiveWindow(window_);
        settle();
        return *screen_;
    }
    void resizeTo(QSize size) {
        window_->resize(size);
        settle();
        ASSERT_EQ(window_->size(), size);
    }

    platformtest::TempHome home_;
    platform::ui::Window* window_ = nullptr;
    std::shared_ptr<ManualAddDeviceIPViewController> screen_;
    std::shared_ptr<platform::ui::NavigationController> nav_;
};

TEST_F(ManualAddRotationTest, TurningAPhoneWindowHandsTheFormToTheOtherSet) {
    ManualAddDeviceIPViewController& s = open({854, 480});
    ASSERT_FALSE(s.landscapeContainerView->isHidden());
    ASSERT_TRUE(s.containerView->isHidden());
    s.landscapeAddressField->setText(QStringLiteral("256.1.1.1"));
    s.landscapePortField->setText(QStringLiteral("8080"));
    s.landscapeHttpsSwitch->setOn(true);
    s.landscapeUsernameField->setFocus();
    settle();
    ASSERT_TRUE(s.landscapeUsernameField->hasFocus());
    s.addDevice();  // as Return would: the bad address is highlighted, the focus stays
    settle();
    ASSERT_EQ(s.landscapeAddressField->style(), 2);

    resizeTo({480, 854});
    EXPECT_FALSE(s.containerView->isHidden());
    EXPECT_TRUE(s.landscapeContainerView->isHidden());
    EXPECT_EQ(s.addressField->text(), QStringLiteral("256.1.1.1"));
    EXPECT_EQ(s.portField->text(), QStringLiteral("8080"));
    EXPECT_EQ(s.addressField->style(), 2) << "the highlight carries over";
    EXPECT_TRUE(s.httpsSwitch->isOn());
    EXPECT_TRUE(s.usernameField->hasFocus()) << "the focus moves to the same field";
    EXPECT_EQ(s.deviceTypeSegmentedControl->width(), s.view()->width());

    // Edited in portrait, then a resize within portrait, then back to landscape.
    s.addressField->setText(QStringLiteral("other.example"));
    resizeTo({500, 900});
    EXPECT_FALSE(s.containerView->isHidden());
    resizeTo({854, 480});
    EXPECT_FALSE(s.landscapeContainerView->isHidden());
    EXPECT_TRUE(s.containerView->isHidden());
    EXPECT_EQ(s.landscapeAddressField->text(), QStringLiteral("other.example"));
    EXPECT_TRUE(s.landscapeUsernameField->hasFocus());

    // The add reads the set on display.
    s.landscapePortField->setText(QStringLiteral("0"));
    s.addButtonDidTouch();
    settle();
    EXPECT_EQ(s.input().address, "other.example");
}

TEST_F(ManualAddRotationTest, APadWindowKeepsItsOneSetAndFillsTheNewWidth) {
    ManualAddDeviceIPViewController& s = open({1280, 800});
    ASSERT_EQ(s.landscapeContainerView, nullptr);
    s.addressField->setText(QStringLiteral("cam.example"));

    resizeTo({480, 854});
    EXPECT_FALSE(s.containerView->isHidden());
    EXPECT_EQ(s.addressField->text(), QStringLiteral("cam.example"));
    EXPECT_EQ(s.view()->width(), 480);
    EXPECT_EQ(s.deviceTypeSegmentedControl->width(), 480);

    resizeTo({1280, 800});
    EXPECT_FALSE(s.containerView->isHidden());
    EXPECT_EQ(s.deviceTypeSegmentedControl->width(), 1280);
}

TEST_F(ManualAddRotationTest, TheWheelScrollsTheFormWhereTheWindowIsTooShort) {
    ManualAddDeviceIPViewController& s = open({568, 320});
    ASSERT_GT(s.scrollView->contentSize().height(), s.scrollView->height());
    // Over the middle of the form, wherever its fields have moved to.
    const QPoint middle = s.scrollView->mapTo(window_, s.scrollView->rect().center());
    auto wheel = [this, middle](int notches) {
        QWidget* target = window_->childAt(middle);
        ASSERT_NE(target, nullptr);
        QWheelEvent event(QPointF(target->mapFrom(window_, middle)), window_->mapToGlobal(QPointF(middle)), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // As the window system's, so that it goes on from a field to the form around it.
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(target, &event);
        settle();
    };
    wheel(-1);
    EXPECT_GT(s.scrollView->contentOffset().y(), 0);
    wheel(-10);
    const double bottom = s.scrollView->contentSize().height() - s.scrollView->height();
    EXPECT_EQ(s.scrollView->contentOffset().y(), bottom) << "down to the end of the form, no further";
    EXPECT_LE(s.backButton->mapTo(window_, QPoint(0, s.backButton->height())).y(), window_->height())
        << "the last button comes into sight";
    wheel(10);
    EXPECT_EQ(s.scrollView->contentOffset().y(), 0);
}

}  // namespace
}  // namespace adding
