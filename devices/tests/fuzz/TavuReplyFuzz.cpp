// libFuzzer target: a video server's XML reply, which is whatever the network delivers, through
// every reader the server client files replies with (the XML tree reader and the text scanners),
// each over an exact-size copy so a read past the reply is caught. The readers must keep their
// limits: no more channels, presets or capability values than they promise, and a refused
// document gives no tree.
#include "BatchServerInfoCollector.h"

#include "CameraInfo.h"
#include "DeviceClientLog.h"
#include "ParameterParser.h"
#include "QNTRRecordingClip.h"
#include "platform/XmlReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

int TavuReplyFuzzOne(const std::uint8_t* data, std::size_t size) {
    using BSIC = devices::BatchServerInfoCollector;
    const std::vector<char> bytes(data, data + size);
    const std::string_view reply(bytes.data(), bytes.size());

    platform::XmlReadError error = platform::XmlReadError::none;
    const auto root = platform::XmlReader::read(reply, &error);
    require(root.has_value() == (error == platform::XmlReadError::none));

    BSIC::parseServerErrorCode(reply);
    if (const auto version = BSIC::parseServerVersion(reply)) {
        BSIC::checkServerVersion(*version);
    }
    BSIC::parseServerHTTPPort(reply);
    BSIC::parseServerHTTPSPort(reply);
    BSIC::parseServerCMSPort(reply);
    // None, or "00" and then at most one value per four hex digits of the reply.
    const platform::Array caps = BSIC::parsServerCapArray(reply);
    require(caps.size() <= 1 + size / 4);
    BSIC::parseServerName(reply);
    BSIC::parseServerModel(reply);
    BSIC::parseServerQNTRModel(reply);
    BSIC::parseStationTopologyFromXMLData(reply);
    BSIC::parseLogicalTreeViewFromXMLData(reply, "0002D1000001");
    if (const auto cameras = BSIC::parseCameraInfoListFromXMLData(reply)) {
        require(cameras->size() <= BSIC::kMaxServerChannels);
        for (const auto& camera : *cameras) {
            require(camera != nullptr);
        }
    }
    if (const auto keyed = BSIC::parseCameraInfosFromXMLData(reply)) {
        require(keyed->size() <= BSIC::kMaxServerChannels);
    }
    const auto presets = BSIC::parsePresetLocList(reply);
    require(presets.size() <= static_cast<std::size_t>(devices::ParameterLimits::kMaxPresets));
    BSIC::parseQueryLocation(reply);
    for (const auto& clip : BSIC::parseRecordingClipsFromXMLData(reply)) {
        require(clip != nullptr);
    }
    BSIC::parseRecordingTime(reply);
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return TavuReplyFuzzOne(data, size);
}
#endif
