// The layout screen's gestures and drag and drop: the title tap, the double tap into the
// single-camera screen, the long press that picks a tile up and the pan that carries it, turning
// the pages at the edges, and the drop on a slot, the trash can or the favourite target.
#include "LayoutViewController.h"

#include "TidewellLog.h"
#include "DragDropRules.h"
#include "LayoutScreenRules.h"
#include "TileArt.h"

#include "AppDelegate.h"
#include "AppWidgets.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "FavoriteCameraInfoManager.h"
#include "GroupCatalogue.h"
#include "ScreenRoles.h"
#include "QNTRModalProgressView.h"

#include "AppState.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"

#include <QLabel>

#include <cstdio>

namespace livelayoutscreen {

using livelayout::LayoutSettingManager;
using livepages::GroupCatalogue;
using platform::ui::Seconds;

namespace {

constexpr Seconds kDropAnimation{0.2};
constexpr Seconds kPickUpAnimation{0.3};
constexpr Seconds kZoomAnimation{0.3};
constexpr std::chrono::milliseconds kPageTurnInterval{1000};

// QRect::center() falls half a pixel short for even sizes. A 100 by 60 rectangle at the origin
// gives (49, 29), corrected here to (50, 30); one 101 wide already gives 50 and gets nothing
// added.
QPoint centreOf(const QRect& r) { return r.center() + QPoint(r.width() % 2 == 0 ? 1 : 0, r.height() % 2 == 0 ? 1 : 0); }

// The centre is in the coordinates of the view's parent. Halves round away from zero: a view 41
// wide centred on x = 100 has its left edge at 79.5 and moves to 80.
void placeCentre(QWidget& view, QPointF centre) {
    view.move(static_cast<int>(std::lround(centre.x() - view.width() / 2.0)),
              static_cast<int>(std::lround(centre.y() - view.height() / 2.0)));
}

// For the log lines: a missing cell or label gives an empty text.
std::string labelText(const livepages::LayoutViewCell* cell) {
    return cell != nullptr && cell->label() != nullptr ? cell->label()->text().toStdString() : std::string();
}

}  // namespace

// ---- Recognisers -----------------------------------------------------------------------------

void LayoutViewController::installGestureRecognizers() {
    if (!collectionView)
        return;
    auto* longPress = new platform::ui::LongPressGestureRecognizer(*collectionView);
    // The long press picks up and drops, while the pan does the carrying. They share
    // selectedItemIndexPath and dragView, which pickUp sets.
    longPress->addTarget("layout", [this](platform::ui::GestureRecognizer& r) { handleLongPressGesture(&r); });
    longPress->setShouldBegin([this](platform::ui::GestureRecognizer& r) { return gestureRecognizerShouldBegin(&r); });
    longPressGestureRecognizer = longPress;

    // Recognised together with the long press: it carries the picked-up tile.
    auto* pan = new platform::ui::PanGestureRecognizer(*collectionView);
    pan->addTarget("layout", [this](platform::ui::GestureRecognizer& r) { handlePanGesture(&r); });
    pan->setShouldBegin([this](platform::ui::GestureRecognizer& r) { return gestureRecognizerShouldBegin(&r); });
    panGestureRecognizer = pan;

    auto* doubleTap = new platform::ui::MultiTapGestureRecognizer(*collectionView, 2);
    doubleTap->addTarget("layout", [this](platform::ui::GestureRecognizer& r) { handleDoubleTapGesture(&r); });
    doubleTap->setShouldBegin([this](platform::ui::GestureRecognizer& r) { return gestureRecognizerShouldBegin(&r); });
    // The double tap gives way to the long press, so a press that is held picks the tile up and
    // does not open the single-camera screen.
    doubleTap->requireToFail(*longPress);
    doubleTapGestureRecognizer = doubleTap;
}

void LayoutViewController::installTitleTap() {
    auto* nav = navigationController();
    QWidget* title = nav != nullptr ? nav->titleView() : nullptr;
    // Can be called repeatedly: the recogniser is kept while it still sits on the present title
    // view, and replaced when that view has changed or the recogniser was dropped.
    if (title == nullptr || (navbarTapGestureRecognizer && navbarTapGestureRecognizer->view() == title))
        return;
    delete navbarTapGestureRecognizer.data();
    navbarTapGestureRecognizer =
        new platform::ui::TapGestureRecognizer(*title, [this] { handleNavigationBarTapGesture(nullptr); });
}

bool LayoutViewController::gestureRecognizerShouldBegin(platform::ui::GestureRecognizer* recognizer) {
    // A pan may begin once pickUp has chosen a tile. Before that it is refused, so a plain swipe
    // is left to the page scrolling.
    if (recognizer != nullptr && recognizer == panGestureRecognizer.data())
        return selectedItemIndexPath.has_value();
    return true;
}

bool LayoutViewController::gestureRecognizerShouldRecognizeSimultaneously(platform::ui::GestureRecognizer* a,
                                                                          platform::ui::GestureRecognizer* b) {
    const auto* press = longPressGestureRecognizer.data();
    const auto* pan = panGestureRecognizer.data();
    // The pair is accepted in either order. The null tests keep a recogniser that no longer exists
    // from matching a null argument.
    return press != nullptr && pan != nullptr && ((a == press && b == pan) || (a == pan && b == press));
}

// ---- Shared pieces ---------------------------------------------------------------------------

QImage LayoutViewController::cachedSnapshotOf(const livelayout::ViewCellSetting& tile) const {
    // A null image means nothing is cached; the callers then choose their own fallback.
    return imageCache().imageForKey(rules::snapshotKey(tile));
}

QPoint LayoutViewController::contentPoint(QPointF inCollectionView) const {
    if (!collectionView)
        return {};
    // Cells lie in the content view, which moves as the pages scroll. With that view at x = -320,
    // a touch at x = 10 of the collection view is x = 330 of the content.
    return collectionView->contentView()->mapFrom(collectionView.data(), inCollectionView.toPoint());
}

void LayoutViewController::showStreamingViewOfSlot(std::int64_t item) {
    // The index is a slot of the page on screen, not a position in the whole layout. An index out
    // of range is ignored, as not every slot needs to have a view.
    if (item < 0 || static_cast<std::size_t>(item) >= streamingViews.size() || !collectionView)
        return;
    // Only a view in the pages shows (in snapshot mode the cells show the pictures).
    auto* view = streamingViews[static_cast<std::size_t>(item)];
    if (view->parentWidget() == collectionView->contentView() && bIsStreamStart) {
        view->show();
        view->raise();
    }
}

void LayoutViewController::removeDragView() {
    // Deleted later because this can run inside the image's own animation callback. The pointer is
    // cleared at once, so the buttons and taps that test dragView work again immediately.
    if (dragView)
        dragView->deleteLater();
    dragView = nullptr;
}

void LayoutViewController::animateDragViewTo(std::optional<QPointF> centre, double toScale,
                                             std::function<void()> done) {
    // With no image to animate, the follow-up still runs, at once, so the tile it restores is not
    // left blank.
    if (!dragView) {
        if (done)
            done();
        return;
    }
    platform::ui::ImageView* image = dragView.data();
    // The animation starts from the image as it is now, even in the middle of the pick-up growth.
    // From alpha 0.8 and scale 1.1 towards scale 1.0, halfway is alpha 0.4 and scale 1.05.
    const QPointF from = QRectF(image->geometry()).center();
    const double fromAlpha = platform::ui::alpha(*image);
    const double fromScale = platform::ui::scale(*image);
    platform::ui::animate(
        *image, kDropAnimation,
        [image, from, centre, fromAlpha, fromScale, toScale](double t) {
            platform::ui::setAlpha(*image, fromAlpha * (1 - t));
            platform::ui::setScale(*image, fromScale + (toScale - fromScale) * t);
            // Without a centre the image fades where it is.
            if (centre)
                placeCentre(*image, from + (*centre - from) * t);
        },
        [this, image = QPointer<platform::ui::ImageView>(image), alive = std::weak_ptr<std::uint64_t>(stepGeneration_),
         done = std::move(done)](bool) {
            // The screen's members must not be touched any more; the image is left to its parent
            // view.
            if (alive.expired())
                return;
            // The image ends with its animation, unless a newer drag replaced it already.
            if (image && dragView == image)
                removeDragView();
            else if (image)
                image->deleteLater();
            // Runs after the image was given up, so what it restores appears with nothing lying
            // over it. finishDrag has usually run by then, so callers pass copies and do not read
            // the selection here.
            if (done)
                done();
        });
}

void LayoutViewController::restoreSourceTile() {
    // restoreTileAt works on the page on screen. A tile picked from slot 2 of page 0 and let go on
    // page 1 would otherwise have slot 2 of page 1 redrawn with its picture. Must run before
    // finishDrag clears the selection.
    if (!selectedItemIndexPath || currentPage() != dragFromPage)
        return;
    restoreTileAt(selectedItemIndexPath->item, selectedViewCellSetting);
}

void LayoutViewController::restoreTileAt(std::int64_t item, const Tile& tile) {
    // The index path takes the item first and the page second. A cell that is not loaded needs no
    // repair: cellForItemAtIndexPath draws it from the layout when it is next wanted.
    auto* cell = layoutCellAt({static_cast<int>(item), static_cast<int>(currentPage())});
    if (cell == nullptr)
        return;
    // From here on pickUp is undone: it hid the stream and the label and blanked the background.
    showStreamingViewOfSlot(item);
    if (auto* background = cell->backgroundImage()) {
        // A cached snapshot comes first, then the failure picture, but that one in snapshot mode
        // alone. Otherwise the empty background from pickUp stays.
        const QImage cached = tile ? cachedSnapshotOf(*tile) : QImage();
        if (!cached.isNull())
            background->setImage(cached);
        else if (snapshotMode())
            background->setImage(art::failure(isPad()));
    }
    if (auto* label = cell->label())
        label->show();
}

void LayoutViewController::stopAutoScroll() {
    if (autoScrollTimer.valid())
        queue().cancel(autoScrollTimer);
    // An empty handle is how handlePanGesture knows that no page turning is under way. Calling
    // this twice does no harm, and both the pan's end and finishDrag do so.
    autoScrollTimer = {};
}

void LayoutViewController::finishDrag() {
    // The common end of a drag. It must come after the drop has used the selection, since clearing
    // it also stops new pans from beginning. dragView is left alone because its closing animation
    // may still be running.
    hideDragZone();
    selectedItemIndexPath.reset();
    selectedViewCellSetting.reset();
    stopAutoScroll();
    // Takes back the highlight that handlePanGesture put on the cells and on the views over them.
    for (std::size_t i = 0; i < streamingViews.size() && i < static_cast<std::size_t>(numberOfCellsPerPage); ++i)
        addBorder(0, streamingViews[i]);
    if (collectionView) {
        for (auto* cell : collectionView->visibleCells())
            addBorder(0, cell);
        // Back to the screen's own setting, not simply to true: scrolling may have been off before
        // the drag.
        collectionView->setScrollEnabled(scrollEnabled);
    }
    if (trashcanButton)
        trashcanButton->setDown(false);
    if (favoriteButton)
        favoriteButton->setDown(false);
}

// ---- Title tap -------------------------------------------------------------------------------

void LayoutViewController::handleNavigationBarTapGesture(platform::ui::GestureRecognizer* /*recognizer*/) {
    // The group's key is handed on as the key of the device to configure, so local groups are
    // turned away.
    if (dragView || rules::isLocalGroup(currentGroupKey))
        return;
    appwidgets::QNTRModalProgressView::dismiss();
    auto config = appshell::AppDelegate::makeDeviceConfig(currentGroupKey);
    auto* nav = navigationController();
    if (config == nullptr || nav == nullptr)
        return;
    // Cleared once the next screen is sure to open; its back button would otherwise carry this
    // title.
    ViewController::setTitle(QString());
    // Made again when the screen appears next.
    if (navbarTapGestureRecognizer)
        navbarTapGestureRecognizer->deleteLater();
    navbarTapGestureRecognizer = nullptr;
    nav->pushViewController(std::move(config), true);
}

// ---- Double tap ------------------------------------------------------------------------------

void LayoutViewController::handleDoubleTapGesture(platform::ui::GestureRecognizer* recognizer) {
    // zooming_ keeps a second double tap from opening another screen during the 0.3 s of the zoom.
    if (dragView || recognizer == nullptr || !collectionView || zooming_)
        return;
    const QPointF at = recognizer->locationInView(collectionView.data());
    const auto path = collectionView->indexPathForItemAtPoint(contentPoint(at));
    if (!path)
        return;
    auto* cell = layoutCellAt(*path);
    if (cell == nullptr)
        return;
    // The position in the whole layout, counted over the pages: with 4 cells per page, item 1 of
    // page 2 is 2 * 4 + 1 = 9. The cast comes first so the product is computed in 64 bits.
    const std::int64_t slot = static_cast<std::int64_t>(path->section) * numberOfCellsPerPage + path->item;
    // The stored layout is asked, not the cell, because the single-camera screen is made from this
    // same slot number.
    if (LayoutSettingManager::isEmptyAtIndex(slot, currentGroupKey))
        return;
    // Made before anything changes on screen, so a failure here leaves the title and the input as
    // they were.
    auto single = appshell::AppDelegate::makeSingleView(slot, currentGroupKey);
    if (single == nullptr)
        return;
    ViewController::setTitle(QString());

    QWidget* root = view();
    // A child of the root view, not of the pages, so it can grow beyond its cell without being
    // clipped by them.
    auto* zoom = new platform::ui::ImageView(root);
    zoom->setObjectName(QStringLiteral("zoomView"));
    QImage picture = cell->viewCellSetting() ? cachedSnapshotOf(*cell->viewCellSetting()) : QImage();
    if (picture.isNull())
        picture = art::emptyBackground(isPad());
    zoom->setImage(picture);
    zoom->resize(cell->size());
    addBorder(0, zoom);
    // The picture starts centred on the tap, not on the cell.
    const QPointF tapInRoot = collectionView->mapTo(root, at.toPoint());
    placeCentre(*zoom, tapInRoot);

    QWidget* window = root->window();
    const QSize screen = window != nullptr ? window->size() : platform::ui::application::mainScreenBounds().size();
    const double m = std::min(screen.width(), screen.height());
    const bool landscape = isLandscape();
    const QPointF factor = dragdrop::zoomScale(QSizeF(zoom->size()), m, landscape);
    // The two axes have their own factors: a 160 by 90 picture with factors 2 and 3 would grow to
    // 320 by 270.
    const QSizeF grown(zoom->width() * factor.x(), zoom->height() * factor.y());
    // The pages and the toolbar fade to the screen's black behind the growing picture; a veil
    // does it, so the video surfaces of the tiles are never drawn through an effect.
    auto* veil = new QWidget(root);
    veil->setObjectName(QStringLiteral("zoomVeil"));
    veil->setAutoFillBackground(true);
    QPalette black = veil->palette();
    black.setColor(QPalette::Window, Qt::black);
    veil->setPalette(black);
    veil->setGeometry(root->rect());
    platform::ui::setAlpha(*veil, 0.0);
    veil->show();
    // The order of the two raise() calls matters: the veil covers the pages, then the picture goes
    // above the veil.
    veil->raise();
    zoom->show();
    zoom->raise();

    zooming_ = true;
    // Neither the root view nor its children get mouse input during the zoom. The completion must
    // turn this off again, or the screen would stay dead after coming back.
    root->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    const QRectF start = QRectF(zoom->geometry());
    // The picture ends centred across the root with its top edge at the top: grown to a height of
    // 240, its centre is at y = 120.
    const QPointF end(root->width() / 2.0, grown.height() / 2.0);
    platform::ui::animate(
        *zoom, kZoomAnimation,
        [zoom, veil = QPointer<QWidget>(veil), start, grown, end](double t) {
            if (veil)
                platform::ui::setAlpha(*veil, t);
            // Size and centre move together in equal shares. A width going from 160 to 320 is 240
            // at t = 0.5, and the rectangle is then built around the centre of the same moment.
            const QSizeF size(start.width() + (grown.width() - start.width()) * t,
                              start.height() + (grown.height() - start.height()) * t);
            const QPointF centre = start.center() + (end - start.center()) * t;
            zoom->setGeometry(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size).toRect());
        },
        [this, zoom = QPointer<platform::ui::ImageView>(zoom), veil = QPointer<QWidget>(veil), single,
         alive = std::weak_ptr<std::uint64_t>(stepGeneration_)](bool) {
            // The two helper widgets go even when the screen's token is gone; their guarded
            // pointers are null if the root took them along.
            if (zoom)
                zoom->deleteLater();
            if (veil)
                veil->deleteLater();
            if (alive.expired())
                return;
            // Lock and input are released before the push, and even without a navigation
            // controller, so this screen is usable when it shows again.
            zooming_ = false;
            if (auto* root = view())
                root->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            // Not animated, as the zoom was the transition.
            if (auto* nav = navigationController())
                nav->pushViewController(single, false);
        });
}

