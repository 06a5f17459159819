// libFuzzer target: a player's first bytes on a shared port, searched for "cameraID=" the way the
// relay does after each read. The input's first byte chooses the reads: bit 6 set, one read of
// everything the relay's buffer takes; else reads of 1 to 64 bytes (its low six bits + 1). Like
// the relay, the search stops once an ID is found or more than kCameraIDSearchLimit bytes are
// held without one (the relay closes the connection then), so the work per input is bounded
// whatever its length. Every search runs over an exact-size copy of the bytes held, so a read
// past them is caught.
#include "ProxyManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

int CameraIDFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // Two bytes of the relay's buffer stay free in front of the player's bytes.
    constexpr std::size_t kRoom = ProxySession::kBufferSize - 2;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, std::min(size - 1, kRoom));
    const std::size_t step = (data[0] & 0x40) != 0 ? kRoom : 1 + data[0] % 64;
    ProxySession session(nullptr, eServiceTypeHTTP, nullptr, nullptr);
    std::size_t held = 0;
    while (held < input.size()) {
        held = std::min(held + step, input.size());
        const std::vector<char> bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(held));
        session.parseCameraID(bytes);
        const std::string_view id = session.cameraID();
        if (!id.empty()) {
            // An ID found is at most 63 characters, follows the key and holds no terminator.
            if (id.size() > 63 ||
                input.substr(0, held).find(std::string("cameraID=").append(id)) == std::string_view::npos ||
                id.find_first_of("\n\r %&") != std::string_view::npos) {
                std::abort();
            }
            break;
        }
        if (held > ProxySession::kCameraIDSearchLimit) {
            break;
        }
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return CameraIDFuzzOne(data, size);
}
#endif
