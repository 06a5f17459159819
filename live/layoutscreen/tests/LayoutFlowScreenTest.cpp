// The layout screen's paging, group switching and server synchronisation in a real window on the
// test display, driven through the controller and injected drags, with the main queue on its
// virtual clock; server groups come from the TAVU test server through the real server client.
#include "LayoutViewController.h"

#include "AppWidgets.h"
#include "BatchServerInfoCollector.h"
#include "LayoutScreenTestSupport.h"
#include "MainQueuePump.h"
#include "QNTRModalProgressView.h"
#include "testpeers/TavuServer.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTest>

namespace livelayoutscreen {
namespace {

using livelayout::LayoutSettingManager;
using testpeers::TavuAnswer;
using testpeers::TavuServer;
using testpeers::TavuServerOptions;
using Strings = std::vector<std::string>;

const char* kFav = "FavoriteGroup";
const char* kCams = "SingleCameraGroup";
const std::string kServerA = "0000000000000AAN";
const std::string kServerB = "0000000000000BBN";
const std::string kMac = "0002D10000";

std::string cam(const std::string& mac, const std::string& name) {
    return "<Cam><Name>" + name + "</Name><MAC>" + mac + "</MAC><RefName>c_" + name + "</RefName></Cam>";
}
// A camera list of `count` cameras named N01, N02...
TavuAnswer cameraList(int count) {
    std::string cams;
    for (int i = 1; i <= count; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        cams += cam(kMac + n, "N" + n);
    }
    return TavuAnswer{"<GetNodeInfoR><Cameras>" + cams + "</Cameras></GetNodeInfoR>"};
}

class LayoutFlowScreenTest : public test::LayoutScreenTest {
protected:
    void SetUp() override {
        LayoutScreenTest::SetUp();
        appwidgets::loadResources();
        setSkipWalkthrough(true);
        listToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(devices::BatchServerInfoCollector::kServerNodeInfoCollectCompleted),
            &devices::BatchServerInfoCollector::sharedObject(), nullptr,
            [this](const platform::Notification&) { ++cameraLists_; });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(listToken_);
        devices::BatchServerInfoCollector::sharedObject().cancel();
        if (nav_)
            nav_->popToRootViewControllerAnimated(false);
        appwidgets::QNTRModalProgressView::dismiss();
        advance(0.5);
        LayoutScreenTest::TearDown();
    }

    // The group's slots, a camera (that refuses connections) per device ID, "" for a hole.
    static void storeCameraGroup(const std::string& group, const Strings& deviceIDs) {
        for (const auto& id : deviceIDs) {
            if (!id.empty())
                addCamera(id);
        }
        LayoutScreenTest::storeGroup(group, deviceIDs);
    }
    static void addServer(const std::string& deviceID, const TavuServer& server) {
        devices::ConnectionInfo info;
        info.IP = "127.0.0.1";
        info.port = server.httpPort();
        info.deviceType = devices::ConnectionInfo::kVideoServer;
        info.username = server.options().user;
        info.password = server.options().password;
        info.ownerDeviceID = deviceID;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(info, deviceID));
    }

    // The screen shown and past its first settle.
    LayoutViewController& showSettled() {
        auto& screen = show();
        advance(0.6);
        return screen;
    }

