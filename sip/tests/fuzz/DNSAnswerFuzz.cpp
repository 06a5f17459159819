// libFuzzer target: one DNS reply as the resolver receives it, read from an exact-size copy so
// a read past its end is caught. The query ID is the reply's own, so the reader goes past the
// header; every result must be one the resolver defines.
#include "NetUtility.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

int DNSAnswerFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096) {
        return 0;
    }
    const std::vector<unsigned char> reply(data, data + size);
    const auto id = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
    std::uint32_t address = 0;
    const int result = NetUtility_ParseDNSAnswer(id, reply.data(), static_cast<int>(reply.size()), &address);
    if (result != 0 && result != -1 && result != NETUTILITY_DNS_NAME_ERROR) {
        std::abort();
    }
    if (result != 0 && address != 0) {
        std::abort();
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return DNSAnswerFuzzOne(data, size);
}
#endif
