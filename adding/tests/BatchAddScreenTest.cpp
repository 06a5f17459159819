// The add-device entry, the device row and the LAN list on an offscreen window: the entry's two
// buttons, the row's layout and colours, the search that appearance and a pull start against the
// LAN test responder, the rows in numeric address order with their snapshots from CGI test
// cameras on their own 127.0.0.x addresses, the badge, add-all, the HTTPS question and the
// no-selection alert.
#include "AddCameraViewController.h"
#include "AuthenticationView.h"
#include "AuthenticationViewController.h"
#include "BatchAddDeviceIPViewController.h"
#include "DeviceTableViewCell.h"
#include "ManualAddDeviceIPViewController.h"

#include "AddingLog.h"
#include "AppState.h"
#include "AppWidgets.h"
#include "BatchCameraInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "LanResponder.h"
#include "LayoutSettingManager.h"
#include "LayoutViewController.h"
#include "MonotonicClock.h"
#include "QNTRModalProgressView.h"
#include "TempHome.h"
#include "TextLegibility.h"
#include "UITestSupport.h"
#include "URLTestSupport.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ImageCache.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Theme.h"
#include "testpeers/CgiCamera.h"
#include "QNTRStreamingView.h"
#include "ViewCellSetting.h"
#include "LogCapture.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>

namespace adding {
namespace {

using namespace std::chrono_literals;

// The expected texts go through the same lookup as the screens, so the tests hold the key that is
// shown and not its wording in one language.
QString tr(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

// Common ground of the screen tests. A test first aims the search with aimAt(), then opens a
// screen, and then lets the search finish with searchEnds(). Network peers answer in real time,
// while the delays of the screens run on a clock that the test moves by hand.
class BatchAddScreenTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        urltest::ensureCoreApplication();
        appwidgets::loadResources();
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("batch-screen-37");
        // The callback writes into a member of this fixture, so the capture is ended in TearDown
        // before the members go.
        addingLog_ = std::make_unique<testsupport::LogCapture>(
            std::vector<std::string>{"adding"}, [this](const std::string& line) { log.push_back(line); });
    }
    // Takes down first what lies over the screens, then the screens, then the work that shared
    // objects may still be doing for them. The alert, the progress view, the collector and the
    // loader are global, so anything left there would meet the next test.
    void TearDown() override {
        if (auto* alert = platform::ui::AlertController::visibleAlert())
            alert->dismiss();
        appwidgets::QNTRModalProgressView::dismiss();
        nav_.reset();
        devices::BatchCameraInfoCollector::sharedObject().cancel();
        platform::ui::ImageLoader::shared().cancelAll();
        UITest::TearDown();
        // The settings hold a callback that captures this fixture. They are cleared here because a
        // screen made later would otherwise call into an object that is gone.
        BatchAddDeviceIPViewController::setDefaultSearchSettings({});
        addingLog_.reset();
        // Values that a test put into the standard defaults, such as the one that skips the
        // walkthrough, must not reach the next test.
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().withCameraInfoCollection(
            [](platform::Dictionary& d) { d = platform::Dictionary(); });
    }
    // The screens made from now on probe the responder; each reply is counted.
    void aimAt(const drmtest::LanResponder& responder) {
        DRMSearchSettings settings;
        settings.address = "127.0.0.1";
        settings.port = responder.port();
        settings.onReply = [this](std::size_t) { replies.fetch_add(1); };
        BatchAddDeviceIPViewController::setDefaultSearchSettings(settings);
    }
    // Waits for `count` replies of the running search, then lets its time pass and waits for its end.
    bool searchEnds(BatchAddDeviceIPViewController& screen, int count) {
        // The appearance's scroll uncovers the refresh control before the search starts.
        advance(0.5);
        // The replies come over real sockets, so this wait is in real time and the manual clock
        // stands still meanwhile. Moving the clock first could end the search before all devices
        // had answered.
        if (!pumpUntil([&] { return replies.load() >= count; }, 20s))
            return false;
        clock_.advance(6000);
        // Both conditions are needed: the search may be over while the refresh control is still
        // shown, and a test that goes on to tap or pull needs the table at rest.
        return pumpUntil([&] { return !screen.isSearching() && !screen.refreshControl->isRefreshing(); }, 20s);
    }
    // Puts the screen at the root of a new navigation controller in a new window and returns it by
    // reference. The controller keeps it alive, so the reference holds while nav_ has that screen
    // or the caller keeps its own pointer. The default size is a small phone's, on which the label
    // positions in the tests depend.
    template <class Screen>
    Screen& open(std::shared_ptr<Screen> screen, QSize size = {320, 568}) {
        platform::ui::Window& window = makeWindow(size);
        nav_ = std::make_shared<platform::ui::NavigationController>(screen);
        window.setRootViewController(nav_);
        settle();
        return *screen;
    }
    // Null when the top screen is not the LAN list, which lets a test assert the push and get the
    // screen in one step. A screen must have been opened before, as nav_ is dereferenced.
    BatchAddDeviceIPViewController* top() const {
        return dynamic_cast<BatchAddDeviceIPViewController*>(nav_->topViewController());
    }
    // Null when there is no such cell or it is of another type, so a test asserts the row or the
    // row count before using it.
    DeviceTableViewCell* row(BatchAddDeviceIPViewController& screen, int index) {
        return dynamic_cast<DeviceTableViewCell*>(screen.foundDeviceTableview->cellForRow(index));
    }

