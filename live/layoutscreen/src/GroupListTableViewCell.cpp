/*
 * Builds the group list's two interfaces in code, the list view and its row cell, and draws the
 * row icons with QPainter. registerInterfaceFiles() hands the builders to the nib registry under
 * the controller's file names. Loading one then runs listView(), which connects the owning
 * controller's outlets, or cellView(), which fills a cell's outlets. The cell places those outlets
 * in layoutCell() and recolours itself in setHighlighted(); both check for null, since the
 * constructor leaves the outlets unset.
 */
#include "GroupListTableViewCell.h"

#include "GroupListViewController.h"

#include "platform/ui/Nib.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <map>

// Outside any namespace, as Qt's resource initialiser must be.
static void initialiseGroupListResources() { Q_INIT_RESOURCE(grouplist); }

namespace livelayoutscreen {

using platform::ui::ImageView;

namespace {

// kIconSide is also the side of the canvas in draw(), whose fixed coordinates assume 30; changing
// it means redrawing the shapes.
constexpr int kIconSide = 30;
constexpr int kMarkSide = 18;
constexpr int kMargin = 10;

void setTextColour(QLabel& label, QColor colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

// A plain child widget does not paint its palette's Window colour by itself; setAutoFillBackground
// makes Qt fill it in before painting.
void setBackground(QWidget& view, QColor colour) {
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, colour);
    view.setPalette(palette);
    view.setAutoFillBackground(true);
}

}  // namespace

GroupListTableViewCell::GroupListTableViewCell(QWidget* parent) : SwipeableTableViewCell(parent) {
    setBackground(*contentView(), Qt::white);
}

void GroupListTableViewCell::setHighlighted(bool highlighted) {
    SwipeableTableViewCell::setHighlighted(highlighted);
    setBackground(*contentView(), highlighted ? QColor(0x35, 0x35, 0x35) : QColor(Qt::white));
    if (label != nullptr)
        setTextColour(*label, highlighted ? QColor(Qt::white) : QColor(Qt::black));
}

// In a row 300 wide and 50 high the icon sits at x 10, y 10, the label runs from x 50 to 262 and
// the mark sits at x 272, y 16, ending 10 short of the right edge. In a very narrow row the
// label's width stops at 0 instead of turning negative.
void GroupListTableViewCell::layoutCell() {
    SwipeableTableViewCell::layoutCell();
    const QSize size = contentView()->size();
    if (deviceIcon != nullptr)
        deviceIcon->setGeometry(kMargin, (size.height() - kIconSide) / 2, kIconSide, kIconSide);
    if (currentIcon != nullptr)
        currentIcon->setGeometry(size.width() - kMargin - kMarkSide, (size.height() - kMarkSide) / 2, kMarkSide,
                                 kMarkSide);
    if (label != nullptr) {
        const int left = 2 * kMargin + kIconSide;
        label->setGeometry(left, 0, std::max(0, size.width() - left - 2 * kMargin - kMarkSide), size.height());
    }
}

namespace grouplistui {
namespace {

platform::ui::nib::Objects single(QObject* object) {
    platform::ui::nib::Objects objects;
    objects.emplace_back(object);
    return objects;
}

// The list: a table over a white bar with the edit button on its right.
platform::ui::nib::Objects listView(platform::ui::ViewController* owner) {
    using namespace platform::ui;
    auto* root = new QWidget;
    root->resize(GroupListViewController::kViewWidth, GroupListViewController::kViewHeight);
    setBackground(*root, Qt::white);
    auto* table = new TableView(root);
    table->setRowHeight(50);
    auto* toolbar = new Toolbar(root);
    constexpr int kBarHeight = 44;
    table->setGeometry(0, 0, root->width(), root->height() - kBarHeight);
    toolbar->setGeometry(0, root->height() - kBarHeight, root->width(), kBarHeight);
    // Resizes keep the bar along the bottom.
    struct Layout : QObject {
        TableView* table;
        Toolbar* bar;
        // Parented to root, so it lives as long as the widget it filters and needs no delete
        // elsewhere.
        Layout(QWidget* root, TableView* t, Toolbar* b) : QObject(root), table(t), bar(b) {
            root->installEventFilter(this);
        }
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Resize) {
                auto* w = static_cast<QWidget*>(watched);
                table->setGeometry(0, 0, w->width(), std::max(0, w->height() - kBarHeight));
                bar->setGeometry(0, std::max(0, w->height() - kBarHeight), w->width(), kBarHeight);
            }
            // False lets root handle the resize itself as well.
            return false;
        }
    };
    new Layout(root, table, toolbar);

