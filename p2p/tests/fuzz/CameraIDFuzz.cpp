// libFuzzer target: a player's first bytes on a shared port, searched for "cameraID=" the way the
// relay does after each read. The input's first byte chooses the size of the reads; every
// search runs over an exact-size copy of the bytes held, so a read past them is caught.
#include "ProxyManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

int CameraIDFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t step = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    ProxySession session(nullptr, eServiceTypeHTTP, nullptr, nullptr);
    for (std::size_t held = std::min(step, input.size()); ; held = std::min(held + step, input.size())) {
        const std::vector<char> bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(held));
        session.parseCameraID(bytes);
        const std::string_view id = session.cameraID();
        if (!id.empty()) {
            // An ID found is at most 63 characters, follows the key and holds no terminator.
            if (id.size() > 63 || input.substr(0, held).find(std::string("cameraID=").append(id)) ==
                                      std::string_view::npos ||
                id.find_first_of("\n\r %&") != std::string_view::npos) {
                std::abort();
            }
            break;
        }
        if (held == input.size()) {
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
