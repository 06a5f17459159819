// The cell of one tile of the layout screen: its background picture (a snapshot or a status
// picture), a caption, and the tile it shows (nothing for an empty slot). The interface files
// "LayoutViewCell" (phone) and "LayoutViewCelliPad" (pad) place the picture and the caption;
// a cell made in code has neither.
//
// Main thread only.
#pragma once

#include "ViewCellSetting.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QPointer>

#include <memory>

namespace livepages {

class LayoutViewCell : public platform::ui::CollectionViewCell {
public:
    static constexpr const char* kInterfaceFile = "LayoutViewCell";
    // The screen registers the cells under this identifier.
    static constexpr const char* kReuseIdentifier = "CELL";

    // A cell without picture and caption, and no tile.
    explicit LayoutViewCell(QWidget* parent = nullptr);

    // Registers the two interface files (harmless to call again).
    static void registerInterfaceFiles();
    // A cell from the interface file for the key window's idiom, under `parent`.
    static LayoutViewCell* fromInterfaceFile(QWidget* parent);

    // After the interface file placed the outlets: the content view fills the cell and follows
    // its size, and the caption gets a black shadow one point right and down.
    void awakeFromNib();

    // The picture: a still picture, or the frames of an animation.
    platform::ui::ImageView* backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(platform::ui::ImageView* view) { backgroundImage_ = view; }
    platform::ui::Label* label() const { return label_; }
    void setLabel(platform::ui::Label* label) { label_ = label; }
    const std::shared_ptr<livelayout::ViewCellSetting>& viewCellSetting() const { return viewCellSetting_; }
    void setViewCellSetting(std::shared_ptr<livelayout::ViewCellSetting> setting) {
        viewCellSetting_ = std::move(setting);
    }

private:
    // Outlets: children of the content view, owned by Qt's parent chain.
    QPointer<platform::ui::ImageView> backgroundImage_;
    QPointer<platform::ui::Label> label_;
    std::shared_ptr<livelayout::ViewCellSetting> viewCellSetting_;
};

}  // namespace livepages