// ---- Long press: pick-up and drop ------------------------------------------------------------

void LayoutViewController::handleLongPressGesture(platform::ui::GestureRecognizer* recognizer) {
    if (recognizer == nullptr || !collectionView)
        return;
    switch (recognizer->state()) {
    case platform::ui::GestureState::kBegan:
        // The press gives just the start and the end of a drag; movement in between falls to the
        // default case here and is handled by handlePanGesture.
        pickUp(recognizer->locationInView(collectionView.data()));
        break;
    case platform::ui::GestureState::kEnded:
        drop(recognizer->locationInView(collectionView.data()));
        break;
    case platform::ui::GestureState::kCancelled:
    case platform::ui::GestureState::kFailed:
        // A touch cancel or a window taking the pointer: the tile goes back as after a drop
        // outside, so nothing of the drag stays on screen and the other gestures work at once.
        if (selectedItemIndexPath)
            dropOutside();
        else
            removeDragView();
        // drop() calls this itself, so this branch has to do it on its own.
        finishDrag();
        break;
    default:
        break;
    }
}

void LayoutViewController::dropOutside() {
    // No target and no change of scale: the image fades in place at its present size, usually 1.1.
    // The tile reappears beneath it at once and does not wait for the fade.
    animateDragViewTo(std::nullopt, dragView ? platform::ui::scale(*dragView) : 1.0, {});
    restoreSourceTile();
}