    // Declared first, so the clock is there before the other members and is destroyed after them,
    // the screens held by nav_ included.
    QNTR::MonotonicClock::ManualMonotonicClock clock_;
    platformtest::TempHome home;
    std::shared_ptr<platform::ui::NavigationController> nav_;
    // Stands before the capture that fills it, so it would also be destroyed after it.
    std::vector<std::string> log;
    std::unique_ptr<testsupport::LogCapture> addingLog_;
    // Counts up across searches until a test sets it back to 0; a second search has to start from
    // 0 or its wait would be met by the old replies. It is atomic so that the count holds
    // whichever thread delivers a reply.
    std::atomic<int> replies{0};
};

TEST_F(BatchAddScreenTest, TheEntryPushesBothScreensAndEmptiesItsTitleMeanwhile) {
    // A responder without devices still counts the probes, and that is all this test needs to see
    // that the list began a search.
    drmtest::LanResponder responder({});
    aimAt(responder);
    auto entry = std::make_shared<AddCameraViewController>();
    open(entry);
    EXPECT_EQ(entry->title(), tr("add_devices"));
    EXPECT_EQ(entry->batchAddButton->titleForState(platform::ui::ControlState::Normal), tr("add_from_list"));
    EXPECT_EQ(entry->manualAddButton->titleForState(platform::ui::ControlState::Normal), tr("add_devices_manually"));

    click(*entry->batchAddButton);
    // Moves the virtual time past the push animation, so that the checks see the screen after its
    // arrival.
    advance(1);
    ASSERT_NE(top(), nullptr) << "the LAN list is pushed";
    EXPECT_EQ(top()->nibName(), QStringLiteral("BatchAddDeviceIPViewController"));
    EXPECT_TRUE(entry->title().isEmpty());
    ASSERT_EQ(responder.waitForProbes(1), 1) << "its appearance searches";
    // The pop is not animated, but the title comes back with the entry's appearance, so time is
    // still given for that.
    nav_->popViewControllerAnimated(false);
    advance(1);
    EXPECT_EQ(entry->title(), tr("add_devices"));

    click(*entry->manualAddButton);
    advance(1);
    EXPECT_NE(dynamic_cast<ManualAddDeviceIPViewController*>(nav_->topViewController()), nullptr);
    EXPECT_TRUE(entry->title().isEmpty());
}

TEST_F(BatchAddScreenTest, RegisteredExtraEntriesGetButtonsThatPushTheirScreens) {
    // The counter is shared with the factory below, so the test can see when and how often the
    // screen is made.
    auto made = std::make_shared<int>(0);
    AddCameraViewController::setExtraEntries({{QStringLiteral("Extra"), [made] {
                                                   ++*made;
                                                   return std::make_shared<platform::ui::ViewController>();
                                               }}});
    auto entry = std::make_shared<AddCameraViewController>();
    open(entry);
    // The list of extra entries is static. The open screen has its buttons by now, so clearing it
    // at once changes nothing here and keeps the entry out of other screens, as the end of this
    // test checks.
    AddCameraViewController::setExtraEntries({});
    ASSERT_EQ(entry->extraButtons.size(), 1u);
    EXPECT_EQ(entry->extraButtons[0]->titleForState(platform::ui::ControlState::Normal), QStringLiteral("Extra"));
    // A larger y lies further down, so the extra button has to come after the two built-in ones.
    EXPECT_GT(entry->extraButtons[0]->y(), entry->manualAddButton->y());
    EXPECT_EQ(*made, 0) << "the screen is made only when its button is touched";
    click(*entry->extraButtons[0]);
    advance(1);
    EXPECT_NE(nav_->topViewController(), entry.get()) << "the entry's screen is pushed";
    // Two controllers on the stack, the entry and the new screen: one tap pushes once.
    EXPECT_EQ(nav_->viewControllers().size(), 2u);
    EXPECT_EQ(*made, 1);
    EXPECT_TRUE(entry->title().isEmpty());

    auto plain = std::make_shared<AddCameraViewController>();
    // Asking for the view makes the screen build its buttons without a window; before that the
    // list would be empty for another reason.
    plain->view();
    EXPECT_TRUE(plain->extraButtons.empty()) << "no entries registered, no extra buttons";
}

TEST_F(BatchAddScreenTest, TheRowMovesItsLabelsBesideAPictureAndShowsItsSelection) {
    struct Case {
        QSize window;
        int labelX;
    };
    // The place of the labels beside a picture depends on the window: 101 at a width of 320 and
    // 148 at 768. The window is therefore made before the cell.
    for (const Case& c : {Case{{320, 568}, 101}, Case{{768, 1024}, 148}}) {
        SCOPED_TRACE(c.labelX);
        makeWindow(c.window);
        DeviceTableViewCell cell;
        cell.resize(c.window.width(), 70);
        cell.layoutSubviews();
        EXPECT_EQ(cell.textLabel()->x(), DeviceTableViewCell::kBaseLabelX) << "no picture: the base place";
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // Setting the picture alone does not settle the place of the labels; the layout pass that
        // follows does, so it is called again by hand.
        cell.imageView()->setImage(picture);
        cell.layoutSubviews();
        EXPECT_EQ(cell.textLabel()->x(), c.labelX);
        EXPECT_EQ(cell.detailTextLabel()->x(), c.labelX);
        // The picture takes the full height of the row although the image itself is 16 by 16.
        EXPECT_EQ(cell.imageView()->height(), cell.contentView()->height());
    }
    DeviceTableViewCell cell;
    EXPECT_EQ(cell.backgroundColor(), QColor(0xf1, 0xf1, 0xf1));
    // The selected colour is darker, 0xd8 against 0xf1, and deselecting has to restore the first
    // one exactly.
    cell.setSelected(true, false);
    EXPECT_EQ(cell.backgroundColor(), QColor(0xd8, 0xd8, 0xd8));
    cell.setSelected(false, false);
    EXPECT_EQ(cell.backgroundColor(), QColor(0xf1, 0xf1, 0xf1));
}

// Two cameras found on the LAN; the older one answers its snapshot only at the old address.
class FoundCamerasTest : public BatchAddScreenTest {
protected:
    // The order matters: the cameras start first because their ports are known only then, the
    // responder is given those ports, and the search is aimed at it before a screen is made.
    void SetUp() override {
        BatchAddScreenTest::SetUp();
        testpeers::CgiCameraOptions older;
        older.auth = "none";
        older.address = "127.0.0.9";
        // The script makes this camera refuse the current snapshot address with 404, which forces
        // the screen to try the older address.
        older.scripts = {{"/cgi-bin/viewer/video.jpg", "status:404"}};
        cameras.push_back(std::make_unique<testpeers::CgiCamera>(older));
        testpeers::CgiCameraOptions newer;
        newer.auth = "none";
        newer.address = "127.0.0.10";
        cameras.push_back(std::make_unique<testpeers::CgiCamera>(newer));
        std::vector<drmtest::LanDevice> devices;
        // Gives each device its own twelve-digit MAC: with the counter at 1 the tail is 11, so
        // "000000000011", and the second one ends in 12.
        int mac = 1;
        for (const auto& camera : cameras) {
            drmtest::LanDevice d;
            d.from = camera->options().address;
            d.http = camera->httpPort();
            d.mac = "0000000000" + std::to_string(10 + mac++);
            // One of the listed models, so the devices stay in the list whatever their firmware
            // text says.
            d.model = "LX-100";
            devices.push_back(d);
        }
        responder = std::make_unique<drmtest::LanResponder>(devices);
        aimAt(*responder);
    }
    // Opens the list and waits until both devices have answered. It uses EXPECT because a fatal
    // assertion cannot stand in a function that returns a value, so a test asserts the number of
    // rows itself before it relies on them.
    BatchAddDeviceIPViewController& listed() {
        auto& screen = open(std::make_shared<BatchAddDeviceIPViewController>());
        EXPECT_TRUE(searchEnds(screen, 2)) << responder->output();
        return screen;
    }
    std::vector<std::unique_ptr<testpeers::CgiCamera>> cameras;
    std::unique_ptr<drmtest::LanResponder> responder;
};

TEST_F(FoundCamerasTest, AppearanceListsTheDevicesInNumericOrderWithTheirSnapshots) {
    BatchAddDeviceIPViewController& screen = listed();
    ASSERT_EQ(screen.foundDevices().size(), 2u);
    EXPECT_EQ(screen.foundDevices()[0].at("IP"), "127.0.0.9");
    EXPECT_EQ(screen.foundDevices()[1].at("IP"), "127.0.0.10");
    EXPECT_EQ(screen.title(), platform::ui::strings::fill(tr("devices_found"), {"2"}));
    ASSERT_NE(row(screen, 0), nullptr);
    EXPECT_EQ(row(screen, 0)->textLabel()->text(), "127.0.0.9");
    EXPECT_EQ(row(screen, 0)->detailTextLabel()->text(), "LX-100");

    // The older camera: one 404 at the current address, then its picture from the old one.
    testpeers::CgiCamera& older = *cameras[0];
    // The snapshots are fetched after the rows appear, so the test waits for the request to the
    // old address. Exactly one there and one at the current address mean that the refusal was not
    // tried again.
    ASSERT_TRUE(pumpUntil([&] { return older.requestsTo("/cgi-bin/video.jpg").size() == 1; }, 20s))
        << older.stdoutText();
    EXPECT_EQ(older.requestsTo("/cgi-bin/viewer/video.jpg").size(), 1u);
    // The picture from the test camera is 16 wide, so that width shows that the row has the real
    // image and not an empty one.
    ASSERT_TRUE(pumpUntil([&] { return row(screen, 0)->imageView()->image().width() == 16; }, 20s));
    EXPECT_EQ(row(screen, 0)->textLabel()->x(), 101) << "the labels moved beside the picture";
    // The newer camera answered at once and must never be asked at the old address.
    EXPECT_TRUE(cameras[1]->requestsTo("/cgi-bin/video.jpg").empty());

    // A pull searches again; a request while it runs sends no second probe.
    replies = 0;
    // A slow pull down from the top of the table, in twelve steps, far enough to trigger the
    // refresh.
    drag(*screen.foundDeviceTableview, {160, 20}, {160, 300}, 12);
    // The responder counts from its start, so the probe of the first appearance is included and
    // the pull makes it two.
    ASSERT_EQ(responder->waitForProbes(2), 2);
    // Asks for a refresh while one is running. The count of 2 further down shows that it was
    // ignored.
    screen.didBeginRefreshing();
    EXPECT_TRUE(searchEnds(screen, 2));
    EXPECT_EQ(responder->probes(), 2);
    EXPECT_EQ(screen.foundDevices().size(), 2u);
}

TEST_F(FoundCamerasTest, TheBadgeCountsHandSelectionsAndAddAllAsksTheHttpsQuestion) {
    BatchAddDeviceIPViewController& screen = listed();
    ASSERT_EQ(screen.foundDeviceTableview->numberOfRows(), 2);
    // With no row selected the add button must stop at its own alert, tag 1, and must not reach
    // the HTTPS question.
    screen.addButtonDidTouch();
    ASSERT_NE(screen.currentAlert(), nullptr) << "nothing selected";
    EXPECT_EQ(platform::ui::tag(*screen.currentAlert()), 1);
    EXPECT_EQ(platform::ui::AlertController::visibleAlert(), nullptr) << "no HTTPS question";
    screen.currentAlert()->firstButtonDidTouch();
    settle();
    EXPECT_FALSE(screen.flow().isRunning());

    // A tap on a row toggles it: two taps on different rows make the badge "2", and a second tap
    // on the first row brings it back to "1" with the other row still selected.
    click(*row(screen, 0));
    click(*row(screen, 1));
    EXPECT_EQ(screen.countBadgeView->text(), "2");
    EXPECT_EQ(row(screen, 0)->backgroundColor(), QColor(0xd8, 0xd8, 0xd8));
    click(*row(screen, 0));
    EXPECT_EQ(screen.countBadgeView->text(), "1");

    screen.addAllButtonDidTouch();
    // Row 1 was already selected by hand; add-all adds row 0 and keeps it, so both are selected
    // while the badge still shows the count of the taps.
    EXPECT_EQ(screen.foundDeviceTableview->selectedRows(), (std::vector<int>{0, 1}));
    EXPECT_EQ(screen.countBadgeView->text(), "1") << "selection by code leaves the badge";
    platform::ui::AlertController* question = platform::ui::AlertController::visibleAlert();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->title(), tr("secure_connection"));
    ASSERT_EQ(question->actionCount(), 2u);
    // The order of the actions is fixed, 0 for "No" and 1 for "Yes", and the other tests pick
    // their answer by that index.
    EXPECT_EQ(question->actionTitle(0), tr("No"));
    EXPECT_EQ(question->actionTitle(1), tr("Yes"));
    click(*question->actionButton(1));
    // The answer is kept on the screen, yet the records checked below stay on HTTP, because these
    // devices were announced without an HTTPS port.
    EXPECT_TRUE(screen.useHTTPS());
    EXPECT_TRUE(screen.flow().isRunning());
    EXPECT_EQ(screen.flow().connectionInfos()->size(), 2u);
    for (const auto& [id, record] : *screen.flow().connectionInfos()) {
        EXPECT_FALSE(record.useHTTPS) << "no HTTPS port was found: asked over HTTP first";
        // The "?" tells a missing user name from an empty one: the first question to a camera
        // carries an empty name that is really set.
        EXPECT_EQ(record.username.value_or("?"), "");
    }
}

