// libFuzzer target: the challenge reader of 401 and 407 replies. The input's first byte chooses
// the AD flag (bit 0) and the header field (bit 1); the rest is the reply. A usable challenge
// must keep its promises: no value longer than its limit, no control character other than a tab
// (allowed in quoted strings) in any value a request is built from, and the same reading for
// the same text.
#include "WWWAuthenticate.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool printable(const std::string& value) {
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

int WWWAuthenticateFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool ad = (data[0] & 1) != 0;
    const auto header = (data[0] & 2) != 0 ? WWWAuthenticateHeader::Proxy : WWWAuthenticateHeader::Server;
    // Its own allocation, so AddressSanitizer sees a read past the end of the reply.
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    const WWWAuthenticate record(reply, ad, header);
    const int kind = WWWAuthenticate_SchemeKind(record);
    require(kind >= kWWWAuthBasic && kind <= kWWWAuthNegotiate);
    if (WWWAuthenticate_IsUsable(record)) {
        for (const std::string* value : {&WWWAuthenticate_FirstValue(record), &WWWAuthenticate_SecondValue(record),
                                         &WWWAuthenticate_ThirdValue(record), &WWWAuthenticate_Opaque(record)}) {
            require(value->size() <= kWWWAuthMaxValue);
            require(printable(*value));
        }
        require(WWWAuthenticate_FourthValue(record).size() <= kWWWAuthMaxToken);
        require(printable(WWWAuthenticate_FourthValue(record)));
        if (kind == kWWWAuthDigest) {
            const std::string& qop = WWWAuthenticate_ThirdValue(record);
            require(qop.empty() || qop == "auth");
        }
    }
    const WWWAuthenticate again(reply, ad, header);
    require(WWWAuthenticate_SchemeKind(again) == kind);
    require(WWWAuthenticate_IsUsable(again) == WWWAuthenticate_IsUsable(record));
    require(WWWAuthenticate_FirstValue(again) == WWWAuthenticate_FirstValue(record));
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return WWWAuthenticateFuzzOne(data, size);
}
#endif
