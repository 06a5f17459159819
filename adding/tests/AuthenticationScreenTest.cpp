// The credential screen on a phone window, presented over a plain screen and driven through its
// pages: the page counter's colours, the typing limits and the Return chain, what scrolling and
// a layout pass do to typed text, and whole attempts against CGI test cameras on their own
// loopback addresses, down to what the delegate hears.
#include "AuthenticationViewController.h"

#include "AddingLog.h"
#include "AppState.h"
#include "AppWidgets.h"
#include "AuthenticationView.h"
#include "BatchCameraInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "QNTRModalProgressView.h"
#include "TempHome.h"
#include "UITestSupport.h"
#include "URLTestSupport.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Banner.h"
#include "platform/ui/Strings.h"
#include "testpeers/CgiCamera.h"
#include "LogCapture.h"

#include <QTextBlock>
#include <QTextDocument>

namespace adding {
namespace {

using devices::ConnectionInfo;
using platform::ui::WarningBanner;
using namespace std::chrono_literals;

// The password the test cameras expect by default and the one applyToAllFromFirstPage() types. The
// log check in SetUp() looks for this same text, so it has to be distinctive enough not to turn up
// in an ordinary log line.
constexpr const char* kPassword = "cam secret";
// Values of a field's style() that the refused-password test tells apart: 0 before the highlight
// and again after the banner is tapped, 2 while the field is highlighted.
constexpr long kNormalLook = 0;
constexpr long kHighlightLook = 2;

QString tr(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

// Each script pairs a request path with the action the camera takes on it, such as "status:403".
// No port is set here, so callers read httpPort() from the constructed camera before they open the
// screen.
testpeers::CgiCameraOptions cameraAt(const std::string& address, const std::string& password = kPassword,
                                     std::vector<std::pair<std::string, std::string>> scripts = {}) {
    testpeers::CgiCameraOptions options;
    options.address = address;
    options.password = password;
    options.scripts = std::move(scripts);
    return options;
}

// Keeps every call instead of the last one, so a test can check that the delegate heard exactly
// once.
class RecordingDelegate : public AuthenticationViewControllerDelegate {
public:
    void authenticationDidComplete(const std::vector<std::string>& addedDeviceIDs) override {
        calls.push_back(addedDeviceIDs);
        // Sampled inside the callback, because by the time a test looks the presentation would be
        // gone either way. Without a presenter this reads false.
        presentedAtCall = presenter != nullptr && presenter->presentedViewController() != nullptr;
    }
    std::vector<std::vector<std::string>> calls;
    // Not owned. open() points it at root_, so it is valid only while the fixture holds that
    // controller.
    platform::ui::ViewController* presenter = nullptr;
    bool presentedAtCall = false;
};

// One run of the counter's text with its colour and point size.
struct CounterRun {
    QString text;
    QColor colour;
    int pointSize = 0;
};

// A test calls open() once before it uses page(), scrollTo() or counterRuns(), since these read
// screen_ without a null check. Cameras are created before open(), which needs their ports.
class AuthenticationScreenTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        urltest::ensureCoreApplication();
        appwidgets::loadResources();
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("screen-key-3737");
        // Each "adding" line is checked as it arrives, so a logged password fails whichever test
        // is running and prints the line. The callback writes to log through this, so the capture
        // must not outlive the fixture.
        addingLog_ = std::make_unique<testsupport::LogCapture>(
            std::vector<std::string>{"adding"}, [this](const std::string& line) {
                EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
                log.push_back(line);
            });
    }
    void TearDown() override {
        // The progress view and the banner are reached through static calls and do not belong to
        // this fixture, so one left showing would be carried into the next test.
        appwidgets::QNTRModalProgressView::dismiss();
        WarningBanner::dismissActive();
        screen_.reset();
        root_.reset();
        // The collector is one shared object, so work left over from a test that stopped halfway
        // has to be cancelled here.
        devices::BatchCameraInfoCollector::sharedObject().cancel();
        UITest::TearDown();
        // Released only after the screen and the base fixture are down, so lines logged during the
        // teardown are checked for the password too.
        addingLog_.reset();
        // Stored devices live in process-wide state. Without this reset and the emptied collection
        // below, a record such as "cam-b" could be found by a later test.
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().withCameraInfoCollection(
            [](platform::Dictionary& d) { d = platform::Dictionary(); });
    }

