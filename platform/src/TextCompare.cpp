#include "platform/TextCompare.h"

namespace platform {
namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The characters [begin, end) of a digit run without its leading zeros.
qsizetype skipZeros(const QString& text, qsizetype begin, qsizetype end) {
    while (begin < end && text[begin] == u'0')
        ++begin;
    return begin;
}

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

int compareNumeric(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    const qsizetype na = a.size();
    const qsizetype nb = b.size();
    while (i < na && j < nb) {
        const bool da = isDigit(a[i]);
        const bool db = isDigit(b[j]);
        if (da && db) {
            qsizetype ea = i;
            while (ea < na && isDigit(a[ea]))
                ++ea;
            qsizetype eb = j;
            while (eb < nb && isDigit(b[eb]))
                ++eb;
            const qsizetype sa = skipZeros(a, i, ea);
            const qsizetype sb = skipZeros(b, j, eb);
            // More significant digits is the larger number; the same count compares digit by digit.
            if (ea - sa != eb - sb)
                return ea - sa < eb - sb ? -1 : 1;
            for (qsizetype k = 0; k < ea - sa; ++k) {
                if (a[sa + k] != b[sb + k])
                    return a[sa + k] < b[sb + k] ? -1 : 1;
            }
            i = ea;
            j = eb;
            continue;
        }
        // A number against another character sorts where its first digit would; that character
        // is no digit, so the two never tie.
        const char16_t ca = da ? u'0' : a[i].toCaseFolded().unicode();
        const char16_t cb = db ? u'0' : b[j].toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is a prefix of the other (as read): the shorter comes first.
    return sign(static_cast<int>(i < na) - static_cast<int>(j < nb));
}

int compareNumeric(std::string_view a, std::string_view b) {
    return compareNumeric(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                          QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())));
}

}  // namespace platform
