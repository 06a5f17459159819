// The description a driving test reads of the real program: which widgets a person sees, where,
// the text each draws and whether that text has the room it needs.
#include "platform/ui/ViewDescription.h"

#include "platform/ui/Images.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Widgets.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVariantAnimation>
#include <QWidget>

namespace {

// Returns the first entry with this object name, or an empty object when there is none, which is
// how a test sees that a widget was left out. A key that is absent reads as 0, false or an empty
// string, so absence itself is checked with isEmpty() or contains().
QJsonObject viewNamed(const QJsonObject& description, const QString& name) {
    for (const auto& value : description["views"].toArray()) {
        if (value.toObject()["name"].toString() == name)
            return value.toObject();
    }
    return {};
}

// Gives each test a shown window of 400x300 to fill. The widgets made in it are its children,
// directly or through a panel, and are deleted with it when the fixture goes.
class ViewDescription : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 300);
        window.show();
    }
    // The geometry is relative to the parent, which is the window when none is given. The explicit
    // show() is needed because Qt leaves a child hidden when it is added to a parent already on
    // screen.
    QLabel* label(const QString& name, const QString& text, QRect geometry, QWidget* parent = nullptr) {
        auto* made = new QLabel(text, parent != nullptr ? parent : &window);
        made->setObjectName(name);
        made->setGeometry(geometry);
        made->show();
        return made;
    }
    QWidget window;
};

TEST_F(ViewDescription, GivesPlaceTextAndRoomOfEachVisibleWidget) {
    auto* panel = new QWidget(&window);
    panel->setObjectName("panel");
    panel->setGeometry(20, 30, 300, 200);
    panel->show();
    // Sits at 10,10 in a panel at 20,30, so the description must place it at 30,40.
    label("fits", "OK", {10, 10, 200, 30}, panel);
    label("clipped", "A text far too long for its label", {10, 50, 40, 30}, panel);
    auto* button = new QPushButton("Preset", panel);
    button->setObjectName("button");
    // Only 20 wide, too narrow for its title, so the needed width must exceed the room. The
    // clipped label above does the same with a width of 40.
    button->setGeometry(10, 100, 20, 30);
    button->show();
    label("hidden", "Hidden", {10, 150, 100, 20}, panel)->hide();

    const QJsonObject description = platform::ui::describeViews(window);
    EXPECT_EQ(description["width"].toInt(), 400);

    const QJsonObject fits = viewNamed(description, "fits");
    EXPECT_EQ(fits["x"].toInt(), 30) << "window coordinates, not the parent's";
    EXPECT_EQ(fits["y"].toInt(), 40);
    EXPECT_EQ(fits["text"].toString(), "OK");
    EXPECT_LE(fits["needW"].toInt(), fits["roomW"].toInt());
    EXPECT_TRUE(fits["top"].toBool());

    const QJsonObject clipped = viewNamed(description, "clipped");
    EXPECT_GT(clipped["needW"].toInt(), clipped["roomW"].toInt());
    const QJsonObject pushed = viewNamed(description, "button");
    EXPECT_EQ(pushed["text"].toString(), "Preset");
    EXPECT_GT(pushed["needW"].toInt(), pushed["roomW"].toInt());

    EXPECT_TRUE(viewNamed(description, "hidden").isEmpty()) << "a hidden widget is not described";
    EXPECT_FALSE(viewNamed(description, "panel").contains("text")) << "a widget without text has none";
}

TEST_F(ViewDescription, AWidgetDrawnOverIsNotOnTop) {
    label("under", "Under", {10, 10, 100, 30});
    // Made after the label under the same parent, so Qt stacks it above. It spans 200x100 from the
    // window's corner and so encloses the label's 100x30 at 10,10 completely.
    auto* cover = new QWidget(&window);
    cover->setObjectName("cover");
    cover->setAutoFillBackground(true);
    cover->setGeometry(0, 0, 200, 100);
    cover->show();
    const QJsonObject description = platform::ui::describeViews(window);
    EXPECT_FALSE(viewNamed(description, "under")["top"].toBool());
    EXPECT_TRUE(viewNamed(description, "cover")["top"].toBool());
}

