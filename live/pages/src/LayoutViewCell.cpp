/*
 * Builds the layout screen's cells in code and offers them through the nib registry.
 * registerInterfaceFiles stores one builder for each idiom, and fromInterfaceFile loads the one
 * for the current idiom and takes the cell out of the result. Registration therefore has to come
 * before the first load.
 */
#include "LayoutViewCell.h"

#include "platform/ui/Nib.h"

#include <QGridLayout>

namespace livepages {
namespace {

// The picture fills the cell; the caption runs along its lower edge, larger on a pad.
platform::ui::nib::Objects buildCell(bool pad) {
    auto cell = std::make_unique<LayoutViewCell>();
    auto* picture = new platform::ui::ImageView(cell->contentView());
    auto* caption = new platform::ui::Label(cell->contentView());
    caption->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    QFont font = caption->font();
    font.setPointSizeF(pad ? 15 : 11);
    caption->setFont(font);
    caption->setStyleSheet(QStringLiteral("color: white"));
    // Both in one grid cell: the caption lies over the picture.
    auto* grid = new QGridLayout(cell->contentView());
    grid->setContentsMargins(2, 2, 2, 2);
    grid->addWidget(picture, 0, 0);
    grid->addWidget(caption, 0, 0, Qt::AlignBottom);
    // The outlets must be set before awakeFromNib, which gives the caption its shadow only if it
    // already knows the label.
    cell->setBackgroundImage(picture);
    cell->setLabel(caption);
    cell->awakeFromNib();
    platform::ui::nib::Objects objects;
    objects.push_back(std::move(cell));
    return objects;
}

}  // namespace

LayoutViewCell::LayoutViewCell(QWidget* parent) : CollectionViewCell(parent) {}

void LayoutViewCell::registerInterfaceFiles() {
    using platform::ui::nib::registerBuilder;
    registerBuilder(QString::fromLatin1(kInterfaceFile),
                    [](platform::ui::ViewController*) { return buildCell(false); });
    registerBuilder(QString::fromLatin1(kInterfaceFile) + QStringLiteral("iPad"),
                    [](platform::ui::ViewController*) { return buildCell(true); });
}

// Returns null when the load yields no cell of this type. Otherwise the cell leaves its smart
// pointer and belongs to `parent`; with a null parent the caller has to delete it.
LayoutViewCell* LayoutViewCell::fromInterfaceFile(QWidget* parent) {
    auto cell = platform::ui::nib::takeLast<LayoutViewCell>(
        platform::ui::nib::load(platform::ui::nib::nameForIdiom(QString::fromLatin1(kInterfaceFile))));
    if (!cell)
        return nullptr;
    cell->setParent(parent);
    return cell.release();
}

void LayoutViewCell::awakeFromNib() {
    contentView()->setGeometry(rect());
    if (label_) {
        label_->setShadowColor(Qt::black);
        label_->setShadowOffset(QPoint(1, 1));
    }
}

}  // namespace livepages
