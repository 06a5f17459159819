// Every picture the program's sources ask for by name is there and shows something: a scan of
// the product's C++ sources (tests, tools and the drawing programs left out) for literal picture
// names, each resolved the way the program resolves it once every module has registered its
// pictures: through the shared picture lookup, or, for the group list's icons, through the list's
// own drawing. A name with a number in it ("talk_%1.png") must match at least one picture.
#include "AppWidgets.h"
#include "GroupListTableViewCell.h"
#include "PlaybackResources.h"
#include "QNTRStreamingView.h"
#include "SingleArt.h"
#include "TileArt.h"

#include "platform/ui/Images.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>

#include <map>
#include <memory>
#include <string>

namespace {

// Folders whose sources never ask for a picture the program shows: tests, tools, the drawing
// programs, the library, the peers.
const QSet<QString> kSkipped = {QStringLiteral("build"), QStringLiteral("tests"),    QStringLiteral("testpeers"),
                                QStringLiteral("bench"), QStringLiteral("tools"),    QStringLiteral("fuzz"),
                                QStringLiteral(".git"),  QStringLiteral("Tidewell"), QStringLiteral("p2p"),
                                QStringLiteral("cmake"), QStringLiteral("scripts"),  QStringLiteral("art"),
                                QStringLiteral("docs")};

// The source with its comments blanked and its string literals kept.
QString withoutComments(const QString& source) {
    QString out;
    out.reserve(source.size());
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source[i];
        const QChar next = i + 1 < source.size() ? source[i + 1] : QChar();
        if (c == u'/' && next == u'/') {
            while (i < source.size() && source[i] != u'\n') {
                ++i;
            }
            out += u'\n';
        } else if (c == u'/' && next == u'*') {
            const qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? source.size() : end + 1;
            out += u' ';
        } else if (c == u'"' || c == u'\'') {
            const qsizetype start = i;
            for (++i; i < source.size() && source[i] != c && source[i] != u'\n'; ++i) {
                if (source[i] == u'\\') {
                    ++i;
                }
            }
            out += source.mid(start, i - start + 1);
        } else {
            out += c;
        }
    }
    return out;
}

// Each whole picture name in a literal of the product's sources, with the first file naming it.
std::map<QString, QString> namesAskedFor(const QString& root) {
    static const QRegularExpression literal(
        QStringLiteral(R"re("([A-Za-z][A-Za-z0-9_]*(?:%l?d|%1)?[A-Za-z0-9_-]*\.png)")re"));
    std::map<QString, QString> names;
    std::vector<QString> folders{root};
    while (!folders.empty()) {
        const QString folder = folders.back();
        folders.pop_back();
        QDirIterator entries(folder, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            entries.next();
            const QFileInfo info = entries.fileInfo();
            if (info.isDir()) {
                if (!kSkipped.contains(info.fileName()) && !info.fileName().startsWith(u'.')) {
                    folders.push_back(info.filePath());
                }
                continue;
            }
            if (!info.fileName().endsWith(QStringLiteral(".cpp")) && !info.fileName().endsWith(QStringLiteral(".h"))) {
                continue;
            }
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "cannot read " << info.filePath().toStdString();
                continue;
            }
            const QString source = withoutComments(QString::fromUtf8(file.readAll()));
            for (auto match = literal.globalMatch(source); match.hasNext();) {
                names.emplace(match.next().captured(1), QDir(root).relativeFilePath(info.filePath()));
            }
        }
    }
    return names;
}

// What the program shows for a picture name.
QImage resolve(const QString& name) {
    if (name.startsWith(QStringLiteral("icon_list_"))) {
        return livelayoutscreen::grouplistui::icon(name);
    }
    return platform::ui::images::imageNamed(name);
}

// Shows something: a picture with at least one pixel that is not fully transparent.
bool showsSomething(const QImage& picture) {
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0) {
        return false;
    }
    if (!picture.hasAlphaChannel()) {
        return true;
    }
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(argb.pixel(x, y)) > 0) {
                return true;
            }
        }
    }
    return false;
}

// The names a numbered pattern stands for that resolve: each number from 0 to 99, plain and
// zero-padded to five places. The lookups that find nothing are not logged.
std::vector<std::pair<QString, QImage>> numbered(const QString& pattern) {
    static const QRegularExpression placeholder(QStringLiteral("%l?d|%1"));
    const QRegularExpressionMatch at = placeholder.match(pattern);
    const QString before = pattern.left(at.capturedStart());
    const QString after = pattern.mid(at.capturedEnd());
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    std::vector<std::pair<QString, QImage>> found;
    QSet<QString> tried;
    for (int n = 0; n < 100; ++n) {
        for (int digits : {0, 5}) {
            const QString name = before + QStringLiteral("%1").arg(n, digits, 10, QLatin1Char('0')) + after;
            if (tried.contains(name)) {
                continue;
            }
            tried.insert(name);
            QImage picture = resolve(name);
            if (!picture.isNull()) {
                found.emplace_back(name, std::move(picture));
            }
        }
    }
    qInstallMessageHandler(previous);
    return found;
}

class PictureNamesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Each module registers its pictures where it first needs them; ask each once.
        appwidgets::loadResources();
        livesingle::art::registerFolder();
        playback::loadResources();
        static_cast<void>(livelayoutscreen::art::failure(false));
        const auto view = std::make_unique<live::QNTRStreamingView>(nullptr, QRect());
    }
};

TEST_F(PictureNamesTest, EveryPictureTheSourcesNameShowsSomething) {
    const auto names = namesAskedFor(QStringLiteral(TIDEWELL_SOURCE_DIR));
    // The scan sees the names it must: a screen's own, a shared one, a numbered one.
    for (const char* known : {"btn_device_list.png", "icon_search_camera.png", "icon_warning.png", "talk_%1.png"}) {
        EXPECT_EQ(names.count(QString::fromLatin1(known)), 1u) << "the scan missed " << known;
    }
    static const QRegularExpression placeholder(QStringLiteral("%l?d|%1"));
    for (const auto& [name, file] : names) {
        SCOPED_TRACE(file.toStdString() + ": " + name.toStdString());
        if (placeholder.match(name).hasMatch()) {
            const auto found = numbered(name);
            EXPECT_FALSE(found.empty()) << "no picture matches the pattern";
            for (const auto& [one, picture] : found) {
                EXPECT_TRUE(showsSomething(picture)) << one.toStdString() << " is empty";
            }
            continue;
        }
        EXPECT_TRUE(showsSomething(resolve(name))) << "missing or empty";
    }
}

// The lookup's own verdicts, so the test above cannot pass by accepting anything.
TEST_F(PictureNamesTest, AMissingOrBlankPictureIsCaught) {
    EXPECT_FALSE(showsSomething(resolve(QStringLiteral("icon_never_drawn.png"))));
    EXPECT_FALSE(showsSomething(resolve(QStringLiteral("icon_list_never_drawn.png"))));
    QImage clear(8, 8, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_FALSE(showsSomething(clear));
    clear.setPixel(3, 3, qRgba(0, 0, 0, 40));
    EXPECT_TRUE(showsSomething(clear));
    EXPECT_TRUE(numbered(QStringLiteral("never_drawn_%1.png")).empty());
    EXPECT_EQ(numbered(QStringLiteral("walkthrough%d.png")).size(), 3u);
}

}  // namespace
