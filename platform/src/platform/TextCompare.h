// Text order for lists people read: runs of digits compare by their numeric value, so
// "192.168.1.9" sorts before "192.168.1.10" and "a2" before "a10"; everything else compares
// without regard to case.
#pragma once

#include <QString>

#include <string_view>

namespace platform {

// Negative when `a` comes first, positive when `b` does, 0 when they read the same.
//
// A run of ASCII digits is one number however long it is (no overflow: runs are compared by
// their digits once leading zeros are set aside), so "007" and "7" read the same and a 30-digit
// run still sorts by value. A number sorts where its first digit would (after "." and "-",
// before letters). Other characters compare by their case-folded form, so "Cam" and "cam" read
// the same. Texts that read the same differ only in case or in leading zeros: callers that
// need a fixed display order for them sort stably.
int compareNumeric(const QString& a, const QString& b);
// The same for UTF-8 texts (invalid sequences compare as the replacement character).
int compareNumeric(std::string_view a, std::string_view b);

// compareNumeric(a, b) < 0: a strict weak order for std::sort and std::stable_sort.
struct NumericLess {
    bool operator()(const QString& a, const QString& b) const { return compareNumeric(a, b) < 0; }
    bool operator()(std::string_view a, std::string_view b) const { return compareNumeric(a, b) < 0; }
};

}  // namespace platform
