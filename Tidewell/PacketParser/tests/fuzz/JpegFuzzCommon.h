// What the JPEG-family fuzz entries share: a parser wired to a media callback that reads every
// delivered frame whole (so ASan sees any byte out of its block) and checks its record.
#pragma once

#include "MediaBlock.h"
#include "PacketParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jpegfuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "jpeg fuzz: %s\n", what);
    std::abort();
}

inline void wire(QNTR::PacketParser& parser) {
    parser.setMediaCallback([](QNTR::IBlock* block) {
        auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        if (info->data == nullptr || info->headerLength < 20) {
            fail("delivered frame without a header");
        }
        volatile std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < info->headerLength + info->payloadLength; ++i) {
            sum = static_cast<std::uint8_t>(sum + info->data[i]);
        }
        for (std::uint32_t i = 0; i < info->extensionLength; ++i) {
            sum = static_cast<std::uint8_t>(sum + info->extension[i]);
        }
        (void)sum;
    });
}

}  // namespace jpegfuzz
