// liveview: a window with a grid of live tiles, each an EAGLView driven by its own FrameManager.
//
//   liveview [--seconds N] [--screenshot FILE.png] [--tcp|--udp|--http]
//            rtsp://[user[:password]@]host[:port]/path ...
//
// Each URL becomes one tile, connected as a server stream (host, port and credentials through
// setHostInfo, the path through connectServer); the tile shows the connecting picture, then the
// live video, or the authentication or disconnected picture when the stream fails. Transport:
// the HTTP tunnel by default, as the views use it. The first tile plays its sound.
//
// Every notification of a tile is printed with the tile's number; once a second one line gives
// each tile's state (0 connecting, 1 streaming, 2 stopped). After N seconds (or on SIGINT,
// SIGTERM, or closing the window) every tile stops and the program exits: 0 when every tile
// showed live video, 1 for a usage error, 2 when a tile never did.
//
// --screenshot saves the window as it looks at the end, before the streams stop (a record of
// what a virtual display showed). The password is never printed.
#include "EAGLView.h"
#include "RtspUrl.h"
#include "FrameManager.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QGridLayout>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWidget>

#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMaxTiles = 16;

struct Target {
    std::string url;  // as given, without the credentials, for the output
    tools::RtspUrl parts;
};

std::optional<Target> parseTarget(std::string_view url) {
    std::string error;
    std::optional<tools::RtspUrl> parts = tools::parseRtspUrl(url, error);
    if (!parts) {
        std::fprintf(stderr, "liveview: %s\n", error.c_str());  // not the URL: it may hold a password
        return std::nullopt;
    }
    const bool ipv6 = parts->host.find(':') != std::string::npos;
    Target t;
    t.url =
        "rtsp://" + (ipv6 ? "[" + parts->host + "]" : parts->host) + ":" + std::to_string(parts->port) + parts->path;
    t.parts = std::move(*parts);
    return t;
}

struct Options {
    int seconds = 0;   // 0: until closed
    int protocol = 0;  // 0 HTTP tunnel, 1 TCP, 2 UDP
    std::string screenshot;
    std::vector<Target> targets;
};

void usage() {
    std::fprintf(stderr,
                 "usage: liveview [--seconds N] [--screenshot FILE.png] [--tcp|--udp|--http] "
                 "rtsp://[user[:password]@]host[:port]/path ...\n");
}

std::optional<Options> parseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 24 * 3600)
                return std::nullopt;
            o.seconds = static_cast<int>(value);
        } else if (arg == "--screenshot" && i + 1 < argc) {
            o.screenshot = argv[++i];
        } else if (arg == "--http") {
            o.protocol = 0;
        } else if (arg == "--tcp") {
            o.protocol = 1;
        } else if (arg == "--udp") {
            o.protocol = 2;
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr, "liveview: unknown option or missing value: %s\n", argv[i]);
            return std::nullopt;
        } else if (auto target = parseTarget(arg)) {
            o.targets.push_back(std::move(*target));
        } else {
            return std::nullopt;
        }
    }
    if (o.targets.size() > kMaxTiles) {
        std::fprintf(stderr, "liveview: at most %zu URLs\n", kMaxTiles);
        return std::nullopt;
    }
    if (o.targets.empty())
        return std::nullopt;
    return o;
}

std::atomic<bool> gStopSignal{false};
extern "C" void onStopSignal(int) { gStopSignal = true; }

const char* protocolName(int protocol) { return protocol == 1 ? "TCP" : protocol == 2 ? "UDP" : "HTTP tunnel"; }