    // Runs the main queue's due tasks and what Qt has posted until done() holds or `limit` of
    // real time passes, for replies from another process; true when it held.
    static bool pumpUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return uitest::pumpMainQueueUntil(done, &LayoutScreenTest::settle, limit);
    }

    // Per view: the device it shows, or "-" while hidden.
    Strings shownDevices() const {
        Strings out;
        for (auto* view : screen_->streamingViews)
            out.push_back(view == nullptr || view->isHidden() ? "-" : view->deviceID());
        return out;
    }
    // The shown group's slots: device ID, or MAC for a server's tile; "-" for a hole.
    Strings slotsShown() const {
        Strings out;
        for (const auto& slot : screen_->layoutSetting) {
            auto tile = LayoutSettingManager::tileOf(slot);
            out.push_back(!tile ? "-" : tile->MAC && !tile->MAC->empty() ? *tile->MAC : tile->deviceID.value_or("?"));
        }
        return out;
    }
    std::int64_t page() const { return screen_->pageControl ? screen_->pageControl->currentPage() : -1; }
    std::int64_t pages() const { return screen_->pageControl ? screen_->pageControl->numberOfPages() : -1; }

    // A finger drag across the collection view by dx points in eight moves, released there.
    void pull(int dx) {
        QWidget& view = *screen_->collectionView;
        const int y = view.height() / 2;
        const QPoint from(dx > 0 ? 20 : view.width() - 20, y);
        const QPoint to = from + QPoint(dx, 0);
        const auto send = [&view](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(at), view.mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(&view, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int i = 1; i <= 8; ++i)
            send(QEvent::MouseMove, from + (to - from) * i / 8, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        settle();
    }

    static void tap(QWidget& widget) {
        const QPointF at = QRectF(widget.rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&widget, &release);
        settle();
    }

    // Waits for the server client's answer to the next camera-list request (the overlay's
    // settle then follows on the virtual clock).
    void expectCameraList() {
        ASSERT_TRUE(pumpUntil([this] { return cameraLists_ > 0; })) << "no camera list arrived";
        --cameraLists_;
    }
    static bool overlayShown() {
        auto* overlay = appwidgets::QNTRModalProgressView::sharedView();
        return overlay != nullptr && overlay->parentWidget() != nullptr && !overlay->isHidden() &&
               platform::ui::alpha(*overlay) > 0;
    }

    int cameraLists_ = 0;
    platform::NotificationCenter::Token listToken_;
};

TEST_F(LayoutFlowScreenTest, PageSettlesOnlyWhenTheScrollEndsOnAnotherPage) {
    storeCatalogue({kFav, kCams});
    storeCameraGroup(kCams, {"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7"});
    auto& screen = showSettled();
    ASSERT_EQ(screen.currentGroupKey, kCams);
    ASSERT_EQ(pages(), 2);
    EXPECT_EQ(shownDevices(), (Strings{"C0", "C1", "C2", "C3", "C4", "C5"}));

    // A short drag that springs back to page 0 rebinds nothing.
    auto* first = screen.streamingViews[0];
    pull(-60);
    advance(1.0);
    EXPECT_EQ(page(), 0);
    EXPECT_EQ(screen.streamingViews[0], first);
    EXPECT_EQ(shownDevices(), (Strings{"C0", "C1", "C2", "C3", "C4", "C5"}));

    // Settling on page 1: the two tiles there in views 0 and 1, the other views hidden.
    screen.collectionView->setContentOffset(QPointF(screen.collectionView->width(), 0));
    screen.scrollViewDidEndDecelerating(screen.collectionView);
    advance(0.6);
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(shownDevices(), (Strings{"C6", "C7", "-", "-", "-", "-"}));
    EXPECT_EQ(screen.currentGroupKey, kCams) << "a settle is no group switch";
}

// A camera that keeps refusing its connection cycles its tile between a status with its message
// and the connecting animation, which hides the message. A swipe through the window whose press
// lands on the message still turns the page when the tile changes under the moving finger.
TEST_F(LayoutFlowScreenTest, SwipeTurnsThePageWhenTheTileUnderThePressChangesMidway) {
    storeCatalogue({kFav, kCams});
    storeCameraGroup(kCams, {"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7"});
    auto& screen = showSettled();
    ASSERT_EQ(pages(), 2);
    ASSERT_EQ(page(), 0);
    // The page's right-most tile, so that the swipe's way left stays inside the window.
    live::QNTRStreamingView* tile = nullptr;
    for (auto* view : screen.streamingViews) {
        if (view != nullptr && !view->isHidden() && (tile == nullptr || view->x() > tile->x()))
            tile = view;
    }
    ASSERT_NE(tile, nullptr);
    // The test sets the tile's statuses itself: its own attempts would change them at any time.
    tile->endStreaming();
    advance(0.1);
    media::EAGLView& picture = tile->eaglView();
    picture.setStatusMessage(media::EAGLView::Status::kCertificateChanged,
                             QStringLiteral("The camera's certificate changed, so the connection was refused."));
    picture.drawCertificateChanged();
    advance(0.1);
    QLabel* message = picture.messageLabel();
    ASSERT_TRUE(message->isVisible());
    QWidget* top = window_.get();
    const QPoint from = message->mapTo(top, message->rect().center());
    ASSERT_EQ(top->childAt(from), message) << "the press lands on the message";
    const int width = screen.collectionView->width();
    const QPoint to = from - QPoint(width * 11 / 20, 0);
    ASSERT_GE(to.x(), 0);

    QWindow* window = top->windowHandle();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 6; ++i) {
        if (i == 3) {
            picture.drawConnecting();  // the next attempt: the message goes
            advance(0.05);
            ASSERT_FALSE(message->isVisible());
        }
        QTest::mouseMove(window, from + (to - from) * i / 6);
        settle();
    }
    EXPECT_NEAR(screen.collectionView->contentOffset().x(), from.x() - to.x(), 1) << "every move moved the page";
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
    advance(1.0);
    EXPECT_EQ(screen.collectionView->contentOffset().x(), width) << "settled on the next page";
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(shownDevices(), (Strings{"C6", "C7", "-", "-", "-", "-"}));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(LayoutFlowScreenTest, EdgePullsMoveBetweenGroupsButNeverIntoOrOutOfTheFavourites) {
    TavuServerOptions options;
    options.scenario["GetNodeInfo/__allcams__"] = cameraList(8);  // two pages for each server
    TavuServer server(options);
    addServer(kServerA, server);
    addServer(kServerB, server);
    storeCatalogue({kFav, kCams, kServerA, kServerB});
    storeCameraGroup(kFav, {"F0"});
    storeCameraGroup(kCams, {"C0"});
    auto& screen = showSettled();
    ASSERT_EQ(screen.currentGroupKey, kCams);

    struct Step {
        const char* name;
        std::function<void()> act;
        std::string group;
        std::int64_t page;
        bool asksServer = false;  // the step switches to a server's group, which asks for its list
    } steps[] = {
        {"back from the cameras: the favourites are refused", [&] { pull(120); }, kCams, 0},
        {"forward past the cameras' only page: server A on its first page", [&] { pull(-120); }, kServerA, 0, true},
        {"forward on A's first page scrolls within A",
         [&] {
             screen.collectionView->setContentOffset(QPointF(screen.collectionView->width(), 0));
             screen.scrollViewDidEndDecelerating(screen.collectionView);
         },
         kServerA, 1},
        {"forward past A's last page: B on its first page", [&] { pull(-120); }, kServerB, 0, true},
        {"back past B's first page: A on its last page", [&] { pull(120); }, kServerA, 1, true},
        {"from the favourites nothing is pulled",
         [&] {
             screen.switchToGroup(kFav);
             advance(0.6);
             pull(-120);
         },
         kFav, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        if (step.asksServer)
            expectCameraList();
        advance(1.2);  // the settle, and for a last page the start after its scroll
        EXPECT_EQ(screen.currentGroupKey, step.group);
        EXPECT_EQ(page(), step.page);
        EXPECT_TRUE(screen.scrollEnabled);
        EXPECT_EQ(pages(), step.group == kServerA || step.group == kServerB ? 2 : 1);
    }
}

TEST_F(LayoutFlowScreenTest, PullsWhileASwitchRunsAreIgnored) {
    TavuServerOptions options;
    options.scenario["GetNodeInfo/__allcams__"] = cameraList(1);
    TavuServer server(options);
    addServer(kServerA, server);
    addServer(kServerB, server);
    storeCatalogue({kFav, kCams, kServerA, kServerB});
    storeCameraGroup(kCams, {"C0"});
    auto& screen = showSettled();
    pull(-120);
    EXPECT_EQ(screen.currentGroupKey, kServerA);
    EXPECT_FALSE(screen.scrollEnabled);
    advance(0.2);
    pull(-120);  // within the switch's half second: no second switch
    EXPECT_EQ(screen.currentGroupKey, kServerA);
    expectCameraList();
    advance(0.6);
    EXPECT_TRUE(screen.scrollEnabled);
    EXPECT_EQ(screen.currentGroupKey, kServerA);
}

TEST_F(LayoutFlowScreenTest, TwoSwitchesWithinHalfASecondEndWithTheSecondGroupsTilesOnly) {
    storeCatalogue({kFav, kCams});
    storeCameraGroup(kFav, {"F0", "F1"});
    storeCameraGroup(kCams, {"C0", "C1", "C2"});
    auto& screen = showSettled();
    screen.switchToGroup(kCams);
    advance(0.2);
    screen.switchToGroup(kFav);
    advance(0.2);
    EXPECT_EQ(shownDevices(), (Strings{"-", "-", "-", "-", "-", "-"})) << "nothing starts before the settle";
    advance(0.4);
    EXPECT_EQ(shownDevices(), (Strings{"F0", "F1", "-", "-", "-", "-"}));
    advance(1.0);
    EXPECT_EQ(shownDevices(), (Strings{"F0", "F1", "-", "-", "-", "-"}));
    EXPECT_EQ(screen.currentGroupKey, kFav);
}

TEST_F(LayoutFlowScreenTest, ScrollingComesBackWhenTheScreenLeftDuringASwitch) {
    storeCatalogue({kFav, kCams});
    storeCameraGroup(kCams, {"C0"});
    auto& screen = showSettled();
    screen.scrollEnabled = false;  // an edge pull's switch under way
    screen.switchToGroup(kCams);
    nav_->pushViewController(std::make_shared<platform::ui::ViewController>(), false);
    advance(1.0);
    nav_->popViewControllerAnimated(false);
    advance(1.0);
    EXPECT_TRUE(screen.scrollEnabled);
    EXPECT_EQ(shownDevices()[0], "C0");
}

TEST_F(LayoutFlowScreenTest, GroupIndicatorsFlashTowardsReachableGroupsAndFade) {
    storeCatalogue({kFav, kCams, "SecondLocal"});
    storeCameraGroup(kCams, {"C0"});
    auto& screen = showSettled();
    screen.switchToGroup(kCams);
    advance(0.6);
    ASSERT_TRUE(screen.prevGroupIndicator && screen.nextGroupIndicator);
    EXPECT_DOUBLE_EQ(platform::ui::alpha(*screen.prevGroupIndicator), 0.0) << "the favourites are never offered";
    EXPECT_DOUBLE_EQ(platform::ui::alpha(*screen.nextGroupIndicator), 1.0);
    EXPECT_TRUE(screen.nextGroupIndicator->isVisible());
    EXPECT_FALSE(screen.prevGroupIndicator->isVisible());
    advance(1.3);
    EXPECT_DOUBLE_EQ(platform::ui::alpha(*screen.nextGroupIndicator), 0.0);
    // Faded out, it is gone from over the tiles, not only transparent.
    EXPECT_FALSE(screen.nextGroupIndicator->isVisible());
}

// The add screens hand back the devices they added; the last one decides. A camera (or a device
// without a record, which counts as one) opens "SingleCameraGroup" on the page that holds it.
TEST_F(LayoutFlowScreenTest, HighlightedCameraOpensTheCameraGroupOnItsPage) {
    Strings cams;
    for (int i = 0; i < 14; ++i)
        cams.push_back(i == 8 ? "NR8" : "C" + std::to_string(i));
    storeCatalogue({kFav, kCams});
    storeCameraGroup(kFav, {"F0"});
    for (const auto& id : cams) {
        if (id != "NR8")
            addCamera(id);
    }
    LayoutScreenTest::storeGroup(kCams, cams);  // NR8 has a tile but no record
    struct Case {
        const char* name;
        Strings highlighted;
        std::int64_t page;
        Strings shown;
    } cases[] = {
        {"last of two, on page 3", {"C2", "C13"}, 2, {"C12", "C13", "-", "-", "-", "-"}},
        {"the last decides", {"C13", "C7"}, 1, {"C6", "C7", "NR8", "C9", "C10", "C11"}},
        {"no record counts as a camera", {"NR8"}, 1, {"C6", "C7", "NR8", "C9", "C10", "C11"}},
        {"not in the group: first page", {"ZZ"}, 0, {"C0", "C1", "C2", "C3", "C4", "C5"}},
    };
    auto& screen = showSettled();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen.switchToGroup(kFav);
        advance(0.6);
        ASSERT_EQ(shownDevices(), (Strings{"F0", "-", "-", "-", "-", "-"}));
        // An add screen on top; it sets the highlight as it closes.
        nav_->pushViewController(std::make_shared<platform::ui::ViewController>(), false);
        settle();
        screen.highlightDeviceIDs = c.highlighted;
        screen.bShouldSwitchToHighlightDevices = true;
        nav_->popViewControllerAnimated(false);
        settle();
        EXPECT_FALSE(screen.bShouldSwitchToHighlightDevices);
        EXPECT_EQ(screen.currentGroupKey, kCams);
        advance(0.6);  // the switch settles, then the scroll to the camera's page starts
        advance(1.0);  // the animated scroll ends and the page's tiles start
        EXPECT_EQ(page(), c.page);
        EXPECT_EQ(pages(), 3);
        EXPECT_EQ(screen.shownPages().toStdString(), std::to_string(c.page + 1) + "/3");
        EXPECT_EQ(shownDevices(), c.shown);
        advance(2.0);
        EXPECT_EQ(shownDevices(), c.shown) << "nothing later moves the page";
    }
}

// What the group list reports reaches the group switch through the screen: the group shown, its
// tiles started 0.5 s later, the page count in the title.
TEST_F(LayoutFlowScreenTest, GroupListChoicesSwitchThroughTheScreen) {
    const Strings none{"-", "-", "-", "-", "-", "-"};
    const Strings favourites{"F0", "F1", "-", "-", "-", "-"};
    const Strings cameras{"C0", "C1", "C2", "C3", "C4", "C5"};
    storeCameraGroup(kFav, {"F0", "F1"});
    storeCameraGroup(kCams, {"C0", "C1", "C2", "C3", "C4", "C5", "C6"});
    struct Case {
        const char* name;
        const char* shownBefore;
        Strings catalogueAfter;  // as the list leaves it before it reports
        std::function<void(GroupListViewControllerDelegate&)> report;
        Strings shownAtOnce;  // right after the report
        std::string group;
        Strings shown;  // 0.6 s later
        const char* pages;
    } cases[] = {
        {"a group chosen",
         kFav,
         {kFav, kCams},
         [](GroupListViewControllerDelegate& d) { d.didSelectGroup(kCams); },
         none,
         kCams,
         cameras,
         "1/2"},
        {"the shown group chosen again restarts it",
         kCams,
         {kFav, kCams},
         [](GroupListViewControllerDelegate& d) { d.didSelectGroup(kCams); },
         none,
         kCams,
         cameras,
         "1/2"},
        {"the shown group deleted: the one before it, never the favourites",
         kCams,
         {kFav},
         [](GroupListViewControllerDelegate& d) { d.didDeleteGroup(kCams, 1); },
         none,
         "EmptyGroup",
         none,
         "1/1"},
        {"the favourites reported deleted while shown: shown again",
         kFav,
         {kFav, kCams},
         [](GroupListViewControllerDelegate& d) { d.didDeleteGroup(kFav, 0); },
         none,
         kFav,
         favourites,
         "1/1"},
        {"another group deleted while a local one is shown: the group at its place",
         kFav,
         {kFav, kCams},
         [](GroupListViewControllerDelegate& d) { d.didDeleteGroup(kServerA, 2); },
         none,
         kCams,
         cameras,
         "1/2"},
        {"the list edited: nothing restarts",
         kCams,
         {kCams, kFav},
         [](GroupListViewControllerDelegate& d) { d.didEditGroup(); },
         cameras,
         kCams,
         cameras,
         "1/2"},
    };
    auto& screen = showSettled();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeCatalogue({kFav, kCams, kServerA});
        screen.switchToGroup(c.shownBefore);
        advance(0.6);
        storeCatalogue(c.catalogueAfter);
        c.report(screen);
        EXPECT_EQ(shownDevices(), c.shownAtOnce);
        advance(0.6);
        EXPECT_EQ(screen.currentGroupKey, c.group);
        EXPECT_EQ(shownDevices(), c.shown);
        EXPECT_EQ(page(), 0);
        EXPECT_EQ(screen.shownPages(), c.pages);
    }
}

