// libFuzzer target: what a Drox device sends before and beside its media, which is whatever the
// network delivers. The input's first byte chooses the path:
//   bit 0 clear: the control stream as the mode holds it (at most its control buffer): the tunnel
//     header up to its blank line, then messages behind their two length bytes, each read as a
//     SETUP reply and a talk reply, with the requests the client then builds from what it read;
//   bit 0 set: the HTTP media stream in chunks of 1 to 128 bytes (the byte's other bits), each
//     chunk also taken as a UDP datagram.
// Every reader runs over an exact-size copy, so a read past the bytes is caught; what it gives
// must keep the protocol's shape.
#include "DroxProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace QNTR::Network;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void checkFramed(const std::vector<std::uint8_t>& framed) {
    if (!framed.empty()) {
        require(framed.size() >= 2 && framed.size() - 2 <= kDroxMessageArea);
        require(Drox_Be16(framed.data()) == framed.size() - 2);
    }
}

void readTunnelHeader(std::string_view text) {
    const DroxTunnelReply reply = Drox_ParseTunnelReply(text);
    for (const auto& [code, value] : reply.statuses) {
        require(code == 28 || code == 30);
    }
    require(reply.sid.size() <= text.size());
    Drox_SidDatagram(reply.sid);
    if (reply.hasAudioMode) {
        const std::int32_t mode = Drox_AudioModeValue(reply.audioMode);
        require(mode >= 0 && mode <= 4);
    }
}

void readMessage(std::string_view text) {
    const DroxSetupReply setup = Drox_ParseSetupReply(text);
    for (const std::int32_t status : setup.portStatuses) {
        require(status == 15 || status == 16);
    }
    require(setup.sessionLine.size() <= text.size());
    Drox_VideoCodec(setup.videoCodecName);
    Drox_AudioCodec(setup.audioCodecName);
    const std::string code = Drox_ReplyCode(text);
    require(code.size() <= text.size());
    Drox_IsRefusal(code);
    const std::string accepted = Drox_AcceptedAudio(text);
    require(accepted.size() <= text.size());
    checkFramed(Drox_FrameMessage(Drox_StartStreamText(setup.sessionLine, false)));
    checkFramed(Drox_FrameMessage(Drox_StartStreamText(setup.sessionLine, true)));
    checkFramed(Drox_FrameMessage(Drox_SetupAckText(setup.sessionLine, accepted)));
}

void controlStream(std::span<const std::uint8_t> input) {
    const std::vector<char> held(input.begin(), input.begin() + std::min(input.size(), kDroxControlBuffer - 1));
    std::string_view text(held.data(), held.size());
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // No whole header yet: the mode waits; the readers still take the bytes as they are.
        readTunnelHeader(text);
        readMessage(text);
        return;
    }
    const std::vector<char> header(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end + 4));
    readTunnelHeader({header.data(), header.size()});
    text.remove_prefix(end + 4);
    while (text.size() >= 2) {
        const std::uint32_t length = Drox_Be16(reinterpret_cast<const std::uint8_t*>(text.data()));
        if (text.size() - 2 < length) {
            break;
        }
        const std::vector<char> message(text.begin() + 2, text.begin() + 2 + length);
        readMessage({message.data(), message.size()});
        text.remove_prefix(2 + length);
    }
}

void mediaStream(std::span<const std::uint8_t> input, std::size_t chunkSize) {
    DroxMediaBuffer buffer;
    const DroxMediaBuffer::Sink sink = [](std::uint8_t* packet, std::uint32_t length) {
        require(length >= kDroxPacketHeader && length <= kDroxMaxPacket);
        require(Drox_Be16(packet) == length);
        Drox_PacketKind(packet);
    };
    for (std::size_t at = 0; at < input.size(); at += chunkSize) {
        const std::vector<std::uint8_t> chunk(
            input.begin() + static_cast<std::ptrdiff_t>(at),
            input.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunkSize, input.size())));
        buffer.feed(chunk, sink);
        require(buffer.held() <= kDroxMediaHeld);
        const std::uint32_t length = Drox_DatagramLength(chunk);
        require(length == 0 || (length >= kDroxPacketHeader && length <= chunk.size()));
    }
}

}  // namespace

int DroxControlFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        controlStream(input);
    } else {
        mediaStream(input, 1 + (data[0] >> 1));
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return DroxControlFuzzOne(data, size);
}
#endif
