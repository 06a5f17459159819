/*
 * Checks how a device's model name is turned into a capability record. Normalising swaps a known
 * alias for its family prefix and cuts the result to a short key, refusing names it cannot place.
 * Lookup matches a name against the table by prefix and fills in codec masks, default path and
 * camera count, without normalising first. Find chains the two, so a name that normalising refuses
 * never yields a record, even when lookup alone would know it.
 */
#include "ModelTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ModelTable, NormalizeRewritesAliasesAndCutsFamilyNames) {
    struct Case {
        const char* name;
        std::string model;
        int result;
        std::string key;
    };
    // For an alias, the nine-character name gives way to its replacement and the next five
    // characters are kept: Varrow-IP7112-XLV loses Varrow-IP, gains NQ, keeps 7112- and becomes
    // NQ7112-.
    const Case cases[] = {
        {"alias name longer than 13: replacement and the next 5", "Varrow-IP7112-XLV", 0, "NQ7112-"},
        {"second alias row", "Orlend-CM4111-ABC", 0, "KR4111-"},
        {"alias name of exactly 13 is not rewritten (and is no family)", "Varrow-IP7112", -1, ""},
        {"family name of 11 characters", "NQ7111-ABCD", 0, "NQ7111-ABCD"},
        {"longer family name cut to 11", "NQ7111-ABCDEF-2", 0, "NQ7111-ABCD"},
        {"family name of 10 characters is too short", "NQ7111-ABC", -1, ""},
        {"the RTSP-only prefix", "Dunmore-QAK-9", 0, "Dunmore-QAK"},
        {"unknown prefix", "ZZ7111-ABCDEF", -1, ""},
        {"server names are too short to normalise", "Hamvex", -1, ""},
        {"empty", "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker shows that a refused name leaves the caller's key as it was, rather than
        // clearing it.
        std::string key = "untouched";
        EXPECT_EQ(ModelTable_Normalize(c.model, &key), c.result);
        EXPECT_EQ(key, c.result == 0 ? c.key : "untouched");
    }
}

TEST(ModelTable, LookupFindsFamiliesByPrefix) {
    struct Case {
        const char* name;
        std::string model;
        int result;
        std::uint32_t video;
        std::uint32_t audio;
        const char* path;
        int cameras;
    };
    const Case cases[] = {
        {"server type Darwin", "Hamvex", 0, 0xF, 0xF00, "/live.sdp", 1},
        {"server type MJPEG", "Perlok", 0, 0x1, 0, "/cgi-bin/video.jpg", 1},
        {"RTSP-only family", "Dunmore-QAK-9", 0, 0x9, 0x400, "/live.sdp", 1},
        {"generation 2, four channels", "NQ2411", 0, 0x1, 0, "/cgi-bin/video.jpg", 4},
        {"generation 3 with audio", "NQ3111-AUDIO", 0, 0x3, 0x200, "/cgi-bin/video.jpg", 1},
        {"generation 4", "KR4111", 0, 0x5, 0x900, "/cgi-bin/viewer/video.jpg", 1},
        {"generation 7", "NQ7111", 0, 0xD, 0xC00, "/live.sdp", 1},
        {"a name shorter than every prefix", "NQ7", -1, 0, 0, "", 0},
        {"unknown", "ZZ7111-ABCD", -1, 0, 0, "", 0},
        {"no case folding", "hamvex", -1, 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNTR::ModelCapability record{};
        ASSERT_EQ(ModelTable_Lookup(c.model, &record), c.result);
        // Rows expecting -1 carry filler in their remaining columns, which must not be compared.
        if (c.result != 0) {
            continue;
        }
        // The record repeats the name that was asked for, not the table prefix that matched it.
        EXPECT_EQ(std::string(record.modelName), c.model);
        EXPECT_EQ(record.videoCodecMask, c.video);
        EXPECT_EQ(record.audioCodecMask, c.audio);
        EXPECT_STREQ(record.defaultPath, c.path);
        EXPECT_EQ(record.cameraCount, c.cameras);
    }
}

TEST(ModelTable, LookupCutsTheModelNameTo40Characters) {
    // 67 characters go in; the 40 kept are NQ7111- and 33 of the X's.
    const std::string longName = "NQ7111-" + std::string(60, 'X');
    QNTR::ModelCapability record{};
    ASSERT_EQ(ModelTable_Lookup(longName, &record), 0);
    EXPECT_EQ(std::string(record.modelName), longName.substr(0, 40));
    EXPECT_EQ(record.modelName[40], '\0');
}

TEST(ModelTable, FindNormalisesBeforeLookingUp) {
    QNTR::ModelCapability record{};
    ASSERT_EQ(ModelTable_Find("Varrow-IP7112-XLV", &record), 0);
    // The name recorded is the normalised key, so the alias the caller passed does not survive in
    // the record.
    EXPECT_STREQ(record.modelName, "NQ7112-");
    EXPECT_STREQ(record.defaultPath, "/live.sdp");
    // Known families, but too short to be normalised.
    EXPECT_EQ(ModelTable_Find("NQ7111", nullptr), -1);
    EXPECT_EQ(ModelTable_Find("Perlok", nullptr), -1);
    // The same name succeeds here, so the refusal above comes from normalising; a null record is
    // accepted when only the result matters.
    EXPECT_EQ(ModelTable_Lookup("Perlok", nullptr), 0);
}

TEST(ModelTable, AliasRowsHaveNineCharacterNames) {
    ASSERT_FALSE(ModelTable_Aliases().empty());
    for (const QNTR::ModelAliasRow& row : ModelTable_Aliases()) {
        EXPECT_EQ(row.name.size(), QNTR::kModelAliasNameLength) << row.name;
        EXPECT_LE(row.replacement.size(), QNTR::kModelAliasReplacementMax) << row.name;
        // Every alias leads into a known family once generation and channel digits follow.
        int found = 0;
        // An alias need not exist in each generation, so one match among the three is enough. The
        // suffix makes the name 18 characters, past the 13 at which aliases are left alone.
        for (const char* digits : {"2111", "4111", "7111"}) {
            found += ModelTable_Find(std::string(row.name) + digits + "-ABCD", nullptr) == 0;
        }
        EXPECT_GT(found, 0) << row.name;
    }
}

}  // namespace
