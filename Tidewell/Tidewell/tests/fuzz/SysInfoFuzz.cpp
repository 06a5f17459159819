// libFuzzer target: a device's system-information replies (sysinfo.cgi lines and the getparam
// replies of newer devices), which are whatever the network delivers. The input's first byte
// chooses the channel (bits 0-4, so channels past the record's 16 are asked for too), the stream
// index (bits 5-6, from -1) and the seamless flag (bit 7); the rest is the reply, read from an
// exact-size copy so a read past it is caught. Every text field of the record must stay
// terminated inside its field, values must lie inside the reply and numbers inside their range.
#include "SysInfoParser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

template <std::size_t N>
void requireTerminated(const char (&field)[N]) {
    require(strnlen(field, N) < N);
}

void checkRecord(const QNTR::DeviceInfoRecord& r) {
    requireTerminated(r.model);
    requireTerminated(r.hostName);
    requireTerminated(r.rtspAccessName);
    for (const auto& location : r.locations) {
        requireTerminated(location);
    }
}

}  // namespace

int SysInfoFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int channel = data[0] & 0x1F;
    const int stream = ((data[0] >> 5) & 0x3) - 1;
    const bool seamless = (data[0] & 0x80) != 0;
    const std::vector<char> bytes(data + 1, data + size);
    const std::string_view text(bytes.data(), bytes.size());

    QNTR::DeviceInfoRecord record;
    std::memset(&record, 0x55, sizeof record);
    bool parsed = true;
    const bool oldKind = DepSysInfo_ParseSysInfo(text, record, &parsed);
    require(parsed == !text.empty());
    require(oldKind == QNTR::isOldKindCapVersion(record.capVersion));
    require(record.cameraNumber >= 0);
    checkRecord(record);

    std::memset(&record, 0x55, sizeof record);
    std::uint16_t sipPort = 0;
    std::string serial;
    if (DepSysInfo_ParseParam(record, text, channel, stream, &sipPort, &serial, seamless)) {
        requireTerminated(record.model);
        requireTerminated(record.hostName);
        requireTerminated(record.rtspAccessName);
        require((record.rtspPort >= 0 && record.rtspPort <= 65535) || record.rtspPort == 0x55555555);
        require(serial.size() <= QNTR::kDeviceSerialMax);
    }

    std::string mediaPath;
    std::int32_t rtspPort = -1;
    if (DepSysInfo_ParseAdmin(text, &mediaPath, &rtspPort)) {
        require(rtspPort >= 0 && rtspPort <= 65535);
        require(!mediaPath.empty() && mediaPath.front() == '/');
    } else {
        require(mediaPath.empty() && rtspPort == -1);
    }

    for (const std::string_view key : {"system_hostname", "network_rtsp_port", "capability_protocol_rtsp", "c0"}) {
        std::string_view value;
        if (DepSysInfo_GetParamValue(text, key, &value)) {
            require(value.data() >= text.data() && value.data() + value.size() <= text.data() + text.size());
            require(value.find_first_of("'\r\n") == std::string_view::npos);
        }
        DepSysInfo_HasCapability(text, key);
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return SysInfoFuzzOne(data, size); }
#endif