void LayoutViewController::pickUp(QPointF inCollectionView) {
    // collectionView is used unchecked here and in drop(); handleLongPressGesture has tested it.
    const auto path = collectionView->indexPathForItemAtPoint(contentPoint(inCollectionView));
    if (!path)
        return;
    auto* cell = layoutCellAt(*path);
    if (cell == nullptr)
        return;
    // An empty slot cannot be dragged. Clearing the selection keeps the pan from beginning and
    // makes the release that follows carry no tile.
    if (!cell->viewCellSetting()) {
        selectedItemIndexPath.reset();
        selectedViewCellSetting.reset();
        return;
    }
    // A drag whose image is still fading out ends it now.
    removeDragView();
    selectedItemIndexPath = *path;
    selectedViewCellSetting = cell->viewCellSetting();
    TidewellLog_Print("layoutscreen", QNTR::Log::kInfo, "Drag %s", labelText(cell).c_str());

    live::QNTRStreamingView* source = nullptr;
    // path->item is the slot within its page, which is how streamingViews is indexed. source stays
    // null for a slot without a view.
    if (path->item >= 0 && static_cast<std::size_t>(path->item) < streamingViews.size()) {
        source = streamingViews[static_cast<std::size_t>(path->item)];
        source->hide();
    }
    // The slot looks empty while its tile is in the air; restoreTileAt or a reload of the cells
    // fills it again.
    if (auto* background = cell->backgroundImage())
        background->setImage(art::emptyBackground(isPad()));
    if (auto* label = cell->label())
        label->hide();

    // The dragged picture is the first of three that exists: a frame from the stream view if its
    // status is 1, the cached snapshot, or the failure picture.
    QImage picture;
    if (source != nullptr && source->status() == 1)
        picture = source->snapshot();
    if (picture.isNull())
        picture = cachedSnapshotOf(*selectedViewCellSetting);
    if (picture.isNull())
        picture = art::failure(isPad());
    auto* image = new platform::ui::ImageView(picture, view());
    image->setObjectName(QStringLiteral("dragView"));
    image->resize(cell->size());
    // Set before the border is added: TileBorder looks for a graphics effect on its parents while
    // its border is being set, and chooses its opaque painting by that.
    platform::ui::setAlpha(*image, 0.8);
    addBorder(0, image);
    // The image is a child of the root view, so the touch is converted from the collection view's
    // coordinates first.
    placeCentre(*image, collectionView->mapTo(view(), inCollectionView.toPoint()));
    image->show();
    image->raise();
    dragView = image;
    // Pages can turn during the drag; the drop compares this with the page then on screen.
    dragFromPage = currentPage();
    // The pages stay where they are while the tile moves over them.
    collectionView->setScrollEnabled(false);
    platform::ui::animateScale(*image, 1.1, kPickUpAnimation);
    showDragZone();
}

