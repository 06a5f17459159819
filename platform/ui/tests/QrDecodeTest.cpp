/*
 * Checks how QR codes are read from picture files, from images in memory and from raw grey
 * buffers, without any screen. Codes made by an encoder through `qrtest::Pictures` are damaged,
 * rescaled, rotated, converted or padded and then given to the matching decode function. Each
 * answer has a status and a list of texts, and the tests tell a readable picture without a code
 * (NoCode) from input that cannot be taken as a picture (NotAPicture). The raw buffer tests pass
 * pointer, sides and stride directly, so they also cover the checks that must come before the
 * first pixel is read.
 */
#include "platform/ui/QrReader.h"

#include "QrTestPictures.h"

#include <QFile>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using platform::decodeQrFile;
using platform::decodeQrGrey;
using platform::decodeQrImage;
using platform::QrDecodeResult;
using Status = QrDecodeResult::Status;
using Texts = std::vector<std::string>;

// Turns a status into text so that a failed comparison prints a name instead of a number. The
// switch has no default, which lets the compiler warn when a status is added without a name.
const char* statusName(Status status) {
    switch (status) {
    case Status::Found:
        return "Found";
    case Status::NoCode:
        return "NoCode";
    case Status::NotAPicture:
        return "NotAPicture";
    }
    return "?";
}

// A white border around `image`, so a rotated or scaled code keeps its quiet zone.
QImage onPaper(const QImage& image, int border) {
    QImage paper(image.width() + 2 * border, image.height() + 2 * border, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the paper must be filled before the picture is drawn
    // on it.
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(border, border, image);
    return paper;
}

// A PNG whose header claims `width` x `height` grey pixels, with no pixel data behind it.
QByteArray pngClaiming(std::uint32_t width, std::uint32_t height) {
    // The bitwise CRC-32 that PNG prescribes, with the register inverted at the start and at the
    // end. It has to be right, or a reader could reject the file for a bad checksum and never get
    // to the claimed size.
    auto crc = [](const QByteArray& bytes) {
        std::uint32_t c = 0xffffffffu;
        for (char ch : bytes) {
            c ^= static_cast<std::uint8_t>(ch);
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        }
        return c ^ 0xffffffffu;
    };
    // PNG stores numbers with the highest byte first: 100000 is 0x000186A0 and becomes 00 01 86
    // A0.
    auto be32 = [](std::uint32_t v) {
        QByteArray out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xffu);
        return out;
    };
    // Builds one PNG chunk: length, type, data, checksum. The length counts the data only, while
    // the checksum covers type and data, so for the header they span 13 and 17 bytes.
    auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray body = QByteArray(type) + data;
        return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc(body));
    };
    QByteArray header = be32(width) + be32(height);
    // The five bytes after the sides are bit depth 8, colour type 0 for grey, then compression,
    // filter and interlace, all 0. With the two sides they make up the 13 bytes of an IHDR chunk.
    header.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    // Signature, header and end marker only. No IDAT chunk is written, so the file stays tiny
    // however large the claimed sides are.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IEND", {});
}

class QrDecodeTest : public ::testing::Test {
protected:
    qrtest::Pictures pictures_;
};

