/*
 * Turns hex text and 8-bit channel values into Qt colours, and bytes into hex text.
 * colorWithHexString() checks the digit count and throws on a bad one, while
 * colorWithHexStringAlpha() reads fixed positions and takes missing or unreadable pairs as 0. Both
 * cut their text with slice() and read it with scanHex(), which stops at the first character that
 * is not a hex digit.
 */
#include "ColorCategories.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace appcore {

// Bases are initialised before members, so the base copies the text before the move empties the
// parameter.
InvalidColorValueException::InvalidColorValueException(std::string reason_)
    : std::invalid_argument(reason_), name("Invalid color value"), reason(std::move(reason_)) {}

namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

// The leading hexadecimal digits of `text`, saturating at the largest 32-bit value; 0 when there
// are none.
std::uint32_t scanHex(QStringView text) {
    std::uint64_t value = 0;
    for (QChar c : text) {
        const int digit = hexValue(c);
        if (digit < 0) {
            break;
        }
        // Capping at each step keeps value * 16 + 15 well inside 64 bits, so long input cannot
        // wrap round.
        value = std::min<std::uint64_t>(value * 16 + static_cast<unsigned>(digit),
                                        std::numeric_limits<std::uint32_t>::max());
    }
    return static_cast<std::uint32_t>(value);
}

// The characters of `text` at [start, start + length), cut to what the text holds.
QStringView slice(QStringView text, std::size_t start, std::size_t length) {
    const auto size = static_cast<std::size_t>(text.size());
    // Checked first because size - start below is unsigned and would wrap for a start past the
    // end.
    if (start >= size) {
        return {};
    }
    return text.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(std::min(length, size - start)));
}

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

double component(QStringView text, std::size_t start, std::size_t length) {
    const QStringView part = slice(text, start, length);
    // A single digit is doubled so that it spans the full range: "8" becomes "88", 136 / 255, and
    // "F" becomes "FF", 1.0.
    const QString doubled = length == 2 ? part.toString() : part.toString() + part.toString();
    return scanHex(doubled) / 255.0;
}

}  // namespace

QColor colorWithHexString(std::string_view text) {
    const QString digits = fromUtf8(text).remove(u'#').toUpper();
    const auto length = static_cast<std::size_t>(digits.size());
    if (length != 3 && length != 4 && length != 6 && length != 8) {
        throw InvalidColorValueException(
            "Color value " + std::string(text) +
            " is invalid.  It should be a hex value of the form #RBG, #ARGB, #RRGGBB, or #AARRGGBB");
    }
    // One digit per component for RGB and ARGB, two for RRGGBB and AARRGGBB; alpha leads.
    const std::size_t width = length <= 4 ? 1 : 2;
    std::size_t at = 0;
    const auto next = [&] {
        const double value = component(digits, at, width);
        at += width;
        return value;
    };
    // Each call to next() advances the position, so the components are read in separate statements
    // to fix their order. "#80FF0000" gives alpha 128 / 255, red 1, green 0 and blue 0.
    const double alpha = (length == 4 || length == 8) ? next() : 1.0;
    const double red = next();
    const double green = next();
    const double blue = next();
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(alpha));
}

double colorComponentFrom(std::string_view text, std::size_t start, std::size_t length) {
    return component(fromUtf8(text), start, length);
}

QColor colorWithHexStringAlpha(std::string_view text, double alpha) {
    const QString string = fromUtf8(text);
    // Reading "0x" followed by the pair, as this reader always has, is reading the pair's own
    // leading digits: a pair that itself starts "0x" reads 0 either way.
    const auto pair = [&](std::size_t start) { return static_cast<int>(scanHex(slice(string, start, 2))); };
    // Position 0 is skipped whatever it holds: "#FF8000" reads as 255, 128 and 0.
    return colorWith8BitRed(pair(1), pair(3), pair(5), alpha);
}

QColor colorWith8BitRed(int red, int green, int blue, double alpha) {
    const auto unit = [](int value) { return static_cast<float>(std::clamp(value, 0, 255)) / 255.0f; };
    // NaN is tested first because std::clamp would pass it through; it counts as opaque.
    const float a = std::isnan(alpha) ? 1.0f : static_cast<float>(std::clamp(alpha, 0.0, 1.0));
    return QColor::fromRgbF(unit(red), unit(green), unit(blue), a);
}

QImage imageWithColor(const QColor& color) {
    QImage image(1, 1, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so the fill is required.
    image.fill(color);
    return image;
}

std::string hexString(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // The high four bits come first: 0xAF becomes "AF".
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

}  // namespace appcore
