// Text helpers of the connection option's files (the store, the probe and the translation): the
// caller's and the library's own text fields and the model-name rules they share. Internal to
// tidewell_core.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ModelTable.h"
#include "TextCompare.h"

namespace QNTR::OptionText {

inline constexpr std::uint32_t kRTSPDefaultPort = 554;

// A C text field of the library's own (always terminated).
inline std::string_view fieldText(const char* field, std::size_t capacity) {
    return std::string_view(field, strnlen(field, capacity));
}

template <std::size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return fieldText(field, N);
}

template <std::size_t N>
void copyField(char (&dest)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(dest, text.data(), n);
    std::memset(dest + n, 0, N - n);
}

// The generation character of a model name: the names of the "MJPEG" and "Darwin" server types
// stand for generations 2 and 7.
inline char generationOf(std::string_view name) {
    if (name == kModelNameMJPEGServer) {
        return '2';
    }
    if (name == kModelNameDarwinServer) {
        return '7';
    }
    return name.size() >= 3 ? name[2] : '\0';
}

}  // namespace QNTR::OptionText
