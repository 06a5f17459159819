// The layout screen: the application's root screen, showing one group of devices at a time as
// pages of six live tiles in a horizontally paging collection view, with the group switching,
// the tile streaming and snapshots, the alerts and the server synchronisation around it.
//
// Six QNTRStreamingViews are made once and reused for every page of every group: view i shows
// slot i of the visible page, and the views are children of the collection view's content, so
// they scroll with it. The decisions (which view shows which slot, what a removal takes away,
// when a snapshot is retried) live in window-free classes beside this one; the members here
// apply them to the widgets.
//
// The class is split by concern over several files: LayoutViewController.cpp (construction,
// lifecycle, title, rotation and layout), LayoutViewControllerStreaming.cpp (tile streaming and
// snapshots), LayoutViewControllerCells.cpp (data source, borders, alerts, reachability, group
// list and popover events), LayoutViewControllerPaging.cpp, LayoutViewControllerGroups.cpp and
// LayoutViewControllerSync.cpp (paging, group switching and page navigation, server
// synchronisation and the notification handlers), LayoutViewControllerGestures.cpp (the
// gestures and drag and drop, deciding through DragDropRules.h) and
// LayoutViewControllerDragZone.cpp (the drag zone, popovers and toolbar buttons).
//
// Delayed steps: whatever runs later on the main queue (the 0.5 s start after an appearance, a
// return to activity, a group switch, a last-page scroll or a synchronisation, the page refresh
// after a removal) is scheduled with afterDelay(). It runs only when no group switch,
// disappearance or resignation came in between: switchToGroup, viewWillDisappear and
// applicationResignActive call cancelDelayedSteps() first. streamStart() itself starts nothing
// while the screen is not shown or the application is inactive.
//
// Ownership: the controller owns its six streaming views (also while one is taken out of the
// collection view in snapshot mode) and destroys them with itself. Delayed steps, timers and
// snapshot callbacks hold the screen weakly. Everything runs on the main thread.
#pragma once

#include "GroupListViewControllerDelegate.h"
#include "ScreenRoles.h"

#include "GridLayout.h"
#include "LayoutSettingManager.h"
#include "LayoutViewCell.h"
#include "QNTRAlertView.h"
#include "QNTRStreamingView.h"
#include "ViewCellSetting.h"
#include "WalkthroughViewController.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ImageCache.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"

#include <QMarginsF>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace livelayoutscreen {

using Tile = livelayout::Tile;
using IndexPath = platform::ui::IndexPath;