    // Presents the screen with these devices (ID, address, port) over a plain screen.
    AuthenticationViewController& open(const std::vector<std::tuple<std::string, std::string, int>>& devices) {
        platform::ui::Window& window = makeWindow({320, 568});
        root_ = std::make_shared<platform::ui::ViewController>();
        window.setRootViewController(root_);
        settle();
        std::vector<std::string> queue;
        for (const auto& [id, address, port] : devices) {
            ConnectionInfo record;
            record.IP = address;
            record.port = port;
            record.deviceType = ConnectionInfo::kCamera;
            (*infos)[id] = record;
            // The order of the list given to open() becomes the order of the pages: the first
            // device is on page 0.
            queue.push_back(id);
        }
        screen_ = std::make_shared<AuthenticationViewController>();
        screen_->setDelegate(&delegate);
        screen_->setQueueDeviceIDs(queue);
        // The screen receives the same map the fixture holds, not a copy, which is how a test can
        // see through infos that finished records were removed.
        screen_->setConnectionInfos(infos);
        // Far longer than an attempt takes here, so an attempt ends because the cameras answered
        // and not because time ran out.
        screen_->flow().job().setBound(600s);
        delegate.presenter = root_.get();
        // The presentation is animated, so a second is allowed to pass before the screen is handed
        // to the test.
        root_->presentViewController(screen_, true);
        advance(1.0);
        return *screen_;
    }
    // Pages carry their index plus one as tag, so page(0) looks for tag 1. Only the visible pages
    // are searched, and the result is null for one that is scrolled away, so callers check it
    // first.
    AuthenticationView* page(int index) {
        for (AuthenticationView* p : screen_->visiblePages()) {
            if (platform::ui::tag(*p) == index + 1) {
                return p;
            }
        }
        return nullptr;
    }
    void scrollTo(int index) {
        // A page is as wide as the collection view: at a width of 320, index 2 lies at offset 640.
        // The width is read at each call because a test may have resized the screen.
        screen_->collectionView->setContentOffset(QPointF(index * screen_->collectionView->width(), 0), true);
        advance(1.0);
    }
    // Reads the label's rich text back through a text document, which splits it into one fragment
    // per stretch of equal formatting. "1" in white followed by "/3" in the accent colour gives
    // two runs.
    std::vector<CounterRun> counterRuns() const {
        QTextDocument document;
        // Set before the HTML is loaded, so text that names no font of its own is measured with
        // the label's font.
        document.setDefaultFont(screen_->pageLabel->font());
        document.setHtml(screen_->pageLabel->text());
        std::vector<CounterRun> runs;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                const QFont font = format.font();
                // pointSize() is -1 for a font sized in pixels, so the document's default size
                // stands in when the fragment has no positive one.
                runs.push_back({fragment.text(), format.foreground().color(),
                                font.pointSize() > 0 ? font.pointSize() : document.defaultFont().pointSize()});
            }
        }
        return runs;
    }
    // Types the user name and the cameras' password on the first page and taps "apply to all".
    void applyToAllFromFirstPage() {
        AuthenticationView* first = page(0);
        // A failed ASSERT here leaves only this helper. The calling test carries on and then fails
        // at its own wait.
        ASSERT_NE(first, nullptr);
        type(first->usernameField, QStringLiteral("admin"));
        type(first->passwordField, QString::fromLatin1(kPassword));
        click(*first->applyToAllButton);
    }
    // Appends through replaceRange(), the path that enforces the typing limit, and not through
    // setText(). The range is the current length with nothing replaced, so after 63 characters it
    // is {63, 0}. The result is ignored, so a refused text leaves the field as it was.
    static void type(appwidgets::QNTRTextField* field, const QString& text) {
        field->replaceRange({static_cast<int>(field->text().size()), 0}, text);
    }

    // Declared first and so destroyed last of these members, which keeps the temporary home in
    // place while the others go away.
    platformtest::TempHome home;
    std::shared_ptr<ConnectionInfoMap> infos = std::make_shared<ConnectionInfoMap>();
    std::shared_ptr<platform::ui::ViewController> root_;
    std::shared_ptr<AuthenticationViewController> screen_;
    RecordingDelegate delegate;
    std::vector<std::string> log;
    // Declared after log, so that even without TearDown() the capture is destroyed before the
    // vector its callback fills.
    std::unique_ptr<testsupport::LogCapture> addingLog_;
};

