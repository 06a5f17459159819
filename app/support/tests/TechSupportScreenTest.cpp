/*
 * Drives the real support screen in a test window: it edits fields, answers pickers, presses Send
 * and reads the outcome from the service's output, the banner, the alert and the log.
 * SupportFixture runs a local HTTPS service as a separate process, and open() writes that
 * service's address and CA file into the configuration before it builds the screen. A test that
 * sends waits until isSending() turns false before it looks at requests or alerts. Animations are
 * moved on by hand with advance(), so checks on closing popovers and alerts come after it. The
 * screen keeps plain pointers to the fixture's session, configuration and notification centre,
 * which therefore have to outlive it.
 */
#include "TechSupportViewController.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "CameraDataManager.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "CountryTable.h"
#include "LogCapture.h"
#include "QNTRAlertView.h"
#include "ServerDataManager.h"
#include "TempHome.h"
#include "UITestSupport.h"
#include "platform/Config.h"
#include "platform/Reachability.h"
#include "platform/URLSession.h"
#include "platform/ui/Banner.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "QNTRModalProgressView.h"
#include "platform/ui/Strings.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/RunPeers.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using appsupport::TechSupportViewController;
using platform::ui::TextRange;
using namespace std::chrono_literals;

// Every SupportFixture passes this same folder to its server, so the servers of one run share a CA
// directory.
const std::string& caDirectory() { return testpeers::sharedTempFolder("support-ca"); }

// testpeers/support_server.py in one of its reply modes.
class SupportFixture {
public:
    // `mode` selects how the server replies; the tests here use "success", "failure", "short",
    // "notjson" and "status500".
    explicit SupportFixture(const std::string& mode)
        : peer_({testpeers::python(), testpeers::peerScript("support_server.py"), "--ca-dir", caDirectory(), "--mode",
                 mode}) {}
    // The port is asked of the process, not fixed here, so tests do not depend on a particular
    // port being free.
    std::string url() const { return "https://127.0.0.1:" + std::to_string(peer_.port()); }
    // The server prints the path of its CA certificate on a line labelled CA. The screen needs
    // that file as an extra trust anchor to accept the server's certificate.
    std::string caFile() const { return testpeers::outputLineValue(peer_.stdoutText(), "CA"); }
    // Each request's query as the server decoded it.
    std::vector<QJsonObject> queries() const {
        std::vector<QJsonObject> seen;
        std::istringstream lines(peer_.stdoutText());
        std::string line;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test;
        // substr(6) then drops the six characters of "QUERY ". A line whose rest is not a JSON
        // object still adds an empty object, so the count stays the number of QUERY lines.
        while (std::getline(lines, line))
            if (line.rfind("QUERY ", 0) == 0)
                seen.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line.substr(6))).object());
        return seen;
    }

private:
    testpeers::PeerProcess peer_;
};

class TechSupportScreenTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        appwidgets::loadResources();
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser("ada@example.org");
        appcore::AppState::shared().setEncryptKey("Qwertyu12345678");
        // The session works on the test's own queue, the one that queue().runPending() drives, so
        // the test decides when its work runs.
        session_ = std::make_unique<platform::URLSession>(queue());
    }
    // The order matters. The screen holds a plain pointer to the session, so it has to be gone
    // before the session is. nav_ and screen_ both share ownership of the screen, and resetting
    // only one would keep it alive.
    void TearDown() override {
        appwidgets::QNTRModalProgressView::dismiss();
        nav_.reset();
        screen_.reset();
        UITest::TearDown();
        session_.reset();
        // AppState is shared by the whole process, so the user is put back to the default for
        // whichever test runs next.
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    }

    // The screen on a phone window, pointed at `fixture` (or at nothing that answers), or with
    // keepConfig at the service the configuration already names.
    TechSupportViewController& open(const SupportFixture* fixture = nullptr, QSize size = {320, 568},
                                    bool keepConfig = false) {
        // With no fixture the address is set all the same, to a local port, so a screen opened
        // without a server does not keep the address the configuration had before.
        if (!keepConfig)
            config_.set(platform::Config::kSupportServiceURL, fixture ? fixture->url() : "https://127.0.0.1:9");
        if (fixture)
            config_.set(platform::Config::kSupportCAFile, fixture->caFile());
        platform::ui::Window& window = makeWindow(size);
        // Session, configuration and centre are passed explicitly; left out, they would fall back
        // to the process-wide ones. Tests that loop call open() again, which replaces screen_ and
        // nav_ and gives up this fixture's hold on the earlier pair.
        screen_ = std::make_shared<TechSupportViewController>(TechSupportViewController::nibNameForIdiom(),
                                                              session_.get(), &config_, &center_);
        nav_ = std::make_shared<platform::ui::NavigationController>(screen_);
        window.setRootViewController(nav_);
        settle();
        return *screen_;
    }

    // Picks the option with this text from the picker the field or button opened, with Done.
    void pick(appwidgets::OptionPickerViewController& picker, const QString& option) {
        // A failed assertion in a helper returns from the helper only; the calling test carries on
        // with the field unpicked.
        ASSERT_TRUE(screen_->pickerPopoverController() && screen_->pickerPopoverController()->isPopoverVisible());
        // indexOf gives -1 for an option that is not listed, which the next line turns into a
        // failure naming the option.
        const long row = picker.options().indexOf(option);
        ASSERT_GE(row, 0) << option.toStdString();
        picker.selectRow(row);
        picker.doneButtonDidTouch();
        settle();
    }

    // Expects a freshly opened screen: {0, 0} inserts at the start and replaces nothing, so older
    // text would stay behind the new. Type and country refuse typed text and are therefore chosen
    // through their pickers. The name, e-mail and organisation contain &, + and = so that a send
    // also tests the encoding.
    void fillValidForm(TechSupportViewController& s) {
        s.firstnameField->replaceRange({0, 0}, QStringLiteral("Ada & Co"));
        s.emailField->replaceRange({0, 0}, QStringLiteral("a+b@example.org"));
        s.typeFieldDidTouch();
        pick(*s.typeOptionViewController(), appwidgets::localized(QStringLiteral("Distributor")));
        s.organizationField->replaceRange({0, 0}, QStringLiteral("Works=1"));
        s.countryFieldDidTouch();
        pick(*s.countryOptionViewController(), QStringLiteral("Britain"));
        s.modelField->replaceRange({0, 0}, QStringLiteral("FD8169"));
        s.MACfield->replaceRange({0, 0}, QStringLiteral("0002D1000001"));
        s.versionField->replaceRange({0, 0}, QStringLiteral("1.0.2"));
        // Editing has to begin before the text goes in, because until then the view holds its
        // placeholder, and an insertion at 0 would leave that behind the problem text.
        s.textViewDidBeginEditing(s.problemTextView);
        // The line feed is part of a longer text, so it is taken as content and does not trigger a
        // send.
        s.problemTextView->replaceRange({0, 0}, QStringLiteral("No picture?\nSince Monday"));
        s.textViewDidEndEditing(s.problemTextView);
    }

    // Searches every top-level widget, so it does not matter which window the alert was put in.
    // Only a visible alert with the localized failure title counts; the result is null when there
    // is none.
    appwidgets::QNTRAlertView* failureAlert() {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* child : top->findChildren<QWidget*>())
                if (auto* alert = dynamic_cast<appwidgets::QNTRAlertView*>(child);
                    alert != nullptr && alert->isVisible() && alert->titleLabel &&
                    alert->titleLabel->text() == appwidgets::localized(QStringLiteral("failed_to_send")))
                    return alert;
        return nullptr;
    }

    // Looks only below the screen's own view and passes over a banner that is already closing,
    // which may still be in the widget tree while it slides away.
    platform::ui::WarningBanner* banner() {
        for (auto* child : screen_->view()->findChildren<QWidget*>())
            if (auto* banner = dynamic_cast<platform::ui::WarningBanner*>(child);
                banner != nullptr && !banner->isClosing())
                return banner;
        return nullptr;
    }

    // Members are destroyed in reverse order, so nav_ and screen_ go before the session, centre
    // and configuration the screen points to, and home_ goes last. Keep new members that the
    // screen uses above screen_.
    platformtest::TempHome home_;
    platform::Config config_;
    platform::NotificationCenter center_;
    std::unique_ptr<platform::URLSession> session_;
    std::shared_ptr<TechSupportViewController> screen_;
    std::shared_ptr<platform::ui::NavigationController> nav_;
};

