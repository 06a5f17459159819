// The Drox unpacker's part of the media-unpack context: the audio and the video sequence are
// tracked apart (one context may in principle see both kinds). The video frame under assembly
// and its lost count use the context's common frame fields.
//
// Plain memory: the engine zeroes it at creation and at every reset, which is the "first packet
// still to come" state of both kinds.
#pragma once

#include <cstdint>

struct MediaUnpackDroxState {
    std::uint8_t videoStarted;  // a video packet has been seen since the reset
    std::uint16_t lastVideoSequence;
    std::uint8_t audioStarted;  // an audio packet has been seen since the reset
    std::uint16_t lastAudioSequence;
    std::uint32_t audioLost;  // audio packets lost since the last delivered one
};