class ServerGroupScreenTest : public LayoutFlowScreenTest {
protected:
    // Stores the server, shows the cameras' group, then switches to the server's group.
    LayoutViewController& openServer(const TavuAnswer& answer, bool lastPage = false) {
        TavuServerOptions options;
        options.scenario["GetNodeInfo/__allcams__"] = answer;
        server_ = std::make_unique<TavuServer>(options);
        addServer(kServerA, *server_);
        storeCatalogue({kFav, kCams, kServerA});
        storeCameraGroup(kCams, {"C0"});
        auto& screen = showSettled();
        screen.bShouldScrollToLastPageOfGroup = lastPage;
        screen.switchToGroup(kServerA);
        return screen;
    }
    std::unique_ptr<TavuServer> server_;
};

// A swipe left past the cameras' last page opens the video server's group, whose channels come
// from the server a moment later, while the finger may still be down and moving. However the
// finger's moves and release interleave with the switch's half second and the channel list's
// arrival, the server's page ends up on screen with a video view over each channel's slot.
class ServerSwipeTest : public ServerGroupScreenTest {
protected:
    // Each order of finger and list in turn, from the cameras' last page, in a window of `size`.
    void swipeIntoTheServerInEveryOrder(QSize size) {
        TavuServerOptions options;
        options.scenario["GetNodeInfo/__allcams__"] = cameraList(4);
        server_ = std::make_unique<TavuServer>(options);
        addServer(kServerA, *server_);
        storeCatalogue({kFav, kCams, kServerA});
        storeCameraGroup(kCams, {"C0", "C1", "C2", "C3", "C4", "C5", "C6"});  // two pages
        auto& screen = show(size);
        advance(0.6);
        QWidget* top = window_.get();
        QWindow* window = top->windowHandle();
        auto& grid = *screen.collectionView;
        const int width = grid.width();

        // The steps of one swipe, in window coordinates; the finger starts on a tile at the right.
        QPoint finger;
        const auto press = [&] {
            finger = grid.mapTo(top, QPoint(width - 30, grid.height() / 3));
            QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, finger);
            settle();
        };
        // Moves left by dx in six steps.
        const auto move = [&](int dx) {
            const QPoint from = finger;
            for (int i = 1; i <= 6; ++i) {
                finger = from - QPoint(dx * i / 6, 0);
                QTest::mouseMove(window, finger);
                settle();
            }
        };
        const auto release = [&] { QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, finger); };
        const auto pullIntoServer = [&] {
            move(width / 5);
            ASSERT_EQ(screen.currentGroupKey, kServerA) << "the pull switched";
        };

        struct Order {
            const char* name;
            std::function<void()> swipe;
        } orders[] = {
            {"the list comes after the half second while the finger moves on",
             [&] {
                 press();
                 pullIntoServer();
                 advance(0.6);
                 expectCameraList();
                 move(width / 3);
                 advance(0.6);  // the channels start under the moving finger
                 move(width / 4);
                 release();
             }},
            {"the list comes within the half second and the finger moves on after it",
             [&] {
                 press();
                 pullIntoServer();
                 expectCameraList();
                 advance(0.6);
                 move(width / 3);
                 release();
             }},
            {"the finger lifts before the list comes",
             [&] {
                 press();
                 pullIntoServer();
                 release();
                 advance(0.2);
                 expectCameraList();
             }},
            {"the finger moves on after the channels started",
             [&] {
                 press();
                 pullIntoServer();
                 expectCameraList();
                 advance(1.2);
                 move(width / 3);
                 release();
             }},
        };
        for (const auto& order : orders) {
            SCOPED_TRACE(order.name);
            // On the cameras' last page, settled.
            screen.switchToGroup(kCams);
            advance(0.6);
            screen.scrollToLastPage();
            advance(1.0);
            ASSERT_EQ(page(), 1);
            ASSERT_EQ(grid.contentOffset().x(), width);

            order.swipe();
            advance(1.5);  // every settle, scroll and fade has ended

            EXPECT_EQ(screen.currentGroupKey, kServerA);
            EXPECT_EQ(screen.shownPages(), "1/1");
            EXPECT_EQ(grid.contentOffset().x(), 0) << "the server's page is on screen";
            EXPECT_FALSE(overlayShown());
            EXPECT_EQ(shownDevices(), (Strings{kServerA, kServerA, kServerA, kServerA, "-", "-"}));
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(i);
                auto* view = screen.streamingViews[static_cast<std::size_t>(i)];
                EXPECT_TRUE(view->isVisible());
                EXPECT_EQ(view->MAC(), kMac + "0" + std::to_string(i + 1) + "+N0" + std::to_string(i + 1));
                auto* cell = screen.layoutCellAt({i, 0});
                ASSERT_NE(cell, nullptr);
                EXPECT_EQ(view->geometry(), cell->geometry()) << "the view lies over its slot";
                const QRect inGrid(view->mapTo(&grid, QPoint(0, 0)), view->size());
                EXPECT_TRUE(grid.rect().contains(inGrid)) << "the view is within sight";
            }
            EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        }
    }
};