TEST_F(ViewDescription, RichTextIsDescribedAsTheWordsItShows) {
    // Narrow but 200 high, so the words can fold onto several lines and still fit. The markup must
    // neither show up in the text nor count towards the room.
    auto* wrapped = label("rich", "<b>Front</b> door", {10, 10, 60, 200});
    wrapped->setWordWrap(true);
    const QJsonObject rich = viewNamed(platform::ui::describeViews(window), "rich");
    EXPECT_EQ(rich["text"].toString(), "Front door");
    EXPECT_TRUE(rich["wraps"].toBool());
    EXPECT_LE(rich["needH"].toInt(), rich["roomH"].toInt());
}

TEST_F(ViewDescription, ASegmentedControlGivesEachSegmentAndItsRoom) {
    auto* segments = new platform::ui::SegmentedControl({"640x360", "Stream 2"}, &window);
    segments->setObjectName("streams");
    segments->setGeometry(100, 50, 200, 40);
    segments->show();
    const QJsonObject view = viewNamed(platform::ui::describeViews(window), "streams");
    EXPECT_EQ(view["text"].toString(), "640x360|Stream 2");
    // Two segments share the control's width of 200, so each title has 100.
    EXPECT_EQ(view["roomW"].toInt(), 100) << "a title has its own segment's width";
    const QJsonArray items = view["items"].toArray();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].toObject()["text"].toString(), "Stream 2");
    // The control starts at 100 and the first segment takes 100, so the second begins at 200.
    EXPECT_EQ(items[1].toObject()["x"].toInt(), 200) << "in window coordinates";
    EXPECT_EQ(items[1].toObject()["y"].toInt(), 50);
}

TEST_F(ViewDescription, CountsTheAnimationsThatWillEnd) {
    auto* fading = label("fading", "Fading", {10, 10, 100, 30});
    EXPECT_EQ(platform::ui::describeViews(window)["animating"].toInt(), 0);
    auto* fade = new QVariantAnimation(fading);
    // Lasts 100 seconds, so it cannot run out by itself before the checks below; only the stop()
    // ends it.
    fade->setDuration(100000);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start();
    auto* spinner = new QVariantAnimation(fading);
    spinner->setDuration(1000);
    spinner->setStartValue(0.0);
    spinner->setEndValue(1.0);
    // A loop count of -1 repeats until stopped. Someone waiting for the count to fall to 0 would
    // wait forever if such an animation were included.
    spinner->setLoopCount(-1);
    spinner->start();
    EXPECT_EQ(platform::ui::describeViews(window)["animating"].toInt(), 1) << "a looping animation never ends";
    fade->stop();
    // The spinner is still running here, so 0 shows that it is left out and not merely that
    // everything has stopped.
    EXPECT_EQ(platform::ui::describeViews(window)["animating"].toInt(), 0);
}

TEST_F(ViewDescription, APictureButtonIsNamedByItsPicture) {
    QTemporaryDir folder;
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(folder.filePath("btn_test_snapshot.png")));
    // The picture has to be on disk in a search folder to be loaded by name. The temporary folder
    // lives to the end of the test.
    platform::ui::images::addSearchFolder(folder.path());
    auto* button = new platform::ui::Button(&window);
    button->setObjectName("snapshot");
    button->setBackgroundImage(platform::ui::images::imageNamed("btn_test_snapshot.png"));
    button->setGeometry(0, 0, 40, 40);
    button->show();
    auto* drawn = new platform::ui::Button(&window);
    drawn->setObjectName("drawn");
    // The same red pixels as in the saved file, but given directly. The name must therefore come
    // from loading by name and not from the picture's content.
    drawn->setBackgroundImage(picture);
    drawn->setGeometry(50, 0, 40, 40);
    drawn->show();
    const QJsonObject description = platform::ui::describeViews(window);
    EXPECT_EQ(viewNamed(description, "snapshot")["image"].toString(), "btn_test_snapshot.png");
    EXPECT_FALSE(viewNamed(description, "drawn").contains("image")) << "a picture not loaded by name has none";
}

}  // namespace
