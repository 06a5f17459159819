/*
 * Checks the sign-in rules without widgets or a portal, mostly through tables of named cases run
 * in a loop. The input tests pin which failure is reported first, the filter test pins the edges
 * of the password limit, and the group tests pin where entries are added, kept or dropped. Where
 * the order of a result is meant to stay open, the test compares sets instead of lists.
 */
#include "SignInLogic.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using appsignin::Field;
using platform::ui::TextRange;

// An empty field means the input should pass, and the key is then not compared.
struct InputCase {
    const char* name;
    QString username;
    QString password;
    QString confirmation;
    std::optional<Field> field;
    std::string key;
};

// A failed ASSERT leaves only this helper, so the caller's loop goes on with the next case. It
// also guards the reads below: past it, both optionals are set or both are empty.
void expectFailure(const std::optional<appsignin::InputFailure>& got, const InputCase& c) {
    ASSERT_EQ(got.has_value(), c.field.has_value());
    if (got) {
        EXPECT_EQ(got->field, *c.field);
        // Wrapped in a string so that the texts are compared; two const char pointers would be
        // compared by address.
        EXPECT_EQ(std::string(got->key), c.key);
    }
}

// Each case runs through both validators with one expected result. That works because a passing
// case has a matching confirmation, and a failing one stops before the confirmation is looked at:
// "7 characters" differs from its confirmation but still reports the length.
TEST(SignInInput, ChecksRunInOrderBeforeAnyRequest) {
    const QString eight = QStringLiteral("abcd1234");
    const InputCase cases[] = {
        {"empty address", QString(), eight, eight, Field::Username, "email_format_is_incorrect"},
        {"domain without a dot", QStringLiteral("ada@example"), eight, eight, Field::Username,
         "email_format_is_incorrect"},
        {"address wins over password", QStringLiteral("ada"), QStringLiteral("x"), eight, Field::Username,
         "email_format_is_incorrect"},
        {"7 characters", QStringLiteral("ada@example.org"), QStringLiteral("abc1234"), eight, Field::Password,
         "limit_your_password_length_within_8_16_letters"},
        {"17 characters", QStringLiteral("ada@example.org"), QString(17, QLatin1Char('a')), eight, Field::Password,
         "limit_your_password_length_within_8_16_letters"},
        {"8 characters", QStringLiteral("ada@example.org"), eight, eight, std::nullopt, ""},
        {"16 characters", QStringLiteral("ada@example.org"), QString(16, QLatin1Char('a')),
         QString(16, QLatin1Char('a')), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since the line number is the same for every
        // case.
        SCOPED_TRACE(c.name);
        expectFailure(appsignin::validateSignIn(c.username, c.password), c);
        expectFailure(appsignin::validateSignup(c.username, c.password, c.confirmation), c);
    }
}

TEST(SignInInput, SignupMismatchNamesBothFieldsAndResetChecksOnlyTheAddress) {
    // Both texts have 8 characters and differ only in the last, so the length check passes and the
    // comparison decides.
    const auto mismatch = appsignin::validateSignup(QStringLiteral("ada@example.org"), QStringLiteral("abcd1234"),
                                                    QStringLiteral("abcd1235"));
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->field, Field::PasswordAndConfirmation);
    EXPECT_EQ(std::string(mismatch->key), "passwords_do_not_match");
    // The length check comes first: a short password that also differs reports its length.
    EXPECT_EQ(appsignin::validateSignup(QStringLiteral("ada@example.org"), QStringLiteral("abc"), QStringLiteral("abd"))
                  ->field,
              Field::Password);
    EXPECT_FALSE(appsignin::validateReset(QStringLiteral("ada@example.org")));
    EXPECT_EQ(appsignin::validateReset(QStringLiteral("ada@example"))->field, Field::Username);
    EXPECT_EQ(appsignin::validateReset(QString())->field, Field::Username);
}

