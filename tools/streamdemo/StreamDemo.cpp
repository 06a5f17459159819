// tidewell_streamdemo: watches one RTSP stream through the library's public function API only.
//
//   tidewell_streamdemo [--user U] [--password P] [--seconds N] [--server-type T] rtsp://host[:port]/path
//
// Connects over RTSP-over-TCP, prints every status event (name and values) as it arrives and,
// once a second, the video frame rate, bit rate and picture size of the frames received in that
// second. After N seconds (or on SIGINT/SIGTERM) it disconnects, waits for the stop report and
// prints the final status. Exit status: 0 when video arrived and the connection stopped, 1 for a
// usage error, 2 when the stream failed (no video, or no stop report after the disconnect).
//
// Credentials may come in the URL (rtsp://user:password@host/path, percent-encoded) or as
// options; the password is never printed.
#include "RtspUrl.h"
#include "Tidewell.h"

#include <signal.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// How long the disconnect may take before the demo gives up waiting for the stop report.
constexpr std::chrono::seconds kStopWait{10};
constexpr std::uint16_t kDefaultRTSPPort = tools::kDefaultRtspPort;
// A model of the RTSP-only family: the connection goes straight to RTSP, with no device probe.
constexpr const char* kDefaultServerType = "Dunmore-QAK1";
// Every codec the RTSP path can deliver.
constexpr std::uint32_t kAllMedia = 0xFF1F;
// The status that carries the session description (text, length).
constexpr std::uint32_t kStatusSDP = 37;
// Media types up to this value are video.
constexpr std::uint32_t kLastVideoType = 254;

const char* statusName(std::uint32_t code) {
    switch (code) {
    case kTidewellStatusConnected:
        return "Connected";
    case kTidewellStatusAuthFailed:
        return "AuthFailed";
    case kTidewellStatusAfterConnected:
        return "AfterConnected";
    case kTidewellStatusTimeOut:
        return "TimeOut";
    case kTidewellStatusChangeTransport:
        return "ChangeTransport";
    case kTidewellStatusDigitalIO:
        return "DigitalIO";
    case kTidewellStatusAppData:
        return "AppData";
    case kTidewellStatusError:
        return "Error";
    case kTidewellStatusStopped:
        return "Stopped";
    case kTidewellStatusMediaTypeChanged:
        return "MediaTypeChanged";
    case kTidewellStatusClosing:
        return "Closing";
    case kTidewellStatusServiceUnavailable:
        return "ServiceUnavailable";
    case kTidewellStatusSysInfoUnreadable:
        return "SysInfoUnreadable";
    case kTidewellStatusModelResolved:
        return "ModelResolved";
    case kTidewellStatusClosedByDevice:
        return "ClosedByDevice";
    case kTidewellStatusOutOfFrameMemory:
        return "OutOfFrameMemory";
    // Passed through from the RTSP streamer; the function API header has no names for them.
    case 24:
        return "MPEG4Config";
    case 25:
        return "AACConfig";
    case 26:
        return "AMRConfig";
    case 27:
        return "G726Config";
    case 28:
        return "H264Config";
    case 32:
        return "StreamEnd";
    case 35:
        return "ScalabilityInfo";
    case 37:
        return "SDP";
    case 38:
        return "HEVCConfig";
    default:
        return "Unknown";
    }
}

const char* stopReasonName(std::uintptr_t reason) {
    switch (reason) {
    case kTidewellStopConnectingNoStreamer:
        return "ConnectingNoStreamer";
    case kTidewellStopTranslateFailed:
        return "TranslateFailed";
    case kTidewellStopClose:
        return "Close";
    case kTidewellStopReconnectFailed:
        return "ReconnectFailed";
    case kTidewellStopStreamingTimeOut:
        return "StreamingTimeOut";
    case kTidewellStopStreamerStopped:
        return "StreamerStopped";
    case kTidewellStopProbeFailed:
        return "ProbeFailed";
    case kTidewellStopUserDisconnect:
        return "UserDisconnect";
    case kTidewellStopQueueOverflow:
        return "QueueOverflow";
    default:
        return "Unknown";
    }
}

const char* codecName(std::uint32_t mediaType) {
    switch (mediaType) {
    case 0:
        return "none";
    case kTidewellMediaJPEG:
        return "JPEG";
    case kTidewellMediaH263:
        return "H.263";
    case kTidewellMediaMPEG4:
        return "MPEG-4";
    case kTidewellMediaH264:
        return "H.264";
    case kTidewellMediaH265:
        return "H.265";
    case kTidewellMediaG7221:
        return "G.722.1";
    case kTidewellMediaG729A:
        return "G.729A";
    case kTidewellMediaAAC:
        return "AAC";
    case kTidewellMediaAMR:
        return "AMR";
    case kTidewellMediaAMRStorage:
        return "AMR (storage)";
    case kTidewellMediaG711MuLaw:
        return "G.711 mu-law";
    case kTidewellMediaG711ALaw:
        return "G.711 A-law";
    case kTidewellMediaG726:
        return "G.726";
    case kTidewellMediaMetadata:
        return "metadata";
    default:
        return "other";
    }
}