// A found device whose reply named no usable HTTP port cannot be asked: adding it ends at once
// in the failure alert, not in an overlay that closes without a word.
TEST_F(FoundCamerasTest, AddingOnlyDevicesWithoutAUsablePortShowsTheFailureAlert) {
    BatchAddDeviceIPViewController& screen = listed();
    // Hands the screen a result made by hand, as if a search had just ended. This replaces the two
    // rows of the real search with a single one.
    DRMSearchResult result;
    TDRMMessageInfo info{};
    std::snprintf(info.firmwareVersion, sizeof info.firmwareVersion, "%s", "QNTR-1.0");
    std::snprintf(info.modelName, sizeof info.modelName, "%s", "LX-100");
    // The member is in network byte order, so the number is converted; 0x63 is 99, the last part
    // of the address.
    info.ipAddress = htonl(0x7f000063);  // 127.0.0.99
    // The override is 0 as well, from the zeroed record, so neither value gives a port to connect
    // to.
    info.httpPort = 0;
    result.devicemap["000000000099:0"] = info;
    screen.searchEnd(result);
    ASSERT_EQ(screen.foundDeviceTableview->numberOfRows(), 1);

    screen.addAllButtonDidTouch();
    platform::ui::AlertController* question = platform::ui::AlertController::visibleAlert();
    ASSERT_NE(question, nullptr);
    click(*question->actionButton(0));
    // Checked right after the tap without any waiting: nothing can be asked, so the batch is over
    // before the tap returns.
    EXPECT_FALSE(screen.flow().isRunning());
    ASSERT_NE(screen.currentAlert(), nullptr) << "the user is told";
    // Tag 0 is the alert without the credential screen, for no device here asked for a password.
    // One failed device takes the singular title.
    EXPECT_EQ(platform::ui::tag(*screen.currentAlert()), 0);
    ASSERT_NE(screen.currentAlert()->titleLabel, nullptr);
    EXPECT_EQ(screen.currentAlert()->titleLabel->text(), tr("failed_to_add_1_device"));
}

