/*
 * Checks how a camera's location name is looked up in what a server replied, including replies
 * that are missing or of the wrong type.
 */
#include "PlaybackSources.h"

#include <gtest/gtest.h>

namespace playback {
namespace {

TEST(PlaybackSources, LocationNamesFromAServerReply) {
    const platform::Dictionary names{{"Front", "Caf\xC3\xA9 & Yard"}, {"Back", platform::Value(7)}};
    struct Case {
        const char* name;
        platform::Value locations;
        std::optional<std::string> camera;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"listed", names, "Front", "Caf\xC3\xA9 & Yard"},
        {"not a string", names, "Back", std::nullopt},
        {"not listed", names, "Side", std::nullopt},
        {"no camera name", names, std::nullopt, std::nullopt},
        {"not a dictionary", platform::Value(platform::Array{platform::Value("Front")}), "Front", std::nullopt},
        {"nothing stored", platform::Value(), "Front", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(locationNameFor(c.locations, c.camera, &why), c.expected);
        // The reason is written exactly when no name comes back, so each failing case must leave a
        // text and the listed one must leave it empty.
        EXPECT_EQ(why.empty(), c.expected.has_value()) << why;
    }
}

}  // namespace
}  // namespace playback
