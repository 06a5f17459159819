// The account's cloud camera as a camera owner meets it: the program's screens and look-ups as
// registerScreens() joins them, the application delegate on the process's own services, and the
// run's peers (the portal, the register server with the camera's routes, the camera's CGI on its
// LAN route and the RTSP peer behind it). Signing in on the layout screen must end with the
// camera's tile showing its picture, reached over the route device rolling found.
#include "AppDelegate.h"
#include "EAGLView.h"
#include "LayoutViewController.h"
#include "LoginViewController.h"
#include "ProgramEntry.h"
#include "QNTRStreamingView.h"
#include "StreamingView.h"
#include "TempHome.h"
#include "WalkthroughViewController.h"
#include "platform/Config.h"
#include "platform/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "testpeers/RunPeers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The share of an image's pixels brighter than mid-grey: the camera's picture is a pattern of
// light and dark rings, where a black tile or the dark connecting background has none.
double brightShare(const QImage& image) {
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::size_t bright = 0;
    std::size_t all = 0;
    for (int y = 0; y < rgb.height(); y += 4) {
        for (int x = 0; x < rgb.width(); x += 4) {
            ++all;
            bright += qGray(rgb.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return all == 0 ? 0 : static_cast<double>(bright) / static_cast<double>(all);
}

// The widget's area as the display shows it (the window read back from the display server).
QImage onDisplay(QWidget& widget) {
    QWidget* top = widget.window();
    QWindow* native = top->windowHandle();
    if (native == nullptr || !native->isExposed() || native->screen() == nullptr)
        return {};
    const QImage window = native->screen()->grabWindow(top->winId()).toImage();
    const QRect area(widget.mapTo(top, QPoint(0, 0)), widget.size());
    return window.copy(QRect((QPointF(area.topLeft()) * window.devicePixelRatio()).toPoint(),
                             (QSizeF(area.size()) * window.devicePixelRatio()).toSize()));
}

class CloudCameraTileTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (layout_ != nullptr) {
            for (live::QNTRStreamingView* view : layout_->streamingViews)
                view->endStreaming();
        }
        app_.reset();
        platform::UserDefaults::resetStandard();
    }

    // Starts the program's delegate on the run's configuration (with another register server
    // when one is given), leaves the first start's walkthrough and signs in on the grid's toolbar
    // as the account's owner; returns once the grid is back.
    void signInOnTheGrid(const std::string& registerServer = {}) {
        // Each test is a first start in its own home.
        platform::UserDefaults::resetStandard();
        // The program reads the run's configuration (portal, its CA, the register server) from the
        // user's configuration folder, as scripts/run leaves it.
        const std::filesystem::path config = home.root() / "config" / "Orvisto" / "config.ini";
        std::filesystem::create_directories(config.parent_path());
        std::string text = peers.file("config.ini");
        if (!registerServer.empty()) {
            const std::size_t at = text.find("register_server");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, text.find('\n', at) - at, "register_server = " + registerServer);
        }
        std::ofstream(config) << text;
        ASSERT_TRUE(platform::Config::shared().load(config));

        appshell::registerScreens();
        appshell::AppDelegate::Environment environment;
        environment.windowSize = QSize(1280, 800);
        app_ = std::make_unique<appshell::AppDelegate>(std::move(environment));
        appshell::AppDelegate& app = *app_;
        app.didFinishLaunching();
        layout_ = dynamic_cast<livelayoutscreen::LayoutViewController*>(app.layoutScreen());
        livelayoutscreen::LayoutViewController* layout = layout_;
        ASSERT_NE(layout, nullptr);

        // A first start shows the walkthrough over the grid; a person leaves it with its button.
        appwidgets::WalkthroughViewController* walkthrough = nullptr;
        ASSERT_TRUE(eventually(
            [&] {
                walkthrough = dynamic_cast<appwidgets::WalkthroughViewController*>(layout->presentedViewController());
                return walkthrough != nullptr && walkthrough->skipButton != nullptr &&
                       walkthrough->skipButton->isVisible();
            },
            20s));
        walkthrough->skipButton->click();
        ASSERT_TRUE(eventually([&] { return layout->presentedViewController() == nullptr; }, 20s));
        ASSERT_TRUE(eventually([&] { return layout->signInButton && layout->signInButton->isVisible(); }, 20s));
        layout->signInButton->click();
        appsignin::LoginViewController* login = nullptr;
        ASSERT_TRUE(eventually(
            [&] {
                login = dynamic_cast<appsignin::LoginViewController*>(app.navigationController()->topViewController());
                return login != nullptr && login->usernameField != nullptr && login->loginButton != nullptr &&
                       login->loginButton->isVisible();
            },
            20s));
        login->usernameField->setText(QStringLiteral("owner@example.com"));
        login->passwordField->setText(QStringLiteral("camera123"));
        login->loginButton->click();

        // Back on the layout screen, the account's one device fills the first tile; its picture comes
        // once device rolling has found the route and the tile has streamed from its address.
        ASSERT_TRUE(eventually([&] { return app.navigationController()->topViewController() == layout; }, 30s));
    }

    testpeers::RunPeers peers{{"portal", "cameras", "rolling"}};
    platformtest::TempHome home;
    std::unique_ptr<appshell::AppDelegate> app_;
    livelayoutscreen::LayoutViewController* layout_ = nullptr;
};