TEST_F(TechSupportScreenTest, ChosenTypeAndCountrySendTheirCodes) {
    SupportFixture fixture("success");
    auto& s = open(&fixture);
    fillValidForm(s);
    s.sendButtonDidTouch();
    ASSERT_TRUE(pumpUntil([&] { return !s.isSending(); }));
    const auto queries = fixture.queries();
    // An assertion, because front() on an empty vector is undefined. It also checks that one touch
    // of Send makes one request.
    ASSERT_EQ(queries.size(), 1u);
    const QJsonObject& q = queries.front();
    // The field shows "Britain" but the service gets GB, and "Distributor" goes out as 2. The
    // other values are compared as the server decoded them, so the +, & and = must have survived
    // the trip.
    EXPECT_EQ(q.value("cou").toString(), QStringLiteral("GB"));
    EXPECT_EQ(q.value("bus").toString(), QStringLiteral("2"));
    EXPECT_EQ(q.value("ema").toString(), QStringLiteral("a+b@example.org"));
    EXPECT_EQ(q.value("fir").toString(), QStringLiteral("Ada & Co"));
    EXPECT_EQ(q.value("com").toString(), QStringLiteral("Works=1"));
    EXPECT_EQ(q.value("mod").toString(), QStringLiteral("FD8169"));
    EXPECT_EQ(q.value("mac").toString(), QStringLiteral("0002D1000001"));
    EXPECT_EQ(q.value("fsv").toString(), QStringLiteral("1.0.2"));
    EXPECT_EQ(q.value("pro").toString(), QStringLiteral("No picture?\nSince Monday"));
    EXPECT_EQ(q.value("callback").toString(), QStringLiteral("JSON"));
    EXPECT_EQ(failureAlert(), nullptr);
    // The form keeps its contents for another send.
    EXPECT_EQ(s.countryField->text(), QStringLiteral("Britain"));
}

// The demonstration run names its own support service in config.ini: the form, configured from
// that file alone, is sent there and answered as sent.
TEST_F(TechSupportScreenTest, TheRunsConfigurationSendsTheFormToTheRunsSupportService) {
    testpeers::RunPeers run({"support"});
    ASSERT_TRUE(run.peers().isMember("support"));
    EXPECT_NE(run.file("table.txt").find("technical support"), std::string::npos) << "the table lists the service";
    ASSERT_TRUE(config_.load(run.folder() / "peers" / "config.ini"));
    ASSERT_TRUE(config_.string(platform::Config::kSupportServiceURL));
    ASSERT_TRUE(config_.string(platform::Config::kSupportCAFile));
    // The address must differ from the built-in default, which shows that it came from the loaded
    // file.
    EXPECT_NE(*config_.string(platform::Config::kSupportServiceURL),
              std::string(platform::Config::kDefaultSupportServiceURL));

    // Without keepConfig, open() would overwrite the address just loaded with the one that nothing
    // answers.
    auto& s = open(nullptr, {320, 568}, /*keepConfig=*/true);
    fillValidForm(s);
    s.sendButtonDidTouch();
    ASSERT_TRUE(pumpUntil([&] { return !s.isSending(); }));
    EXPECT_EQ(failureAlert(), nullptr) << "the run's service answered as sent";
    std::ifstream in(run.peers()["support"]["output"].asString());
    // Reads the whole output file of the service. The extra parentheses around the first iterator
    // keep the line from being parsed as a function declaration.
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(output.find("QUERY "), std::string::npos) << "the request reached the run's service";
    EXPECT_NE(output.find("FD8169"), std::string::npos);
}