    // The view is built for another kind of owner too, or for none; the button then has no action
    // and no outlets are set.
    auto* list = dynamic_cast<GroupListViewController*>(owner);
    // Item 0 is an empty one ahead of the button, so the edit button is item 1, the index used for
    // its action and by buttonAt(1).
    std::vector<BarButtonItem> items{{{}, {}, true}, {QStringLiteral("switch_positions"), {}}};
    if (list != nullptr)
        items[1].action = [list] { list->editButtonDidTouch(); };
    toolbar->setItems(std::move(items));
    if (list != nullptr) {
        list->tableView = table;
        list->toolbar = toolbar;
        list->editButton = toolbar->buttonAt(1);
        list->setView(root);
    }
    return single(root);
}

platform::ui::nib::Objects cellView() {
    auto* cell = new GroupListTableViewCell;
    cell->resize(GroupListViewController::kViewWidth, 50);
    // The outlets are children of contentView(), whose size layoutCell() measures, so their
    // positions are relative to it.
    cell->deviceIcon = new ImageView(cell->contentView());
    cell->currentIcon = new ImageView(icon(QStringLiteral("icon_list_current.png")), cell->contentView());
    cell->label = new QLabel(cell->contentView());
    cell->label->setTextFormat(Qt::PlainText);
    QFont font = cell->label->font();
    font.setPixelSize(16);
    cell->label->setFont(font);
    cell->label->setWordWrap(false);
    setTextColour(*cell->label, Qt::black);
    // Runs after the label outlet is set, because it colours the label as well as the background.
    cell->setHighlighted(false);
    return single(cell);
}

// For the single server's box (3, 4, 22 x 18) the dividing line lies at y 13 and the two lamps at
// x 20, y 8.5 and y 17.5, a quarter and three quarters of the way down.
void drawServer(QPainter& p, QRectF box, QColor colour) {
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 2, 2);
    p.drawLine(QPointF(box.left() + 3, box.center().y()), QPointF(box.right() - 3, box.center().y()));
    p.setBrush(colour);
    p.drawEllipse(QPointF(box.right() - 5, box.top() + box.height() / 4), 1.5, 1.5);
    p.drawEllipse(QPointF(box.right() - 5, box.top() + box.height() * 3 / 4), 1.5, 1.5);
}

