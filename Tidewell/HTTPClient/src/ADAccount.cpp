/*
 * Looks for a backslash, then for an at sign, and copies the parts straight into the caller's
 * buffers without allocating.
 */
#include "ADAccount.h"

#include <cstring>
#include <string_view>

namespace {

// capacity must be at least 1, because capacity - 1 would wrap at 0; ADAccount_Split refuses 0
// beforehand. With capacity 5, "abcdef" is stored as "abcd".
void copyCut(std::string_view part, char* out, std::size_t capacity) {
    const std::size_t count = part.size() < capacity - 1 ? part.size() : capacity - 1;
    std::memcpy(out, part.data(), count);
    out[count] = '\0';
}

}  // namespace

std::uint32_t ADAccount_Split(const char* account, char* user, std::size_t userCapacity, char* domain,
                              std::size_t domainCapacity) {
    if (account == nullptr || user == nullptr || domain == nullptr || userCapacity == 0 || domainCapacity == 0) {
        return kADAccountInvalidArgument;
    }
    const std::string_view text(account);
    // A separator at the very start gives an empty domain, as in "\bob".
    if (const auto slash = text.find('\\'); slash != std::string_view::npos) {
        copyCut(text.substr(0, slash), domain, domainCapacity);
        copyCut(text.substr(slash + 1), user, userCapacity);
    } else if (const auto at = text.find('@'); at != std::string_view::npos) {
        copyCut(text.substr(0, at), user, userCapacity);
        copyCut(text.substr(at + 1), domain, domainCapacity);
    } else {
        copyCut(text, user, userCapacity);
    }
    return 0;
}
