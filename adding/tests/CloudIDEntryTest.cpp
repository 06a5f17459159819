// Typing and scanning a cloud device ID without a window: what each edit of the four fields does
// and where the focus goes, which IDs are accepted, the form the portal is asked in, and how a
// scanned ID fills the fields.
#include "CloudIDEntry.h"

#include "StringCategories.h"

#include <gtest/gtest.h>

#include <string>

namespace adding::cloudid {
namespace {

// A video server's ID: 14 letters and digits, their check character, then "N".
std::string serverID(const std::string& payload = "0A1B2C3D4E5F6G") {
    // The check character is dereferenced without a test, so `payload` must be one the validator
    // can compute a character for. The default 14 characters give a 16-character ID, with the
    // check character at index 14 and the "N" at index 15.
    return payload + *appcore::Validation::deviceIDCheckCharacter(payload) + "N";
}

TEST(CloudIDTyping, EditsAndFocusMovesAsATable) {
    struct Case {
        const char* what;
        int tag;
        int current;
        int replaced;
        std::u16string replacement;
        Edit edit;
        int focusTag;
    };
    // A focus tag of 0 means the focus stays where it is. The length that counts is current minus
    // replaced plus inserted: a full field with two characters selected and "zz" pasted gives 4 -
    // 2 + 2 = 4, so the edit is accepted and field 3 gets the focus. A fifth character gives 4 + 1
    // = 5 and is refused, yet still moves on.
    const Case cases[] = {
        {"a first character", 1, 0, 0, u"0", Edit::Accept, 0},
        {"the fourth character moves on", 1, 3, 0, u"a", Edit::Accept, 2},
        {"the fourth character of field 3 moves on", 3, 3, 0, u"f", Edit::Accept, 4},
        {"the fourth character of the last field stays", 4, 3, 0, u"N", Edit::Accept, 0},
        {"a fifth character is dropped and moves on", 2, 4, 0, u"1", Edit::Refuse, 3},
        {"a fifth character in the last field is dropped", 4, 4, 0, u"1", Edit::Refuse, 0},
        {"an 8-character paste into an empty field", 1, 0, 0, u"00ab12cd", Edit::Refuse, 2},
        {"a 4-character paste fills the field", 2, 0, 0, u"12cd", Edit::Accept, 3},
        {"replacing a full field's selection keeps four", 2, 4, 2, u"zz", Edit::Accept, 3},
        {"deleting the last character goes back", 3, 1, 1, u"", Edit::Accept, 2},
        {"deleting the last character of field 1 stays", 1, 1, 1, u"", Edit::Accept, 0},
        {"deleting one of two characters stays", 2, 2, 1, u"", Edit::Accept, 0},
        {"a space is refused", 2, 0, 0, u" ", Edit::Refuse, 0},
        {"a space in a paste is refused without moving", 1, 0, 0, u"00 ab", Edit::Refuse, 0},
        {"a space that would fill the field does not move", 1, 3, 0, u" ", Edit::Refuse, 0},
        {"a line feed acts as Return", 4, 4, 0, u"\n", Edit::Return, 0},
        {"a pasted carriage return acts as Return", 2, 0, 0, u"ab\r", Edit::Return, 0},
        {"another field takes anything", 7, 4, 0, u"a b c d e", Edit::Accept, 0},
        {"tag 0 takes anything", 0, 10, 0, u"xxxxx", Edit::Accept, 0},
    };
    for (const Case& c : cases) {
        const TypingDecision d = typingDecision(c.tag, c.current, c.replaced, c.replacement);
        // The row's description is printed on a mismatch, since the loop carries on after a failed
        // expectation.
        EXPECT_EQ(d.edit, c.edit) << c.what;
        EXPECT_EQ(d.focusTag, c.focusTag) << c.what;
    }
}

TEST(CloudIDCheck, AcceptsAMacOrAServerIDAndNothingElse) {
    const std::string server = serverID();
    std::string wrongCheck = server;
    // Swaps in a letter that differs from the present one whatever the check character is, so this
    // ID has the right length and ending and fails on its check character alone.
    wrongCheck[14] = wrongCheck[14] == 'a' ? 'b' : 'a';
    std::string noN = server;
    noN[15] = 'M';
    std::string lowerN = server;
    lowerN[15] = 'n';
    struct Case {
        std::string id;
        bool accepted;
    };
    // The near misses differ from a valid ID in one respect each: 11 or 13 digits instead of 12, a
    // "g" among the hex digits, separators, a leading space.
    const Case cases[] = {
        {"00ab12cd34ef", true},
        {"00AB12CD34EF", true},
        {server, true},
        {"00ab12cd34e", false},
        {"00ab12cd34efa", false},
        {"00ab12cd34eg", false},
        {"00:ab:12:cd:34:ef", false},
        {" 00ab12cd34ef", false},
        {noN, false},
        {lowerN, false},
        {wrongCheck, false},
        {"https://example.com/?id=00ab12cd34ef", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAcceptedID(c.id), c.accepted) << c.id;
    }
}

TEST(CloudIDCheck, TheIDThePortalIsAskedAbout) {
    EXPECT_EQ(portalID("00ab12cd34ef"), "00AB12CD34EF");
    EXPECT_EQ(portalID("00Ab12cD34eF"), "00AB12CD34EF");
    // A payload of 14 lower-case letters would show it if the upper-casing applied to a MAC were
    // applied here too.
    const std::string server = serverID("abcdefghijklmn");
    EXPECT_EQ(portalID(server), server) << "a server ID keeps its letter case: its check character depends on it";
}

TEST(CloudIDScan, AnIDSpreadsOverTheFields) {
    using Texts = std::array<std::string, 4>;
    // A MAC has 12 characters, so it fills three fields of four and leaves the last one empty.
    EXPECT_EQ(fieldTexts("00ab12cd34ef"), (Texts{"00ab", "12cd", "34ef", ""}));
    const std::string server = serverID();
    EXPECT_EQ(fieldTexts(server),
              (Texts{server.substr(0, 4), server.substr(4, 4), server.substr(8, 4), server.substr(12, 4)}));
    EXPECT_EQ(fieldTexts("not an id"), Texts{}) << "nothing is filled from a text that is not an ID";
    // This text has the 16 characters of a server ID but does not end in "N", so length alone does
    // not get it into the fields.
    EXPECT_EQ(fieldTexts("00ab12cd34ef00ab"), Texts{});
}

}  // namespace
}  // namespace adding::cloudid