TEST_F(TechSupportScreenTest, RefusedShortAndUnreadableRepliesShowTheFailureAlert) {
    // Each pass starts a server in its own mode and opens a new screen, so a pass begins with an
    // empty form.
    for (const char* mode : {"failure", "short", "notjson", "status500"}) {
        SCOPED_TRACE(mode);
        SupportFixture fixture(mode);
        auto& s = open(&fixture);
        fillValidForm(s);
        s.sendButtonDidTouch();
        ASSERT_TRUE(pumpUntil([&] { return !s.isSending(); }));
        // The request did reach the service, and a failed reply did not make the screen send it
        // again.
        EXPECT_EQ(fixture.queries().size(), 1u);
        auto* alert = failureAlert();
        ASSERT_NE(alert, nullptr);
        // All four kinds of failure show the same advice; the alert does not tell them apart.
        EXPECT_EQ(alert->descriptionLabel->text(),
                  appwidgets::localized(QStringLiteral("check_your_network_settings")));
        // The alert has to be gone before the next pass, or failureAlert() could find this one and
        // hide a missing alert. The second that follows lets it finish closing.
        alert->firstButtonDidTouch();
        advance(1.0);
        EXPECT_EQ(failureAlert(), nullptr);
    }
}

// The form carries the user's name, e-mail and words: the log says that a request went and how it
// ended, at the level of that end, and no line anywhere (the log or standard output) holds what
// the user typed or what the service answered.
TEST_F(TechSupportScreenTest, TheLogSaysARequestWentAndHowItEndedAndNothingTheUserTyped) {
    struct Case {
        const char* mode;
        std::string outcome;
        int level;
    };
    // A refusal is an answer from a working service and is logged as a notice; an unreadable
    // answer or a bad status is an error.
    const Case cases[] = {
        {"success", "support request accepted", QNTR::Log::kInfo},
        {"failure", "support request refused by the service", QNTR::Log::kNotice},
        {"notjson", "support request failed: the service's answer is unreadable", QNTR::Log::kError},
        {"status500", "support request failed: status 500", QNTR::Log::kError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SupportFixture fixture(c.mode);
        auto& s = open(&fixture);
        fillValidForm(s);
        // The capture starts once the form is filled, so it holds the lines of the send and not
        // those of opening the screen.
        testsupport::LogCapture log;
        ::testing::internal::CaptureStdout();
        s.sendButtonDidTouch();
        // The result is stored and asserted only after the captured output has been fetched. An
        // assertion here would leave the test with standard output still redirected.
        const bool ended = pumpUntil([&] { return !s.isSending(); });
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended);
        EXPECT_EQ(printed, "");
        // The whole list is compared, so a send must log exactly two lines under this tag, the
        // start and then the outcome.
        EXPECT_EQ(log.lines("support"), (std::vector<std::string>{"support request sent", c.outcome}));
        for (const auto& line : log.all()) {
            if (line.tag == "support" && line.text == c.outcome) {
                EXPECT_EQ(line.level, c.level);
            }
            // Lines of every tag are searched, not just those of "support". "a%2Bb" is the e-mail
            // as it stands in the request URL, and "JSON" occurs in both the request and the
            // wrapped reply, so a logged URL or body is caught too.
            for (const char* typed : {"Ada", "a+b@example.org", "a%2Bb", "Works", "Since Monday", "FD8169", "JSON"})
                EXPECT_EQ(line.text.find(typed), std::string::npos) << line.text;
        }
        // Only the failing modes raise an alert, so after "success" there is nothing to dismiss.
        if (auto* alert = failureAlert()) {
            alert->firstButtonDidTouch();
            advance(1.0);
        }
    }
}