TEST_F(ServerSwipeTest, InALandscapeWindowTheChannelsShowWhateverTheOrderOfFingerAndList) {
    swipeIntoTheServerInEveryOrder({1280, 800});
}

TEST_F(ServerSwipeTest, InAPhoneWindowTheChannelsShowWhateverTheOrderOfFingerAndList) {
    swipeIntoTheServerInEveryOrder({480, 854});
}

TEST_F(ServerGroupScreenTest, ReportedCamerasFillTheHoleOfAGoneOneInNodeNameOrderAndStream) {
    auto server = [] {
        std::string cams = cam("AA", "Kitchen") + cam("CC", "Lobby") + cam("BB", "Garage");
        return TavuAnswer{"<GetNodeInfoR><Cameras>" + cams + "</Cameras></GetNodeInfoR>"};
    }();
    // Stored: K in slot 0, N (no longer reported) in slot 1.
    for (const auto& mac : {std::string("AA+Kitchen"), std::string("DD+North")}) {
        auto tile = std::make_shared<livelayout::ViewCellSetting>();
        tile->deviceID = kServerA;
        tile->MAC = mac;
        ASSERT_EQ(LayoutSettingManager::addViewCellSetting(tile, kServerA), livelayout::LayoutStatus::Ok);
    }
    auto& screen = openServer(server);
    EXPECT_EQ(slotsShown(), Strings{}) << "empty slots while the list is asked for";
    expectCameraList();
    advance(0.9);  // the settle, then the overlay's fade
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(slotsShown(), (Strings{"AA+Kitchen", "BB+Garage", "CC+Lobby"}));
    EXPECT_EQ(shownDevices(), (Strings{kServerA, kServerA, kServerA, "-", "-", "-"}));
    EXPECT_EQ(screen.streamingViews[1]->MAC(), "BB+Garage");
}

