// The Velk unpacker's part of the media-unpack context: the video stream cutter's state across
// chunks (a start code split over two chunks, a picture header that has not fully arrived, the
// picture in progress, the last text and time) and the audio group being filled.
//
// Plain memory: the engine zeroes it at creation and at every reset (a frame-mode change).
#pragma once

#include <cstdint>

// Room for picture-header bytes held until the rest of the header arrives.
inline constexpr std::uint32_t kVelkHeaderBufferSize = 4156;
// Application text of a picture header: at most this many characters.
inline constexpr std::uint32_t kVelkTextMax = 16;

struct MediaUnpackVelkState {
    // Video stream.
    std::uint8_t split;          // trailing zero bytes of the last chunk held back: 0, 1 or 2
    std::uint8_t inPicture;      // a picture's frame is being filled
    std::uint8_t headerPending;  // headerBuffer holds a picture header still incomplete
    std::uint32_t headerLength;
    std::uint8_t headerBuffer[kVelkHeaderBufferSize];  // from the start code's third byte on
    std::uint8_t havePrevious;                         // lastSecond and lastCounter hold the previous picture's
    std::uint8_t lastSecond;
    std::uint8_t lastCounter;
    std::uint32_t milliseconds;
    char lastText[kVelkTextMax + 1];

    // Audio group.
    std::uint32_t groupPackets;       // packets in the group being filled
    std::uint32_t groupPacketLength;  // G.722.1: the length every packet of the group has
    std::uint32_t groupSeconds;
    std::uint32_t groupMilliseconds;
    std::uint8_t groupSizes[8];  // G.729A: the sizes of the group's frames
};
