/*
 * Checks a badge in two ways: by the sizes it takes when fitted to texts of one, two, three and no
 * characters, and by the pixels of a screenshot taken over a coloured host. Text and size are
 * separate steps, so each new fit is asked for with sizeToFit after setText. The drawing test
 * gives host, background, tint and text different colours, so that a sampled pixel tells which
 * layer shows there.
 */
#include "platform/ui/BadgeView.h"

#include "UITestSupport.h"

namespace {

using namespace platform::ui;
using uitest::UITest;

using BadgeViewTest = UITest;

TEST_F(BadgeViewTest, SizeToFitGrowsWithTheTextAndIsRoundForOneDigit) {
    BadgeView badge;
    badge.setText(QStringLiteral("2"));
    badge.sizeToFit();
    const QSize one = badge.size();
    EXPECT_EQ(one.width(), one.height()) << "one digit sits in a circle";
    EXPECT_GT(one.height(), QFontMetrics(badge.font()).height());

    badge.setText(QStringLiteral("10"));
    EXPECT_EQ(badge.size(), one) << "the size stays until sized to fit";
    badge.sizeToFit();
    EXPECT_GT(badge.width(), one.width());
    EXPECT_EQ(badge.height(), one.height());

    badge.setText(QStringLiteral("254"));
    // Still the width fitted to "10", since setText leaves the size alone; it has to be read
    // before the next sizeToFit.
    const int ten = badge.width();
    badge.sizeToFit();
    EXPECT_GT(badge.width(), ten);

    badge.setText(QString());
    badge.sizeToFit();
    EXPECT_EQ(badge.size(), one) << "empty: still round, never collapsed";
}

TEST_F(BadgeViewTest, DrawsItsTintInARoundedShapeWithItsTextOnTop) {
    QWidget host;
    host.resize(80, 40);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x40, 0xff));
    host.setPalette(palette);
    host.setAutoFillBackground(true);
    auto* badge = new BadgeView(&host);
    badge->setBackgroundColor(Qt::transparent);
    badge->setText(QStringLiteral("10"));
    badge->setTextColor(Qt::black);
    badge->setTintColor(QColor(0xff, 0xc0, 0x00));
    badge->setShadowColor(Qt::transparent);
    badge->sizeToFit();
    badge->move(10, 5);
    host.show();
    EXPECT_EQ(badge->tintColor(), QColor(0xff, 0xc0, 0x00));

    const QImage shot = screenshot(host, "badge_10");
    const QRect r = badge->geometry();
    EXPECT_EQ(shot.pixel(r.left(), r.top()), QColor(0x20, 0x40, 0xff).rgb()) << "corner: the host shows through";
    // The fill along the middle row, away from the text.
    EXPECT_EQ(shot.pixel(r.left() + 3, r.center().y()), QColor(0xff, 0xc0, 0x00).rgb());
    // QRect::right() is left + width - 1, so this sample lies as far from its end as the one
    // before it.
    EXPECT_EQ(shot.pixel(r.right() - 3, r.center().y()), QColor(0xff, 0xc0, 0x00).rgb());
    int dark = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            dark += brightness(shot.pixel(x, y)) < 150 ? 1 : 0;
    }
    EXPECT_GT(dark, 5) << "the text in black";

    // A background colour fills the corners; a shadow shows below the shape.
    badge->setBackgroundColor(Qt::white);
    badge->setShadowColor(Qt::black);
    const QImage filled = screenshot(host, "badge_10_background");
    EXPECT_EQ(filled.pixel(r.left(), r.top()), QColor(Qt::white).rgb());
    // r.bottom() is the last row inside the geometry, so the shadow has to be drawn within the
    // badge's own bounds.
    EXPECT_LT(brightness(filled.pixel(r.center().x(), r.bottom())), 150) << "the shadow's bottom line";
}

}  // namespace
