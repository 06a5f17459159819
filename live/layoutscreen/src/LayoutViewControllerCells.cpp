// The layout screen's collection-view data source, tile borders, the remove-tile confirmation,
// reachability, and the group list's and popovers' events.
#include "LayoutViewController.h"

#include "LayoutScreenRules.h"
#include "TileArt.h"
#include "TileRemoval.h"

#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "GroupCatalogue.h"
#include "QNTRModalProgressView.h"

#include "platform/Reachability.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace livelayoutscreen {

using livelayout::LayoutSettingManager;
using livepages::GroupCatalogue;

namespace {

// A frame drawn over a view and all its children (a video surface included), following the
// view's size and taking no input. The frame is a solid ring of whole pixels, and the widget is
// only that ring (its mask) and opaque there: Qt then paints a live picture under it on its own.
// A see-through widget over the picture would make Qt paint everything under the tile again
// for each of its pictures.
class TileBorder : public QWidget {
public:
    explicit TileBorder(QWidget& owner) : QWidget(&owner) {
        setObjectName(QStringLiteral("tileBorder"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        owner.installEventFilter(this);
        setGeometry(owner.rect());
    }
    void setBorder(QColor colour, double width) {
        colour_ = colour;
        width_ = width;
        setProperty("borderColor", colour.name());
        setProperty("borderWidth", width);
        // Under a graphics effect (a dragged tile's fade) an opaque widget's own updates would
        // be painted past the effect.
        bool underEffect = false;
        for (const QWidget* w = this; w != nullptr && !underEffect; w = w->parentWidget())
            underEffect = w->graphicsEffect() != nullptr;
        setAttribute(Qt::WA_OpaquePaintEvent, colour.alpha() == 255 && !underEffect);
        updateMask();
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }
    void resizeEvent(QResizeEvent*) override { updateMask(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), colour_);  // the mask leaves the ring
    }

private:
    // A line as thick as the border's width rounded up to whole pixels (a thin line still one).
    void updateMask() {
        const int thickness = std::max(1, static_cast<int>(std::ceil(width_)));
        const QRect inner = rect().adjusted(thickness, thickness, -thickness, -thickness);
        setMask(inner.isEmpty() ? QRegion(rect()) : QRegion(rect()).subtracted(QRegion(inner)));
    }

    QColor colour_;
    double width_ = 0;
};

}  // namespace

// ---- Data source -----------------------------------------------------------------------------

int LayoutViewController::numberOfSectionsInCollectionView(platform::ui::CollectionView* /*view*/) {
    return static_cast<int>(rules::pageCount(layoutSetting, numberOfCellsPerPage));
}

int LayoutViewController::numberOfItemsInSection(platform::ui::CollectionView* /*view*/, int /*section*/) {
    return numberOfCellsPerPage;
}

platform::ui::CollectionViewCell* LayoutViewController::cellForItemAtIndexPath(platform::ui::CollectionView* view,
                                                                               IndexPath path) {
    auto* cell = dynamic_cast<livepages::LayoutViewCell*>(
        view->dequeueReusableCell(livepages::LayoutViewCell::kReuseIdentifier, path));
    if (cell == nullptr)
        return nullptr;
    const bool pad = isPad();
    const bool snapshots = snapshotMode();
    const auto tile =
        rules::tileAt(layoutSetting, static_cast<std::int64_t>(path.section) * numberOfCellsPerPage + path.item);
    if (auto* background = cell->backgroundImage()) {
        background->setAnimationImages({});
        background->setImage(art::emptyBackground(pad));
    }
    if (auto* label = cell->label()) {
        label->setText(QString());
        label->show();
    }
    if (tile) {
        if (snapshots && cell->label()) {
            const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(tile->deviceID, tile->MAC.value_or(""));
            cell->label()->setText(camera && camera->RefName ? QString::fromStdString(*camera->RefName) : QString());
        }
        cell->setViewCellSetting(tile);
        const std::string key = rules::snapshotKey(*tile);
        const QImage picture = imageCache().imageForKey(key);
        if (auto* background = cell->backgroundImage()) {
            if (!picture.isNull()) {
                background->setImage(picture);
            } else if (snapshots && isDownloading(key)) {
                // A cell drawn again while its snapshot downloads (a camera's name arrived)
                // keeps the connecting animation until the download ends.
                background->setImage(art::failure(pad));
                showConnecting(*background);
            } else if (snapshots) {
                background->setImage(art::failure(pad));
            }
        }
    } else {
        cell->setViewCellSetting(nullptr);
    }
    addBorder(0, cell);
    return cell;
}

void LayoutViewController::addBorder(int style, QWidget* view) {
    if (view == nullptr)
        return;
    auto* border =
        dynamic_cast<TileBorder*>(view->findChild<QWidget*>(QStringLiteral("tileBorder"), Qt::FindDirectChildrenOnly));
    if (border == nullptr)
        border = new TileBorder(*view);
    if (style == 1)
        border->setBorder(QColor(0x58, 0xc3, 0xe5), 2.0);
    else
        border->setBorder(QColor(0x3e, 0x3e, 0x3e), 0.5);
    border->raise();
    border->show();
}

// ---- Remove-tile confirmation ----------------------------------------------------------------

void LayoutViewController::clickedFirstButton(appwidgets::QNTRAlertView* alert) {
    if (alert == nullptr || platform::ui::tag(*alert) != kRemoveTileAlertTag || !viewCellSettingWillBeRemoved)
        return;
    const std::string group = currentGroupKey;
    const auto outcome = TileRemoval::remove(*viewCellSettingWillBeRemoved, group, currentPage(), numberOfCellsPerPage);
    layoutSetting = outcome.layout;
    if (collectionView)
        collectionView->reloadData();
    // Every slot of the page on screen that the removal emptied stops, whether or not the
    // removed tile's own cell is loaded.
    for (const int slot : outcome.emptiedSlots)
        hideStream(slot);
    if (group == kSingleCameraGroup && outcome.groupNowEmpty) {
        const std::int64_t index = GroupCatalogue::indexOfCachedOrderedGroupItems(group);
        GroupCatalogue::removeCachedOrderedGroupItems(group);
        switchToAvailableGroup(index);
        return;
    }
    if (group == kFavoriteGroup && outcome.groupNowEmpty) {
        switchToGroup(kFavoriteGroup);
        return;
    }
    afterDelay(kSettleDelay, [this, group] {
        loadPageCount();
        setTitle(GroupCatalogue::titleForGroupKey(group), currentPage() + 1,
                 pageControl ? pageControl->numberOfPages() : 1);
        willDisplayGroupIndicator();
    });
}

void LayoutViewController::clickedSecondButton(appwidgets::QNTRAlertView* alert) {
    if (alert == nullptr || platform::ui::tag(*alert) != kRemoveTileAlertTag || !itemIndexPathWillBeRemoved)
        return;
    if (collectionView)
        collectionView->reloadData();
    resetStream(itemIndexPathWillBeRemoved->item);
}

void LayoutViewController::clickedThirdButton(appwidgets::QNTRAlertView* /*alert*/) {}

// ---- Reachability ----------------------------------------------------------------------------

void LayoutViewController::reachabilityChanged(const platform::Notification& notification) {
    const platform::Value* value = notification.userInfo.find(platform::Reachability::kStatusKey);
    const std::int64_t* status = value != nullptr ? value->get_if<std::int64_t>() : nullptr;
    if (status == nullptr)
        return;
    if (*status == 1 || *status == 2) {
        bReachabilityStatusIsReachable = true;
    } else if (*status == 0) {
        bReachabilityStatusIsReachable = false;
        appwidgets::QNTRModalProgressView::dismiss();
        if (hintPopoverController)
            hintPopoverController->dismissAnimated(true);
        if (groupListPopoverController)
            groupListPopoverController->dismissAnimated(true);
    }
}

// ---- Group list ------------------------------------------------------------------------------

void LayoutViewController::didSelectGroup(const std::string& groupKey) {
    if (groupListPopoverController)
        groupListPopoverController->dismissAnimated(true);
    switchToGroup(groupKey);
}

void LayoutViewController::didDeleteGroup(const std::string& groupKey, std::int64_t index) {
    if (groupKey == currentGroupKey) {
        if (groupKey == kFavoriteGroup)
            switchToGroup(kFavoriteGroup);
        else
            switchToAvailableGroup(index);
    } else {
        const auto servers =
            devices::ConnectionInfoManager::allDeviceIDsForDeviceType(devices::ConnectionInfo::kVideoServer);
        if (servers.count(currentGroupKey) == 0)
            switchToAvailableGroup(index);
    }
    willDisplayGroupIndicator();
}

void LayoutViewController::didEditGroup() { willDisplayGroupIndicator(); }

// ---- Popover events --------------------------------------------------------------------------

bool LayoutViewController::popoverControllerShouldDismissPopover(platform::ui::PopoverController* /*popover*/) {
    return true;
}

void LayoutViewController::popoverControllerDidDismissPopover(platform::ui::PopoverController* /*popover*/) {
    if (hintPopoverController)
        hintPopoverController->setDelegate(nullptr);
    hintPopoverController.reset();
    if (groupListPopoverController)
        groupListPopoverController->setDelegate(nullptr);
    groupListPopoverController.reset();
    shouldPresentGroupListPopover = false;
}

void LayoutViewController::popoverControllerDidTouchOutside(platform::ui::PopoverController* /*popover*/,
                                                            QPoint windowPoint) {
    if (!toolbar || !addButton || !isViewLoaded())
        return;
    QWidget* window = view()->window();
    const QPoint point = toolbar->mapFrom(window, windowPoint);
    if (!addButton->geometry().contains(point))
        return;
    addButton->setDown(true);
    std::weak_ptr<std::uint64_t> alive = stepGeneration_;
    queue().postAfter(std::chrono::milliseconds(250), [this, alive] {
        if (alive.expired() || !addButton)
            return;
        addButton->setDown(false);
        addButtonDidTouch(addButton);
    });
}

}  // namespace livelayoutscreen