TEST_F(AuthenticationScreenTest, TheCounterShowsTheCurrentPageInWhiteAndTheCountInTheAccentColour) {
    AuthenticationViewController& s = open({{"a", "127.0.0.2", 80}, {"b", "127.0.0.3", 80}, {"c", "127.0.0.4", 80}});
    EXPECT_EQ(s.titleLabel->text(), tr("enter_user_name_password_2"));
    EXPECT_EQ(s.skipButton->text(), tr("skip_and_go_to_liveview"));
    EXPECT_EQ(s.pageControl->numberOfPages(), 3);
    ASSERT_NE(page(0), nullptr);
    EXPECT_EQ(page(0)->deviceLabel->text(), QStringLiteral("127.0.0.2"));
    const QColor accent(0x0d, 0xad, 0xb7);
    struct Case {
        int page;
        QString current;
    };
    // Page 0 checks the counter as first shown; page 2 is reached directly, without stopping on
    // page 1.
    for (const Case& c : {Case{0, QStringLiteral("1")}, Case{2, QStringLiteral("3")}}) {
        SCOPED_TRACE(c.page);
        scrollTo(c.page);
        EXPECT_EQ(s.pageControl->currentPage(), c.page);
        const std::vector<CounterRun> runs = counterRuns();
        // Exactly two runs: the slash belongs to the count and shares its colour, so "1/3" splits
        // into "1" and "/3".
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].text, c.current);
        EXPECT_EQ(runs[0].colour, QColor(Qt::white));
        EXPECT_EQ(runs[1].text, QStringLiteral("/3"));
        EXPECT_EQ(runs[1].colour, accent);
        for (const CounterRun& run : runs) {
            EXPECT_EQ(run.pointSize, 14);
        }
    }
    ASSERT_NE(page(2), nullptr);
    EXPECT_EQ(page(2)->deviceLabel->text(), QStringLiteral("127.0.0.4"));
}

TEST_F(AuthenticationScreenTest, FieldsHoldSixtyFourCharactersAndALineFeedActsAsReturn) {
    AuthenticationViewController& s = open({{"a", "127.0.0.2", 80}});
    AuthenticationView* p = page(0);
    ASSERT_NE(p, nullptr);
    // Qt gives keyboard focus only within the active window, so without this the hasFocus() checks
    // below could not hold.
    QApplication::setActiveWindow(s.view()->window());
    for (appwidgets::QNTRTextField* field : {p->usernameField, p->passwordField}) {
        SCOPED_TRACE(field->objectName().toStdString());
        type(field, QString(63, QLatin1Char('x')));
        // The 64th character is accepted at {63, 0} and the next one at {64, 0} refused. Swapping
        // two characters for two then passes, because the limit applies to the resulting length
        // and not to the fact that the field is full.
        EXPECT_TRUE(field->replaceRange({63, 0}, QStringLiteral("y")));
        EXPECT_FALSE(field->replaceRange({64, 0}, QStringLiteral("z"))) << "a 65th character";
        EXPECT_TRUE(field->replaceRange({0, 2}, QStringLiteral("ab"))) << "a replacement that keeps 64";
        EXPECT_EQ(field->text().size(), 64);
        field->setText(QString());
    }
    // A pasted line feed is never inserted, whatever the length, and moves on as Return does.
    p->usernameField->setFocus();
    settle();
    // The text is refused as a whole: not even "admin" in front of the line feed is inserted, yet
    // the focus still moves to the password field.
    EXPECT_FALSE(p->usernameField->replaceRange({0, 0}, QStringLiteral("admin\nsecond line")));
    settle();
    EXPECT_EQ(p->usernameField->text(), QString());
    EXPECT_TRUE(p->passwordField->hasFocus());
    // 71 characters break the length limit as well, and the line feed must still act as Return.
    EXPECT_FALSE(p->passwordField->replaceRange({0, 0}, QString(70, QLatin1Char('p')) + QLatin1Char('\n')));
    settle();
    EXPECT_EQ(p->passwordField->text(), QString());
    EXPECT_FALSE(p->passwordField->hasFocus()) << "the last field gives up the focus";
    EXPECT_FALSE(s.flow().isRunning()) << "Return applies nothing";
}