// One camera of two found asks for a password and is ticked alone. Whatever the answer to the
// HTTPS question, and even when a search ends and empties the list while the question is open or
// while the batch runs, the batch ends in the alert that offers the credential screen; the alert's button opens that screen, its
// Skip closes it, and Back leaves the list. Every tap goes through the window, so an overlay left
// up, or an alert under one, would swallow it.
TEST_F(BatchAddScreenTest, ACameraAskingForAPasswordLeadsToTheCredentialScreenAndBackOut) {
    // When a search result without devices reaches the list: not at all, between the question and
    // its answer, or after the answer while the camera is being asked.
    enum class Emptied { Never, WhileAsked, DuringBatch };
    struct Case {
        const char* name;
        std::size_t answer;  // the question's action: 0 "No", 1 "Yes"
        Emptied emptied;
    };
    for (const Case& c : {Case{"no HTTPS", 0, Emptied::Never}, Case{"HTTPS", 1, Emptied::Never},
                          Case{"a search empties the list while the question is open", 0, Emptied::WhileAsked},
                          Case{"a search empties the list during the batch", 1, Emptied::DuringBatch}}) {
        SCOPED_TRACE(c.name);
        testpeers::CgiCameraOptions openOptions;
        openOptions.auth = "none";
        // The addresses decide the rows: 91 sorts before 92, so the camera without a password is
        // row 0 and the one that wants digest is row 1.
        openOptions.address = "127.0.0.91";
        testpeers::CgiCamera openCamera(openOptions);
        testpeers::CgiCameraOptions lockedOptions;
        lockedOptions.auth = "digest";
        lockedOptions.address = "127.0.0.92";
        testpeers::CgiCamera lockedCamera(lockedOptions);
        std::vector<drmtest::LanDevice> found;
        for (const testpeers::CgiCamera* camera : {&openCamera, &lockedCamera}) {
            drmtest::LanDevice d;
            d.from = camera->options().address;
            d.http = camera->httpPort();
            // An HTTPS port is announced here, so that the answer "Yes" can really lead to a
            // record that uses HTTPS.
            d.https = camera->httpsPort();
            d.mac = camera == &openCamera ? "000000000091" : "000000000092";
            d.model = camera == &openCamera ? "LX-100" : "LX-200";
            found.push_back(d);
        }
        drmtest::LanResponder responder(found);
        // The counter still holds the replies of the pass before; without this the wait for two
        // replies would be over at once.
        replies = 0;
        aimAt(responder);

        auto entry = std::make_shared<AddCameraViewController>();
        open(entry);
        QWidget& window = *platform::ui::application::keyWindow();
        // Sends the tap to the window at the centre of the widget, so it lands on whatever lies on
        // top there. Calling the widget directly would pass even with something covering it.
        auto tap = [&](QWidget& widget) {
            tapIn(window.windowHandle(), widget.mapTo(&window, widget.rect().center()));
        };
        tap(*entry->batchAddButton);
        advance(1.0);
        BatchAddDeviceIPViewController* list = top();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(searchEnds(*list, 2)) << responder.output();
        ASSERT_EQ(list->foundDevices().size(), 2u);
        ASSERT_EQ(list->foundDevices()[1].at("IP"), "127.0.0.92");
        tap(*row(*list, 1));
        ASSERT_EQ(list->foundDeviceTableview->selectedRows(), std::vector<int>{1});
        tap(*list->addButton);
        platform::ui::AlertController* question = platform::ui::AlertController::visibleAlert();
        ASSERT_NE(question, nullptr) << "the HTTPS question";
        if (c.emptied == Emptied::WhileAsked) {
            // An empty result clears the rows and with them the selection. The ticked device must
            // have been kept when the question was raised, or the answer would find nothing to
            // add.
            list->searchEnd({});
            ASSERT_TRUE(list->foundDeviceTableview->selectedRows().empty());
        }
        tap(*question->actionButton(c.answer));
        // The batch has to run in all the cases, even when the table has no selected row at this
        // moment.
        ASSERT_TRUE(list->flow().isRunning()) << "the ticked camera is asked";
        if (c.emptied == Emptied::DuringBatch) {
            list->searchEnd({});
            ASSERT_TRUE(list->foundDeviceTableview->selectedRows().empty());
        }

        // The camera's answer comes in real time, hence the generous limit; on a timeout its
        // output is shown as the reason.
        ASSERT_TRUE(pumpUntil([&] { return !list->flow().isRunning(); }, 30s)) << lockedCamera.stdoutText();
        advance(1.0);  // the overlay's and the alert's fades
        ASSERT_EQ(list->flow().authRequiredDeviceIDs().size(), 1u);
        const std::string refused = list->flow().authRequiredDeviceIDs()[0];
        EXPECT_TRUE(list->flow().successAddedDeviceIDs().empty());
        // The record follows the answer to the question: HTTPS for action 1 and plain HTTP for
        // action 0.
        EXPECT_EQ(list->flow().connectionInfos()->at(refused).useHTTPS, c.answer == 1);
        // Only the ticked camera may be asked for its parameters, so the other one must not have
        // seen such a request.
        EXPECT_TRUE(openCamera.requestsTo("/cgi-bin/viewer/getparam.cgi").empty()) << "the unticked camera";
        appwidgets::QNTRAlertView* alert = list->currentAlert();
        ASSERT_NE(alert, nullptr) << "the batch ends in an alert";
        // One device asked, none added, none failed and one in need of verification: that gives
        // tag 2 and the singular message.
        EXPECT_EQ(platform::ui::tag(*alert), 2);
        EXPECT_EQ(alert->descriptionLabel->text(), tr("_1_device_need_verification"));
        ASSERT_TRUE(alert->firstButton->isVisibleTo(&window));
        EXPECT_EQ(alert->firstButton->titleForState(platform::ui::ControlState::Normal),
                  tr("enter_user_name_password"));
        // Nothing lies over the button where the pointer lands.
        const QPoint onButton = alert->firstButton->mapTo(&window, alert->firstButton->rect().center());
        QWidget* under = window.childAt(onButton);
        // The topmost widget at that point may be the button or a child of it, such as its label;
        // anything else would take the tap in its place.
        EXPECT_TRUE(under == alert->firstButton || alert->firstButton->isAncestorOf(under))
            << (under != nullptr ? under->metaObject()->className() : "nothing");

        tap(*alert->firstButton);
        advance(1.0);
        auto* auth = dynamic_cast<AuthenticationViewController*>(list->presentedViewController());
        ASSERT_NE(auth, nullptr) << "the credential screen is presented";
        // The credential screen gets exactly the refused device and, as the next line checks, also
        // the choice between HTTP and HTTPS made for the batch.
        EXPECT_EQ(auth->queueDeviceIDs(), std::vector<std::string>{refused});
        EXPECT_EQ(auth->flow().useHTTPS(), c.answer == 1);
        ASSERT_NE(auth->skipButton, nullptr);
        tap(*auth->skipButton);
        advance(1.0);
        EXPECT_EQ(list->presentedViewController(), nullptr) << "Skip closes the credential screen";
        // The refused device is known only to the batch. Skipping must not leave a record of it in
        // the store.
        EXPECT_FALSE(devices::ConnectionInfoManager::connectionInfoForDeviceID(refused)) << "nothing was stored";
        ASSERT_EQ(top(), list) << "no layout screen to return to: the list stays";

        ASSERT_NE(nav_->backButton(), nullptr);
        tap(*nav_->backButton());
        advance(1.0);
        EXPECT_EQ(nav_->topViewController(), entry.get()) << "Back leaves the list";
        // Lets the screens go while the cameras and the responder of this pass still exist, as
        // those end with the loop body.
        nav_.reset();
        settle();
    }
}

