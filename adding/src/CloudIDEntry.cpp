/*
 * Turns typed edits and scanned IDs into decisions without keeping any state: each function
 * answers from its arguments alone, and accepting, upper-casing and splitting an ID rest on the
 * same Validation checks.
 */
#include "CloudIDEntry.h"

#include "StringCategories.h"

#include <algorithm>

namespace adding::cloudid {

TypingDecision typingDecision(int tag, int currentLength, int replacedLength, std::u16string_view replacement) {
    if (tag < kFirstFieldTag || tag > kLastFieldTag) {
        return {};
    }
    if (replacement.find(u' ') != std::u16string_view::npos) {
        return {Edit::Refuse, 0};
    }
    // Tested after the space, so a paste holding both a space and a line break is refused instead
    // of acting as Return.
    if (replacement.find(u'\n') != std::u16string_view::npos || replacement.find(u'\r') != std::u16string_view::npos) {
        return {Edit::Return, 0};
    }
    // A fifth character typed into field 2 gives 4 - 0 + 1 = 5: focus goes to field 3 and the edit
    // is refused. Deleting its last character gives 0: focus goes to field 1.
    const int newLength = currentLength - replacedLength + static_cast<int>(replacement.size());
    TypingDecision decision;
    if (newLength >= kPartLength && tag < kLastFieldTag) {
        decision.focusTag = tag + 1;
    } else if (newLength == 0 && tag > kFirstFieldTag) {
        decision.focusTag = tag - 1;
    }
    decision.edit = newLength <= kPartLength ? Edit::Accept : Edit::Refuse;
    return decision;
}

bool isAcceptedID(std::string_view id) {
    return appcore::Validation::isValidMAC(id) || appcore::Validation::isValidDeviceID(id);
}

std::string portalID(std::string_view id) {
    std::string out(id);
    if (appcore::Validation::isValidMAC(id)) {
        std::transform(out.begin(), out.end(), out.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    }
    return out;
}

std::array<std::string, 4> fieldTexts(std::string_view id) {
    std::array<std::string, 4> texts;
    const bool mac = appcore::Validation::isValidMAC(id);
    // Must come before the cutting, since substr throws when a part would start past the end of a
    // short text.
    if (!mac && !appcore::Validation::isValidDeviceID(id)) {
        return texts;
    }
    const std::size_t parts = mac ? 3 : 4;
    for (std::size_t i = 0; i < parts; ++i) {
        texts[i] = std::string(id.substr(i * kPartLength, kPartLength));
    }
    return texts;
}

}  // namespace adding::cloudid