TEST_F(QrDecodeTest, FilesMadeByAnEncoderDecodeToTheirTextOrSayWhyNot) {
    const QString id = QStringLiteral("00ab12cd34ef");
    const QString text = QStringLiteral("http://example.com/device?id=00ab12cd34ef");

    // A code with a large part blanked out: no error correction level brings it back.
    QImage damaged = pictures_.codeImage(QStringLiteral("to-damage"), id).convertToFormat(QImage::Format_RGB32);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&damaged);
        // Whites out the top three fifths, and with them both upper finder patterns. Even the
        // highest error correction level restores only about 30 percent of a code.
        painter.fillRect(QRect(0, 0, damaged.width(), damaged.height() * 3 / 5), Qt::white);
    }
    QFile notAPicture(pictures_.file(QStringLiteral("notes.png")));
    ASSERT_TRUE(notAPicture.open(QIODevice::WriteOnly));
    // The ID stands in the file as plain text, so a reader that searched the bytes or went by the
    // extension would give a wrong answer here.
    notAPicture.write("device 00ab12cd34ef\nthis is text, not a picture\n");
    // Closing flushes the text to disk before the decoder opens the file by its path.
    notAPicture.close();
    QFile empty(pictures_.file(QStringLiteral("empty.jpg")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile claimsTooMuch(pictures_.file(QStringLiteral("huge.png")));
    ASSERT_TRUE(claimsTooMuch.open(QIODevice::WriteOnly));
    // At one byte per pixel the claimed picture would need 10,000,000,000 bytes, so it has to be
    // refused by its header and not after an attempt to allocate it.
    claimsTooMuch.write(pngClaiming(100000, 100000));
    claimsTooMuch.close();

    struct Case {
        const char* name;
        QString path;
        Status status;
        Texts texts;
    };
    // Texts are expected only where the status is Found. The rows after the blank picture separate
    // "no code in it" from the ways in which a path can fail to give a picture at all.
    const Case cases[] = {
        {"MAC address", pictures_.code(QStringLiteral("mac"), id), Status::Found, {"00ab12cd34ef"}},
        {"16-character ID",
         pictures_.code(QStringLiteral("id16"), QStringLiteral("0123456789ABCDEN")),
         Status::Found,
         {"0123456789ABCDEN"}},
        {"a web address", pictures_.code(QStringLiteral("url"), text), Status::Found, {text.toStdString()}},
        {"highest error correction, large modules",
         pictures_.code(QStringLiteral("big"), id,
                        {QStringLiteral("-l"), QStringLiteral("H"), QStringLiteral("-s"), QStringLiteral("10")}),
         Status::Found,
         {"00ab12cd34ef"}},
        {"transparent paper",
         pictures_.code(QStringLiteral("clear"), id, {QStringLiteral("--background=FFFFFF00")}),
         Status::Found,
         {"00ab12cd34ef"}},
        {"as JPEG",
         pictures_.save(QStringLiteral("mac.jpg"), pictures_.codeImage(QStringLiteral("for-jpeg"), id)),
         Status::Found,
         {"00ab12cd34ef"}},
        {"damaged", pictures_.save(QStringLiteral("damaged.png"), damaged), Status::NoCode, {}},
        {"a blank picture",
         pictures_.save(QStringLiteral("blank.png"),
                        [] {
                            QImage blank(200, 120, QImage::Format_RGB32);
                            blank.fill(Qt::white);
                            return blank;
                        }()),
         Status::NoCode,
         {}},
        {"text in a .png file", notAPicture.fileName(), Status::NotAPicture, {}},
        {"an empty file", empty.fileName(), Status::NotAPicture, {}},
        {"a header claiming 100000 x 100000", claimsTooMuch.fileName(), Status::NotAPicture, {}},
        {"a missing file", pictures_.file(QStringLiteral("no-such.png")), Status::NotAPicture, {}},
        {"a folder", pictures_.file(QString()), Status::NotAPicture, {}},
        {"no path", QString(), Status::NotAPicture, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QrDecodeResult result = decodeQrFile(c.path);
        EXPECT_STREQ(statusName(result.status), statusName(c.status));
        // Compared for the failing cases too, where the list must be empty, so no text may come
        // along with a failure.
        EXPECT_EQ(result.texts, c.texts);
    }
}

TEST_F(QrDecodeTest, ScaledRotatedAndConvertedPicturesStillDecode) {
    // The border is added before the transformations, so it is scaled and turned along with the
    // code and white still surrounds it in each variant.
    const QImage code = onPaper(pictures_.codeImage(QStringLiteral("code"), QStringLiteral("0123456789ABCDEN")), 12);
    ASSERT_FALSE(code.isNull());
    struct Case {
        const char* name;
        QImage image;
    };
    // The entries change geometry or pixel layout but not the content, so one expected text serves
    // them all. In the sideways stretch the modules become twice as wide as they are high; the
    // last entry cuts one column and two rows from the white border, not from the code.
    const Case cases[] = {
        {"as read", code},
        {"scaled up 2.5 times, smoothed",
         code.scaled(code.size() * 2.5, Qt::KeepAspectRatio, Qt::SmoothTransformation)},
        {"scaled to 4/3, smoothed", code.scaled(code.size() * 4 / 3, Qt::KeepAspectRatio, Qt::SmoothTransformation)},
        {"stretched sideways", code.scaled(code.width() * 2, code.height(), Qt::IgnoreAspectRatio)},
        {"rotated 90 degrees", code.transformed(QTransform().rotate(90))},
        {"rotated 180 degrees", code.transformed(QTransform().rotate(180))},
        {"rotated 270 degrees, scaled up", code.transformed(QTransform().rotate(270).scale(2, 2))},
        {"mirrored", code.mirrored(true, false)},
        {"inside a larger photo",
         [&] {
             QImage photo(1280, 720, QImage::Format_RGB32);
             photo.fill(QColor(90, 120, 60));
             QPainter painter(&photo);
             // The code brings its own white border into the coloured photo; without it the dark
             // modules would meet the background directly.
             painter.drawImage(700, 300, code);
             return photo;
         }()},
        {"16-bit grey", code.convertToFormat(QImage::Format_Grayscale16)},
        {"indexed colours", code.convertToFormat(QImage::Format_Indexed8)},
        {"RGB888", code.convertToFormat(QImage::Format_RGB888)},
        {"premultiplied ARGB", code.convertToFormat(QImage::Format_ARGB32_Premultiplied)},
        {"mono", code.convertToFormat(QImage::Format_Mono)},
        {"odd width (padded rows)", code.copy(0, 0, code.width() - 1, code.height() - 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QrDecodeResult result = decodeQrImage(c.image);
        EXPECT_STREQ(statusName(result.status), "Found");
        EXPECT_EQ(result.texts, Texts{"0123456789ABCDEN"});
    }
    EXPECT_EQ(decodeQrImage(QImage()).status, Status::NotAPicture);

    // A picture wider than the decoder takes is read scaled down to fit, and its code still found.
    const QImage big = code.scaled(code.size() * 4);
    // The picture is 600 pixels over the side limit and has to shrink before decoding. The code
    // was enlarged four times first, so that its modules stay readable afterwards.
    QImage wide(platform::kMaxQrImageSide + 600, big.height(), QImage::Format_RGB32);
    wide.fill(Qt::white);
    {
        QPainter painter(&wide);
        painter.drawImage(wide.width() / 2, 0, big);
    }
    const QrDecodeResult fromFile = decodeQrFile(pictures_.save(QStringLiteral("wide.png"), wide));
    EXPECT_STREQ(statusName(fromFile.status), "Found");
    EXPECT_EQ(fromFile.texts, Texts{"0123456789ABCDEN"});
    // Handed over as an image, it is brought down to fit as well.
    EXPECT_EQ(decodeQrImage(wide).texts, Texts{"0123456789ABCDEN"});
}

TEST_F(QrDecodeTest, TwoCodesInOnePictureAreBothReported) {
    const QImage first = pictures_.codeImage(QStringLiteral("a"), QStringLiteral("00ab12cd34ef"));
    const QImage second = pictures_.codeImage(QStringLiteral("b"), QStringLiteral("0123456789ABCDEN"));
    // The extra 40 pixels give 20 on each outer side.
    QImage both(first.width() + second.width() + 40, std::max(first.height(), second.height()) + 40,
                QImage::Format_RGB32);
    both.fill(Qt::white);
    {
        QPainter painter(&both);
        painter.drawImage(20, 20, first);
        // Placed edge to edge with the first picture, so the white between the two codes is only
        // what the pictures carry themselves.
        painter.drawImage(20 + first.width(), 20, second);
    }
    const QrDecodeResult result = decodeQrImage(both);
    EXPECT_EQ(result.status, Status::Found);
    // The order in which the codes are found is not part of the expectation, so the texts are
    // sorted before comparing.
    Texts sorted = result.texts;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (Texts{"00ab12cd34ef", "0123456789ABCDEN"}));
}

TEST_F(QrDecodeTest, GreyBuffersWithImpossibleSizesAreRefusedWithoutBeingRead) {
    // Every refused case hands a one-byte buffer: a decoder that read it as the sizes say would
    // be stopped by AddressSanitizer.
    const std::uint8_t one = 0xff;
    constexpr int kMax = std::numeric_limits<int>::max();
    struct Case {
        const char* name;
        const std::uint8_t* pixels;
        int width, height, stride;
    };
    // Each row is meant to break one rule. A stride of 9 cannot hold 10 pixels. With both sides
    // exactly at the limit the check on a single side passes, so only a check on the total can
    // refuse. The largest int squared is about 4.6e18, which overflows 32-bit arithmetic, so a
    // product computed in int could wrap to a harmless looking value.
    const Case refused[] = {
        {"no pixels", nullptr, 10, 10, 10},
        {"zero by zero", &one, 0, 0, 0},
        {"zero width", &one, 0, 10, 10},
        {"zero height", &one, 10, 0, 10},
        {"negative width", &one, -4, 10, 10},
        {"negative height", &one, 10, -4, 10},
        {"stride shorter than a row", &one, 10, 10, 9},
        {"negative stride", &one, 10, 10, -10},
        {"side over the limit", &one, platform::kMaxQrImageSide + 1, 1, platform::kMaxQrImageSide + 1},
        {"too many pixels in all", &one, platform::kMaxQrImageSide, platform::kMaxQrImageSide,
         platform::kMaxQrImageSide},
        {"largest int sides", &one, kMax, kMax, kMax},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const QrDecodeResult result = decodeQrGrey(c.pixels, c.width, c.height, c.stride);
        EXPECT_EQ(result.status, Status::NotAPicture);
        EXPECT_TRUE(result.texts.empty());
    }

    // Odd but real pictures are read, and hold no code.
    const std::vector<std::uint8_t> white(7 * 13, 0xff);
    // The buffer has 91 bytes, enough for each call below; the largest ones use 7 x 13 = 91. Tiny
    // sides are valid input, so the answer is NoCode and not NotAPicture.
    EXPECT_EQ(decodeQrGrey(white.data(), 1, 1, 1).status, Status::NoCode);
    EXPECT_EQ(decodeQrGrey(white.data(), 3, 7, 3).status, Status::NoCode);
    EXPECT_EQ(decodeQrGrey(white.data(), 7, 13, 7).status, Status::NoCode);
    // One pixel per row with a stride of 13: the seven rows start at 0, 13, 26 and so on up to 78.
    EXPECT_EQ(decodeQrGrey(white.data(), 1, 7, 13).status, Status::NoCode);  // padded rows
}

TEST_F(QrDecodeTest, PaddedGreyRowsAreReadRowByRow) {
    const QImage code = pictures_.codeImage(QStringLiteral("grey"), QStringLiteral("00ab12cd34ef"))
                            .convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(code.isNull());
    // The same picture with 37 bytes of noise after each row: only a reader that honours the
    // stride sees the code.
    const int stride = code.width() + 37;
    // The stride is widened to size_t before the multiplication, so the product is not computed in
    // int.
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(stride) * code.height());
    for (int y = 0; y < code.height(); ++y) {
        std::uint8_t* row = padded.data() + static_cast<std::size_t>(y) * stride;
        // Copied row by row through constScanLine, because QImage pads its own rows to a multiple
        // of four bytes and they are not always contiguous.
        std::copy_n(code.constScanLine(y), code.width(), row);
        // The filler changes along the row and from row to row: in row 0, x = 100 gives 7300 &
        // 0xff = 132 and x = 101 gives 205. Plain white filler could pass for a margin and hide a
        // wrong stride.
        for (int x = code.width(); x < stride; ++x)
            row[x] = static_cast<std::uint8_t>((x * 73 + y * 31) & 0xff);
    }
    // A reader that stepped by the width would start each row 37 bytes too early, and the error
    // would add up: 370 bytes by row 10.
    const QrDecodeResult result = decodeQrGrey(padded.data(), code.width(), code.height(), stride);
    EXPECT_EQ(result.status, Status::Found);
    EXPECT_EQ(result.texts, Texts{"00ab12cd34ef"});
}

}  // namespace