// From the layout screen's add button to both tiles highlighted: two cameras found on the LAN,
// one of them asking for credentials, which the credential screen then gives it.
TEST_F(BatchAddScreenTest, TwoFoundCamerasAreAddedOneThroughTheCredentialScreen) {
    // The layout records must be known before the layout is stored and read back at the end of
    // this test.
    livelayout::registerLayoutRecordClasses();
    platform::UserDefaults::standard().set(livelayoutscreen::LayoutViewController::kSkipWalkthroughKey,
                                           platform::Value(true));
    platform::ui::ImageCache cache(std::filesystem::path(home.root()) / "cache");
    // The cache is a local object and only its address is set here, so the address has to be taken
    // back before the test returns.
    live::QNTRStreamingView::setImageCache(&cache);
    std::vector<std::unique_ptr<testpeers::CgiCamera>> cameras;
    std::vector<drmtest::LanDevice> found;
    for (const char* auth : {"none", "digest"}) {
        testpeers::CgiCameraOptions options;
        options.auth = auth;
        // The vector is still empty on the first pass, which gives the open camera 81 and the
        // digest camera 82.
        options.address = cameras.empty() ? "127.0.0.81" : "127.0.0.82";
        cameras.push_back(std::make_unique<testpeers::CgiCamera>(options));
        drmtest::LanDevice d;
        d.from = options.address;
        d.http = cameras.back()->httpPort();
        // The camera has been added by now, so a size of 1 means the first pass, unlike the test
        // for an empty vector above.
        d.mac = cameras.size() == 1 ? "000000000081" : "000000000082";
        d.model = "LX-200";
        found.push_back(d);
    }
    drmtest::LanResponder responder(found);
    aimAt(responder);
    // The layout screen gets its add-device screen from this static factory; it is removed at the
    // end so that it does not carry over to other tests.
    livelayoutscreen::LayoutViewController::setAddCameraScreenFactory(
        [] { return std::make_shared<AddCameraViewController>(); });

    auto layout = std::make_shared<livelayoutscreen::LayoutViewController>();
    layout->setImageCache(&cache);
    open(layout);
    advance(1.0);
    layout->addButtonDidTouch(nullptr);
    advance(1.0);
    auto* entry = dynamic_cast<AddCameraViewController*>(nav_->topViewController());
    ASSERT_NE(entry, nullptr) << "the add button opens the entry";
    click(*entry->batchAddButton);
    advance(1.0);
    BatchAddDeviceIPViewController* list = top();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(searchEnds(*list, 2)) << responder.output();
    ASSERT_EQ(list->foundDevices().size(), 2u);

    list->addAllButtonDidTouch();
    platform::ui::AlertController* question = platform::ui::AlertController::visibleAlert();
    ASSERT_NE(question, nullptr);
    click(*question->actionButton(0));  // "No": plain HTTP
    // Waits for the alert and not for the end of the batch, because the next step needs the alert
    // itself.
    ASSERT_TRUE(pumpUntil([&] { return list->currentAlert() != nullptr; }, 30s));
    EXPECT_EQ(platform::ui::tag(*list->currentAlert()), 2);
    ASSERT_EQ(list->flow().authRequiredDeviceIDs().size(), 1u);
    const std::string refused = list->flow().authRequiredDeviceIDs()[0];
    // at() throws when no camera was added, which ends the test here with a clear cause.
    const std::string anonymous = list->flow().successAddedDeviceIDs().at(0);

    list->currentAlert()->firstButtonDidTouch();
    advance(1.0);
    auto* auth = dynamic_cast<AuthenticationViewController*>(list->presentedViewController());
    ASSERT_NE(auth, nullptr) << "the credential screen is presented";
    EXPECT_EQ(auth->queueDeviceIDs(), std::vector<std::string>{refused});
    ASSERT_FALSE(auth->visiblePages().empty());
    // The only refused device is the digest camera, so its page is the first one visible and takes
    // the name and password of the second camera.
    AuthenticationView* page = auth->visiblePages()[0];
    page->usernameField->setText(QString::fromStdString(cameras[1]->options().user));
    page->passwordField->setText(QString::fromStdString(cameras[1]->options().password));
    auth->applyButtonButtonDidTouch(page);

    // The credential screen stores the device, goes, and the list returns to the layout.
    // The camera answers in real time; the screens' delays run on the virtual clock.
    auto isBack = [&] { return nav_->topViewController() == layout.get(); };
    // A limit in real time, so a chain that stalls ends in a failed assertion with the camera's
    // output and not in an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Neither clock is enough alone: each round gives the sockets up to 100 ms of real time and
    // then moves the screens' delays on by 0.2 s, until the layout is on top again.
    while (!isBack() && std::chrono::steady_clock::now() < deadline) {
        pumpUntil(isBack, 100ms);
        advance(0.2);
    }
    ASSERT_TRUE(isBack()) << cameras[1]->stdoutText();
    EXPECT_TRUE(devices::ConnectionInfoManager::connectionInfoForDeviceID(refused));
    EXPECT_TRUE(devices::ConnectionInfoManager::connectionInfoForDeviceID(anonymous));
    std::set<std::string> tiled;
    for (const platform::Value& slot : livelayout::LayoutSettingManager::layoutSettingForGroup("SingleCameraGroup")) {
        // A slot that holds no tile gives a null object and is skipped; a tile without a device
        // adds an empty id, which matches neither camera.
        if (auto tile = slot.object<livelayout::ViewCellSetting>())
            tiled.insert(tile->deviceID.value_or(""));
    }
    EXPECT_EQ(tiled.count(refused), 1u);
    EXPECT_EQ(tiled.count(anonymous), 1u);
    // Compared as sets, since the order of the highlights does not matter, but no third device may
    // be among them.
    std::set<std::string> highlighted(layout->highlightDeviceIDs.begin(), layout->highlightDeviceIDs.end());
    EXPECT_EQ(highlighted, (std::set<std::string>{refused, anonymous}));
    // The credentials went only to the camera that asked for them.
    for (const auto& request : cameras[0]->requests())
        EXPECT_EQ(request.user, "-") << request.target;
    livelayoutscreen::LayoutViewController::setAddCameraScreenFactory({});
    // The streams are ended before the screens are released, and the screens are released before
    // the cache they use is taken away.
    for (auto* view : layout->streamingViews)
        view->endStreaming();
    nav_.reset();
    settle();
    live::QNTRStreamingView::setImageCache(nullptr);
}