// The picked-up tile goes to the favourites as well (it stays where it was on this page).
void LayoutViewController::dropOnFavorite() {
    TidewellLog_Print("layoutscreen", QNTR::Log::kInfo, "Drop to favorite");
    // Needs a selected tile, which is dereferenced just below, so this must run before finishDrag.
    LayoutSettingManager::addViewCellSetting(selectedViewCellSetting, kFavoriteGroup);
    const std::string deviceID = selectedViewCellSetting->deviceID.value_or("");
    // The entry is copied out inside the callback, so no pointer into the collection is used after
    // the call. An unknown device gives an empty value, and neither branch below applies.
    const platform::Value entry = appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& all) {
        const platform::Value* found = all.find(std::string_view(deviceID));
        return found != nullptr ? *found : platform::Value();
    });
    // A device is stored either as one camera or as a dictionary of channels, and all channels of
    // the latter are added together.
    if (auto camera = entry.object<devices::CameraInfo>())
        devices::FavoriteCameraInfoManager::addCameraInfo(camera, deviceID);
    else if (const auto* channels = entry.dictionary())
        devices::FavoriteCameraInfoManager::addCameraInfos(*channels, deviceID);
    devices::ConnectionInfoManager::favoriteDeviceID(deviceID);
}

void LayoutViewController::drop(QPointF inCollectionView) {
    // All facts about the release are collected first and dropKind alone decides what it means;
    // the branches below carry out that decision.
    dragdrop::DropInput in;
    in.picked = selectedItemIndexPath;
    in.dragFromPage = dragFromPage;
    in.currentPage = currentPage();
    const auto dropPath = collectionView->indexPathForItemAtPoint(contentPoint(inCollectionView));
    auto* target = dropPath ? layoutCellAt(*dropPath) : nullptr;
    // Filled in only when the cell is loaded, because the swap branches use target without testing
    // it.
    if (target != nullptr)
        in.dropPath = dropPath;
    const auto over = [&](platform::ui::Button* button) {
        QWidget* parent = button != nullptr ? button->parentWidget() : nullptr;
        // The buttons have another parent than the pages, so the point goes through global
        // coordinates. A button without a parent never counts as hit.
        return parent != nullptr && button->geometry().contains(
                                        parent->mapFromGlobal(collectionView->mapToGlobal(inCollectionView.toPoint())));
    };
    // A hidden button still has a geometry that can contain the point, so visibility of both the
    // button and its bar is passed along separately.
    in.trashShown = trashcanButton && !trashcanButton->isHidden() && dragZoneBar && !dragZoneBar->isHidden();
    in.overTrash = over(trashcanButton.data());
    in.favoriteShown = favoriteButton && !favoriteButton->isHidden() && dragZoneBar && !dragZoneBar->isHidden();
    in.overFavorite = over(favoriteButton.data());

    const auto toRoot = [this](QWidget* w) {
        // Gives the centre of a widget in the root view's coordinates, where the dragged image
        // moves. The widget must have a parent.
        return QPointF(w->parentWidget()->mapTo(view(), centreOf(w->geometry())));
    };
    // A copy, so the delayed steps below still title the group of the drop.
    const std::string group = currentGroupKey;
    switch (dragdrop::dropKind(in)) {
    case dragdrop::Drop::Nothing:
        break;
    case dragdrop::Drop::SamePlace: {
        TidewellLog_Print("layoutscreen", QNTR::Log::kInfo, "Drop to same place");
        auto* source = layoutCellAt(*selectedItemIndexPath);
        // Copied because finishDrag, at the end of this function, clears the selection long before
        // the 0.2 s animation calls back.
        const std::int64_t item = selectedItemIndexPath->item;
        const Tile tile = selectedViewCellSetting;
        // The image glides back over its slot at normal size and the tile reappears when it
        // arrives. If the cell is not loaded, the image fades in place.
        animateDragViewTo(source ? std::optional<QPointF>(toRoot(source)) : std::nullopt, 1.0,
                          [this, item, tile] { restoreTileAt(item, tile); });
        break;
    }
    case dragdrop::Drop::SwapOnPage: {
        TidewellLog_Print("layoutscreen", QNTR::Log::kInfo, "Drop to %s", labelText(target).c_str());
        const IndexPath from = *selectedItemIndexPath;
        const IndexPath to = *dropPath;
        auto* source = layoutCellAt(from);
        // pickUp hid the source's label, so labels are shown again on both cells once the image
        // has arrived.
        animateDragViewTo(toRoot(target), 1.0, [this, from, to] {
            for (const IndexPath& p : {from, to}) {
                if (auto* cell = layoutCellAt(p); cell != nullptr && cell->label() != nullptr)
                    cell->label()->show();
            }
        });
        const auto f = static_cast<std::size_t>(from.item);
        const auto t = static_cast<std::size_t>(to.item);
        if (f < streamingViews.size() && t < streamingViews.size()) {
            // The two views change places with their tiles; both keep streaming.
            std::swap(streamingViews[f], streamingViews[t]);
            // After the swap, index t holds the view that came with the dragged tile. Dragging
            // slot 0 to slot 3 puts the view of slot 0 at index 3 with slot 3's geometry, and the
            // other way round.
            streamingViews[t]->setGeometry(target->geometry());
            if (source != nullptr)
                streamingViews[f]->setGeometry(source->geometry());
        }
        // The store counts over all pages: with 4 cells per page, items 0 and 2 of page 1 are
        // positions 4 and 6.
        const auto status = LayoutSettingManager::moveViewCellSettingFromIndex(
            static_cast<std::int64_t>(from.section) * numberOfCellsPerPage + from.item,
            static_cast<std::int64_t>(to.section) * numberOfCellsPerPage + to.item, group);
        if (status != livelayout::LayoutStatus::Ok) {
            // Not kept: the screen shows the stored arrangement again.
            TidewellLog_Print("layoutscreen", QNTR::Log::kError, "Drop not saved: %s", livelayout::toString(status));
            // The views were swapped before the store answered, so the swap is taken back to keep
            // indices and tiles in step.
            if (f < streamingViews.size() && t < streamingViews.size())
                std::swap(streamingViews[f], streamingViews[t]);
        }
        // Read again from the store after success and failure alike, so the cells show what is
        // really kept.
        layoutSetting = LayoutSettingManager::layoutSettingForGroup(group);
        collectionView->reloadData();
        // The streams are laid out after the reloaded cells have had time to settle.
        afterDelay(kSettleDelay, [this] { layoutStream(); });
        break;
    }
    case dragdrop::Drop::SwapAcrossPages: {
        TidewellLog_Print("layoutscreen", QNTR::Log::kInfo, "Drop to %s", labelText(target).c_str());
        const IndexPath from = *selectedItemIndexPath;
        const IndexPath to = *dropPath;
        // The source is on a page that was turned away, so no views change places and just the
        // target's label is shown again.
        animateDragViewTo(toRoot(target), 1.0, [this, to] {
            if (auto* cell = layoutCellAt(to); cell != nullptr && cell->label() != nullptr)
                cell->label()->show();
        });
        const auto status = LayoutSettingManager::moveViewCellSettingFromIndex(
            static_cast<std::int64_t>(from.section) * numberOfCellsPerPage + from.item,
            static_cast<std::int64_t>(to.section) * numberOfCellsPerPage + to.item, group);
        if (status != livelayout::LayoutStatus::Ok)
            TidewellLog_Print("layoutscreen", QNTR::Log::kError, "Drop not saved: %s", livelayout::toString(status));
        layoutSetting = LayoutSettingManager::layoutSettingForGroup(group);
        collectionView->reloadData();
        afterDelay(kSettleDelay, [this, group, item = to.item] {
            // At least one page, even if the collection has no sections. The title counts pages
            // from 1, currentPage() from 0.
            if (pageControl && collectionView)
                pageControl->setNumberOfPages(std::max(1, collectionView->numberOfSections()));
            setTitle(GroupCatalogue::titleForGroupKey(group), currentPage() + 1,
                     pageControl ? pageControl->numberOfPages() : 1);
            // The target slot now holds another tile, so its stream is started afresh; the other
            // tile went to a page that is not on screen.
            resetStream(item);
        });
        break;
    }
    case dragdrop::Drop::Trash: {
        TidewellLog_Print("layoutscreen", QNTR::Log::kInfo, "Drop to trashcan");
        const auto& tile = *selectedViewCellSetting;
        const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(tile.deviceID, tile.MAC.value_or(""));
        // A video server gets its own warning about its channels. A camera that is not found gets
        // the plain question.
        const char* message = camera && camera->IsVideoServer != 0
                                  ? "deleting_this_video_server_will_delete_all_of_its_channel_are_you_sure"
                                  : "are_you_sure_you_want_to_delete_this_camera";
        // The order of the buttons is fixed by the handlers: DELETE is first and reaches
        // clickedFirstButton, CANCEL is second and reaches clickedSecondButton.
        auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
            std::nullopt, platform::ui::images::imageNamed(QStringLiteral("icon_warning.png")),
            appwidgets::localized(QString::fromLatin1(message)), this,
            {appwidgets::localized(QStringLiteral("DELETE")), appwidgets::localized(QStringLiteral("CANCEL"))});
        if (alert != nullptr) {
            // Both handlers ignore an alert that lacks this tag.
            platform::ui::setTag(*alert, kRemoveTileAlertTag);
            alert->show();
        }
        // After the pages turned, the picked-up slot's view shows another tile: it keeps going.
        if (const auto slot = dragdrop::slotStoppedByTrashDrop(*selectedItemIndexPath, dragFromPage, currentPage()))
            endStream(*slot);
        // The answer comes after finishDrag has cleared the selection, so it is kept here: the
        // tile for a removal, the slot for a cancel.
        itemIndexPathWillBeRemoved = selectedItemIndexPath;
        viewCellSettingWillBeRemoved = selectedViewCellSetting;
        // The tile is not restored here. Its slot stays blank behind the question, and either
        // answer reloads the cells.
        animateDragViewTo(std::nullopt, dragView ? platform::ui::scale(*dragView) : 1.0, {});
        break;
    }
    case dragdrop::Drop::Favorite:
        dropOnFavorite();
        // The image flies to the button, while the tile itself comes back at once because a
        // favourite is an addition, not a move.
        animateDragViewTo(toRoot(favoriteButton.data()), 1.0, {});
        restoreSourceTile();
        break;
    case dragdrop::Drop::Outside:
        TidewellLog_Print("layoutscreen", QNTR::Log::kInfo, "Drop outside");
        dropOutside();
        break;
    }
    // Must stay last: the branches above read the selection and the state of the target buttons,
    // which this resets.
    finishDrag();
}

