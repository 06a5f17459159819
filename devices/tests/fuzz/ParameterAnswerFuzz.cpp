// libFuzzer target: the readers of a device's parameter answer, which is whatever the network
// delivers. The input's first byte chooses the reader (even: camera, odd: video server); the rest
// is the answer. Every read must stay inside the answer, and the records must keep their shape:
// counts inside the limits, one resolution row per channel and one entry per stream.
#include "ParameterParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void checkCamera(const std::string& answer) {
    using devices::ParameterLimits;
    const auto info = devices::CameraInfoParser::parseCameraInfoFromResponse(answer);
    require(info->NCh >= 1 && info->NCh <= ParameterLimits::kMaxChannels);
    require(info->NStream >= 1 && info->NStream <= ParameterLimits::kMaxStreams);
    require(info->IsVideoServer == (info->NCh >= 2 ? 1 : 0));
    require(info->Resolutions && info->Resolutions->size() == static_cast<std::size_t>(info->NCh));
    for (const auto& row : *info->Resolutions) {
        require(row.size() == static_cast<std::size_t>(info->NStream));
    }
    require(info->HTTPAccessName->size() == static_cast<std::size_t>(info->NStream));
    require(info->RTSPAccessName->size() == static_cast<std::size_t>(info->NStream));
    require(info->LensModelNames->size() <= static_cast<std::size_t>(info->NCh));
    require(info->PTZPresets->empty() || info->PTZPresets->size() == static_cast<std::size_t>(info->NCh));
    for (const auto& names : *info->PTZPresets) {
        require(names.size() <= static_cast<std::size_t>(ParameterLimits::kMaxPresets));
    }
}

void checkServer(const std::string& answer) {
    using devices::ParameterLimits;
    devices::ServerParamParser::parseServerNameFromResponse(answer);
    devices::ServerParamParser::parseServerModelFromResponse(answer);
    devices::ServerParamParser::parseServerVersionFromResponse(answer);
    const auto infos = devices::ServerParamParser::parseCameraInfosFromResponse(answer);
    require(infos.size() <= static_cast<std::size_t>(ParameterLimits::kMaxChannels));
    for (const auto& [key, info] : infos) {
        require(info->MAC && key == *info->MAC);
        require(key.size() > info->Name->size() &&
                key.compare(key.size() - info->Name->size(), std::string::npos, *info->Name) == 0);
        require(info->NCh == 1);
        require(info->NStream >= 1 && info->NStream <= ParameterLimits::kMaxStreams);
        require(info->Resolutions->size() == 1 &&
                (*info->Resolutions)[0].size() == static_cast<std::size_t>(info->NStream));
        require(info->RTSPAccessName->size() == static_cast<std::size_t>(info->NStream));
    }
}

}  // namespace

int ParameterAnswerFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // Its own allocation, so AddressSanitizer sees a read past the end of the answer.
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        checkCamera(answer);
    } else {
        checkServer(answer);
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ParameterAnswerFuzzOne(data, size);
}
#endif