// A shown server group stays when the list deletes another group; a choice in the list leaves it.
TEST_F(ServerGroupScreenTest, GroupListDeletionElsewhereLeavesTheServerGroupAndAChoiceLeavesIt) {
    auto& screen = openServer(cameraList(2));
    expectCameraList();
    advance(0.9);  // the settle, then the overlay's fade
    const Strings serverTiles{kServerA, kServerA, "-", "-", "-", "-"};
    ASSERT_EQ(shownDevices(), serverTiles);
    const QString serverTitle = screen.shownTitle();

    storeCatalogue({kFav, kServerA});
    screen.didDeleteGroup(kCams, 1);
    advance(1.0);
    EXPECT_EQ(screen.currentGroupKey, kServerA);
    EXPECT_EQ(shownDevices(), serverTiles) << "the server's tiles were not stopped";
    EXPECT_EQ(cameraLists_, 0) << "the server was not asked again";

    storeCatalogue({kFav, kCams, kServerA});
    screen.didSelectGroup(kCams);
    EXPECT_EQ(shownDevices(), (Strings{"-", "-", "-", "-", "-", "-"}));
    advance(0.6);
    EXPECT_EQ(screen.currentGroupKey, kCams);
    EXPECT_EQ(shownDevices(), (Strings{"C0", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(screen.shownPages(), "1/1");
    EXPECT_NE(screen.shownTitle(), serverTitle);
}

TEST_F(ServerGroupScreenTest, UnchangedListKeepsTheFileAndRestartsTheStreams) {
    auto tile = std::make_shared<livelayout::ViewCellSetting>();
    tile->deviceID = kServerA;
    tile->MAC = kMac + "01+N01";
    ASSERT_EQ(LayoutSettingManager::addViewCellSetting(tile, kServerA), livelayout::LayoutStatus::Ok);
    const std::string before = fileBytes(kServerA);
    openServer(cameraList(1));
    expectCameraList();
    advance(0.9);  // the settle, then the overlay's fade
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(fileBytes(kServerA), before);
    EXPECT_EQ(shownDevices()[0], kServerA);
}

TEST_F(ServerGroupScreenTest, FailedListsLeaveAnEmptyPageWithoutStreams) {
    struct Case {
        const char* name;
        TavuAnswer answer;
    } cases[] = {
        {"401", TavuAnswer{std::string("no"), 401}},
        {"refusal code", TavuAnswer{std::string("<Reply><Code>80260004</Code></Reply>")}},
        {"200 without a list", TavuAnswer{std::string("<R><Cameras><Cam>")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& screen = openServer(c.answer);
        expectCameraList();
        advance(1.0);
        EXPECT_FALSE(overlayShown());
        EXPECT_EQ(screen.currentGroupKey, kServerA);
        EXPECT_EQ(slotsShown(), Strings{});
        EXPECT_EQ(shownDevices(), (Strings{"-", "-", "-", "-", "-", "-"}));
        EXPECT_EQ(fileBytes(kServerA), "");
        TearDown();
        SetUp();
    }
}

TEST_F(ServerGroupScreenTest, ListsForAnotherServerAndBadCompletionsChangeNothing) {
    TavuAnswer slow = cameraList(2);
    slow.delayMs = 60000;  // the current server's own list does not come during the test
    auto& screen = openServer(slow);
    advance(0.6);
    using platform::Dictionary;
    using platform::Value;
    struct Case {
        const char* name;
        Dictionary userInfo;
    } cases[] = {
        {"a list for another server", {{"DeviceID", Value(kServerB)}, {"Status", Value(200)}}},
        {"status as text", {{"DeviceID", Value(kServerA)}, {"Status", Value("200")}}},
        {"status missing", {{"DeviceID", Value(kServerA)}}},
        {"device as a number", {{"DeviceID", Value(7)}, {"Status", Value(401)}}},
        {"no user information", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {devices::BatchServerInfoCollector::kServerNodeInfoCollectCompleted,
                                 devices::BatchServerInfoCollector::kServerNameCollectCompleted}) {
            platform::NotificationCenter::defaultCenter().post(name, &devices::BatchServerInfoCollector::sharedObject(),
                                                               c.userInfo);
        }
        advance(1.0);
        EXPECT_EQ(screen.currentGroupKey, kServerA);
        EXPECT_TRUE(overlayShown()) << "still waiting for its own list";
        EXPECT_EQ(slotsShown(), Strings{});
        EXPECT_EQ(fileBytes(kServerB), "");
        EXPECT_EQ(fileBytes(kServerA), "");
    }
}

TEST_F(ServerGroupScreenTest, NewlyAddedServerOpensOnItsLastPage) {
    auto& screen = openServer(cameraList(8), /*lastPage=*/true);
    expectCameraList();
    advance(0.9);  // the settle, then the overlay's fade
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(pages(), 2);
    EXPECT_FALSE(screen.bShouldScrollToLastPageOfGroup);
    EXPECT_TRUE(startedViews().empty()) << "the streams start 0.5 s after the scroll";
    advance(0.6);
    EXPECT_EQ(shownDevices(), (Strings{kServerA, kServerA, "-", "-", "-", "-"}));
    EXPECT_EQ(startedViews(), (std::vector<int>{0, 1}));
    EXPECT_EQ(screen.streamingViews[0]->MAC(), kMac + "07+N07");
}

TEST_F(ServerGroupScreenTest, TouchOnTheOverlayCancelsTheRequestsAndKeepsTheEmptyPage) {
    TavuAnswer slow = cameraList(2);
    slow.delayMs = 3000;
    auto& screen = openServer(slow);
    advance(0.1);
    auto* overlay = appwidgets::QNTRModalProgressView::sharedView();
    ASSERT_TRUE(overlay && overlay->parentWidget());
    // The tap must find the request on the server, its answer held back: on a busy machine the
    // client may not have sent it yet 0.1 s of the virtual clock after the switch.
    ASSERT_TRUE(pumpUntil([this] { return !server_->requests().empty(); })) << "the list was never asked for";
    tap(*overlay);
    advance(0.4);
    EXPECT_FALSE(overlayShown());
    // The list the server still sends is dropped with the cancelled request.
    pumpUntil([] { return false; }, std::chrono::milliseconds(4000));
    advance(1.0);
    EXPECT_EQ(slotsShown(), Strings{});
    EXPECT_EQ(fileBytes(kServerA), "");
    EXPECT_EQ(shownDevices(), (Strings{"-", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(screen.currentGroupKey, kServerA);
}

}  // namespace
}  // namespace livelayoutscreen