// What the callbacks learn, read by the main thread. Callbacks come on library threads.
struct Viewer {
    std::mutex lock;
    std::condition_variable changed;
    Clock::time_point start = Clock::now();
    // Per one-second window, and in total.
    std::uint64_t windowVideoFrames = 0;
    std::uint64_t windowVideoBytes = 0;
    std::uint64_t windowKeyFrames = 0;
    std::uint64_t windowAudioFrames = 0;
    std::uint64_t totalVideoFrames = 0;
    std::uint64_t totalVideoBytes = 0;
    std::uint32_t videoType = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool stopped = false;
    std::uint32_t lastCode = 0;
    std::uintptr_t lastValue1 = 0;
    std::uintptr_t lastValue2 = 0;
    bool anyStatus = false;

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

// One line on stdout at once, whichever thread writes it.
std::mutex gOutput;

void printLine(const Viewer& viewer, const std::string& text) {
    std::lock_guard<std::mutex> lock(gOutput);
    std::printf("[%8.3f] %s\n", viewer.elapsed(), text.c_str());
    std::fflush(stdout);
}

std::string hex(std::uintptr_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The status line: name, code and both values, with what the values point at where the code says.
std::string describeStatus(std::uint32_t code, std::uintptr_t value1, std::uintptr_t value2) {
    std::string text = "status " + std::to_string(code) + " " + statusName(code);
    switch (code) {
    case kTidewellStatusConnected:
        if (value1 != 0) {
            const auto* words = reinterpret_cast<const std::uint32_t*>(value1);
            const std::uint32_t flags = words[kTidewellConnInfoMediaFlags];
            text +=
                ": video " + std::string((flags & 0x2) != 0 ? codecName(words[kTidewellConnInfoVideoCodec]) : "none");
            text +=
                ", audio " + std::string((flags & 0x1) != 0 ? codecName(words[kTidewellConnInfoAudioCodec]) : "none");
            text += ", media flags " + hex(flags);
        } else {
            text += ": no connection record";
        }
        break;
    case kTidewellStatusModelResolved:
        text += ": model \"";
        if (value1 != 0) {
            const char* name = reinterpret_cast<const char*>(value1);
            text.append(name, strnlen(name, 64));
        }
        text += "\" value2=" + std::to_string(value2);
        break;
    case kTidewellStatusStopped:
        text += ": reason " + std::to_string(value1) + " " + stopReasonName(value1) + ", value2=" + hex(value2);
        break;
    case kTidewellStatusError:
        text += ": error " + hex(value1) + ", value2=" + hex(value2);
        break;
    case kStatusSDP:
        // value 1: the session description, value 2: its length.
        text += ": " + std::to_string(value2) + " bytes";
        if (value1 != 0 && value2 != 0) {
            const char* sdp = reinterpret_cast<const char*>(value1);
            const std::string_view body(sdp, strnlen(sdp, value2));
            std::size_t start = 0;
            while (start < body.size()) {
                std::size_t end = body.find('\n', start);
                if (end == std::string_view::npos)
                    end = body.size();
                std::string_view line = body.substr(start, end - start);
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                text += "\n           | ";
                text += line;
                start = end + 1;
            }
        }
        break;
    case kTidewellStatusChangeTransport:
        text += ": from " + std::to_string(value1) + " to " + std::to_string(value2) + " (accepted)";
        break;
    default:
        text += ": value1=" + hex(value1) + " value2=" + hex(value2);
        break;
    }
    return text;
}

std::intptr_t onStatus(void* context, std::uint32_t code, std::uintptr_t value1, std::uintptr_t value2) {
    auto* viewer = static_cast<Viewer*>(context);
    printLine(*viewer, describeStatus(code, value1, value2));
    {
        std::lock_guard<std::mutex> lock(viewer->lock);
        viewer->anyStatus = true;
        viewer->lastCode = code;
        viewer->lastValue1 = value1;
        viewer->lastValue2 = value2;
        if (code == kTidewellStatusStopped) {
            viewer->stopped = true;
        }
    }
    viewer->changed.notify_all();
    // 0 accepts a proposed transport (status 5) and keeps the connection on a media type
    // change (status 13); the other codes do not read the result.
    return 0;
}

std::intptr_t onMedia(void* context, TMediaDataPacketInfo* info) {
    auto* viewer = static_cast<Viewer*>(context);
    std::lock_guard<std::mutex> lock(viewer->lock);
    if (info->mediaType <= kLastVideoType) {
        ++viewer->windowVideoFrames;
        ++viewer->totalVideoFrames;
        viewer->windowVideoBytes += info->payloadLength;
        viewer->totalVideoBytes += info->payloadLength;
        viewer->windowKeyFrames += info->frameType == 0 ? 1 : 0;
        viewer->videoType = info->mediaType;
        if (info->width != 0 && info->height != 0) {
            viewer->width = info->width;
            viewer->height = info->height;
        }
    } else {
        ++viewer->windowAudioFrames;
    }
    return 0;
}

// ---- Command line -------------------------------------------------------------------------------

struct Arguments {
    std::string host;
    std::uint16_t port = kDefaultRTSPPort;
    std::string path;
    std::string user;
    std::string password;
    std::string serverType = kDefaultServerType;
    int seconds = 10;
};

void usage() {
    std::fprintf(stderr,
                 "usage: tidewell_streamdemo [--user U] [--password P] [--seconds N] [--server-type T] "
                 "rtsp://[user:password@]host[:port]/path\n"
                 "  watches the stream over RTSP-over-TCP for N seconds (default 10)\n");
}

using tools::parseNumber;

bool parseURL(std::string_view url, Arguments& out, std::string& error) {
    const std::optional<tools::RtspUrl> parsed = tools::parseRtspUrl(url, error);
    if (!parsed) {
        return false;
    }
    out.host = parsed->host;
    out.port = parsed->port;
    out.path = parsed->path;
    if (parsed->user) {
        out.user = *parsed->user;
        out.password = parsed->password.value_or("");
    }
    return true;
}

// Returns the arguments, or nothing after printing why.
std::optional<Arguments> parseArguments(int argc, char** argv) {
    Arguments args;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string url;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            usage();
            return std::nullopt;
        }
        if (arg == "--user" || arg == "--password" || arg == "--seconds" || arg == "--server-type") {
            const char* text = value();
            if (text == nullptr) {
                std::fprintf(stderr, "tidewell_streamdemo: %s needs a value\n", argv[i]);
                return std::nullopt;
            }
            if (arg == "--user") {
                user = text;
            } else if (arg == "--password") {
                password = text;
            } else if (arg == "--server-type") {
                args.serverType = text;
            } else {
                const auto seconds = parseNumber(text, 1, 86400);
                if (!seconds) {
                    std::fprintf(stderr, "tidewell_streamdemo: --seconds takes a whole number from 1 to 86400\n");
                    return std::nullopt;
                }
                args.seconds = *seconds;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "tidewell_streamdemo: unknown option %s\n", argv[i]);
            usage();
            return std::nullopt;
        } else if (url.empty()) {
            url = arg;
        } else {
            std::fprintf(stderr, "tidewell_streamdemo: more than one URL\n");
            return std::nullopt;
        }
    }
    if (url.empty()) {
        usage();
        return std::nullopt;
    }
    std::string error;
    if (!parseURL(url, args, error)) {
        std::fprintf(stderr, "tidewell_streamdemo: %s\n", error.c_str());
        return std::nullopt;
    }
    // The options win over the URL's user part.
    if (user)
        args.user = *user;
    if (password)
        args.password = *password;
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> parsed = parseArguments(argc, argv);
    if (!parsed) {
        return 1;
    }
    const Arguments& args = *parsed;

