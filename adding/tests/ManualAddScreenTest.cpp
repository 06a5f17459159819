// The add-by-address screen on a phone window, driven through its fields and controls: the
// defaults it writes, the banner and highlights of bad input, typing limits, and an add against
// the CGI test camera.
#include "ManualAddDeviceIPViewController.h"

#include "AddingLog.h"
#include "AppState.h"
#include "AppWidgets.h"
#include "BatchCameraInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "QNTRModalProgressView.h"
#include "TempHome.h"
#include "UITestSupport.h"
#include "URLTestSupport.h"
#include "LayoutViewController.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Banner.h"
#include "platform/ui/NavigationController.h"
#include "TLSPinStore.h"
#include "testpeers/CgiCamera.h"
#include "LogCapture.h"

namespace adding {
namespace {

using appwidgets::QNTRTextField;
using platform::ui::WarningBanner;
using namespace manualadd;

// Expected texts go through the same lookup as the screen's own titles, so the tests name resource
// keys and not wording. It works only after SetUp has run loadResources().
QString tr(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

// Holds the screen, its navigation controller and the captured log for one test. The form exists
// twice, as a portrait and a landscape field set, so most expectations compare a vector of two
// values, one for each set.
class ManualAddScreenTest : public uitest::UITest {
protected:
    // The user and the encryption key are in place before a test stores or adds a device. The log
    // capture starts last and copies each line of the "adding" category into log.
    void SetUp() override {
        UITest::SetUp();
        urltest::ensureCoreApplication();
        appwidgets::loadResources();
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("screen-key-4242");
        addingLog_ = std::make_unique<testsupport::LogCapture>(
            std::vector<std::string>{"adding"}, [this](const std::string& line) { log.push_back(line); });
    }
    // The screen is let go before the collector is cancelled and the window support is torn down.
    // The capture stays until after UITest::TearDown(), so lines logged on the way out still have
    // a live target. User defaults and the camera info collection are process-wide and would
    // otherwise leak into the next test.
    void TearDown() override {
        appwidgets::QNTRModalProgressView::dismiss();
        nav_.reset();
        screen_.reset();
        devices::BatchCameraInfoCollector::sharedObject().cancel();
        UITest::TearDown();
        addingLog_.reset();
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().withCameraInfoCollection(
            [](platform::Dictionary& d) { d = platform::Dictionary(); });
    }

    // Makes the screen the root of a navigation controller in a portrait window and lets the
    // layout settle. The returned reference lives as long as screen_ holds the object.
    ManualAddDeviceIPViewController& open() {
        platform::ui::Window& window = makeWindow({320, 568});
        screen_ = std::make_shared<ManualAddDeviceIPViewController>();
        nav_ = std::make_shared<platform::ui::NavigationController>(screen_);
        window.setRootViewController(nav_);
        settle();
        return *screen_;
    }
    // Collects the fields that carry one tag from both sets. The cast gives null for a field of
    // another class, and styles() and texts() dereference the result, so pass only tags of
    // QNTRTextField fields.
    std::vector<QNTRTextField*> both(int tag) {
        std::vector<QNTRTextField*> fields;
        for (auto* f : screen_->fieldSets().fields(tag)) {
            fields.push_back(dynamic_cast<QNTRTextField*>(f));
        }
        return fields;
    }
    // In these tests style 0 is the normal look and 2 the highlight. Comparing the whole vector
    // also proves that exactly two fields carry the tag.
    std::vector<long> styles(int tag) {
        std::vector<long> s;
        for (auto* f : both(tag)) {
            s.push_back(f->style());
        }
        return s;
    }
    std::vector<QString> texts(int tag) {
        std::vector<QString> t;
        for (auto* f : both(tag)) {
            t.push_back(f->text());
        }
        return t;
    }
    // Inserts at the end of the field through replaceRange, the call that enforces the typing
    // limits. Its result is dropped here, so a refused text shows only in a later expectation.
    static void type(QNTRTextField* field, const QString& text) {
        field->replaceRange({static_cast<int>(field->text().size()), 0}, text);
    }
    // Writes the portrait fields only. They are emptied first because type() appends: with the
    // default port 3454 still there, typing 80 would give 345480.
    void fill(const QString& address, const QString& port, const QString& user, const QString& password) {
        ManualAddDeviceIPViewController& s = *screen_;
        for (auto* f : {s.addressField, s.portField, s.usernameField, s.passwordField}) {
            f->setText(QString());
        }
        type(s.addressField, address);
        type(s.portField, port);
        type(s.usernameField, user);
        type(s.passwordField, password);
    }

    // Declared first, so it is destroyed after the screen, the controller and the log capture.
    platformtest::TempHome home;
    std::shared_ptr<ManualAddDeviceIPViewController> screen_;
    std::shared_ptr<platform::ui::NavigationController> nav_;
    std::vector<std::string> log;
    // Must stay below log: members die in reverse order, and the capture's callback writes into
    // log.
    std::unique_ptr<testsupport::LogCapture> addingLog_;
};

// Walks through the four default ports: server 3454, camera 80, camera with HTTPS 443, server with
// HTTPS 3443. A change of device type rewrites port and user name, while the HTTPS switch rewrites
// the port alone.
TEST_F(ManualAddScreenTest, TheTypeAndHttpsSwitchesWriteTheirDefaultsIntoBothSets) {
    ManualAddDeviceIPViewController& s = open();
    EXPECT_EQ(s.deviceTypeSegmentedControl->selectedSegmentIndex(), 0);
    EXPECT_EQ(s.deviceTypeSegmentedControl->sectionTitles(), (QStringList{tr("SERVER"), tr("CAMERA")}));
    EXPECT_EQ(texts(kPortTag), (std::vector<QString>{"3454", "3454"}));

    click(*s.deviceTypeSegmentedControl, s.deviceTypeSegmentedControl->segmentRect(1).center());
    EXPECT_EQ(texts(kPortTag), (std::vector<QString>{"80", "80"}));
    EXPECT_EQ(texts(kUsernameTag), (std::vector<QString>{"root", "root"}));

    // Only the portrait field gets this name, which is why the check after the HTTPS switch reads
    // that one field and not both.
    s.usernameField->setText(QStringLiteral("operator"));
    click(*s.httpsSwitch);
    EXPECT_TRUE(s.landscapeHttpsSwitch->isOn()) << "the other set's switch follows";
    EXPECT_EQ(texts(kPortTag), (std::vector<QString>{"443", "443"}));
    EXPECT_EQ(s.usernameField->text(), QStringLiteral("operator")) << "the HTTPS switch keeps the user name";

    // HTTPS is still on, so going back to the server type gives 3443 and not the 3454 of the
    // start. The typed "operator" gives way to the type's default, "admin".
    click(*s.deviceTypeSegmentedControl, s.deviceTypeSegmentedControl->segmentRect(0).center());
    EXPECT_EQ(texts(kPortTag), (std::vector<QString>{"3443", "3443"}));
    EXPECT_EQ(texts(kUsernameTag), (std::vector<QString>{"admin", "admin"}));
}

// Runs each bad input through the add button and checks which fields are highlighted, which banner
// is up and that the add flow never starts.
TEST_F(ManualAddScreenTest, BadInputHighlightsItsFieldsAndShowsOneBanner) {
    ManualAddDeviceIPViewController& s = open();
    struct Case {
        const char* what;
        QString address;
        QString port;
        const char* banner;
        long addressStyle;
        long portStyle;
    };
    // When both fields are bad, both are highlighted but only the address banner shows, as the
    // third case proves. The other cases have one bad field and expect the second to keep style 0.
    const Case cases[] = {
        {"a number above 255", "256.1.1.1", "80", kAddressBanner, 2, 0},
        {"a space in a host name", "a b", "80", kAddressBanner, 2, 0},
        {"empty address and port", "", "", kAddressBanner, 2, 2},
        {"port 0", "cam.example", "0", kPortBanner, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill(c.address, c.port, QStringLiteral("root"), QStringLiteral("pw"));
        // Puts both fields back to style 0, so that a highlight from the case before cannot count
        // for this one. Without it the address would come into the "port 0" case with the 2 of the
        // earlier cases.
        for (int tag : {kAddressTag, kPortTag}) {
            for (auto* f : both(tag)) {
                f->normalTextField();
            }
        }
        s.addButtonDidTouch();
        settle();
        // An assertion and not an expectation, because the next line dereferences the banner.
        ASSERT_NE(WarningBanner::active(), nullptr);
        EXPECT_EQ(WarningBanner::active()->title(), tr(c.banner));
        EXPECT_EQ(styles(kAddressTag), (std::vector<long>{c.addressStyle, c.addressStyle}));
        EXPECT_EQ(styles(kPortTag), (std::vector<long>{c.portStyle, c.portStyle}));
        EXPECT_FALSE(s.flow().isRunning());
        advance(WarningBanner::kSlideSeconds);
    }
    // Tapping the address banner restores the address fields' look, not the port's.
    fill(QString(), QString(), QString(), QString());
    s.addButtonDidTouch();
    // Gives the banner the time of its slide before the click aims at it.
    advance(WarningBanner::kSlideSeconds);
    click(*WarningBanner::active());
    EXPECT_EQ(styles(kAddressTag), (std::vector<long>{0, 0}));
    EXPECT_EQ(styles(kPortTag), (std::vector<long>{2, 2}));
}

// The port field takes at most five characters and the address field at most 128. A refused
// replacement returns false and leaves the text as it was.
TEST_F(ManualAddScreenTest, TypingLimitsHoldAndAPastedLineFeedActsAsReturn) {
    ManualAddDeviceIPViewController& s = open();
    s.portField->setText(QString());
    type(s.portField, QStringLiteral("12345"));
    // The range is a start and a length: {5, 0} inserts after the fifth digit, which would make a
    // sixth.
    EXPECT_FALSE(s.portField->replaceRange({5, 0}, QStringLiteral("6")));
    EXPECT_FALSE(s.portField->replaceRange({0, 0}, QStringLiteral("x")));
    EXPECT_EQ(s.portField->text(), QStringLiteral("12345"));
    type(s.addressField, QString(128, QLatin1Char('a')));
    EXPECT_FALSE(s.addressField->replaceRange({128, 0}, QStringLiteral("b")));
    EXPECT_EQ(s.addressField->text().size(), 128);

    // A paste with a line feed into the last field is not inserted and starts the add, which
    // the bad port stops with its banner.
    s.addressField->setText(QStringLiteral("cam.example"));
    // Port 0 stops the add at the input check, so the pasted return can be seen to act without any
    // connection being tried.
    s.portField->setText(QStringLiteral("0"));
    EXPECT_FALSE(s.passwordField->replaceRange({0, 0}, QStringLiteral("secret\nmore")));
    settle();
    EXPECT_EQ(s.passwordField->text(), QString());
    ASSERT_NE(WarningBanner::active(), nullptr);
    EXPECT_EQ(WarningBanner::active()->title(), tr(kPortBanner));
}

// Makes a bad address visible in portrait, rotates, and checks that text, highlight and focus
// reach the landscape fields. It then proves which set the add reads by giving the two sets
// different faults.
TEST_F(ManualAddScreenTest, RotationCarriesTheFormAndTheAddReadsTheVisibleSet) {
    ManualAddDeviceIPViewController& s = open();
    fill(QStringLiteral("256.1.1.1"), QStringLiteral("8080"), QStringLiteral("root"), QStringLiteral("pw"));
    // Qt gives a widget keyboard focus only in the active window, so the window is activated
    // before setFocus().
    QApplication::setActiveWindow(s.view()->window());
    s.usernameField->setFocus();
    settle();
    s.addDevice();  // as Return would, with the focus left where it is
    settle();
    // The rotation checks below mean nothing unless the highlight is there to begin with, so the
    // test stops here if it is not.
    ASSERT_EQ(s.addressField->style(), 2);
    screenshot(*s.view(), "manual_add_bad_address_portrait");

    platform::ui::application::keyWindow()->setOrientation(platform::ui::Orientation::LandscapeLeft);
    // The form hands over before the window takes its new size, as a rotation does.
    s.rotateTo(platform::ui::Orientation::LandscapeLeft);
    platform::ui::application::keyWindow()->resize(568, 320);
    settle();
    EXPECT_FALSE(s.containerView->isVisible());
    EXPECT_TRUE(s.landscapeContainerView->isVisible());
    EXPECT_EQ(s.landscapeAddressField->text(), QStringLiteral("256.1.1.1"));
    EXPECT_EQ(s.landscapeAddressField->style(), 2) << "the highlight carries over";
    EXPECT_TRUE(s.landscapeUsernameField->hasFocus());
    screenshot(*s.view(), "manual_add_bad_address_landscape");

    // Only the landscape set is read now.
    s.landscapeAddressField->setText(QStringLiteral("cam.example"));
    s.landscapePortField->setText(QStringLiteral("0"));
    s.addButtonDidTouch();
    settle();
    ASSERT_NE(WarningBanner::active(), nullptr);
    EXPECT_EQ(WarningBanner::active()->title(), tr(kPortBanner));
    EXPECT_EQ(s.input().address, "cam.example");
    // Takes back the orientation that the test forced on the key window.
    platform::ui::application::keyWindow()->setOrientation(std::nullopt);
}

// An address and port that are already stored are refused before the flow starts. The match
// ignores letter case, as "CAM.example" meets the stored "cam.example", and it ignores the device
// type, since the form is still on SERVER while the record is a camera.
TEST_F(ManualAddScreenTest, AStoredDeviceIsRefusedAsInUse) {
    devices::ConnectionInfo stored;
    // Stored before the screen opens. The port must equal the one typed below, as the test expects
    // both address and port to be highlighted.
    stored.IP = "cam.example";
    stored.port = 8080;
    stored.deviceType = devices::ConnectionInfo::kCamera;
    ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(stored, "stored-cam"));
    ManualAddDeviceIPViewController& s = open();
    fill(QStringLiteral("CAM.example"), QStringLiteral("8080"), QStringLiteral("root"), QStringLiteral("pw"));
    s.addButtonDidTouch();
    settle();
    ASSERT_NE(WarningBanner::active(), nullptr);
    EXPECT_EQ(WarningBanner::active()->title(), tr(kInUseBanner));
    EXPECT_EQ(styles(kAddressTag), (std::vector<long>{2, 2}));
    EXPECT_EQ(styles(kPortTag), (std::vector<long>{2, 2}));
    EXPECT_FALSE(s.flow().isRunning());
}

// Runs two real adds against a local camera, first refused and then accepted, and checks the
// alert, the user name highlight, the added IDs and the stored record.
TEST_F(ManualAddScreenTest, AnAddAgainstTheTestCameraEndsInItsAlert) {
    testpeers::CgiCamera camera;
    ManualAddDeviceIPViewController& s = open();
    // The type is chosen before fill(), because choosing it overwrites the port and the user name.
    click(*s.deviceTypeSegmentedControl, s.deviceTypeSegmentedControl->segmentRect(1).center());
    struct Case {
        const char* what;
        QString password;
        // Left empty where the alert's texts are not compared; the message is then ignored too.
        std::optional<QString> title;
        QString message;
        long credentialStyle;
        std::size_t added;
    };
    // Both cases use the same address and port. The second could not succeed if the failed attempt
    // had left a stored record, since it would be refused as in use.
    const Case cases[] = {
        {"wrong password", QStringLiteral("wrong"), tr("failed_to_add_device"),
         tr("user_name_or_password_is_incorrect"), 2, 0},
        {"right password", QString::fromStdString(camera.options().password), std::nullopt, QString(), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill(QStringLiteral("127.0.0.1"), QString::number(camera.httpPort()),
             QString::fromStdString(camera.options().user), c.password);
        // Clears the highlight that the wrong password left, so the second case's 0 comes from its
        // own run.
        for (auto* f : both(kUsernameTag)) {
            f->normalTextField();
        }
        s.addButtonDidTouch();
        // The flow is already running when the button handler returns; its end needs the event
        // loop, which pumpUntil() turns.
        EXPECT_TRUE(s.flow().isRunning());
        ASSERT_TRUE(pumpUntil([&] { return !s.flow().isRunning(); }));
        settle();
        ASSERT_NE(s.currentAlert(), nullptr);
        if (c.title) {
            EXPECT_EQ(s.currentAlert()->titleLabel->text(), *c.title);
            EXPECT_EQ(s.currentAlert()->descriptionLabel->text(), c.message);
        }
        EXPECT_EQ(styles(kUsernameTag), (std::vector<long>{c.credentialStyle, c.credentialStyle}));
        EXPECT_EQ(s.flow().lastAddedDeviceIDs().size(), c.added);
        s.currentAlert()->secondButtonDidTouch();  // "try_again" / "add_more": stay
        // Gives the alert time to go away before the next case fills the form.
        advance(1.0);
    }
    const auto stored = devices::ConnectionInfoManager::connectionInfoForDeviceID(s.flow().lastAddedDeviceIDs().at(0));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->port, camera.httpPort());
    // No captured line may contain the camera's real password, whether the add failed or
    // succeeded.
    for (const std::string& line : log) {
        EXPECT_EQ(line.find(camera.options().password), std::string::npos) << line;
    }
}

// A camera over HTTPS whose certificate differs from the one pinned for its address: the add
// sends it nothing and says that the certificate changed, not that it cannot be reached.
TEST_F(ManualAddScreenTest, AnAddRefusedForAChangedCertificateSaysSo) {
    testpeers::CgiCamera camera;
    // Pins a made-up value of 64 characters for this address and port, so the certificate that the
    // camera presents cannot match it.
    ASSERT_TRUE(QNTR::TLSPinStore::instance().pin("127.0.0.1", camera.httpsPort(), std::string(64, 'a')));
    ManualAddDeviceIPViewController& s = open();
    // Type first, then HTTPS, then the fields: both switches write a default port, which would
    // replace the camera's own port if they came after fill().
    click(*s.deviceTypeSegmentedControl, s.deviceTypeSegmentedControl->segmentRect(1).center());
    click(*s.httpsSwitch);
    fill(QStringLiteral("127.0.0.1"), QString::number(camera.httpsPort()),
         QString::fromStdString(camera.options().user), QString::fromStdString(camera.options().password));
    s.addButtonDidTouch();
    ASSERT_TRUE(pumpUntil([&] { return !s.flow().isRunning(); }));
    settle();
    ASSERT_NE(s.currentAlert(), nullptr);
    EXPECT_EQ(s.currentAlert()->descriptionLabel->text(), tr("device_certificate_changed"));
    EXPECT_TRUE(s.flow().lastAddedDeviceIDs().empty());
    EXPECT_TRUE(camera.requests().empty()) << "nothing reached the camera";
    // The pin store is a process-wide instance, so the entry is taken out again.
    QNTR::TLSPinStore::instance().remove("127.0.0.1", camera.httpsPort());
}

// Here the layout screen is the root and the add screen is pushed on top, so that back() has
// somewhere to deliver the added IDs. This is why open() is not used.
TEST_F(ManualAddScreenTest, LeavingHandsEveryAddedDeviceToTheLayoutScreen) {
    using livelayoutscreen::LayoutViewController;
    platform::UserDefaults::resetStandard();
    // Both settings are written before the layout screen is created, after a reset that drops
    // whatever was stored earlier.
    platform::UserDefaults::standard().set(LayoutViewController::kSkipWalkthroughKey, platform::Value(true));
    platform::UserDefaults::standard().set(LayoutViewController::kDisableStreamingKey, platform::Value(true));
    testpeers::CgiCamera camera;
    platform::ui::Window& window = makeWindow({320, 568});
    auto layout = std::make_shared<LayoutViewController>();
    nav_ = std::make_shared<platform::ui::NavigationController>(layout);
    window.setRootViewController(nav_);
    settle();

    struct Case {
        const char* what;
        std::vector<QString> passwords;
        std::size_t handed;
    };
    // The second case puts a failed attempt between two good ones: it must neither drop the first
    // ID nor add one of its own, so two are handed over.
    const Case cases[] = {
        {"a failed attempt only", {QStringLiteral("wrong")}, 0},
        {"two cameras in a row",
         {QString::fromStdString(camera.options().password), QStringLiteral("wrong"),
          QString::fromStdString(camera.options().password)},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One layout screen serves both cases, so what the last case handed over is cleared first.
        layout->highlightDeviceIDs.clear();
        layout->bShouldSwitchToHighlightDevices = false;
        screen_ = std::make_shared<ManualAddDeviceIPViewController>();
        nav_->pushViewController(screen_, false);
        advance(0.5);
        ManualAddDeviceIPViewController& s = *screen_;
        click(*s.deviceTypeSegmentedControl, s.deviceTypeSegmentedControl->segmentRect(1).center());
        std::uint16_t port = camera.httpPort();
        for (const QString& password : c.passwords) {
            // The same camera twice would be refused as in use: the second add names it by its
            // HTTPS port's twin address.
            fill(QStringLiteral("127.0.0.1"), QString::number(port), QString::fromStdString(camera.options().user),
                 password);
            if (s.flow().lastAddedDeviceIDs().size() == 1) {
                s.addressField->setText(QStringLiteral("localhost"));
            }
            s.addButtonDidTouch();
            ASSERT_TRUE(pumpUntil([&] { return !s.flow().isRunning(); }));
            settle();
            ASSERT_NE(s.currentAlert(), nullptr);
            s.currentAlert()->secondButtonDidTouch();
            advance(1.0);
        }
        // Copied by value before leaving, to compare with what the layout screen received.
        const std::vector<std::string> added = s.flow().lastAddedDeviceIDs();
        ASSERT_EQ(added.size(), c.handed);
        s.back();
        advance(1.0);
        EXPECT_EQ(layout->highlightDeviceIDs, added);
        // With nothing added there is no group to switch to, so the group key is checked only
        // after a successful add.
        if (c.handed != 0) {
            EXPECT_EQ(layout->currentGroupKey, ManualAddFlow::kSingleCameraGroup);
        }
        // Drops the fixture's hold on the old screen before the next case pushes a new one.
        screen_.reset();
    }
}

}  // namespace
}  // namespace adding
