// What the P2P protocol fuzz entry and its mutation test share: how an input is laid out.
//
// Byte 0 picks the operation, byte 1 the kind a reply is parsed as; the rest is the frame as
// it came from the network.
#pragma once

#include <cstdint>

namespace p2pfuzz {

enum Operation : std::uint8_t {
    kOpenDatagram = 0,  // open in a 1024-byte buffer, then parse as the kind
    kOpenRegister = 1,  // open in a 4096-byte buffer, then parse as the kind
    kParseKind = 2,     // parse an opened frame as the kind
    kParseTagged = 3,   // parse an opened frame by its own "request"
    kOperationCount = 4,
};

// The key the entry installs, made at run time: the frames of the seeds are sealed with it.
inline const char* fuzzKey() {
    static char key[65] = {};
    if (key[0] == '\0') {
        for (int i = 0; i < 64; ++i) {
            key[i] = "0123456789ABCDEF"[(i * 7 + 3) % 16];
        }
    }
    return key;
}

}  // namespace p2pfuzz