    // SIGINT and SIGTERM end the watch early; blocked before the library starts its threads so
    // that only the main thread takes them (sigtimedwait below).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The library owns no copy of the context beyond the connection's life, but the connection
    // is freed later by the library's monitor: the viewer stays until the process ends.
    auto* viewer = new Viewer();

    TTidewellHandle instance = nullptr;
    std::intptr_t rc = Tidewell_Initial(&instance, 4, &onStatus, &onMedia, kAllMedia, nullptr, kTidewellAPIVersion);
    if (rc != kTidewellOk) {
        std::fprintf(stderr, "tidewell_streamdemo: Tidewell_Initial failed (%s)\n",
                     hex(static_cast<std::uintptr_t>(rc)).c_str());
        return 2;
    }
    TTidewellConnection connection = nullptr;
    rc = Tidewell_CreateConnection(instance, &connection);
    if (rc != kTidewellOk) {
        std::fprintf(stderr, "tidewell_streamdemo: Tidewell_CreateConnection failed (%s)\n",
                     hex(static_cast<std::uintptr_t>(rc)).c_str());
        return 2;
    }

    TConnectionOption option{};
    option.serverType = args.serverType.c_str();
    option.host = args.host.c_str();
    option.user = args.user.c_str();
    option.password = args.password.c_str();
    option.protocol = kTidewellTransportTCP;
    option.mediaMode = 2;
    option.port = args.port;
    option.statusCallback = &onStatus;
    option.mediaCallback = &onMedia;
    option.statusContext = viewer;
    option.mediaContext = viewer;
    option.flags = kTidewellOptPort | kTidewellOptMediaMode | kTidewellOptStatusCallback | kTidewellOptMediaCallback |
                   kTidewellOptStatusContext | kTidewellOptMediaContext;
    if (Tidewell_SetConnectionOption(connection, &option) != kTidewellOk ||
        Tidewell_SetParameter(connection, kTidewellParamRTSPPort, args.port, 0) != kTidewellOk ||
        Tidewell_SetURL(connection, args.path.c_str(), nullptr) != kTidewellOk) {
        std::fprintf(stderr, "tidewell_streamdemo: the connection refused its options\n");
        return 2;
    }

