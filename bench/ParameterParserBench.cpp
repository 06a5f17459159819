// The camera answer reader on an all-parameters answer of about 100 KB: 4 channels, 2 streams,
// 256 presets per channel, the preset and resolution lines near the end (each looked-up tag is a
// search through the answer). The bar is one 60 Hz frame (16 ms) on the main thread. Beside it,
// the same answer claiming counts beyond the limits, so the reader
// looks up the clamped maximum of 64 channels, 16 streams and 256 presets.
#include <benchmark/benchmark.h>

#include "ParameterParser.h"

#include <string>

namespace {

std::string line(const std::string& key, const std::string& value) { return key + "='" + value + "'\r\n"; }

std::string allParametersAnswer(int channels, int streams, int presets, std::size_t target) {
    std::string answer;
    answer += line("system_hostname", "Lobby") + line("system_info_serialnumber", "AABBCC000001");
    answer += line("system_info_modelname", "CAM100") + line("system_info_firmwareversion", "CAM100-2.1.0a");
    answer += line("capability_nvideoin", std::to_string(channels));
    answer += line("capability_nmediastream", std::to_string(streams));
    answer += line("capability_npreset", std::to_string(presets));
    // Filler parameters the reader never asks for, as an all-parameters answer carries hundreds.
    for (int i = 0; answer.size() < target * 3 / 4; ++i) {
        answer += line("event_i" + std::to_string(i) + "_action_setting_value", "some value " + std::to_string(i));
    }
    for (int ch = 0; ch < channels; ++ch) {
        for (int s = 0; s < streams; ++s) {
            answer += line("videoin_c" + std::to_string(ch) + "_s" + std::to_string(s) + "_resolution", "1920x1080");
        }
        for (int k = 0; k < presets; ++k) {
            answer += line("camctrl_c" + std::to_string(ch) + "_preset_i" + std::to_string(k) + "_name",
                           "Preset " + std::to_string(k));
        }
    }
    return answer;
}

void BM_ParseCameraAnswer100KB(benchmark::State& state) {
    const std::string answer = allParametersAnswer(4, 2, 256, 100 * 1024);
    state.counters["answer_bytes"] = static_cast<double>(answer.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(devices::CameraInfoParser::parseCameraInfoFromResponse(answer));
    }
}
BENCHMARK(BM_ParseCameraAnswer100KB)->Unit(benchmark::kMillisecond);

void BM_ParseCameraAnswerClampedMaximum(benchmark::State& state) {
    // The first occurrence of a tag counts, so the claims in front override the answer's own.
    const std::string answer = line("capability_nvideoin", "2000000000") +
                               line("capability_nmediastream", "2000000000") +
                               allParametersAnswer(4, 2, 256, 100 * 1024);
    state.counters["answer_bytes"] = static_cast<double>(answer.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(devices::CameraInfoParser::parseCameraInfoFromResponse(answer));
    }
}
BENCHMARK(BM_ParseCameraAnswerClampedMaximum)->Unit(benchmark::kMillisecond);

}  // namespace