TEST_F(TechSupportScreenTest, UnchosenTypeIsHighlightedAndNothingIsSent) {
    SupportFixture fixture("success");
    auto& s = open(&fixture);
    fillValidForm(s);
    // setText puts the placeholder back as if no type had been chosen; replaceRange would be
    // refused on this field.
    s.typeField->setText(appwidgets::localized(QStringLiteral("type_of_consumers")));
    s.sendButtonDidTouch();
    // Style 2 marks the field that failed validation; a field whose picker is open has style 1.
    EXPECT_EQ(s.typeField->style(), 2);
    ASSERT_NE(banner(), nullptr);
    EXPECT_EQ(banner()->title(), appwidgets::localized(QStringLiteral("type_of_consumers_is_required")));
    EXPECT_FALSE(s.isSending());
    // Any request wrongly queued gets its chance to run here, so the empty list below does not
    // merely mean that it had not started.
    queue().runPending();
    EXPECT_TRUE(fixture.queries().empty());
    // Lets the banner finish sliding in, so that the screenshot shows it in place.
    advance(platform::ui::WarningBanner::kSlideSeconds);
    screenshot(*nav_->view(), "support-validation-banner");
}

TEST_F(TechSupportScreenTest, FieldLimitsHoldOnScreen) {
    auto& s = open();
    EXPECT_TRUE(s.firstnameField->replaceRange({0, 0}, QString(50, QLatin1Char('n'))));
    // The 51st character is refused and the 50 already there stay as they are, as the size check
    // confirms.
    EXPECT_FALSE(s.firstnameField->replaceRange({50, 0}, QStringLiteral("x")));
    EXPECT_EQ(s.firstnameField->text().size(), 50);
    EXPECT_TRUE(s.MACfield->replaceRange({0, 0}, QStringLiteral("0002D1000001")));
    EXPECT_FALSE(s.MACfield->replaceRange({12, 0}, QStringLiteral("2")));
    // 300 letters and a line feed are refused as a whole. The field must stay empty, not take the
    // part that would have fitted.
    EXPECT_FALSE(s.organizationField->replaceRange({0, 0}, QString(300, QLatin1Char('o')) + QLatin1Char('\n')));
    EXPECT_FALSE(s.versionField->replaceRange({0, 0}, QStringLiteral("1.0\n2.0")));
    EXPECT_TRUE(s.organizationField->text().isEmpty());
    EXPECT_TRUE(s.versionField->text().isEmpty());
    // The type and country fields are chosen, never typed.
    EXPECT_FALSE(s.typeField->replaceRange({0, 0}, QStringLiteral("x")));
}

TEST_F(TechSupportScreenTest, DeviceListFillsTheDeviceFields) {
    devices::ConnectionInfo camera;
    camera.IP = "192.0.2.10";
    ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(camera, "0002D1000001"));
    ASSERT_TRUE(devices::CameraDataManager::addRefName(
        std::string("Door"), std::string("FD8169"), std::string("0002D1000001"), std::string("2.1"), "0002D1000001"));
    // This camera's model is "Unknown", and it is missing from the options expected below: such a
    // device is not offered.
    devices::ConnectionInfo unknownCamera;
    unknownCamera.IP = "192.0.2.11";
    ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(unknownCamera, "0002D1000002"));
    ASSERT_TRUE(devices::CameraDataManager::addRefName(
        std::string("Yard"), std::string("Unknown"), std::string("0002D1000002"), std::string("2.1"), "0002D1000002"));
    // The server's record is given a name, a model and a version but no MAC, which is why picking
    // it fills the MAC field with the not-available text.
    devices::ConnectionInfo server;
    server.IP = "192.0.2.20";
    server.deviceType = devices::ConnectionInfo::kVideoServer;
    ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(server, "0002D10000300000N"));
    ASSERT_TRUE(devices::ServerDataManager::addRefName(std::string("Hall"), std::string("NR9581"),
                                                       std::string("NR9581"), "0002D10000300000N"));
    ASSERT_TRUE(devices::ServerDataManager::addVersion(std::string("3.0"), "0002D10000300000N"));

    auto& s = open();
    // An option is the name, a plus and the device ID: "Door" with 0002D1000001 gives
    // "Door+0002D1000001". The records are stored before open() so that the screen can list them.
    EXPECT_EQ(s.devices().options,
              (QStringList{QStringLiteral("Door+0002D1000001"), QStringLiteral("Hall+0002D10000300000N")}));
    s.deviceListButtonDidTouch();
    pick(*s.deviceOptionViewController(), QStringLiteral("Hall+0002D10000300000N"));
    EXPECT_EQ(s.modelField->text(), QStringLiteral("NR9581"));
    EXPECT_EQ(s.versionField->text(), QStringLiteral("3.0"));
    EXPECT_EQ(s.MACfield->text(), appsupport::kNotAvailable);
    // The camera is picked second, so its real MAC must replace the not-available text left by the
    // server, along with the model and version.
    s.deviceListButtonDidTouch();
    pick(*s.deviceOptionViewController(), QStringLiteral("Door+0002D1000001"));
    EXPECT_EQ(s.modelField->text(), QStringLiteral("FD8169"));
    EXPECT_EQ(s.MACfield->text(), QStringLiteral("0002D1000001"));
    EXPECT_EQ(s.versionField->text(), QStringLiteral("2.1"));
}

