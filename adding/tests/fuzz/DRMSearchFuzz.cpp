// Fuzz entry for the LAN search's reply parser: the input is one reply datagram, handed over in
// an exact-size copy (so AddressSanitizer sees any read past it) to a zeroed record. Broken
// invariants of the record abort.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by DRMSearchMessageTest.
#include "DRMSearchMessage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "DRM search fuzz: %s\n", what);
        std::abort();
    }
}

template <std::size_t N>
bool terminated(const char (&text)[N]) {
    return std::memchr(text, '\0', N) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kDRMReceiveBufferSize) {
        size = kDRMReceiveBufferSize;  // the search never parses more
    }
    auto copy = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0) {
        std::memcpy(copy.get(), data, size);
    }
    TDRMMessageInfo info{};
    const int result = DRM_ParseMessageInfo(copy.get(), static_cast<std::int32_t>(size), &info);
    check(result == 0 || result == -1, "result other than 0 or -1");
    check(result == -1 || info.httpPort != 0, "a complete reply without an HTTP port");
    check(terminated(info.firmwareVersion) && terminated(info.modelName) && terminated(info.shortText) &&
              terminated(info.longText) && terminated(info.deviceID),
          "a text member without its NUL");
    check(std::strlen(info.firmwareVersion) <= kDRMFirmwareKept, "firmware longer than kept");
    const std::string key = DRM_DeviceKey(info);
    check(key.size() >= 14 && key[12] == ':', "malformed key");
    const TLorqInstallCap& cap = info.installCap;
    check(!cap.flagA && cap.valueA == 0 && cap.port == 0 && cap.valueB == 0 && cap.valueC == 0 && !cap.flagB &&
              cap.valueD == 0,
          "installCap filled");
    return 0;
}
