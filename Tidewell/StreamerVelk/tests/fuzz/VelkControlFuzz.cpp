// libFuzzer target: what a Velk device sends, which is whatever the network delivers. The input
// (after its first byte) is read three ways, each from an exact-size copy so a read past it is
// caught: as the "/main.html" page; as 10-byte control replies one after another; and as the TCP
// media stream (length, 8-byte header, payload), whose headers are read as the media kind of the
// first byte's bit 0 (audio when set, video when clear). The readers must keep the protocol's
// ranges.
#include "VelkProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

using namespace QNTR::Velk;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void readPage(std::span<const std::uint8_t> input) {
    const std::vector<char> bytes(input.begin(), input.end());
    const std::string_view page(bytes.data(), bytes.size());
    const auto port = pageValue(page, "RemotePort");
    const auto id = pageValue(page, "RemoteID");
    for (const auto& value : {port, id}) {
        // At most 15 decimal digits are read.
        require(!value || *value < 1'000'000'000'000'000ull);
    }
    const auto values = parsePage(page);
    require(values.has_value() == (port && id));
    if (values) {
        require(values->controlPort == static_cast<std::uint16_t>(*port));
        require(values->remoteId == remoteIdFromNumber(static_cast<std::uint32_t>(*id)));
    }
}

void readControl(std::span<const std::uint8_t> input) {
    for (std::size_t at = 0; at + kMessageSize <= input.size(); at += kMessageSize) {
        Message message{};
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), kMessageSize, message.begin());
        parseAccept(message);
    }
}

void readMedia(std::span<const std::uint8_t> input, std::uint8_t kind) {
    std::size_t at = 0;
    while (input.size() - at >= kTcpLengthFieldSize) {
        const std::uint32_t length = (static_cast<std::uint32_t>(input[at]) << 8) | input[at + 1];
        const TcpLength verdict = classifyTcpLength(length);
        if (verdict == TcpLength::kBroken) {
            require(length < kTcpLengthFieldSize);
            return;
        }
        if (input.size() - at < length) {
            return;
        }
        if (verdict == TcpLength::kDeliver) {
            require(length >= kTcpMinLength && length <= kTcpMaxLength);
            const std::vector<std::uint8_t> packet(
                input.begin() + static_cast<std::ptrdiff_t>(at + kTcpLengthFieldSize),
                input.begin() + static_cast<std::ptrdiff_t>(at + length));
            const PacketInfo info = parseMediaHeader(
                std::span<const std::uint8_t, kMediaHeaderSize>(packet.data(), kMediaHeaderSize), kind);
            require(info.seconds == -1 || info.seconds > 0);
            require(info.second <= 63 && info.hundredths <= 127);
            require(info.keyFrame <= 1 && (kind != kChannelAudio || info.keyFrame == 1));
            require(info.milliseconds == info.hundredths * 10u);
        }
        at += length;
    }
}

}  // namespace

int VelkControlFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    readPage(input);
    readControl(input);
    readMedia(input, (data[0] & 1) != 0 ? kChannelAudio : kChannelVideo);
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return VelkControlFuzzOne(data, size);
}
#endif