TEST_F(TechSupportScreenTest, DoneOnAnEmptyDeviceListChangesNothing) {
    auto& s = open();
    ASSERT_TRUE(s.devices().options.isEmpty());
    s.modelField->replaceRange({0, 0}, QStringLiteral("FD8169"));
    s.MACfield->replaceRange({0, 0}, QStringLiteral("0002D1000001"));
    // No row can be selected in an empty list, so Done alone is pressed. It must name no device
    // and leave the typed model and MAC untouched.
    s.deviceListButtonDidTouch();
    s.deviceOptionViewController()->doneButtonDidTouch();
    settle();
    EXPECT_EQ(s.modelField->text(), QStringLiteral("FD8169"));
    EXPECT_EQ(s.MACfield->text(), QStringLiteral("0002D1000001"));
    EXPECT_TRUE(s.versionField->text().isEmpty());
}

TEST_F(TechSupportScreenTest, GrabWithTheCountryPickerOpen) {
    auto& s = open();
    s.firstnameField->replaceRange({0, 0}, QStringLiteral("Ada"));
    s.countryFieldDidTouch();
    // Gives the popover time to finish opening before it is checked and drawn.
    advance(1.0);
    ASSERT_TRUE(s.pickerPopoverController()->isPopoverVisible());
    const QImage picture = screenshot(*nav_->view()->window(), "support-country-picker");
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(s.countryField->style(), 1);
    // Turning the window closes the picker.
    nav_->view()->window()->resize(568, 320);
    settle();
    // The window is now wider than it is tall. Layout is forced so that the screen has taken in
    // the new shape, and the second after it lets the popover close.
    s.layoutIfNeeded();
    advance(1.0);
    EXPECT_FALSE(s.pickerPopoverController()->isPopoverVisible());
}

// Losing the network closes the open picker; other statuses leave it, and a screen that has
// gone listens no more.
TEST_F(TechSupportScreenTest, LosingTheNetworkClosesThePicker) {
    // Posts on center_, the centre the screen was given in open(); on another centre its
    // notifications would not reach the screen.
    platform::Reachability reachability(center_, queue());
    auto& s = open();
    s.countryFieldDidTouch();
    advance(1.0);
    ASSERT_TRUE(s.pickerPopoverController()->isPopoverVisible());
    // Neither of these statuses means that the network is lost, so the picker must still be open a
    // second later.
    reachability.post(platform::Reachability::ReachableViaWiFi);
    reachability.post(platform::Reachability::Unknown);
    advance(1.0);
    EXPECT_TRUE(s.pickerPopoverController()->isPopoverVisible());
    reachability.post(platform::Reachability::NotReachable);
    advance(1.0);
    // Either outcome will do: the controller may have been dropped or merely hidden.
    EXPECT_TRUE(s.pickerPopoverController() == nullptr || !s.pickerPopoverController()->isPopoverVisible());

    // A screen that has gone observes nothing (under ASan a late call would read freed memory).
    nav_.reset();
    // nav_ has been reset already; with this second owner gone the screen is destroyed, and the
    // status posted below must find no observer.
    screen_.reset();
    settle();
    reachability.post(platform::Reachability::NotReachable);
    advance(1.0);
}

}  // namespace