// Ranges are location, then length: {3, 0} on "abc" inserts at the end, and {0, 1} replaces the
// first character. The pairs around 16 show that the limit applies to the resulting text and not
// to the replacement.
TEST(SignInInput, PasswordFilter) {
    struct Case {
        const char* name;
        QString text;
        TextRange range;
        QString replacement;
        bool accepted;
    };
    // A full field, used to show that it refuses an insertion but takes a one-for-one replacement
    // and a deletion.
    const QString sixteen(16, QLatin1Char('a'));
    const Case cases[] = {
        {"letter", QStringLiteral("abc"), {3, 0}, QStringLiteral("Z"), true},
        {"digit", QStringLiteral("abc"), {3, 0}, QStringLiteral("7"), true},
        {"blank", QStringLiteral("abc"), {3, 0}, QStringLiteral(" "), false},
        {"punctuation", QStringLiteral("abc"), {3, 0}, QStringLiteral("!"), false},
        {"underscore", QStringLiteral("abc"), {3, 0}, QStringLiteral("_"), false},
        {"non-ASCII letter", QStringLiteral("abc"), {3, 0}, QStringLiteral("é"), false},
        {"full-width digit", QStringLiteral("abc"), {3, 0}, QString(QChar(0xFF11)), false},
        {"16th character", QString(15, QLatin1Char('a')), {15, 0}, QStringLiteral("b"), true},
        {"17th character", sixteen, {16, 0}, QStringLiteral("b"), false},
        {"replacing in a full field", sixteen, {0, 1}, QStringLiteral("b"), true},
        {"paste with a blank inside", QString(), {0, 0}, QStringLiteral("abcd 1234"), false},
        {"paste of letters", QString(), {0, 0}, QStringLiteral("abcd1234"), true},
        {"paste past 16", QStringLiteral("abcdefghij"), {10, 0}, QStringLiteral("1234567"), false},
        {"deletion", sixteen, {3, 4}, QString(), true},
        {"range past the text", QStringLiteral("abc"), {1, 9}, QStringLiteral("x"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appsignin::acceptsPasswordEdit(c.text, c.range, c.replacement), c.accepted);
    }
}

using Groups = std::vector<std::string>;

// Each case is a stored order, the servers now listed, whether there are cloud cameras, and the
// exact order expected. In "server replaced, cameras gone" the camera group goes first, then S1,
// and S2 goes in behind the favourites. "All dropped, then a server" empties the list midway,
// which covers the insertion that cannot look at a first entry. In "order kept" the favourites are
// not in front, and nothing is moved there.
TEST(GroupOrder, FollowsTheCameraList) {
    struct Case {
        const char* name;
        Groups stored;
        std::set<std::string> servers;
        bool cameras;
        Groups expected;
    };
    const Case cases[] = {
        {"server replaced, cameras gone",
         {"FavoriteGroup", "S1", "SingleCameraGroup"},
         {"S2"},
         false,
         {"FavoriteGroup", "S2"}},
        {"empty list", {"FavoriteGroup", "S1", "SingleCameraGroup"}, {}, false, {"FavoriteGroup"}},
        {"cameras added after favourites",
         {"FavoriteGroup", "S1"},
         {"S1"},
         true,
         {"FavoriteGroup", "SingleCameraGroup", "S1"}},
        {"cameras added first without favourites", {"S1"}, {"S1"}, true, {"SingleCameraGroup", "S1"}},
        {"order kept",
         {"S1", "FavoriteGroup", "SingleCameraGroup", "S2"},
         {"S1", "S2"},
         true,
         {"S1", "FavoriteGroup", "SingleCameraGroup", "S2"}},
        {"new server first without favourites", {"SingleCameraGroup"}, {"S9"}, true, {"S9", "SingleCameraGroup"}},
        {"all dropped, then a server", {"S1"}, {"S2"}, false, {"S2"}},
        {"nothing stored", {}, {"S1", "S2"}, true, {"S1", "S2", "SingleCameraGroup"}},
        {"nothing stored, nothing listed", {}, {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appsignin::orderedGroups(c.stored, c.servers, c.cameras), c.expected);
    }
    // Several new servers all land after the favourites; their order among themselves is open.
    const auto order = appsignin::orderedGroups({"FavoriteGroup", "SingleCameraGroup"}, {"S1", "S2"}, true);
    // Has to be an ASSERT: the lines below read the front, the back and two entries in between,
    // which need all four to exist.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.front(), "FavoriteGroup");
    EXPECT_EQ(order.back(), "SingleCameraGroup");
    // Compares the two middle entries as a set, so the test holds whichever of S1 and S2 comes
    // first.
    EXPECT_EQ((std::set<std::string>(order.begin() + 1, order.begin() + 3)), (std::set<std::string>{"S1", "S2"}));
}

TEST(GroupOrder, TileChangesAreTheSymmetricDifference) {
    // B and C are on both sides and appear in neither list; A has no tile yet, while D and E have
    // tiles but no camera. The results are compared as vectors, so their sorted order is checked
    // as well.
    const auto changes = appsignin::tileChanges({"A", "B", "C"}, {"B", "C", "D", "E"});
    EXPECT_EQ(changes.add, (Groups{"A"}));
    EXPECT_EQ(changes.remove, (Groups{"D", "E"}));
    // With nothing on either side, both lists must come back empty.
    const auto none = appsignin::tileChanges({}, {});
    EXPECT_TRUE(none.add.empty());
    EXPECT_TRUE(none.remove.empty());
}

}  // namespace
