// The readers of a device's parameter answer: the camera and recorder fixtures in the current and
// the older answer forms, the edge cases of the tag lookup, the clamped device counts and what
// reaches the log.
#include "ParameterParser.h"

#include "Fixture.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace devices {
namespace {

using Strings = CameraInfo::Strings;
using StringTable = CameraInfo::StringTable;

// Copies the whole byte range, so a zero byte in a fixture would not cut the text short.
std::string fixture(const std::string& name) {
    const auto bytes = testsupport::readFixture(std::string(DEVICES_FIXTURE_DIR) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// Collects the parsers' log lines for the life of the test.
class LogCapture {
public:
    // Reads the capture afresh on each call, so a test that parses twice must call it again to see
    // the later lines. Only lines of the "parameters" category are included.
    std::string joined() const {
        std::string all;
        for (const auto& line : capture_.lines("parameters")) {
            all += line + "\n";
        }
        return all;
    }
    bool empty() const { return capture_.lines("parameters").empty(); }

private:
    // The namespace is spelled out because the plain name means the enclosing class here.
    // Capturing lasts as long as this member, so a test declares its log before it parses.
    testsupport::LogCapture capture_;
};

// The fixture mixes current keys with some older ones, so the expected values also show which form
// wins when both are present.
TEST(CameraAnswer, CurrentFormReadsEveryProperty) {
    const auto info = CameraInfoParser::parseCameraInfoFromResponse(fixture("camera_current.txt"));
    EXPECT_EQ(info->MAC, "AABBCC000001");
    EXPECT_EQ(info->FirmwareVersion, "CAM100-2.1.0a");
    EXPECT_EQ(info->RefName, "Lobby");  // the current key wins over system.hostname = Hall
    EXPECT_EQ(info->Model, "CAM100");
    EXPECT_EQ(info->ExtModel, "CAM100-X");
    EXPECT_EQ(info->Port, 8080);
    EXPECT_EQ(info->HTTPSPort, 8443);
    EXPECT_EQ(info->NStream, 2);
    EXPECT_EQ(info->NCh, 1);
    EXPECT_EQ(info->IsVideoServer, 0);
    EXPECT_EQ(info->LensModelNames, Strings{});  // "-" adds nothing
    // The outer list has a row per channel and the inner one a cell per stream. The second stream
    // reports no resolution, so its cell holds a label numbered from 1 instead of being left out.
    EXPECT_EQ(info->Resolutions, (StringTable{{"1920x1080", "Stream 2"}}));
    EXPECT_EQ(info->HTTPAccessName, (Strings{"video.mjpg", "video.mjpg"}));
    EXPECT_EQ(info->RTSPAccessName, (Strings{"live1.sdp", "live2.sdp"}));
    EXPECT_EQ(info->PTZCap, 5);  // capability_ptzenabled reads 0, so the older key counts
    EXPECT_EQ(info->ePTZCap, 2);
    EXPECT_EQ(info->IsPTZ, 1);
    EXPECT_EQ(info->LocalStorageModVersion, "1.2");
    EXPECT_EQ(info->LocalStorageModNum, 1);
    EXPECT_EQ(info->PTZPresets, (StringTable{{"Gate", "Yard"}}));
    EXPECT_EQ(info->NDo, 2);
    EXPECT_EQ(info->SIPPort, 5070);
    EXPECT_TRUE(info->TwoWay);
    EXPECT_EQ(info->Name, "Unknown");
    EXPECT_EQ(info->CapVersion, "0100");
}

// Older lines have the form "key = value" without quotes. The fallback is decided for each key on
// its own, so one answer can mix values of both forms with defaults.
TEST(CameraAnswer, OlderFormFallsBackKeyByKey) {
    const auto info = CameraInfoParser::parseCameraInfoFromResponse(fixture("camera_older.txt"));
    EXPECT_EQ(info->RefName, "Hall");
    EXPECT_EQ(info->MAC, "AABBCC0000FE");
    EXPECT_EQ(info->FirmwareVersion, "0300b");
    EXPECT_EQ(info->Model, "CAM50");
    EXPECT_EQ(info->ExtModel, "Unknown");  // "0" is no extended model
    EXPECT_EQ(info->PTZCap, 3);
    EXPECT_EQ(info->Resolutions, (StringTable{{"CIF"}}));
    EXPECT_EQ(info->RTSPAccessName, (Strings{"old.sdp"}));
    EXPECT_EQ(info->HTTPAccessName, (Strings{"video.mjpg"}));  // no older HTTP key is read
    EXPECT_EQ(info->Port, 80);
    EXPECT_EQ(info->HTTPSPort, 443);
    EXPECT_EQ(info->SIPPort, 0);
    // A missing key gives no value at all, which differs from a key that is present with empty
    // text; the EmptyModVersionIsKept case covers the latter.
    EXPECT_EQ(info->LocalStorageModVersion, std::nullopt);
    EXPECT_EQ(info->PTZPresets, StringTable{});
    EXPECT_FALSE(info->TwoWay);
}

TEST(CameraAnswer, MultiChannelRecorderGivesOneRowPerChannel) {
    const auto info = CameraInfoParser::parseCameraInfoFromResponse(fixture("recorder_4ch.txt"));
    EXPECT_EQ(info->NCh, 4);
    EXPECT_EQ(info->IsVideoServer, 1);
    // Four channels give only two entries, because a channel with no usable lens name adds
    // nothing. A position in this list is therefore not a channel number.
    EXPECT_EQ(info->LensModelNames, (Strings{"L1", ""}));  // an empty value adds an empty text
    // Only the first channel reports resolutions. The other three still get full rows of labels,
    // which keeps the row index equal to the channel index.
    EXPECT_EQ(
        info->Resolutions,
        (StringTable{
            {"1280x720", "640x360"}, {"Stream 1", "Stream 2"}, {"Stream 1", "Stream 2"}, {"Stream 1", "Stream 2"}}));
    // Rows stay in step with the channels, even when empty, but the cells do not stay in step with
    // the preset numbers: a preset without a name is skipped, so a row can be shorter than the
    // preset count.
    EXPECT_EQ(info->PTZPresets, (StringTable{{"P0", "P1"}, {}, {"Q1"}, {}}));
    // With several channels, PTZ on a later one is enough. A single-channel camera looks at
    // channel 0 alone, as the CameraUsesChannelZeroPTZOnly case shows.
    EXPECT_EQ(info->IsPTZ, 1);  // channel 2 is a PTZ camera
}

struct CameraCase {
    const char* name;
    std::string answer;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must work
    // from the parsed result alone.
    void (*check)(const CameraInfo&);
};

class CameraEdgeCases : public ::testing::TestWithParam<CameraCase> {};

// Runs once for each row of the table below, so a failure names the row and leaves the others
// running.
TEST_P(CameraEdgeCases, Read) {
    const auto info = CameraInfoParser::parseCameraInfoFromResponse(GetParam().answer);
    GetParam().check(*info);
}

// A new edge case needs only a new row. The last argument turns the row's name into the test's
// name, so names must be unique and made of letters and digits, or the test framework rejects
// them.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraEdgeCases,
    ::testing::Values(CameraCase{"EmptyAnswerKeepsDefaults", "",
                                 [](const CameraInfo& i) {
                                     EXPECT_EQ(i.MAC, "Unknown");
                                     // Even with nothing to read there is one channel with one
                                     // stream, so the per-channel and per-stream lists below have
                                     // one entry rather than none.
                                     EXPECT_EQ(i.NCh, 1);
                                     EXPECT_EQ(i.NStream, 1);
                                     EXPECT_EQ(i.Resolutions, (StringTable{{"Stream 1"}}));
                                     EXPECT_EQ(i.RTSPAccessName, (Strings{"live.sdp"}));
                                     EXPECT_EQ(i.SIPPort, 0);
                                     EXPECT_EQ(i.LocalStorageModVersion, std::nullopt);
                                 }},
                      CameraCase{"TagsIgnoreLetterCase", "SYSTEM_HOSTNAME='Lobby'\r\nCapability_NVideoIn='3'\r\n",
                                 [](const CameraInfo& i) {
                                     // Letter case is ignored in the key only; the value keeps its
                                     // own case.
                                     EXPECT_EQ(i.RefName, "Lobby");
                                     EXPECT_EQ(i.NCh, 3);
                                 }},
                      CameraCase{"OnlyOlderHostName", "system.hostname = Hall\r\n",
                                 [](const CameraInfo& i) { EXPECT_EQ(i.RefName, "Hall"); }},
                      CameraCase{"EmptyCurrentValueDoesNotFallBack", "system_hostname=''\r\nsystem.hostname = Hall\r\n",
                                 [](const CameraInfo& i) { EXPECT_EQ(i.RefName, "Unknown"); }},
                      CameraCase{"ExtendedModelZeroIsIgnored", "system_info_extendedmodelname='0'\r\n",
                                 [](const CameraInfo& i) { EXPECT_EQ(i.ExtModel, "Unknown"); }},
                      CameraCase{"TwoStreamsWithoutResolutions", "capability_nmediastream='2'\r\n",
                                 [](const CameraInfo& i) {
                                     EXPECT_EQ(i.Resolutions, (StringTable{{"Stream 1", "Stream 2"}}));
                                     // The default path is repeated for each stream, so the access
                                     // lists are as long as the stream count and can be indexed by
                                     // stream.
                                     EXPECT_EQ(i.HTTPAccessName, (Strings{"video.mjpg", "video.mjpg"}));
                                     EXPECT_EQ(i.RTSPAccessName, (Strings{"live.sdp", "live.sdp"}));
                                 }},
                      CameraCase{"LensDashAndEmpty",
                                 "capability_nvideoin='2'\r\ncapability_videoin_c0_lens_modelname='-'\r\n"
                                 "capability_videoin_c1_lens_modelname=''\r\n",
                                 [](const CameraInfo& i) { EXPECT_EQ(i.LensModelNames, (Strings{""})); }},
                      CameraCase{"FourChannelsWithPresets", "capability_nvideoin='4'\r\ncapability_npreset='1'\r\n",
                                 [](const CameraInfo& i) {
                                     EXPECT_EQ(i.NCh, 4);
                                     // The answer has no key that states this; four channels are
                                     // enough to set it, while the default of one channel leaves
                                     // it at 0.
                                     EXPECT_EQ(i.IsVideoServer, 1);
                                     EXPECT_EQ(i.Resolutions->size(), 4u);
                                     // A preset count of 1 with no names gives an empty row per
                                     // channel. A count of 0, in the next case, gives no rows at
                                     // all, even when a name is present.
                                     EXPECT_EQ(i.PTZPresets, (StringTable{{}, {}, {}, {}}));
                                 }},
                      CameraCase{"NoPresetCountKeepsDefault",
                                 "capability_npreset='0'\r\ncamctrl_c0_preset_i0_name='A'\r\n",
                                 [](const CameraInfo& i) { EXPECT_EQ(i.PTZPresets, StringTable{}); }},
                      CameraCase{"ZeroAndNegativeCountsMeanOne",
                                 "capability_nvideoin='0'\r\ncapability_nmediastream='-3'\r\n",
                                 [](const CameraInfo& i) {
                                     // Both 0 and -3 are raised to 1 here. The recorder reader
                                     // treats the same channel counts differently and returns no
                                     // channels.
                                     EXPECT_EQ(i.NCh, 1);
                                     EXPECT_EQ(i.NStream, 1);
                                 }},
                      CameraCase{"EmptyPortKeepsDefaultNumericPrefixRead",
                                 "network_http_port=''\r\nnetwork_https_port='444abc'\r\ncapability_ndo='x'\r\n",
                                 [](const CameraInfo& i) {
                                     // Empty text keeps the default port, whereas text that starts
                                     // with digits is read up to the first other character, so
                                     // "444abc" gives 444.
                                     EXPECT_EQ(i.Port, 80);
                                     EXPECT_EQ(i.HTTPSPort, 444);
                                     // Text that has no leading digits counts as 0.
                                     EXPECT_EQ(i.NDo, 0);
                                 }},
                      CameraCase{"CameraUsesChannelZeroPTZOnly", "camctrl_c0_isptz='0'\r\ncamctrl_c1_isptz='1'\r\n",
                                 [](const CameraInfo& i) { EXPECT_EQ(i.IsPTZ, 0); }},
                      CameraCase{"UnterminatedValueIsMissing", "system_hostname='Lob",
                                 [](const CameraInfo& i) { EXPECT_EQ(i.RefName, "Unknown"); }},
                      CameraCase{"OlderValueNeedsItsLineEnd", "system.hostname = Hall",
                                 [](const CameraInfo& i) { EXPECT_EQ(i.RefName, "Unknown"); }},
                      CameraCase{"EmptyModVersionIsKept", "capability_localstorage_modversion=''\r\n",
                                 [](const CameraInfo& i) { EXPECT_EQ(i.LocalStorageModVersion, ""); }},
                      CameraCase{"TwoWayFromSIPProtocol", "capability_protocol_sip='0'\r\n",
                                 [](const CameraInfo& i) { EXPECT_FALSE(i.TwoWay); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Each channel becomes an entry of its own under "serial+C_n", where n is the channel index in the
// answer plus one: index 0 gives C_1. The serial number alone would not do, since several channels
// may lack one.
TEST(ServerAnswer, RecorderChannelsAreKeyedBySerialAndName) {
    const auto answer = fixture("recorder_4ch.txt");
    EXPECT_EQ(ServerParamParser::parseServerNameFromResponse(answer), "Recorder");
    EXPECT_EQ(ServerParamParser::parseServerModelFromResponse(answer), "REC4");
    EXPECT_EQ(ServerParamParser::parseServerVersionFromResponse(answer), "REC4-1.0.0");

    const auto infos = ServerParamParser::parseCameraInfosFromResponse(answer);
    std::vector<std::string> keys;
    // The expected list below depends on the order in which the result is walked. For this fixture
    // the sorted keys and the channel order agree.
    for (const auto& [key, info] : infos) {
        keys.push_back(key);
    }
    // Channel 2 is empty; channel 4 names no serial number and still gets a key of its own.
    EXPECT_EQ(keys, (Strings{"ABCDEF012345+C_1", "ABCDEF012399+C_3", "Unknown+C_4"}));

    const auto& first = *infos.at("ABCDEF012345+C_1");
    EXPECT_EQ(first.Name, "C_1");
    EXPECT_EQ(first.RefName, "Entrance");
    EXPECT_EQ(first.Model, "CH200");
    // An entry describes one camera behind the recorder, so it has a single channel although the
    // recorder has four.
    EXPECT_EQ(first.NCh, 1);
    EXPECT_EQ(first.NStream, 2);
    EXPECT_EQ(first.Resolutions, (StringTable{{"1280x720", "640x360"}}));
    // The second stream has no path of its own in the answer, so one is built from the channel
    // name and the stream index. The camera number starts at 1 but the stream index at 0, hence
    // C_1 with streamindex=1 for the second stream.
    EXPECT_EQ(first.RTSPAccessName, (Strings{"live.sdp", "Media/Live/Normal?camera=C_1&streamindex=1"}));
    EXPECT_EQ(first.PTZCap, 7);
    EXPECT_EQ(first.ePTZCap, 1);

    const auto& third = *infos.at("ABCDEF012399+C_3");
    EXPECT_EQ(third.RefName, "Unknown");
    EXPECT_EQ(third.NStream, 1);
    EXPECT_EQ(third.Resolutions, (StringTable{{"Stream 1"}}));
    // With no path given, even the first stream gets a built path, where the camera reader would
    // use "live.sdp".
    EXPECT_EQ(third.RTSPAccessName, (Strings{"Media/Live/Normal?camera=C_3&streamindex=0"}));
    EXPECT_EQ(third.Port, 80);
    // The list stays empty for a recorder channel, unlike the camera reader, which adds a default
    // path for each stream.
    EXPECT_EQ(third.HTTPAccessName, Strings{});
}

TEST(ServerAnswer, EdgeCases) {
    // Reduces a parsed answer to its keys, which is enough to show which channels were kept.
    const auto keysOf = [](const std::string& answer) {
        Strings keys;
        for (const auto& [key, info] : ServerParamParser::parseCameraInfosFromResponse(answer)) {
            keys.push_back(key);
        }
        return keys;
    };
    // Channel index 1 is marked empty and dropped, so of two channels only C_1 is left.
    EXPECT_EQ(keysOf("capability_nvideoin='2'\r\nvideoin_c1_status='CAM_EMPTY'\r\n"), (Strings{"Unknown+C_1"}));
    // Only the exact text counts as empty.
    EXPECT_EQ(keysOf("capability_nvideoin='1'\r\nvideoin_c0_status='cam_empty'\r\n"), (Strings{"Unknown+C_1"}));
    // Zero, negative and missing counts all mean no channels here, with no minimum of one.
    EXPECT_EQ(keysOf("capability_nvideoin='0'\r\n"), Strings{});
    EXPECT_EQ(keysOf("capability_nvideoin='-1'\r\n"), Strings{});
    EXPECT_EQ(keysOf(""), Strings{});
    // The recorder's name is read in the current form only, so the older host name line gives no
    // value.
    EXPECT_EQ(ServerParamParser::parseServerNameFromResponse("system.hostname = Hall\r\n"), std::nullopt);
}

TEST(DeviceCounts, HugeCountsAreClampedStoredAndLogged) {
    LogCapture log;
    // The two preset names sit on either side of the limits: channel 63 with preset 255 is the
    // last pair inside 64 channels and 256 presets, while preset 256 is the first one outside. An
    // off-by-one in either limit would lose "Last" or let "Beyond" in.
    const std::string huge =
        "capability_nvideoin='2000000000'\r\ncapability_nmediastream='2000000000'\r\n"
        "capability_npreset='2000000000'\r\ncamctrl_c63_preset_i255_name='Last'\r\n"
        "camctrl_c0_preset_i256_name='Beyond'\r\n";
    const auto info = CameraInfoParser::parseCameraInfoFromResponse(huge);
    EXPECT_EQ(info->NCh, ParameterLimits::kMaxChannels);
    EXPECT_EQ(info->NStream, ParameterLimits::kMaxStreams);
    // Stops the test on a wrong size, because taking the last row of an empty table is undefined.
    // The literal sizes also fix the limits' values, which the comparisons with the constants
    // above do not.
    ASSERT_EQ(info->Resolutions->size(), 64u);
    EXPECT_EQ(info->Resolutions->back().size(), 16u);
    EXPECT_EQ(info->Resolutions->back().back(), "Stream 16");
    EXPECT_EQ(info->HTTPAccessName->size(), 16u);
    ASSERT_EQ(info->PTZPresets->size(), 64u);
    EXPECT_EQ(info->PTZPresets->front(), Strings{});  // preset 256 lies beyond the clamp
    // The 255 unnamed presets before it add nothing, so the last name is the row's only entry.
    EXPECT_EQ(info->PTZPresets->back(), Strings{"Last"});
    // Taken before the recorder reader runs, so these three messages can only come from the camera
    // reader.
    const auto text = log.joined();
    EXPECT_NE(text.find("capability_nvideoin of 2000000000 clamped to 64"), std::string::npos) << text;
    EXPECT_NE(text.find("capability_nmediastream of 2000000000 clamped to 16"), std::string::npos) << text;
    EXPECT_NE(text.find("capability_npreset of 2000000000 clamped to 256"), std::string::npos) << text;

    const auto infos = ServerParamParser::parseCameraInfosFromResponse(
        "capability_nvideoin='2000000000'\r\ncapability_c5_nmediastream='2000000000'\r\n");
    ASSERT_EQ(infos.size(), 64u);
    // The key for index 5 belongs to C_6. Its stream count is clamped by itself, and a channel
    // without such a key, like C_1 below, keeps one stream.
    EXPECT_EQ(infos.at("Unknown+C_6")->NStream, 16);
    EXPECT_EQ(infos.at("Unknown+C_6")->RTSPAccessName->size(), 16u);
    EXPECT_EQ(infos.at("Unknown+C_1")->NStream, 1);
    // The log is read again, since the earlier text was copied before this parse.
    EXPECT_NE(log.joined().find("capability_c5_nmediastream of 2000000000 clamped to 16"), std::string::npos);
}

TEST(DeviceCounts, CountsAtTheLimitsAreKeptAndNotLogged) {
    LogCapture log;
    const auto info = CameraInfoParser::parseCameraInfoFromResponse(
        "capability_nvideoin='64'\r\ncapability_nmediastream='16'\r\ncapability_npreset='256'\r\n");
    EXPECT_EQ(info->NCh, 64);
    EXPECT_EQ(info->NStream, 16);
    // A count equal to its limit is not a clamp: 64, 16 and 256 pass unchanged and silently, so a
    // comparison that included the limit would fail here.
    EXPECT_TRUE(log.empty()) << log.joined();
}

// Each run of 23 nines is too large for a 64-bit integer. Reading stops at the nearest end of the
// range instead of wrapping round, and the limits are applied to that result.
TEST(DeviceCounts, NumbersBeyondSixtyFourBitsSaturate) {
    LogCapture log;
    const auto info = CameraInfoParser::parseCameraInfoFromResponse(
        "capability_nvideoin='99999999999999999999999'\r\nnetwork_http_port='99999999999999999999999'\r\n"
        "capability_nmediastream='-99999999999999999999999'\r\nnetwork_https_port=' 444x'\r\n");
    // The value saturates at the largest integer and is then clamped to 64; a wrapped negative
    // would have ended up as 1.
    EXPECT_EQ(info->NCh, 64);
    // The negative number saturates at the low end and is then raised to the minimum of one
    // stream.
    EXPECT_EQ(info->NStream, 1);
    // No upper limit is applied to the port, so the saturated number itself shows in the result.
    EXPECT_EQ(info->Port, std::numeric_limits<std::int64_t>::max());
    // Leading blanks are skipped and reading ends at the "x".
    EXPECT_EQ(info->HTTPSPort, 444);
}

TEST(ParserLog, NoAnswerValueReachesTheLog) {
    LogCapture log;
    // The added user lines are keys whose values must stay out of the log, whatever the readers do
    // with the rest of the answer.
    const std::string answer = fixture("recorder_4ch.txt") +
                               "security_user_i0_name='root'\r\nsecurity_user_i0_pass='S3cretPw'\r\n"
                               "capability_nvideoin='999'\r\ncapability_c0_nmediastream='999'\r\n";
    // Both readers go over the same answer and their results are dropped, since only what they log
    // matters here.
    CameraInfoParser::parseCameraInfoFromResponse(answer);
    ServerParamParser::parseCameraInfosFromResponse(answer);
    const auto text = log.joined();
    EXPECT_EQ(text.find("S3cretPw"), std::string::npos) << text;
    EXPECT_EQ(text.find("root"), std::string::npos) << text;
    // This is the recorder's own host name, which the server name reader does return, so the rule
    // covers values that are parsed as well as those that are not.
    EXPECT_EQ(text.find("Recorder"), std::string::npos) << text;
}

}  // namespace
}  // namespace devices
