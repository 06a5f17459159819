#include "ColorCategories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace appcore;

struct Rgba {
    int r, g, b, a;
};

Rgba rgba(const QColor& c) { return {c.red(), c.green(), c.blue(), c.alpha()}; }

void expectColor(const QColor& color, Rgba expected) {
    ASSERT_TRUE(color.isValid());
    const Rgba got = rgba(color);
    EXPECT_EQ(got.r, expected.r);
    EXPECT_EQ(got.g, expected.g);
    EXPECT_EQ(got.b, expected.b);
    EXPECT_EQ(got.a, expected.a);
}

// ---- The lenient reader: "#" anywhere, 3/4/6/8 digits.

TEST(HexColor, ReadsEachFormByItsLength) {
    struct Case {
        const char* text;
        Rgba expected;
    };
    const Case cases[] = {{"#fff", {255, 255, 255, 255}},
                          {"FFF", {255, 255, 255, 255}},
                          {"#ABC", {0xAA, 0xBB, 0xCC, 255}},
                          {"8000", {0, 0, 0, 136}},  // ARGB: alpha 0x88
                          {"#0dadb7", {13, 173, 183, 255}},
                          {"##0dadb7", {13, 173, 183, 255}},
                          {"#0#d#a#d#b#7", {13, 173, 183, 255}},  // every "#" is removed
                          {"80FF0000", {255, 0, 0, 128}},         // AARRGGBB
                          {"#212121", {0x21, 0x21, 0x21, 255}},
                          {"AZ0000", {10, 0, 0, 255}},  // a pair stops at "Z"
                          {"ZA0000", {0, 0, 0, 255}},   // no leading digit: 0
                          {"GGGGGG", {0, 0, 0, 255}},
                          {"#ff\xc3\xa4", {255, 255, 0, 255}}};  // length in characters, not bytes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectColor(colorWithHexString(c.text), c.expected);
    }
}

TEST(HexColor, OtherLengthsThrowNamingTheTextAsPassed) {
    for (const char* text : {"#12345", "", "#", "###", "12", "1234567", "123456789"}) {
        SCOPED_TRACE(text);
        try {
            colorWithHexString(text);
            ADD_FAILURE() << "no exception";
        } catch (const InvalidColorValueException& e) {
            EXPECT_EQ(e.name, "Invalid color value");
            EXPECT_EQ(e.reason, "Color value " + std::string(text) +
                                    " is invalid.  It should be a hex value of the form #RBG, "
                                    "#ARGB, #RRGGBB, or #AARRGGBB");
        }
    }
}

TEST(HexColor, ComponentDoublesASingleDigitAndReadsLeadingHexDigits) {
    struct Case {
        const char* text;
        std::size_t start, length;
        double expected;
    };
    const Case cases[] = {{"F", 0, 1, 1.0},
                          {"0D", 0, 2, 13 / 255.0},
                          {"x0D", 1, 2, 13 / 255.0},
                          {"AZ", 0, 2, 10 / 255.0},
                          {"ZZ", 0, 2, 0.0},
                          {"7", 0, 1, 0x77 / 255.0},
                          {"ABC", 3, 2, 0.0},                            // start at the end
                          {"ABC", 99, 1, 0.0},                           // start past the end
                          {"ABC", 2, 2, 0xC / 255.0},                    // cut at the end
                          {"FFFFFFFFFF", 0, 10, 4294967295.0 / 255.0}};  // saturates
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.start));
        EXPECT_DOUBLE_EQ(colorComponentFrom(c.text, c.start, c.length), c.expected);
    }
}

// ---- The strict reader: "#RRGGBB" with a transparency.

TEST(HexColorWithAlpha, ReadsThreePairsAfterTheNumberSign) {
    const QColor half = colorWithHexStringAlpha("#ff0000", 0.5);
    EXPECT_EQ(half.red(), 255);
    EXPECT_EQ(half.green(), 0);
    EXPECT_EQ(half.blue(), 0);
    EXPECT_NEAR(half.alphaF(), 0.5, 1e-4);

    struct Case {
        const char* text;
        Rgba expected;
    };
    const Case cases[] = {{"#0dadb7", {13, 173, 183, 255}},
                          {"#0DADB7", {13, 173, 183, 255}},
                          {"#AZ00zz", {10, 0, 0, 255}},
                          {"#fff", {255, 15, 0, 255}},  // short text: half pair, missing pair
                          {"#", {0, 0, 0, 255}},
                          {"", {0, 0, 0, 255}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectColor(colorWithHexStringAlpha(c.text, 1.0), c.expected);
    }
}

TEST(HexColorWithAlpha, ComponentsAndTransparencyAreClamped) {
    expectColor(colorWith8BitRed(300, -5, 128, 1.0), {255, 0, 128, 255});
    expectColor(colorWith8BitRed(0, 0, 0, 2.0), {0, 0, 0, 255});
    expectColor(colorWith8BitRed(0, 0, 0, -1.0), {0, 0, 0, 0});
    expectColor(colorWith8BitRed(0, 0, 0, std::numeric_limits<double>::quiet_NaN()), {0, 0, 0, 255});
}

// ---- One-colour pictures.

TEST(ColorImage, OnePixelKeepsColourAndTransparency) {
    for (const QColor& color :
         {colorWithHexString("#0dadb7"), colorWithHexStringAlpha("#ff0000", 0.5), colorWithHexString("00000000")}) {
        SCOPED_TRACE(color.name(QColor::HexArgb).toStdString());
        const QImage image = imageWithColor(color);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(1, 1));
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(image.pixelColor(0, 0).rgba(), color.rgba());
    }
}

// ---- Hexadecimal text of bytes.

TEST(HexString, UpperCaseHighHalfFirst) {
    EXPECT_EQ(hexString(std::vector<std::uint8_t>{0x00, 0xAB, 0x10}), "00AB10");
    EXPECT_EQ(hexString(std::vector<std::uint8_t>{0xFF, 0x0F, 0xF0, 0x09}), "FF0FF009");
    EXPECT_EQ(hexString({}), "");
}

}  // namespace