TEST_F(CloudCameraTileTest, AfterSignInTheCloudCamerasTileShowsItsPictureOverItsRoute) {
    ASSERT_NO_FATAL_FAILURE(signInOnTheGrid());
    livelayoutscreen::LayoutViewController* layout = layout_;
    live::QNTRStreamingView* tile = layout->streamingViews.empty() ? nullptr : layout->streamingViews.front();
    ASSERT_NE(tile, nullptr);
    double drawn = 0;
    double shown = 0;
    const bool streaming = eventually(
        [&] {
            if (tile->status() != live::kStreamingStreaming)
                return false;
            drawn = brightShare(tile->eaglView().grabFramebuffer());
            if (drawn < 0.2)
                return false;
            shown = brightShare(onDisplay(tile->eaglView()));
            return shown > 0.2;
        },
        90s);
    if (!streaming) {
        // What the tile drew and what the display showed, beside the test, for a person to look at.
        tile->eaglView().grabFramebuffer().save(QStringLiteral("cloud-tile-drawn.png"));
        onDisplay(tile->eaglView()).save(QStringLiteral("cloud-tile-shown.png"));
        if (QWidget* top = tile->window(); top->windowHandle() != nullptr && top->windowHandle()->screen() != nullptr)
            top->windowHandle()->screen()->grabWindow(top->winId()).save(QStringLiteral("cloud-window-shown.png"));
    }
    EXPECT_TRUE(streaming) << "tile status " << tile->status() << ", bright share drawn " << drawn
                           << ", on the display " << shown << "\n"
                           << peers.process().stdoutText();
}

TEST_F(CloudCameraTileTest, ATileWaitingForItsRouteShowsTheConnectingAnimation) {
    // Nothing listens on port 1: device rolling never finds a route, so the tile keeps waiting.
    ASSERT_NO_FATAL_FAILURE(signInOnTheGrid("127.0.0.1:1"));
    live::QNTRStreamingView* tile = layout_->streamingViews.empty() ? nullptr : layout_->streamingViews.front();
    ASSERT_NE(tile, nullptr);
    double shown = 0;
    const bool animating = eventually(
        [&] {
            if (tile->eaglView().status() != media::EAGLView::Status::kConnecting)
                return false;
            // The animation's lit dot, where a black tile has nothing light.
            const QImage area = onDisplay(tile->eaglView()).convertToFormat(QImage::Format_RGB32);
            shown = 0;
            for (int y = 0; y < area.height(); ++y)
                for (int x = 0; x < area.width(); ++x)
                    shown = std::max<double>(shown, qGray(area.pixel(x, y)));
            return shown > 200;
        },
        60s);
    EXPECT_TRUE(animating) << "view status " << static_cast<int>(tile->eaglView().status()) << ", lightest " << shown;
    EXPECT_NE(tile->status(), live::kStreamingStreaming);
}

}  // namespace
