/*
 * Checks the text lookup: filling printf-like formats, turning an unknown key into readable words,
 * and loading a JSON table of texts. The first two are tested as plain functions over lists of
 * cases. The table is state shared by the whole process, so its test clears it at both ends and
 * checks that a failed load leaves the earlier table in place.
 */
#include "platform/ui/Strings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace platform::ui;

TEST(StringsTest, FillReplacesConversionsInTurnAndNeverReadsMissingArguments) {
    struct Case {
        const char* name;
        QString format;
        QStringList args;
        QString expected;
    };
    // In the fourth case the first %@ takes "a", the second finds no argument and becomes empty,
    // hence the two spaces, and %n and %x are left as written. Inserted text is not scanned again,
    // so an argument of "%d%@" comes out unchanged.
    const Case cases[] = {
        {"object", "Error %@.", {"115"}, "Error 115."},
        {"integer kinds", "%d/%ld/%i/%u/%lu/%s", {"1", "2", "3", "4", "5", "6"}, "1/2/3/4/5/6"},
        {"percent sign", "100%% sure %d", {"7"}, "100% sure 7"},
        {"more conversions than arguments", "%@ and %@ and %n%x", {"a"}, "a and  and %n%x"},
        {"extra arguments", "plain", {"a", "b"}, "plain"},
        {"lone percent at the end", "50%", {}, "50%"},
        {"arguments are not formats", "%@", {"%d%@"}, "%d%@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strings::fill(c.format, c.args), c.expected);
    }
}

TEST(StringsTest, AMissingKeyReadsAsWords) {
    struct Case {
        const char* name;
        QString key;
        QString expected;
    };
    // Underscores become single spaces, and those at the ends vanish. Capitals inside a word split
    // it only in camel case: "SingleCameraGroup" gives three words with the later ones lowered,
    // while "PTZ" and "APPLY" stay whole.
    const Case cases[] = {
        {"snake case", "add_your_devices_here", "Add your devices here"},
        {"two words", "device_name", "Device name"},
        {"capitals kept", "obtain_PTZ_rights", "Obtain PTZ rights"},
        {"already a word", "Configuration", "Configuration"},
        {"a word in capitals", "APPLY", "APPLY"},
        {"short capitals", "DO", "DO"},
        {"lower-case word", "update", "Update"},
        {"camel case", "SingleCameraGroup", "Single camera group"},
        {"stray underscores", "_not__available_", "Not available"},
        {"empty", "", ""},
        {"only underscores", "___", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strings::readableKey(c.key), c.expected);
    }
}

TEST(StringsTest, TableGivesTextsAndAMissingKeyShowsAsWordsLoggedOnce) {
    strings::clear();
    QTemporaryDir dir;
    const QString good = dir.filePath("good.json");
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"j({"Done": "Done", "unknown_error": "Unknown error (%d)", "number": 5})j");
    f.close();
    ASSERT_TRUE(strings::loadTable(good));
    EXPECT_EQ(strings::localized("Done"), QStringLiteral("Done"));
    // Static because the message handler is a plain function pointer: its lambda can capture
    // nothing, but may use a static. It outlives the test, so it is emptied before use in case the
    // test is repeated.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { logged.append(text); });
    EXPECT_EQ(strings::localized("no_such_key"), QStringLiteral("No such key"));
    EXPECT_EQ(strings::localized("no_such_key"), QStringLiteral("No such key"));
    EXPECT_EQ(strings::localized("Done"), QStringLiteral("Done"));
    // Put back before the assertions below, since a failing ASSERT returns at once and would leave
    // the handler installed for later tests.
    qInstallMessageHandler(previous);
    ASSERT_EQ(logged.size(), 1);                                     // once per missing key
    EXPECT_TRUE(logged[0].contains(QStringLiteral("no_such_key")));  // the log names the key itself
    EXPECT_FALSE(strings::hasKey("number"));                         // only texts are taken
    EXPECT_EQ(strings::fill(strings::localized("unknown_error"), {"117"}), QStringLiteral("Unknown error (117)"));

    struct Bad {
        const char* name;
        QByteArray content;
    };
    // Three ways to fail: text that does not parse, valid JSON whose top level is not an object,
    // and an object missing its closing brace.
    const Bad bad[] = {{"not JSON", "Done = Done"}, {"an array", "[\"Done\"]"}, {"cut short", "{\"a\": \"b\""}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const QString path = dir.filePath(QString::fromUtf8(b.name) + ".json");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(b.content);
        out.close();
        EXPECT_FALSE(strings::loadTable(path));
    }
    EXPECT_FALSE(strings::loadTable(dir.filePath("absent.json")));
    EXPECT_EQ(strings::localized("Done"), QStringLiteral("Done"));  // the good table stays
    strings::clear();
}

}  // namespace
