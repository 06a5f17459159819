// The server client's channel list: a "__allcams__" reply of 256 channels read into channel
// records and filed in the live collection, as the reply handler does on the main thread. The bar
// is one 60 Hz frame (16 ms). Prints the time of one reply beside the benchmark's own figures.
#include <benchmark/benchmark.h>

#include "AppState.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using devices::BatchServerInfoCollector;

constexpr int kChannels = 256;

// Builds the XML by hand with channels numbered 1 to 256. Name, RefName, QNTRModel, MAC and
// Channel vary with the number; the remaining fields are the same in every record.
std::string allCamerasReply() {
    std::string reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetNodeInfoR><Code>0</Code><Cameras>";
    for (int i = 1; i <= kChannels; ++i) {
        const std::string n = std::to_string(i);
        // The escaped ampersand in RefName gives the parser an entity to decode in each record.
        // Adding 100000 keeps the MAC at twelve digits without padding: channel 1 gives
        // 0002D1100001, channel 256 gives 0002D1100256.
        reply += "<Cam><Name>C_" + n + "</Name><RefName>c_Camera &amp; entrance " + n +
                 "</RefName><Model>IP9171-HP</Model><ExtModel>0</ExtModel><QNTRModel>QV-" + n +
                 "</QNTRModel><MAC>0002D1" + std::to_string(100000 + i) +
                 "</MAC><Protocol>RTSP</Protocol><Port>80</Port><HTTPSPort>443</HTTPSPort><NCh>1</NCh><NDo>1</NDo>"
                 "<NStream>4</NStream><NVideoSet>4</NVideoSet><NAudioSet>1</NAudioSet><PTZCap>0</PTZCap>"
                 "<CapVersion>0104</CapVersion><TwoWay>1</TwoWay><Channel>" +
                 n +
                 "</Channel><ePTZCap>1</ePTZCap><LensModel>Standard</LensModel><VideoSettings>"
                 "<Video id=\"1\"><Resolution>1920x1080</Resolution><Codec>h264</Codec></Video>"
                 "<Video id=\"2\"><Resolution>1280x720</Resolution><Codec>h264</Codec></Video>"
                 "<Video id=\"3\"><Resolution>640x360</Resolution><Codec>h264</Codec></Video>"
                 "<Video id=\"4\"><Resolution>320x180</Resolution><Codec>jpeg</Codec></Video>"
                 "</VideoSettings></Cam>";
    }
    return reply + "</Cameras></GetNodeInfoR>";
}

// The unit of work that both the hand-timed runs and the registered benchmark measure.
void parseAndStore(const std::string& reply) {
    auto channels = BatchServerInfoCollector::parseCameraInfosFromXMLData(reply);
    // The null test must come first, since the size is read through the result. Throwing on a
    // wrong count keeps a partly read reply from being timed as a fast one.
    if (!channels || channels->size() != kChannels)
        throw std::runtime_error("the reply did not read as 256 channels");
    // The records are moved, as they are not needed here again. The server ID is the same on every
    // call, so repeated runs file under one server.
    devices::replaceServerChannels("SERVER100001", std::move(*channels));
}

void BM_AllCamerasReply256(benchmark::State& state) {
    // Built outside the loop, so that composing the text is not timed.
    const std::string reply = allCamerasReply();
    for (auto _ : state)
        parseAndStore(reply);
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
    state.counters["channels"] = kChannels;
}
BENCHMARK(BM_AllCamerasReply256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    devices::registerDeviceRecordClasses();
    const std::string reply = allCamerasReply();
    // Keeps first-call costs out of the best and mean below.
    parseAndStore(reply);  // warm
    constexpr int kRuns = 20;
    // Starts far above any plausible run in milliseconds, so the first run replaces it.
    double best = 1e9, total = 0;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        parseAndStore(reply);
        // A double count keeps the fraction: 2500 microseconds reads as 2.5, not 2.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
        total += ms;
    }
    // Printed before the benchmark flags are read, so a filter cannot suppress this line. The bar
    // is only shown; the exit code does not depend on it.
    std::printf(
        "__allcams__ reply of %d channels (%zu bytes) parsed and stored: best %.2f ms, mean %.2f ms "
        "(bar 16 ms)\n",
        kChannels, reply.size(), best, total / kRuns);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