    printLine(*viewer, "connecting to rtsp://" + args.host + ":" + std::to_string(args.port) + args.path + " over TCP" +
                           (args.user.empty() ? std::string() : " as " + args.user) + " for " +
                           std::to_string(args.seconds) + " s");
    rc = Tidewell_Connect(connection);
    if (rc != kTidewellOk) {
        std::fprintf(stderr, "tidewell_streamdemo: Tidewell_Connect failed (%s)\n",
                     hex(static_cast<std::uintptr_t>(rc)).c_str());
        Tidewell_DeleteConnection(instance, &connection);
        return 2;
    }

    // One report a second until the time is up, a stop signal arrives or the stream stops.
    const Clock::time_point end = viewer->start + std::chrono::seconds(args.seconds);
    Clock::time_point nextReport = viewer->start + std::chrono::seconds(1);
    while (Clock::now() < end) {
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(nextReport - Clock::now());
        if (wait.count() > 0) {
            timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                             static_cast<long>(wait.count() % 1000000000)};
            const int signal = sigtimedwait(&stopSignals, nullptr, &timeout);
            if (signal == SIGINT || signal == SIGTERM) {
                printLine(*viewer, std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
                break;
            }
            if (Clock::now() < nextReport) {
                continue;  // woken by something else (EINTR)
            }
        }
        nextReport += std::chrono::seconds(1);
        char line[160];
        bool stopped = false;
        {
            std::lock_guard<std::mutex> lock(viewer->lock);
            std::snprintf(line, sizeof line, "video %s: %3llu fps, %8.1f kbit/s, %ux%u, %llu key frame(s)%s",
                          codecName(viewer->videoType), static_cast<unsigned long long>(viewer->windowVideoFrames),
                          static_cast<double>(viewer->windowVideoBytes) * 8.0 / 1000.0, viewer->width, viewer->height,
                          static_cast<unsigned long long>(viewer->windowKeyFrames),
                          viewer->windowAudioFrames != 0
                              ? (", audio frames " + std::to_string(viewer->windowAudioFrames)).c_str()
                              : "");
            viewer->windowVideoFrames = 0;
            viewer->windowVideoBytes = 0;
            viewer->windowKeyFrames = 0;
            viewer->windowAudioFrames = 0;
            stopped = viewer->stopped;
        }
        printLine(*viewer, line);
        if (stopped) {
            printLine(*viewer, "the stream stopped by itself");
            break;
        }
    }

    bool stoppedBeforeDisconnect = false;
    {
        std::lock_guard<std::mutex> lock(viewer->lock);
        stoppedBeforeDisconnect = viewer->stopped;
    }
    bool stopReported = stoppedBeforeDisconnect;
    if (!stoppedBeforeDisconnect) {
        printLine(*viewer, "disconnecting");
        rc = Tidewell_Disconnect(connection);
        if (rc != kTidewellOk) {
            printLine(*viewer, "Tidewell_Disconnect failed (" + hex(static_cast<std::uintptr_t>(rc)) + ")");
        }
        std::unique_lock<std::mutex> lock(viewer->lock);
        stopReported = viewer->changed.wait_for(lock, kStopWait, [&] { return viewer->stopped; });
    }
    Tidewell_DeleteConnection(instance, &connection);

    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::string final;
    {
        std::lock_guard<std::mutex> lock(viewer->lock);
        frames = viewer->totalVideoFrames;
        bytes = viewer->totalVideoBytes;
        final = viewer->anyStatus ? describeStatus(viewer->lastCode, viewer->lastValue1, viewer->lastValue2)
                                  : std::string("no status at all");
    }
    printLine(*viewer, "final " + final + (stopReported ? "" : " (no stop report within 10 s of the disconnect)"));
    printLine(*viewer, "total: " + std::to_string(frames) + " video frames, " + std::to_string(bytes) + " bytes");
    std::fflush(stdout);
    // The instance lives until the process ends (the function API has no call to free it).
    const bool ok = frames != 0 && stopReported && !stoppedBeforeDisconnect;
    return ok ? 0 : 2;
}