// ---- Pan: carrying the tile ------------------------------------------------------------------

void LayoutViewController::handlePanGesture(platform::ui::GestureRecognizer* recognizer) {
    if (recognizer == nullptr || !collectionView)
        return;
    const auto state = recognizer->state();
    if (state == platform::ui::GestureState::kEnded || state == platform::ui::GestureState::kCancelled) {
        // The end of the pan stops the page turning but leaves the tile alone; dropping it or
        // putting it back belongs to the long press.
        stopAutoScroll();
        return;
    }
    if (state != platform::ui::GestureState::kChanged && state != platform::ui::GestureState::kBegan)
        return;
    // The pan can outlast the drag, for instance when the long press has ended first; there is
    // then nothing to carry.
    if (!dragView || !selectedItemIndexPath)
        return;
    QWidget* root = view();
    const QPointF inRoot = recognizer->locationInView(root);
    placeCentre(*dragView, inRoot);

    QWidget* holder = collectionView->parentWidget();
    const QPointF inHolder = recognizer->locationInView(holder);
    // Three coordinate systems meet here: the finger is tested against the pages in their parent's
    // coordinates, while x is the centre of the image in the root view.
    const bool inside = QRectF(collectionView->geometry()).contains(inHolder);
    const double x = QRectF(dragView->geometry()).center().x();
    // The last argument says whether turning is already under way, so that a finger resting at the
    // edge does not start a new timer with each movement.
    switch (dragdrop::edgeScroll(inside, x, root->width(), scrollingTriggerEdgeInsets, autoScrollTimer.valid())) {
    case dragdrop::EdgeScroll::StartPrev:
    case dragdrop::EdgeScroll::StartNext: {
        // The half of the screen decides the direction: in a root 1024 wide, x = 1000 is beyond
        // 512 and turns to the next page.
        const bool next = x > root->width() / 2.0;
        std::weak_ptr<std::uint64_t> alive = stepGeneration_;
        autoScrollTimer = queue().timer(kPageTurnInterval, [this, alive, next] {
            if (alive.expired())
                return;
            if (next)
                skipToNextPage();
            else
                skipToPrevPage();
        });
        break;
    }
    case dragdrop::EdgeScroll::Keep:
        break;
    case dragdrop::EdgeScroll::Stop:
        stopAutoScroll();
        break;
    }

    for (platform::ui::Button* button : {trashcanButton.data(), favoriteButton.data()}) {
        // This is only the pressed look under the finger; drop() does its own hit test.
        if (button != nullptr && button->parentWidget() != nullptr)
            button->setDown(button->geometry().contains(recognizer->locationInView(button->parentWidget()).toPoint()));
    }
    const QPoint inContent = contentPoint(recognizer->locationInView(collectionView.data()));
    for (auto* cell : collectionView->visibleCells()) {
        const auto path = collectionView->indexPathForCell(cell);
        // Every visible cell gets a border anew, so the highlight leaves the previous cell as soon
        // as the finger does.
        const int style = cell->geometry().contains(inContent) ? 1 : 0;
        addBorder(style, cell);
        // A stream view can cover its cell's border and so needs the same one. The page is
        // compared because streamingViews belongs to the page on screen: during a turn, item 2 of
        // the neighbouring page would otherwise mark the view of item 2 here.
        if (path && path->section == currentPage() && path->item >= 0 &&
            static_cast<std::size_t>(path->item) < streamingViews.size())
            addBorder(style, streamingViews[static_cast<std::size_t>(path->item)]);
    }
}

}  // namespace livelayoutscreen