// A small badge in the lower right corner: a house for a local network, a globe for a wide one.
void drawNetworkBadge(QPainter& p, bool local) {
    // Centred on (23, 23) of the 30 x 30 canvas and painted after the server, so it covers the
    // server's corner.
    const QRectF badge(17, 17, 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(local ? QColor(0x3c, 0xb3, 0x71) : QColor(0x2f, 0x80, 0xed));
    p.drawEllipse(badge);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(Qt::NoBrush);
    if (local) {
        QPainterPath roof;
        roof.moveTo(19.5, 23.5);
        roof.lineTo(23, 20);
        roof.lineTo(26.5, 23.5);
        p.drawPath(roof);
        p.drawRect(QRectF(20.5, 23.5, 5, 3.5));
    } else {
        p.drawEllipse(QRectF(19.5, 19.5, 7, 7));
        p.drawLine(QPointF(19.5, 23), QPointF(26.5, 23));
        p.drawEllipse(QRectF(21.5, 19.5, 3, 7));
    }
}

QImage draw(const QString& name) {
    QImage image(kIconSide, kIconSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor dark(0x34, 0x34, 0x34);
    if (name.startsWith(QStringLiteral("icon_list_favorite"))) {
        QPainterPath star;
        // Ten corners, 36 degrees apart, alternate between the outer radius 13 and the inner 5.5.
        // The angle starts at -90 degrees, which is up because y grows downwards: corner 0 is (15,
        // 2.5), corner 1 about (18.2, 11.1).
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 == 0 ? 13.0 : 5.5;
            const double a = -M_PI / 2 + i * M_PI / 5;
            const QPointF pt(15 + r * std::cos(a), 15.5 + r * std::sin(a));
            i == 0 ? star.moveTo(pt) : star.lineTo(pt);
        }
        star.closeSubpath();
        // Empty favourites get only the star's outline, filled ones a solid star.
        const bool empty = name.contains(QStringLiteral("empty"));
        p.setPen(QPen(QColor(0xf5, 0xa6, 0x23), 1.5));
        p.setBrush(empty ? QBrush(Qt::NoBrush) : QBrush(QColor(0xf5, 0xa6, 0x23)));
        p.drawPath(star);
    } else if (name == QStringLiteral("icon_list_camera.png")) {
        p.setPen(QPen(dark, 2));
        p.drawRoundedRect(QRectF(3, 9, 17, 12), 2, 2);
        QPainterPath lens;
        lens.moveTo(20, 13);
        lens.lineTo(27, 9);
        lens.lineTo(27, 21);
        lens.lineTo(20, 17);
        p.drawPath(lens);
    } else if (name == QStringLiteral("icon_list_current.png")) {
        p.setPen(QPen(QColor(0x0d, 0xad, 0xb7), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(6, 15);
        tick.lineTo(12, 22);
        tick.lineTo(24, 8);
        p.drawPath(tick);
    } else if (name.startsWith(QStringLiteral("icon_list_server_substation_"))) {
        // This case has to be tested before the plain server: "icon_list_server_" is a prefix of
        // these names too and would draw one box instead of two.
        drawServer(p, QRectF(2, 2, 18, 10), QColor(0x8f, 0x8f, 0x8f));
        drawServer(p, QRectF(6, 14, 18, 10), dark);
        drawNetworkBadge(p, name.endsWith(QStringLiteral("_lan.png")));
    } else if (name.startsWith(QStringLiteral("icon_list_server_"))) {
        drawServer(p, QRectF(3, 4, 22, 18), dark);
        // A server name without the "_lan.png" ending gets the globe.
        drawNetworkBadge(p, name.endsWith(QStringLiteral("_lan.png")));
    } else {
        return {};
    }
    return image;
}

}  // namespace

void registerInterfaceFiles() {
    // A static's initialiser runs once, so the resources and texts load on the first call only.
    // The isRegistered checks below leave a builder that already holds either name in place.
    static const bool registered = [] {
        initialiseGroupListResources();
        platform::ui::strings::loadTable(QStringLiteral(":/live/grouplist/strings/grouplist.json"));
        return true;
    }();
    (void)registered;
    using platform::ui::nib::registerBuilder;
    if (!platform::ui::nib::isRegistered(QString::fromLatin1(GroupListViewController::kInterfaceFile)))
        registerBuilder(QString::fromLatin1(GroupListViewController::kInterfaceFile), listView);
    if (!platform::ui::nib::isRegistered(QString::fromLatin1(GroupListViewController::kCellInterfaceFile)))
        registerBuilder(QString::fromLatin1(GroupListViewController::kCellInterfaceFile),
                        [](platform::ui::ViewController*) { return cellView(); });
}

QImage icon(const QString& name) {
    // Null images are kept too, so an unknown name goes through draw() only once. Returning by
    // value is cheap, as QImage copies share their pixels until one is changed.
    static std::map<QString, QImage> drawn;
    auto it = drawn.find(name);
    if (it == drawn.end())
        it = drawn.emplace(name, draw(name)).first;
    return it->second;
}

}  // namespace grouplistui

}  // namespace livelayoutscreen