// Every text of the layout screen's toolbar, the add-device entry, the LAN list with its rows, the
// add-by-address form and the credential screen, in the program's theme, on a desktop-sized and
// a phone-sized window: readable against what is behind it and given the room its font needs.
TEST_F(FoundCamerasTest, EveryTextOnTheAddScreensIsReadableAndUnclipped) {
    // The same preparation as for the layout test above: known record classes, no walkthrough over
    // the screen, and a cache of the test's own.
    livelayout::registerLayoutRecordClasses();
    platform::UserDefaults::standard().set(livelayoutscreen::LayoutViewController::kSkipWalkthroughKey,
                                           platform::Value(true));
    platform::ui::ImageCache cache(std::filesystem::path(home.root()) / "cache");
    live::QNTRStreamingView::setImageCache(&cache);
    livelayoutscreen::LayoutViewController::setAddCameraScreenFactory(
        [] { return std::make_shared<AddCameraViewController>(); });
    platform::ui::Theme::apply(platform::ui::Theme::standard());  // as the program does at launch

    // Looks at whatever the key window shows at the moment of the call, so the screen has to be in
    // place and at rest. The picture's name joins screen and width, as in "look-entry-480", so the
    // two sizes do not overwrite each other.
    const auto check = [&](const char* screen, QSize size) {
        SCOPED_TRACE(screen);
        QWidget& window = *platform::ui::application::keyWindow();
        const QImage grab = screenshot(window, std::string("look-") + screen + "-" + std::to_string(size.width()));
        // Counts the texts first, because on an empty screen the two loops below would find no
        // problem and pass without having looked at anything.
        int texts = 0;
        for (QWidget* w : uitest::visibleTexts(window))
            texts += w != nullptr ? 1 : 0;
        EXPECT_GT(texts, 0) << "a screen with no text to look at";
        for (const std::string& problem : uitest::lowContrastTexts(window, grab))
            ADD_FAILURE() << problem;
        for (const std::string& problem : uitest::clippedTexts(window))
            ADD_FAILURE() << problem;
    };
    for (QSize size : {QSize(1280, 800), QSize(480, 854)}) {
        SCOPED_TRACE(size.width());
        // Each size runs its own search, so the wait for two replies has to begin at 0 again.
        replies = 0;
        auto layout = std::make_shared<livelayoutscreen::LayoutViewController>();
        layout->setImageCache(&cache);
        open(layout, size);
        advance(1.0);
        check("layout", size);

        layout->addButtonDidTouch(nullptr);
        advance(1.0);
        auto* entry = dynamic_cast<AddCameraViewController*>(nav_->topViewController());
        ASSERT_NE(entry, nullptr);
        check("entry", size);

        click(*entry->batchAddButton);
        advance(1.0);
        BatchAddDeviceIPViewController* list = top();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(searchEnds(*list, 2)) << responder->output();
        ASSERT_EQ(list->foundDeviceTableview->numberOfRows(), 2);
        // One row is selected and the other is not, so the texts are judged on both background
        // colours in a single picture.
        list->foundDeviceTableview->selectRow(1, false, platform::ui::TableView::ScrollPosition::None);
        settle();
        check("lan-list", size);

        // Goes back to the entry, whose second button then opens the form for an address.
        nav_->popViewControllerAnimated(false);
        advance(1.0);
        click(*entry->manualAddButton);
        advance(1.0);
        ASSERT_NE(dynamic_cast<ManualAddDeviceIPViewController*>(nav_->topViewController()), nullptr);
        check("by-address", size);

        // The credential screen works from a queue of ids and a map of records. The same two ids
        // are in both, so each queued device has its address.
        auto infos = std::make_shared<ConnectionInfoMap>();
        for (const char* id : {"a", "b"}) {
            devices::ConnectionInfo record;
            record.IP = "127.0.0.2";
            record.port = 80;
            record.deviceType = devices::ConnectionInfo::kCamera;
            (*infos)[id] = record;
        }
        auto credentials = std::make_shared<AuthenticationViewController>();
        credentials->setQueueDeviceIDs({"a", "b"});
        credentials->setConnectionInfos(infos);
        // Presented over the form that is on top at this point; no batch and no camera are needed
        // to see its texts.
        nav_->topViewController()->presentViewController(credentials, true);
        advance(1.0);
        check("credentials", size);
        // Closed without animation before the streams and the navigation controller go, so no
        // presented screen is left for the next size.
        credentials->dismissViewController(false);
        advance(1.0);

        for (auto* view : layout->streamingViews)
            view->endStreaming();
        nav_.reset();
        settle();
    }
    livelayoutscreen::LayoutViewController::setAddCameraScreenFactory({});
    live::QNTRStreamingView::setImageCache(nullptr);
    // The theme was applied to the whole application; removing the style sheet gives later tests
    // the plain look again.
    qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace adding
