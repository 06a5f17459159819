// The layout screen's group list and the single-camera screen's stream settings as the program
// joins them: the settings popover opened after the group list has been shown and closed draws
// its labels ("Resolution", "Digital output", "DO 1", "DO 2") readable against its bubble, as
// read back from a grab of the window.
#include "SingleViewSettings.h"

#include "LayoutScreenTestSupport.h"

#include "CameraSettingViewController.h"
#include "SingleView.h"

#include "platform/ui/Popover.h"
#include "platform/ui/Strings.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace livelayoutscreen::test {
namespace {

constexpr const char* kCamera = "CAM0000000000001";
constexpr const char* kGroup = "SingleCameraGroup";

double channel(int c) {
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double luminance(QRgb p) {
    return 0.2126 * channel(qRed(p)) + 0.7152 * channel(qGreen(p)) + 0.0722 * channel(qBlue(p));
}
double contrast(QRgb a, QRgb b) {
    double la = luminance(a);
    double lb = luminance(b);
    if (la < lb)
        std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// How a person reads a text in `area` of `shot`: the background is the area's commonest colour,
// the ink the pixels that stand out of it (their strongest tenth, the strokes' cores rather than
// their smoothed edges). 0 when nothing stands out: no text drawn.
double textContrast(const QImage& shot, QRect area) {
    area &= shot.rect();
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000u];
    }
    if (counts.empty())
        return 0;
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    std::vector<double> ink;
    for (const auto& [colour, n] : counts) {
        const double c = contrast(colour, background);
        if (colour != background && c > 1.25)
            ink.insert(ink.end(), static_cast<std::size_t>(n), c);
    }
    if (ink.size() < 4)
        return 0;
    std::sort(ink.begin(), ink.end());
    return ink[ink.size() * 9 / 10];
}

class PopoverLook : public LayoutScreenTest {
protected:
    void SetUp() override {
        LayoutScreenTest::SetUp();
        addCamera(kCamera);
        auto camera = std::make_shared<devices::CameraInfo>();
        camera->MAC = kCamera;
        camera->RefName = "Garage";
        camera->Model = "CAM100";
        camera->NStream = 2;
        camera->Resolutions = devices::CameraInfo::StringTable{{"1280x720", "640x360"}};
        camera->NDo = 2;
        appcore::AppState::shared().withCameraInfoCollection(
            [&](platform::Dictionary& live) { live.set(std::string(kCamera), platform::Value(camera)); });
        storeGroup(kGroup, {kCamera});
        storeCatalogue({"FavoriteGroup", kGroup});
        setSkipWalkthrough(true);
    }
    void TearDown() override {
        if (single_ && single_->settingPopoverController() != nullptr)
            single_->settingPopoverController()->dismissAnimated(false);
        if (nav_)
            nav_->popToRootViewControllerAnimated(false);
        settle();
        single_.reset();
        LayoutScreenTest::TearDown();
    }

    // Each label of the open settings popover and how readable it is in a grab of the window.
    std::map<std::string, double> settingsLabels(const std::string& shotName) {
        auto* popover = single_->settingPopoverController();
        EXPECT_NE(popover, nullptr);
        if (popover == nullptr)
            return {};
        auto* settings = dynamic_cast<adding::CameraSettingViewController*>(popover->contentViewController());
        EXPECT_NE(settings, nullptr) << "the real stream popover";
        if (settings == nullptr)
            return {};
        settings->layoutIfNeeded();
        settle();
        const QImage shot = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shot.save(QStringLiteral(TIDEWELL_SCREENSHOT_DIR "/%1.png").arg(QString::fromStdString(shotName)));
        std::map<std::string, double> found;
        for (QWidget* w : settings->view()->findChildren<QWidget*>()) {
            QString text;
            QRect area = w->rect();
            if (auto* label = qobject_cast<QLabel*>(w)) {
                text = label->text();
            } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
                // The text beside the tick box: the box has colours of its own.
                text = box->text();
                QStyleOptionButton option;
                option.initFrom(box);
                area = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            }
            if (text.isEmpty() || !w->isVisibleTo(window_.get()))
                continue;
            area.moveTopLeft(w->mapTo(window_.get(), area.topLeft()));
            found[text.toStdString()] = textContrast(shot, area);
        }
        return found;
    }

    // The group list shown and closed on the layout screen in a window of `size`, then the
    // single-camera screen of its first tile pushed and its settings popover opened.
    void expectReadableAfterTheGroupList(QSize size) {
        auto& screen = show(size);
        advance(0.6);
        advance(0.6);

        screen.listButtonDidTouch();
        settle();
        ASSERT_TRUE(screen.groupListPopoverController && screen.groupListPopoverController->isPopoverVisible());
        screen.groupListPopoverController->dismissAnimated(false);
        settle();

        // Pushed as a double tap on its tile pushes it: the layout screen's title cleared first,
        // so that the Back button carries no text.
        static_cast<platform::ui::ViewController&>(screen).setTitle(QString());
        livesingle::SingleViewServices services;
        appshell::joinSingleViewSettings(services);
        single_ = std::make_shared<livesingle::SingleView>(0, kGroup, std::move(services));
        nav_->pushViewController(single_, false);
        settle();
        single_->layoutIfNeeded();
        settle();
        single_->settingButtonDidTouch();
        settle();

        const auto labels = settingsLabels("popover-look-settings-after-group-list-" + std::to_string(size.width()) +
                                           "x" + std::to_string(size.height()));
        std::vector<std::string> texts{"DO 1", "DO 2"};
        for (const char* key : {"Resolution", "DO"})
            texts.push_back(platform::ui::strings::localized(QString::fromLatin1(key)).toStdString());
        for (const std::string& text : texts) {
            ASSERT_TRUE(labels.count(text)) << text << " not in the popover";
            EXPECT_GE(labels.at(text), 4.5) << text << " unreadable against the bubble";
        }
    }

    std::shared_ptr<livesingle::SingleView> single_;
};

TEST_F(PopoverLook, TheSettingsLabelsStayReadableAfterTheGroupListInALandscapeWindow) {
    expectReadableAfterTheGroupList({1280, 800});
}

TEST_F(PopoverLook, TheSettingsLabelsStayReadableAfterTheGroupListInAPhoneWindow) {
    expectReadableAfterTheGroupList({480, 854});
}

}  // namespace
}  // namespace livelayoutscreen::test
