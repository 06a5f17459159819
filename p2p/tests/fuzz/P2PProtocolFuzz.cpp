// Fuzz entry over what the P2P layer reads from the network: opening a frame in the buffers the
// UDP and register-server exchanges use, and every parser (by kind and by the message's own
// tag). Every input is handed over in an exact-size heap copy, so a read past the frame is an
// ASan report. Broken invariants abort.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by P2PProtocolMutationTest.
#include "P2PProtocol.h"
#include "P2PProtocolFuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "p2p protocol fuzz: %s\n", what);
        std::abort();
    }
}

void parseAs(int kind, std::span<const char> frame) {
    auto info = parseResponseMessage(kind, frame);
    if (info) {
        check(info->kind == kind, "parsed object of another kind");
        check(std::memchr(info->p2pVersion, '\0', sizeof info->p2pVersion) != nullptr, "version not terminated");
        check(std::memchr(info->cameraID, '\0', sizeof info->cameraID) != nullptr, "camera ID not terminated");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    if (!hasP2PSharedKey()) {
        check(setP2PSharedKey(p2pfuzz::fuzzKey()), "fuzz key refused");
    }
    const auto operation = static_cast<p2pfuzz::Operation>(data[0] % p2pfuzz::kOperationCount);
    const int kind = data[1] % 24;
    const std::size_t length = size - 2;
    switch (operation) {
    case p2pfuzz::kOpenDatagram:
    case p2pfuzz::kOpenRegister: {
        const std::size_t capacity =
            operation == p2pfuzz::kOpenDatagram ? kP2PDatagramBufferSize : kP2PRegisterBufferSize;
        if (length > capacity) {
            return 0;
        }
        std::vector<char> buffer(capacity);
        std::memcpy(buffer.data(), data + 2, length);
        const std::vector<char> before = buffer;
        const int plain = openFrame(buffer, length, "fuzz");
        if (plain < 0) {
            check(buffer == before, "a refused frame changed the buffer");
            return 0;
        }
        check(static_cast<std::size_t>(plain) + kP2PLengthWordSize < capacity, "opened text past the buffer");
        check(buffer[kP2PLengthWordSize + static_cast<std::size_t>(plain)] == '\0', "opened text not terminated");
        parseAs(kind, buffer);
        break;
    }
    case p2pfuzz::kParseKind:
    case p2pfuzz::kParseTagged: {
        auto exact = std::make_unique<char[]>(length == 0 ? 1 : length);
        std::memcpy(exact.get(), data + 2, length);
        const std::span<const char> frame(exact.get(), length);
        if (operation == p2pfuzz::kParseKind) {
            parseAs(kind, frame);
        } else if (auto info = parseRequestJSONStringToTag(frame)) {
            check(info->kind == eP2PTagInviteNotify || info->kind == eP2PRequestPortPredict, "tag outside the table");
        }
        break;
    }
    default:
        break;
    }
    return 0;
}
