// The stream driver on a busy machine: a 4K camera that sends one slice per picture, served by
// the RTSP test peer at its camera pace, watched by a driver whose threads may run on two cores
// only, beside a CPU hog on those same two cores. The driver gives pictures up (to the next key
// frame) only when its decoder falls six behind; a decoder that starts on threads that cannot
// keep up loses its first group of pictures that way, and so did one whose start (threads and
// buffers made, the first key frame decoded: 450 ms there) was counted as falling behind.
//
// What the two busy cores can give is measured first, beside the same hog: the clip decoded with
// two frame threads, as fast as they go. Where that is under kMargin times the camera's 30
// pictures a second (a machine busy with much more than the hog), no decoder could keep up
// and the test says so and skips; otherwise the camera sends its 30.
#include "FrameManager.h"

#include "testpeers/RtspServer.h"

#include "CodecSupport.h"
#include "ElementaryStream.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace media {
namespace {

using namespace std::chrono_literals;

constexpr int kTcp = 1;
// Pictures to watch: past the first four key frames (one every 30 pictures), where a decoder
// still choosing its threads fell behind.
constexpr std::uint64_t kPictures = 130;
constexpr int kCameraFps = 30;
constexpr double kMargin = 1.25;
// Only a safety net for a stream that stops: the test waits for the pictures, not for a time.
constexpr auto kLimit = 180s;

// A 4K clip as such a camera codes it: H.264, one slice per picture, no B-frames, a key frame a
// second, 16 Mbit/s. Made once per build folder.
std::string fourKClip() {
    const std::filesystem::path clip = std::filesystem::current_path() / "busy_fixtures" / "busy_2160p30_h264.h264";
    if (std::filesystem::exists(clip)) {
        return clip.string();
    }
    std::filesystem::create_directories(clip.parent_path());
    const std::filesystem::path part = clip.string() + ".part" + std::to_string(::getpid());
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=3840x2160:rate=30 -t 8 -c:v libx264 -preset veryfast "
        "-pix_fmt yuv420p -bf 0 -g 30 -keyint_min 30 -sc_threshold 0 -x264-params slices=1 -b:v 16M -maxrate 16M "
        "-bufsize 8M -f h264 " +
        part.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::rename(part, clip);
    return clip.string();
}

// The calling thread narrowed to `cpus` while it lives; threads and processes it starts inherit
// the narrowed set.
class PinnedThread {
public:
    explicit PinnedThread(const std::vector<int>& cpus) {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int cpu : cpus) {
            CPU_SET(cpu, &set);
        }
        pinned_ = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~PinnedThread() { sched_setaffinity(0, sizeof before_, &before_); }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t before_;
    bool pinned_ = false;
};

// Processes that spin on the CPU until the object goes: started from the calling thread, so on
// its cores.
class CpuHog {
public:
    explicit CpuHog(int processes) {
        for (int k = 0; k < processes; ++k) {
            char shell[] = "/bin/sh";
            char flag[] = "-c";
            char loop[] = "while :; do :; done";
            char* argv[] = {shell, flag, loop, nullptr};
            pid_t pid = 0;
            if (posix_spawn(&pid, shell, nullptr, nullptr, argv, environ) == 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~CpuHog() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::size_t running() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// Pictures a second the calling thread's cores decode of `clip` with two frame threads, over
// its first 60 pictures.
double framesPerSecondDecoded(const std::string& clip) {
    std::ifstream in(clip, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto frames = codectest::splitElementaryStream(AV_CODEC_ID_H264, bytes);
    frames.resize(std::min<std::size_t>(frames.size(), 60));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecContextPtr context(avcodec_alloc_context3(codec));
    FramePtr picture(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (frames.empty() || !context || !picture || !packet) {
        return 0.0;
    }
    context->thread_count = 2;
    context->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(context.get(), codec, nullptr) != 0) {
        return 0.0;
    }
    int pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& frame : frames) {
        if (av_new_packet(packet.get(), static_cast<int>(frame.size())) != 0) {
            return 0.0;
        }
        std::memcpy(packet->data, frame.data(), frame.size());
        avcodec_send_packet(context.get(), packet.get());
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(context.get(), picture.get()) == 0) {
            ++pictures;
        }
    }
    avcodec_send_packet(context.get(), nullptr);
    while (avcodec_receive_frame(context.get(), picture.get()) == 0) {
        ++pictures;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds > 0 ? pictures / seconds : 0.0;
}

// The last two cores this process may use.
std::vector<int> twoCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return cpus;
    }
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 2; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

TEST(FrameManagerBusy, FourKOneSliceCameraOnTwoBusyCoresLosesNoPicture) {
    const std::vector<int> cores = twoCores();
    if (cores.size() < 2) {
        GTEST_SKIP() << "this process may use fewer than two cores";
    }
    const std::string clip = fourKClip();
    ASSERT_TRUE(std::filesystem::exists(clip));

    std::optional<PinnedThread> pinned(cores);
    ASSERT_TRUE(pinned->pinned());
    const CpuHog hog(2);
    ASSERT_EQ(hog.running(), 2u);
    const double capacity = framesPerSecondDecoded(clip);
    ASSERT_GT(capacity, 0.0) << "the clip does not decode";
    std::printf("beside the hog, cores %d and %d decode %.1f pictures a second of the clip\n", cores[0], cores[1],
                capacity);
    if (capacity < kMargin * kCameraFps) {
        GTEST_SKIP() << "the machine is too busy to judge: beside the hog, its two cores decode " << capacity
                     << " pictures a second of the clip, under " << kMargin * kCameraFps;
    }
    // The peer runs where the machine puts it: only the client is squeezed. (It stops with the
    // thread that started it, so this one starts it, unpinned for the while.)
    pinned.reset();
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--clip", "busy4k=" + clip};
    testpeers::RtspServer server(options);
    pinned.emplace(cores);
    ASSERT_TRUE(pinned->pinned());
    FrameManager driver;
    driver.setVideoEnabled(true);
    driver.setAudioEnabled(false);
    driver.setPreferProtocol(kTcp);
    driver.setUseHTTPS(false);
    driver.setHostInfo(server.host().c_str(), server.port(), "", "");
    ASSERT_EQ(driver.connectServer("/clip/busy4k"), 0);

    const auto start = std::chrono::steady_clock::now();
    while (driver.picturesDecoded() < kPictures && driver.picturesDropped() == 0 &&
           std::chrono::steady_clock::now() - start < kLimit) {
        std::this_thread::sleep_for(20ms);
    }
    const std::uint64_t decoded = driver.picturesDecoded();
    const std::uint64_t dropped = driver.picturesDropped();
    driver.stopStreaming();
    EXPECT_EQ(dropped, 0u) << "the driver gave pictures up after " << decoded << " were shown";
    EXPECT_GE(decoded, kPictures);
}

}  // namespace
}  // namespace media