// One tile: its view (owned by the window) and its stream driver.
struct Tile {
    const Target* target = nullptr;
    media::EAGLView* view = nullptr;
    std::unique_ptr<media::FrameManager> driver;
    bool streamed = false;
};

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parseArguments(argc, argv);
    if (!options) {
        usage();
        return 1;
    }

    QSurfaceFormat::setDefaultFormat(media::EAGLView::surfaceFormat());
    QApplication app(argc, argv);
    ::signal(SIGINT, onStopSignal);
    ::signal(SIGTERM, onStopSignal);

    const int count = static_cast<int>(options->targets.size());
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const int rows = (count + columns - 1) / columns;
    // 640x360 tiles for up to four streams, smaller ones beyond, so the window stays 1280x720 or less.
    const int tileWidth = columns <= 2 ? 640 : 1280 / columns;
    const int tileHeight = tileWidth * 9 / 16;

    QWidget window;
    window.setWindowTitle(QStringLiteral("liveview"));
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);

    std::vector<Tile> tiles(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Tile& tile = tiles[static_cast<std::size_t>(i)];
        tile.target = &options->targets[static_cast<std::size_t>(i)];
        tile.view = new media::EAGLView(QRect(0, 0, tileWidth, tileHeight), &window);
        tile.view->setMinimumSize(tileWidth, tileHeight);
        grid->addWidget(tile.view, i / columns, i % columns);
    }
    window.resize(columns * tileWidth, rows * tileHeight);
    window.show();

    // Notifications name the view as their object; the tile number is found from it.
    auto& centre = platform::NotificationCenter::defaultCenter();
    std::vector<platform::NotificationCenter::Token> observers;
    for (const char* name :
         {"StreamingConnectedNotification", "StreamingAuthFailedNotification", "StreamingDisconnectedNotification"}) {
        observers.push_back(centre.addObserver(
            std::string(name), nullptr, &platform::MainQueue::main(), [&tiles](const platform::Notification& n) {
                for (std::size_t i = 0; i < tiles.size(); ++i) {
                    if (n.sender == tiles[i].view) {
                        std::printf("tile %zu %s: %s\n", i + 1, tiles[i].target->url.c_str(), n.name.c_str());
                        std::fflush(stdout);
                    }
                }
            }));
    }

    for (std::size_t i = 0; i < tiles.size(); ++i) {
        Tile& tile = tiles[i];
        const tools::RtspUrl& t = tile.target->parts;
        tile.driver = std::make_unique<media::FrameManager>();
        tile.driver->setVideoEnabled(true);
        tile.driver->setAudioEnabled(i == 0);
        tile.driver->setPreferProtocol(options->protocol);
        tile.driver->setUseHTTPS(false);
        tile.driver->setEAGLView(tile.view);
        tile.driver->setHostInfo(t.host.c_str(), t.port, t.user.value_or("").c_str(), t.password.value_or("").c_str());
        const std::intptr_t result = tile.driver->connectServer(t.path.c_str());
        std::printf("tile %zu %s: connecting over %s (result %lld)\n", i + 1, tile.target->url.c_str(),
                    protocolName(options->protocol), static_cast<long long>(result));
    }
    std::fflush(stdout);

    int elapsed = 0;
    QTimer second;
    QObject::connect(&second, &QTimer::timeout, [&] {
        ++elapsed;
        std::string line = "t=" + std::to_string(elapsed) + "s";
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const int state = tiles[i].driver->getStatus();
            tiles[i].streamed = tiles[i].streamed || state == media::FrameManager::kStreaming;
            line += " tile" + std::to_string(i + 1) + "=" + std::to_string(state);
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (options->seconds > 0 && elapsed >= options->seconds)
            app.quit();
    });
    second.start(1000);
    QTimer signalPoll;
    QObject::connect(&signalPoll, &QTimer::timeout, [&] {
        if (gStopSignal)
            app.quit();
    });
    signalPoll.start(100);

    app.exec();

    int status = 0;
    if (!options->screenshot.empty()) {
        if (window.grab().save(QString::fromStdString(options->screenshot), "PNG")) {
            std::printf("window saved to %s\n", options->screenshot.c_str());
        } else {
            std::fprintf(stderr, "liveview: cannot save the window to %s\n", options->screenshot.c_str());
            status = 2;
        }
    }

    // The views' order when a tile goes away: stop the stream, then destroy its driver; the view
    // goes with the window afterwards.
    for (Tile& tile : tiles) {
        tile.streamed = tile.streamed || tile.driver->getStatus() == media::FrameManager::kStreaming;
        tile.driver->stopStreaming();
        tile.driver.reset();
    }
    for (auto token : observers)
        centre.removeObserver(token);

    int failed = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (!tiles[i].streamed) {
            std::fprintf(stderr, "liveview: tile %zu %s showed no live video\n", i + 1, tiles[i].target->url.c_str());
            ++failed;
        }
    }
    return failed == 0 ? status : 2;
}
