// libFuzzer target: the text readers of the application core, which take what users type and
// what devices answer. The input's first byte chooses the reader; the rest is its text, split
// into fields at each 0x1F byte where a reader takes more than one. Every reader must return
// (no crash, no read past the end, no stack exhaustion) and keep its promises:
// a cut tag value is a piece of the text, a comparison is -1, 0 or 1 and 0 against itself,
// a colour text gives a valid colour or the invalid-colour exception.
#include "ColorCategories.h"
#include "StringCategories.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\x1f', start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return out;
        }
        start = end + 1;
    }
}

}  // namespace

int CategoriesFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // Its own allocation, so AddressSanitizer sees a read past the end of the text.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto parts = fields(text);
    const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
    using namespace appcore;
    switch (data[0] % 8) {
    case 0: {
        const auto value = substringBetweenStartTag(part(0), part(1), part(2));
        if (value) {
            require(part(0).find(*value) != std::string_view::npos);
            require(value->size() + part(1).size() + part(2).size() <= part(0).size());
        }
        break;
    }
    case 1: {
        const int result = compareToVersion(part(0), part(1));
        require(result >= -1 && result <= 1);
        require(compareToVersion(part(0), part(0)) == 0);
        require(isEqualOrOlderThanVersion(part(0), part(1)) == (result != 1));
        break;
    }
    case 2:
        if (Validation::isValidEmail(text)) {
            require(text.find('@') == text.rfind('@'));
        }
        break;
    case 3:
        Validation::isValidURL(text);
        break;
    case 4:
        Validation::isValidIPAddress(text);
        Validation::isValidPort(text);
        Validation::ipAddressIsBetween(part(0), part(1), part(2));
        break;
    case 5:
        if (Validation::isValidDeviceID(text)) {
            require(text.size() == 16 && text.back() == 'N');
        }
        Validation::isValidMAC(text);
        break;
    case 6:
        try {
            require(colorWithHexString(text).isValid());
        } catch (const InvalidColorValueException& e) {
            require(e.name == "Invalid color value");
        }
        break;
    default:
        require(colorWithHexStringAlpha(text, 0.5).isValid());
        for (std::size_t start = 0; start <= text.size(); ++start) {
            colorComponentFrom(text, start, 2);
        }
        break;
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return CategoriesFuzzOne(data, size);
}
#endif