TEST_F(AuthenticationScreenTest, ScrollingToAnotherPageEmptiesTheFieldsButALayoutPassDoesNot) {
    AuthenticationViewController& s = open({{"a", "127.0.0.2", 80}, {"b", "127.0.0.3", 80}});
    // Page 1 is used because its offset is not zero: a layout pass that lost the position would
    // show up here, while on page 0 it would not.
    scrollTo(1);
    AuthenticationView* p = page(1);
    ASSERT_NE(p, nullptr);
    type(p->usernameField, QStringLiteral("admin"));
    type(p->passwordField, QStringLiteral("typed"));
    // The keyboard coming up, then a rotation: layout passes that move the offset.
    for (QSize size : {QSize(320, 300), QSize(568, 320)}) {
        SCOPED_TRACE(size.width());
        s.view()->resize(size);
        settle();
        EXPECT_EQ(s.pageControl->currentPage(), 1);
        EXPECT_DOUBLE_EQ(s.collectionView->contentOffset().x(), s.collectionView->width());
        // The very same view has to survive the layout pass, since the typed text lives in its
        // fields.
        ASSERT_EQ(page(1), p);
        EXPECT_EQ(p->usernameField->text(), QStringLiteral("admin"));
        EXPECT_EQ(p->passwordField->text(), QStringLiteral("typed"));
    }
    // Put up only to show that moving to another page takes a banner down.
    WarningBanner::show(*s.view(), QStringLiteral("a banner"));
    ASSERT_NE(WarningBanner::active(), nullptr);
    scrollTo(0);
    EXPECT_EQ(s.pageControl->currentPage(), 0);
    EXPECT_EQ(WarningBanner::active(), nullptr);
    for (AuthenticationView* visible : s.visiblePages()) {
        EXPECT_EQ(visible->usernameField->text(), QString());
        EXPECT_EQ(visible->passwordField->text(), QString());
    }
}

TEST_F(AuthenticationScreenTest, ARefusedPasswordShowsTheBannerThenTheRightOneEndsTheScreen) {
    testpeers::CgiCamera a(cameraAt("127.0.0.2"));
    // This camera wants another password than the one typed, so a single "apply to all" succeeds
    // on the first camera and is refused by the second.
    testpeers::CgiCamera b(cameraAt("127.0.0.3", "second secret"));
    AuthenticationViewController& s =
        open({{"cam-a", "127.0.0.2", a.httpPort()}, {"cam-b", "127.0.0.3", b.httpPort()}});
    applyToAllFromFirstPage();
    ASSERT_TRUE(pumpUntil([&] { return !s.flow().isRunning(); }));
    settle();
    // The accepted device has left the queue, so the refused one moves up and page 0 now shows
    // 127.0.0.3.
    EXPECT_EQ(s.queueDeviceIDs(), std::vector<std::string>{"cam-b"});
    EXPECT_EQ(s.pageControl->numberOfPages(), 1);
    ASSERT_NE(WarningBanner::active(), nullptr);
    EXPECT_EQ(WarningBanner::active()->title(), tr("user_name_or_password_is_incorrect"));
    AuthenticationView* p = page(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->deviceLabel->text(), QStringLiteral("127.0.0.3"));
    EXPECT_EQ(p->passwordField->style(), kNormalLook) << "the highlight comes after a quarter second";
    advance(0.3);
    EXPECT_EQ(p->usernameField->style(), kHighlightLook);
    EXPECT_EQ(p->passwordField->style(), kHighlightLook);
    // Lets the banner finish sliding in before it is tapped. The tap also takes the highlight off
    // the fields.
    advance(WarningBanner::kSlideSeconds);
    click(*WarningBanner::active());
    EXPECT_EQ(p->passwordField->style(), kNormalLook);

    EXPECT_EQ(p->usernameField->text(), QString()) << "a page shown anew starts empty";
    type(p->usernameField, QStringLiteral("admin"));
    type(p->passwordField, QStringLiteral("second secret"));
    click(*p->applyButton);
    ASSERT_TRUE(pumpUntil([&] { return !s.flow().isRunning(); }));
    // Half a second after the attempt the picture is still up and the screen still presented. The
    // two further seconds cover the rest of the picture and then the dismissal.
    advance(0.5);
    EXPECT_TRUE(delegate.calls.empty()) << "the success picture shows for a second first";
    EXPECT_NE(root_->presentedViewController(), nullptr);
    advance(1.0);
    advance(1.0);
    ASSERT_EQ(delegate.calls.size(), 1u);
    // The list gathers devices over all attempts on the screen, in the order they were added:
    // "cam-a" came from the first one, "cam-b" from the second.
    EXPECT_EQ(delegate.calls[0], (std::vector<std::string>{"cam-a", "cam-b"}));
    EXPECT_FALSE(delegate.presentedAtCall) << "the delegate hears after the dismissal";
    EXPECT_TRUE(devices::ConnectionInfoManager::connectionInfoForDeviceID(std::string("cam-b")));
    EXPECT_TRUE(infos->empty());
}

