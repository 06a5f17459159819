// The index of an answer's current-form values against the tag search it stands for: over every
// answer fixture, mutations of them and hand-made answers that stress the first-occurrence rule,
// every key the readers ask for and every key-like text of the answer gives the same value.
#include "ParameterParser.h"

#include "Fixture.h"
#include "StringCategories.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace devices {
namespace {

std::string fixture(const std::string& name) {
    const auto bytes = testsupport::readFixture(std::string(DEVICES_FIXTURE_DIR) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// The keys the readers ask for (a few channels, streams and presets), and every run of key
// characters in front of an "='" of the answer, with its suffixes, in its own letter case.
std::set<std::string> keysFor(const std::string& answer) {
    std::set<std::string> keys = {"system_hostname",
                                  "system_info_serialnumber",
                                  "capability_nvideoin",
                                  "capability_nmediastream",
                                  "capability_npreset",
                                  "network_sip_port",
                                  "capability_localstorage_modversion",
                                  "a",
                                  "_",
                                  "SYSTEM_HOSTNAME",
                                  std::string(60, 'a'),
                                  "system.hostname",
                                  ""};
    for (int ch = 0; ch < 4; ++ch) {
        keys.insert("videoin_c" + std::to_string(ch) + "_status");
        keys.insert("camctrl_c" + std::to_string(ch) + "_isptz");
        for (int s = 0; s < 3; ++s) {
            keys.insert("videoin_c" + std::to_string(ch) + "_s" + std::to_string(s) + "_resolution");
            keys.insert("camctrl_c" + std::to_string(ch) + "_preset_i" + std::to_string(s) + "_name");
        }
    }
    for (std::size_t equals = answer.find("='"); equals != std::string::npos; equals = answer.find("='", equals + 1)) {
        std::size_t start = equals;
        while (start > 0 && equals - start < 64 && answer[start - 1] != '\n' && answer[start - 1] != '\'') {
            --start;
        }
        for (std::size_t from = start; from < equals; ++from) {
            keys.insert(answer.substr(from, equals - from));
        }
    }
    return keys;
}

void expectSameAsTagSearch(const std::string& answer) {
    const ParameterAnswerIndex index(answer);
    for (const auto& key : keysFor(answer)) {
        SCOPED_TRACE("key " + key);
        EXPECT_EQ(index.value(key), appcore::substringBetweenStartTag(answer, key + "='", "'"));
    }
}

TEST(ParameterAnswerIndexDifferential, FixturesGiveWhatTheTagSearchGives) {
    for (const char* name : {"camera_current.txt", "camera_older.txt", "recorder_4ch.txt"}) {
        SCOPED_TRACE(name);
        expectSameAsTagSearch(fixture(name));
    }
}

TEST(ParameterAnswerIndexDifferential, HandMadeAnswersGiveWhatTheTagSearchGives) {
    const std::vector<std::string> answers = {
        "xsystem_hostname='A'\r\nsystem_hostname='B'\r\n",  // a longer key ending in the key counts first
        "system_hostname='B'\r\nxsystem_hostname='A'\r\n",
        "SYSTEM_HOSTNAME='Upper'\r\nsystem_hostname='lower'\r\n",
        "a='b='c'\r\n",  // a tag inside a value
        "system_hostname=''='x'\r\n",
        "system_hostname='unterminated",
        "system_hostname=",
        "='='''=''",
        std::string(100, 'k') + "system_hostname='long run'\r\n",
        "\xC3\x84system_hostname='after a non-ASCII byte'\r\n",
        "system_hostname\r\n='split'\r\nsystem_hostname='whole'\r\n",
        "",
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer);
        expectSameAsTagSearch(answer);
    }
}

TEST(ParameterAnswerIndexDifferential, MutatedFixturesGiveWhatTheTagSearchGives) {
    std::mt19937 random(20261214);
    const std::string alphabet = "='\r\n_aAsS0 ";
    for (const char* name : {"camera_current.txt", "recorder_4ch.txt"}) {
        const std::string original = fixture(name);
        for (int round = 0; round < 60; ++round) {
            std::string answer = original;
            for (int edit = 0; edit < 4; ++edit) {
                const std::size_t at = random() % (answer.size() + 1);
                const char c = alphabet[random() % alphabet.size()];
                switch (random() % 3) {
                case 0:
                    answer.insert(answer.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                case 1:
                    if (at < answer.size())
                        answer[at] = c;
                    break;
                default:
                    if (at < answer.size())
                        answer.erase(at, 1);
                    break;
                }
            }
            SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
            expectSameAsTagSearch(answer);
            if (HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
}  // namespace devices
