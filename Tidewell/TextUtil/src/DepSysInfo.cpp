/*
 * Cuts the text between two markers out of a longer text. One search helper serves both markers,
 * so the same case rule applies to each, and trimming narrows a view, so the value is copied once,
 * at the end.
 */
#include "DepSysInfo.h"

#include <algorithm>

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t findFrom(std::string_view text, std::string_view marker, std::size_t from, bool exactCase) {
    if (exactCase) {
        return text.find(marker, from);
    }
    const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), marker.begin(),
                                marker.end(), [](char a, char b) { return lower(a) == lower(b); });
    // An empty marker matches at `from`, which may itself be the end of the text, so reaching the
    // end means "not found" only for a non-empty marker.
    return it == text.end() && !marker.empty() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

int DepSysInfo_FindValue(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                         std::string* out, bool keepMarker, bool trim, bool exactCase) {
    const std::size_t start = findFrom(text, startMarker, 0, exactCase);
    if (start == std::string_view::npos) {
        return 0;
    }
    const std::size_t valueStart = keepMarker ? start : start + startMarker.size();
    std::size_t valueEnd = text.size();
    if (!endMarker.empty()) {
        // The search begins at the value's start. With keepMarker that is the start marker itself,
        // so an end marker contained in it matches there: "a;b" with the end ";" gives "a".
        valueEnd = findFrom(text, endMarker, valueStart, exactCase);
        if (valueEnd == std::string_view::npos) {
            return 0;
        }
    }
    std::string_view value = text.substr(valueStart, valueEnd - valueStart);
    if (trim) {
        while (!value.empty() && isSpace(value.front())) {
            value.remove_prefix(1);
        }
        while (!value.empty() && isSpace(value.back())) {
            value.remove_suffix(1);
        }
    }
    if (out != nullptr) {
        out->assign(value);
    }
    return 1;
}