class LayoutViewController : public appshell::LayoutScreen,
                             public platform::ui::CollectionViewDataSource,
                             public platform::ui::ScrollViewDelegate,
                             public platform::ui::PopoverControllerDelegate,
                             public appwidgets::QNTRAlertViewDelegate,
                             public appwidgets::WalkthroughViewControllerDelegate,
                             public GroupListViewControllerDelegate {
public:
    // Group keys and defaults the screen reads.
    static constexpr const char* kFavoriteGroup = "FavoriteGroup";
    static constexpr const char* kSingleCameraGroup = "SingleCameraGroup";
    static constexpr const char* kEmptyGroup = "EmptyGroup";
    static constexpr const char* kSkipWalkthroughKey = "should_skip_walkthrough";
    static constexpr const char* kDisableStreamingKey = "disable_video_streaming_preference";
    // The tag of the remove-tile confirmation.
    static constexpr int kRemoveTileAlertTag = 1;
    // The delay of every deferred start and settle.
    static constexpr std::chrono::milliseconds kSettleDelay{500};
    static constexpr std::chrono::milliseconds kSnapshotInterval{5000};
    // Posted by the progress overlay when a touch lands on it.
    static constexpr const char* kProgressOverlayTouchNotification = "QNTRModalProgressViewDidReceiveTouchNotification";

    // Construction: six streaming views with auto-reconnect on, "EmptyGroup", no tiles, no
    // highlighted devices.
    explicit LayoutViewController(QString nibName = nibNameForIdiom());
    ~LayoutViewController() override;

    // ---- State. Plain values with no side effects on assignment. ----
    // Outlets (weak; made by the interface file).
    livepages::GridLayout* collectionViewLayout = nullptr;  // owned by the collection view
    QPointer<platform::ui::CollectionView> collectionView;
    QPointer<platform::ui::PageControl> pageControl;
    QPointer<platform::ui::Button> addButton;
    QPointer<platform::ui::Button> aboutButton;
    QPointer<platform::ui::Button> reloadButton;
    QPointer<platform::ui::Button> favoriteButton;
    QPointer<platform::ui::Button> trashcanButton;
    // The account entry of the toolbar: "Sign in" while nobody is signed in, "Sign out" while an
    // account is (see signInButtonDidTouch).
    QPointer<platform::ui::Button> signInButton;
    QPointer<QWidget> toolbar;
    QPointer<QWidget> dragZoneBar;
    QPointer<platform::ui::ImageView> prevGroupIndicator;
    QPointer<platform::ui::ImageView> nextGroupIndicator;

    // Owned objects.
    std::vector<live::QNTRStreamingView*> streamingViews;  // entry i shows slot i of the page
    std::int32_t numberOfCellsPerPage = 0;                 // 6 from construction
    std::string currentGroupKey;
    platform::Array layoutSetting;  // ViewCellSetting or a hole per slot
    std::vector<std::string> highlightDeviceIDs;
    bool bShouldSwitchToHighlightDevices = false;
    bool forceReloadLayout = false;
    // The group-list button of the navigation bar.
    std::optional<platform::ui::BarButtonItem> rightButtonItem;
    QPointer<platform::ui::TapGestureRecognizer> navbarTapGestureRecognizer;
    QPointer<platform::ui::GestureRecognizer> doubleTapGestureRecognizer;
    QPointer<platform::ui::GestureRecognizer> longPressGestureRecognizer;
    QPointer<platform::ui::GestureRecognizer> panGestureRecognizer;
    std::shared_ptr<platform::ui::PopoverController> hintPopoverController;
    std::shared_ptr<platform::ui::PopoverController> groupListPopoverController;
    bool shouldPresentGroupListPopover = false;
    bool bReachabilityStatusIsReachable = false;
    bool bIsStreamStart = false;
    bool bIsAnimatingDragZone = false;
    bool bShouldScrollToLastPageOfGroup = false;
    bool scrollEnabled = false;
    std::optional<IndexPath> selectedItemIndexPath;
    Tile selectedViewCellSetting;
    QPointer<platform::ui::ImageView> dragView;
    std::int64_t dragFromPage = 0;
    std::optional<IndexPath> itemIndexPathWillBeRemoved;
    Tile viewCellSettingWillBeRemoved;
    QMarginsF scrollingTriggerEdgeInsets;
    platform::MainQueue::Handle backgroundSnapshotUpdaterTimer;
    platform::MainQueue::Handle autoScrollTimer;

    // ---- Construction and lifecycle ----
    void didReceiveMemoryWarning() {}
    // Rotation, reported by viewWillLayoutSubviews when the orientation changed.
    void willAnimateRotationToInterfaceOrientation(platform::ui::Orientation orientation, double duration);
    void didRotateFromInterfaceOrientation(platform::ui::Orientation from);
    // The work of every appearance after the walkthrough check.
    void handleViewDidAppear();
    void walkthroughDidSkip() override;
    // Shows the last of the devices just added.
    void switchTohighlightDevices(const std::vector<std::string>& deviceIDs);
    void applicationResignActive(const platform::Notification& notification);
    void applicationBecomeActive(const platform::Notification& notification);
    // The navigation bar's title view: the title (cut at 12 characters in portrait, 22 in
    // landscape) over "current/total".
    void setTitle(const std::string& title, std::int64_t currentPage, std::int64_t totalPage);
    using ViewController::setTitle;
    // After a sign-in or a sign-out changed the current user: that user's first group, at once
    // when the screen is shown, else at its next appearance.
    void reloadForCurrentUser() override;
    // The devices an add screen has just added: highlightDeviceIDs, and a switch to them on the
    // next appearance.
    void highlightAddedDevices(const std::vector<std::string>& deviceIDs) override;
    // Whether an account is signed in: the user default "logged_in" of the application.
    bool signedIn() const;
    // The account entry's text for the state of the moment.
    void refreshSignInButton();
    // What the account entry does: nobody signed in, pushes the registered sign-in screen;
    // signed in, opens the about screen on its sign-out question. Nothing during a drag.
    void signInButtonDidTouch();

    // ---- Tile streaming and snapshots ----
    // Binds and starts the visible page's tiles; false when they were started already (or the
    // screen is not shown, or the application inactive).
    bool streamStart();
    void streamEnd();
    void endStream(std::int64_t slot);
    void hideStream(std::int64_t slot);
    void resetStream(std::int64_t slot);
    void layoutStream();
    void setHostnameOfDevice(const std::string& deviceID, const std::string& mac, live::QNTRStreamingView* view);
    void cacheSnapshot();
    void reloadSnapshotOfViewCell(const livelayout::ViewCellSetting& tile);
    void downloadSnapshot();
    void downloadSnapshotOfViewCell(const Tile& tile);
    void downloadSnapshotOfViewCell(const Tile& tile, bool oldModel);
    void handleDownloadSnapshotOfViewCellWillStart(const livelayout::ViewCellSetting& tile);
    void handleDownloadSnapshotOfViewCellDidCompleted(const livelayout::ViewCellSetting& tile);

    // ---- Paging ----
    std::int64_t horizontalPageNumber(platform::ui::ScrollView* scrollView);
    void scrollViewDidScroll(platform::ui::ScrollView* scrollView) override;
    void scrollViewDidEndDecelerating(platform::ui::ScrollView* scrollView) override;
    void scrollViewDidEndScrollingAnimation(platform::ui::ScrollView* scrollView) override;
    void scrollViewDidEnd(platform::ui::ScrollView* scrollView);

    // ---- Group switching and page navigation ----
    void switchToGroup(const std::string& groupKey);
    void switchToAvailableGroup(std::int64_t position);
    void scrollToPage(std::int64_t page, bool animated);
    void scrollToLastPage();
    int pageContainingDevice(const std::string& deviceID);
    void scrollToCamera(const std::string& deviceID);
    void skipToNextPage();
    void skipToPrevPage();
    std::optional<std::string> groupNextToGroup(const std::string& groupKey);
    std::optional<std::string> groupPrevToGroup(const std::string& groupKey);
    void willDisplayGroupIndicator();

    // ---- Collection view, alerts and delegates ----
    int numberOfSectionsInCollectionView(platform::ui::CollectionView* view) override;
    int numberOfItemsInSection(platform::ui::CollectionView* view, int section) override;
    platform::ui::CollectionViewCell* cellForItemAtIndexPath(platform::ui::CollectionView* view,
                                                             IndexPath path) override;
    // Style 0: the plain tile border; 1: the slot under a dragged tile.
    void addBorder(int style, QWidget* view);
    void clickedFirstButton(appwidgets::QNTRAlertView* alert) override;
    void clickedSecondButton(appwidgets::QNTRAlertView* alert) override;
    void clickedThirdButton(appwidgets::QNTRAlertView* alert) override;
    void reachabilityChanged(const platform::Notification& notification);
    void didSelectGroup(const std::string& groupKey) override;
    void didDeleteGroup(const std::string& groupKey, std::int64_t index) override;
    void didEditGroup() override;
    bool popoverControllerShouldDismissPopover(platform::ui::PopoverController* popover);
    void popoverControllerDidDismissPopover(platform::ui::PopoverController* popover) override;
    // A touch outside a popover, at a point of the key window.
    void popoverControllerDidTouchOutside(platform::ui::PopoverController* popover, QPoint windowPoint);
    void popoverControllerTouchOutside(platform::ui::PopoverController* popover, QPoint windowPoint) override {
        popoverControllerDidTouchOutside(popover, windowPoint);
    }

    // ---- Gestures and drag and drop ----
    void handleNavigationBarTapGesture(platform::ui::GestureRecognizer* recognizer);
    void handleDoubleTapGesture(platform::ui::GestureRecognizer* recognizer);
    void handleLongPressGesture(platform::ui::GestureRecognizer* recognizer);
    void handlePanGesture(platform::ui::GestureRecognizer* recognizer);
    bool gestureRecognizerShouldBegin(platform::ui::GestureRecognizer* recognizer);
    bool gestureRecognizerShouldRecognizeSimultaneously(platform::ui::GestureRecognizer* a,
                                                        platform::ui::GestureRecognizer* b);
    // The long press, pan and double tap on the pages (at load), and the title tap on the
    // navigation bar (at each appearance, once the screen is in a navigation controller).
    void installGestureRecognizers();
    void installTitleTap();
    // Whether a double tap's zoom is running (the screen ignores touches until it ends).
    bool isZooming() const { return zooming_; }

    // ---- Drag zone, popovers and toolbar buttons ----
    void showDragZone();
    void hideDragZone();
    // While the drag zone cross-fades, a show or hide waits and tries `step` again a little
    // later; true when it did so.
    bool retryWhileDragZoneAnimates(void (LayoutViewController::*step)());
    void showHintPopover();
    void showGroupListPopover();
    void listButtonDidTouch();
    void addButtonDidTouch(QObject* sender);
    void aboutButtonDidTouch(QObject* sender);
    void reloadButtonDidTouch(QObject* sender);
    // The adding screen the add button pushes (none until one is registered).
    using ScreenMaker = std::function<std::shared_ptr<platform::ui::ViewController>()>;
    static void setAddCameraScreenFactory(ScreenMaker maker);

    // ---- Server synchronisation and notifications ----
    void cameraNodeInfoCollectDidComplete(const platform::Notification& notification);
    void handleServerConnectionWithDeviceID(const std::string& deviceID, std::int64_t status);
    void serverNameCollectDidComplete(const platform::Notification& notification);
    void cameraInfoCollectCollectDidComplete(const platform::Notification& notification);
    void progressOverlayDidTouch(const platform::Notification& notification);
    void fisheyeDewrapTypeUpdated(const platform::Notification& notification);

    // ---- Shared helpers ----
    // setTitle with the current group's title, the page control's page + 1 and its page count.
    void refreshTitle();
    // The page count from the collection view's sections (at least 1), and the current page
    // clamped to [0, count - 1].
    void loadPageCount();
    // Runs `step` on the main queue after `delay` unless cancelDelayedSteps() is called first.
    void afterDelay(std::chrono::milliseconds delay, std::function<void()> step);
    // Drops every step scheduled with afterDelay() so far.
    void cancelDelayedSteps();
    // Stops the tiles now and, 0.5 s later, settles the page (group-switch guard off, page count,
    // title, indicators) and starts them again: an appearance, a return to activity, a fallback.
    void restartTilesAfterDelay();
    // What the title view shows now (title and "current/total"), for the screen's tests.
    const QString& shownTitle() const { return shownTitle_; }
    const QString& shownPages() const { return shownPages_; }
    // The page control's current page (0 without one).
    std::int64_t currentPage() const;
    // Snapshot mode: "disable_video_streaming_preference" is YES.
    bool snapshotMode() const;
    bool isPad() const;
    bool isLandscape() const;
    // Whether the screen is between its will-appear and will-disappear.
    bool isOnScreen() const { return onScreen_; }
    // The image cache of the tile snapshots (the application's unless set).
    platform::ui::ImageCache& imageCache() const;
    void setImageCache(platform::ui::ImageCache* cache) { imageCache_ = cache; }
    // The queue the delayed steps and timers run on.
    platform::MainQueue& queue() const;
    // The cell of a visible item, as a tile cell (null when not loaded).
    livepages::LayoutViewCell* layoutCellAt(IndexPath path) const;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    void registerObservers();
    void removeObservers();
    bool canStream() const;
    void bindView(live::QNTRStreamingView& view, const livelayout::ViewCellSetting& tile);
    // Starts a bound view, or, when nothing can give the tile's device an address
    // (rules::deviceHasNoAddress), shows the disconnected picture at once instead.
    void startView(live::QNTRStreamingView& view, const livelayout::ViewCellSetting& tile);
    void storeSnapshotInBackground(const QImage& image, const std::string& key);

    // Drag and drop steps.
    void pickUp(QPointF inCollectionView);
    void drop(QPointF inCollectionView);
    void dropOutside();
    void dropOnFavorite();
    void finishDrag();
    void restoreSourceTile();
    // Slot `item` of the page shown: its view shown again, its picture (the cached snapshot, or
    // the failure art in snapshot mode) and its label back.
    void restoreTileAt(std::int64_t item, const Tile& tile);
    void stopAutoScroll();
    void removeDragView();
    // Moves the drag image to `centre` (in the screen's view; stays when none) at scale
    // `toScale` while it fades out, then removes it and runs `done`.
    void animateDragViewTo(std::optional<QPointF> centre, double toScale, std::function<void()> done);
    void showStreamingViewOfSlot(std::int64_t item);
    QImage cachedSnapshotOf(const livelayout::ViewCellSetting& tile) const;
    // Where a cell for the slot lies in the content (as the collection view places it), whether
    // the slot is in sight or not; none for a slot the pages do not hold.
    std::optional<QRect> slotFrame(IndexPath path) const;
    // A point of the collection view in its content's coordinates (those of the cells).
    QPoint contentPoint(QPointF inCollectionView) const;

    // The pictures of the visible cells that show `tile`, but for the one being dragged.
    std::vector<platform::ui::ImageView*> picturesShowing(const livelayout::ViewCellSetting& tile) const;
    void showConnecting(platform::ui::ImageView& picture) const;
    // Show the connecting animation in their cells until they end.
    void markDownloadStarted(const std::string& key) { downloadsInFlight_.insert(key); }
    void markDownloadEnded(const std::string& key);
    bool isDownloading(const std::string& key) const { return downloadsInFlight_.count(key) != 0; }

    std::vector<platform::NotificationCenter::Token> observers_;
    // The snapshot keys of the downloads under way (a tile shown twice is downloaded twice).
    std::multiset<std::string> downloadsInFlight_;
    std::shared_ptr<std::uint64_t> stepGeneration_ = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<appwidgets::WalkthroughViewController> walkthrough_;
    platform::ui::ImageCache* imageCache_ = nullptr;
    std::optional<platform::ui::Orientation> lastOrientation_;
    QString shownTitle_;
    QString shownPages_;
    // Encodes and writes the 5 s snapshots, one at a time so a later picture is never
    // overwritten by an earlier one; waited for on destruction.
    std::unique_ptr<QThreadPool> snapshotWriter_;
    bool onScreen_ = false;
    // The first appearance (the screen just became the navigation root) switches group.
    bool appearedBefore_ = false;
    bool movingToParent_ = false;
    bool zooming_ = false;
};

}  // namespace livelayoutscreen