TEST_F(AuthenticationScreenTest, FailuresShowTheirAlertAndSkipReportsWhatWasStored) {
    testpeers::CgiCamera a(cameraAt("127.0.0.2"));
    testpeers::CgiCamera b(cameraAt("127.0.0.3", "another secret"));
    // The password is right here, but the scripted 403 makes the device count as failed and not as
    // one to verify.
    testpeers::CgiCamera c(cameraAt("127.0.0.4", kPassword, {{"/cgi-bin/viewer/getparam.cgi", "status:403"}}));
    AuthenticationViewController& s = open({{"good", "127.0.0.2", a.httpPort()},
                                            {"refusing", "127.0.0.3", b.httpPort()},
                                            {"failing", "127.0.0.4", c.httpPort()}});
    applyToAllFromFirstPage();
    ASSERT_TRUE(pumpUntil([&] { return s.currentAlert() != nullptr; }));
    settle();
    appwidgets::QNTRAlertView* alert = s.currentAlert();
    // The title counts every device that was not added, the refused one and the failed one, which
    // makes 2. The description counts only the refused one.
    EXPECT_EQ(alert->titleLabel->text(),
              platform::ui::strings::fill(tr("failed_to_add_x_devices"), {QStringLiteral("2")}));
    EXPECT_EQ(alert->descriptionLabel->text(), tr("check_your_network_settings_1_device_need_verification"));
    // The tag is 1 while a device still waits for its password; the next test gets 0, where none
    // is left.
    EXPECT_EQ(platform::ui::tag(*alert), 1);
    alert->firstButtonDidTouch();  // "CONTINUE": the pages stay
    advance(1.0);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(s.pageControl->numberOfPages(), 1);
    // The failed device is dropped along with the stored one, so only the refused device keeps a
    // page.
    EXPECT_EQ(s.queueDeviceIDs(), std::vector<std::string>{"refusing"});

    // The second tap comes before any time has passed, so the dismissal begun by the first must
    // not lead to a second report.
    click(*s.skipButton);
    click(*s.skipButton);
    advance(1.0);
    ASSERT_EQ(delegate.calls.size(), 1u) << "reported once";
    EXPECT_EQ(delegate.calls[0], std::vector<std::string>{"good"});
}

TEST_F(AuthenticationScreenTest, TheLastFailureAlertLeavesForTheLiveView) {
    testpeers::CgiCamera c(cameraAt("127.0.0.4", kPassword, {{"/cgi-bin/viewer/getparam.cgi", "status:403"}}));
    AuthenticationViewController& s = open({{"failing", "127.0.0.4", c.httpPort()}});
    applyToAllFromFirstPage();
    ASSERT_TRUE(pumpUntil([&] { return s.currentAlert() != nullptr; }));
    settle();
    appwidgets::QNTRAlertView* alert = s.currentAlert();
    EXPECT_EQ(alert->titleLabel->text(), tr("failed_to_add_1_device"));
    EXPECT_EQ(alert->descriptionLabel->text(), tr("check_your_network_settings"));
    EXPECT_EQ(platform::ui::tag(*alert), 0);
    // With its only device failed the screen has no page left, so the alert's button leads out
    // instead of back to the pages.
    EXPECT_EQ(s.pageControl->numberOfPages(), 0);
    alert->firstButtonDidTouch();  // "go_to_liveview"
    advance(1.0);
    ASSERT_EQ(delegate.calls.size(), 1u);
    // The delegate is told even when nothing was added, with an empty list.
    EXPECT_TRUE(delegate.calls[0].empty());
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_FALSE(devices::ConnectionInfoManager::connectionInfoForDeviceID(std::string("failing")));
}

}  // namespace
}  // namespace adding
