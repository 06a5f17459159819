// The interface's palette from colour texts ("#0dadb7", "fff", "80FF0000"), one-colour pictures
// for stretchable bar and button backgrounds, and bytes printed as hexadecimal text.
//
// Pictures of a text (a label drawn into an image) are not offered here: they need a font and a
// drawing context on the GUI thread, and belong with the screens.
//
// All functions are pure and may run on any thread; QColor and QImage need no application object.
#pragma once

#include <QColor>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace appcore {

// Thrown by colorWithHexString for a text of the wrong length. `name` is "Invalid color value";
// `reason` quotes the text as passed. what() is the reason.
struct InvalidColorValueException : std::invalid_argument {
    explicit InvalidColorValueException(std::string reason);
    std::string name;
    std::string reason;
};

// Every "#" is removed, wherever it stands; the rest is read by its length as RGB (3), ARGB (4),
// RRGGBB (6) or AARRGGBB (8) hexadecimal digits, alpha 1 where none is given. A digit that is no
// hexadecimal digit gives 0 for its component, or ends a pair early ("AZ" reads as 0xA). Any other
// length, the empty text included, throws InvalidColorValueException.
QColor colorWithHexString(std::string_view text);

// One component from `length` characters of `text` at `start` (counted in UTF-16 units, as the
// colour text's length is): a single character is doubled ("F" reads as "FF"), the leading
// hexadecimal digits are read (0 when there are none) and divided by 255. Characters past the
// end of the text are not there: a start at or past the end gives 0. A reading too large for
// 32 bits saturates.
double colorComponentFrom(std::string_view text, std::size_t start, std::size_t length);

// The stricter reader of "#RRGGBB": the pairs at index 1-2, 3-4 and 5-6 (index 0, the "#", is
// skipped), each read as hexadecimal and 0 when it does not read, with the given transparency.
// A shorter text reads what its pairs hold: a missing pair is 0, a half pair its one digit.
QColor colorWithHexStringAlpha(std::string_view text, double alpha);

// Components 0-255 (out-of-range values are clamped) and a transparency from 0.0 to 1.0 (clamped;
// NaN counts as opaque).
QColor colorWith8BitRed(int red, int green, int blue, double alpha);

// A 1 by 1 picture filled with the colour, transparency kept (not opaque).
QImage imageWithColor(const QColor& color);

// Two characters from "0123456789ABCDEF" per byte, high half first, no separators; the empty
// text for no bytes.
std::string hexString(std::span<const std::uint8_t> bytes);

}  // namespace appcore
