/*
 * Checks the readers that turn a camera's text reply into a DeviceInfoRecord, a path and port, or
 * a single value. Most tests walk a table: a row holds a reply and the expected outcome, and the
 * loop parses the reply and compares. Outputs are often given a marker value first, so a test can
 * tell "written by the parser" from "left alone". The viewer-style tests share one sample reply,
 * so a change to it reaches several of them. The last test feeds random text to the readers and
 * relies on a memory checker to notice reads past the end.
 */
#include "SysInfoParser.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using QNTR::DeviceInfoRecord;

// Turns a preset slot into a string that is safe to compare. A name of full length has no
// terminator in its slot, so the slot must not be read as a C string.
std::string presetText(const DeviceInfoRecord& r, int camera, int preset) {
    // strnlen stops at a zero or at the slot length, whichever comes first: "door" gives 4
    // characters, a full slot gives the whole length.
    return std::string(r.presets[camera][preset], strnlen(r.presets[camera][preset], QNTR::kDevicePresetLength));
}

// The sysinfo reply table: each case is a reply and a check of the record it gives.
TEST(SysInfoParser, SysInfoRepliesFillTheRecord) {
    // The reply is parsed once per row. `oldKind` is the expected return value, and `check` looks
    // at the fields that row is about.
    struct Case {
        const char* name;
        std::string reply;
        bool oldKind;
        std::function<void(const DeviceInfoRecord&)> check;
    };
    // The return value is true unless a four-digit CapVersion says otherwise, so rows without that
    // key expect true. In the versions the first digit pair lands above the low 16 bits: 0100
    // gives 0x10000 and 0200 gives 0x20000. List values are sums of bits: JPEG,MP4V is 5 and
    // JPEG,H263 is 3, so JPEG is 1, H263 is 2 and MP4V is 4. Rows that need a certain channel
    // count carry a Model line.
    const Case cases[] = {
        {"capability version 0100 marks the old kind", "Model=NQ7111-ABCD\r\nCapVersion=0100\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.capVersion, 0x10000); }},
        {"capability version 0200 is a newer device", "Model=NQ7111-ABCD\nCapVersion=0200\n", false,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.capVersion, 0x20000); }},
        {"a five-digit version is no version: old kind", "CapVersion=01000\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.capVersion, -1); }},
        {"version 0000 is neither absent nor old", "CapVersion=0000\r\n", false,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.capVersion, 0); }},
        {"video codec list", "VideoCodec=JPEG,MP4V\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.videoCodec, 5u); }},
        {"audio codec list with a blank after the comma", "AudioCodec=AAC4, G722\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.audioCodec, 1280u); }},
        {"unknown names are ignored, a repeated one counts once", "VideoCodec=JPEG,XYZ,JPEG,\t H263 \r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.videoCodec, 3u); }},
        {"streaming protocols", "StreamingProtocol=SG_JPEG_HTTP,RTSP_RTP_TCP,RTP_MCAST\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.streamingProtocol, 1u + 512u + 4096u); }},
        {"defaults of a record without keys", "nothing useful\r\n", true,
         [](const DeviceInfoRecord& r) {
             EXPECT_EQ(r.model[0], '\0');
             // -1 stands for "not given", which keeps it apart from a real 0; the camera number
             // and the motion detection method start at 1 instead.
             EXPECT_EQ(r.event, -1);
             EXPECT_EQ(r.cameraNumber, 1);
             EXPECT_EQ(r.motionDetectionMethod, 1);
             // PTZ uses -1 per camera in the same way, since PTZEnabled=0 is a valid answer.
             for (int camera = 0; camera < QNTR::kDeviceMaxCameras; ++camera) {
                 EXPECT_EQ(r.ptzEnabled[camera], -1);
             }
             EXPECT_EQ(r.videoCodec, 0u);
         }},
        {"numbers, texts, keys and values trimmed",
         " HostName \t= lobby cam \r\nRTSPPort = 8554\r\nRTSPAccessName=live.sdp\r\nDINumber=2\r\nDONumber=1\r\n"
         "UartNumber=1\r\nEvent=3\r\nCameraNumber=1\r\nMotionDetectionMethod=2\r\n",
         true,
         [](const DeviceInfoRecord& r) {
             // Blanks and tabs go from both ends of key and value, but the blank inside "lobby
             // cam" stays.
             EXPECT_STREQ(r.hostName, "lobby cam");
             EXPECT_EQ(r.rtspPort, 8554);
             EXPECT_STREQ(r.rtspAccessName, "live.sdp");
             EXPECT_EQ(r.digitalInputNumber, 2);
             EXPECT_EQ(r.digitalOutputNumber, 1);
             EXPECT_EQ(r.uartNumber, 1);
             EXPECT_EQ(r.event, 3);
             EXPECT_EQ(r.motionDetectionMethod, 2);
         }},
        {"a number with other characters, or too large, is ignored",
         "RTSPPort=55x\r\nEvent=-3\r\nDINumber=99999999999\r\n", true,
         [](const DeviceInfoRecord& r) {
             // One bad character rejects the whole value: 55x gives 0, not 55. The fields hold
             // their defaults here, since the record was filled with 0x5A before the parse.
             EXPECT_EQ(r.rtspPort, 0);
             // Event=-3 is refused because of its sign, so the default -1 remains.
             EXPECT_EQ(r.event, -1);
             // 99999999999 does not fit in 32 bits; it is dropped rather than wrapped or clamped.
             EXPECT_EQ(r.digitalInputNumber, 0);
         }},
        {"the first matching key row decides: RTSPPortX is not a plain RTSPPort", "RTSPPortX=1\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.rtspPort, 0); }},
        {"a host name is cut to 32 characters", "HostName=" + std::string(40, 'h') + "\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(std::string(r.hostName), std::string(32, 'h')); }},
        {"a line longer than 298 characters is skipped", "HostName=" + std::string(290, 'h') + "\r\nEvent=4\r\n", true,
         [](const DeviceInfoRecord& r) {
             // "HostName=" is 9 characters, and with 290 more the line has 299, one over the
             // limit. The whole line is lost, unlike the 40-character host name above, which is
             // only cut.
             EXPECT_EQ(r.hostName[0], '\0');
             // Parsing goes on with the line after the skipped one.
             EXPECT_EQ(r.event, 4);
         }},
        {"lines without = are skipped; the last line needs no line end", "garbage\r\n\r\n=\r\nEvent=9", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.event, 9); }},
        {"one-channel model: bare Location and PTZEnabled are camera 0",
         "Model=NQ7111-ABCD\r\nLocation=hall\r\nLocation1=ignored\r\nPTZEnabled=1\r\n", true,
         [](const DeviceInfoRecord& r) {
             // With one channel the bare key belongs to camera 0 and a numbered key is not taken,
             // so Location1 must leave the second location empty.
             EXPECT_STREQ(r.locations[0], "hall");
             EXPECT_EQ(r.locations[1][0], '\0');
             EXPECT_EQ(r.ptzEnabled[0], 1);
         }},
        {"two-channel model: Location1 fills the second location, bare Location is ignored",
         "Model=NQ7211-ABCD\r\nLocation=bare\r\nLocation1=second\r\nLocation0=first\r\nPTZEnabled1=0\r\n", true,
         [](const DeviceInfoRecord& r) {
             // The digit in the key picks the camera, not the order of the lines: Location1 comes
             // before Location0 in this reply.
             EXPECT_STREQ(r.locations[0], "first");
             EXPECT_STREQ(r.locations[1], "second");
             EXPECT_EQ(r.ptzEnabled[1], 0);
             // Only PTZEnabled1 was sent, so camera 0 keeps its "not given" value.
             EXPECT_EQ(r.ptzEnabled[0], -1);
         }},
        {"a hexadecimal channel count reaches camera 15", "Model=NQ7F11-ABCD\r\nLocationF=last\r\nLocationG=bad\r\n",
         true, [](const DeviceInfoRecord& r) { EXPECT_STREQ(r.locations[15], "last"); }},
        {"one-channel presets: 1 to 3 digits within the 20 presets",
         "Model=NQ7111-ABCD\r\nPreset0=door\r\nPreset19=gate\r\nPreset20=out\r\nPreset999=out\r\nPreset0001=out\r\n"
         "Presetx=out\r\n",
         true,
         [](const DeviceInfoRecord& r) {
             // The valid numbers are 0 to 19, so these two are the ends of the range and Preset20
             // is the first one outside it.
             EXPECT_EQ(presetText(r, 0, 0), "door");
             EXPECT_EQ(presetText(r, 0, 19), "gate");
             // The slots between must stay empty. This catches Preset0001, whose four digits would
             // otherwise land in slot 1.
             for (int preset = 1; preset < 19; ++preset) {
                 EXPECT_EQ(presetText(r, 0, preset), "") << preset;
             }
         }},
        {"multi-channel presets: camera digit, dash, preset",
         "Model=NQ7411-ABCD\r\nPreset2-5=dock\r\nPreset3=bad\r\nPreset2-25=bad\r\n", true,
         [](const DeviceInfoRecord& r) {
             // Preset2-5 is camera 2, preset 5. Preset2-25 has the right form but a preset number
             // beyond 19.
             EXPECT_EQ(presetText(r, 2, 5), "dock");
             // On a model with several channels a key without a dash names no preset, so Preset3
             // must not be read as camera 3.
             EXPECT_EQ(presetText(r, 3, 0), "");
         }},
        {"a preset name fills its 32 characters without a terminator",
         "Preset1=" + std::string(40, 'p') + "\r\nPreset2=next\r\n", true,
         [](const DeviceInfoRecord& r) {
             // The 40 characters are cut to 32, which leaves no room for a zero. The check of the
             // next slot shows that the cut name did not spill into it.
             EXPECT_EQ(presetText(r, 0, 1), std::string(32, 'p'));
             EXPECT_EQ(presetText(r, 0, 2), "next");
         }},
        {"an alias model is rewritten", "Model=Varrow-IP7112-XLV\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_STREQ(r.model, "NQ7112-XLV"); }},
        {"an alias model keeps at most 34 characters after the replacement",
         "Model=Varrow-IP" + std::string(60, '7') + "\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(std::string(r.model), "NQ" + std::string(34, '7')); }},
        {"a model longer than 40 characters is not taken", "Model=" + std::string(41, 'M') + "\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_EQ(r.model[0], '\0'); }},
        {"the first Model line counts", "Model=NQ2111-FIRST\r\nModel=NQ7111-SECOND\r\n", true,
         [](const DeviceInfoRecord& r) { EXPECT_STREQ(r.model, "NQ2111-FIRST"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Left uninitialised on purpose, as the next line fills every byte.
        DeviceInfoRecord record;
        std::memset(&record, 0x5A, sizeof record);  // the parse clears whatever was there
        // Starts false, so the check below passes only if the parser sets it. It becomes true even
        // for "nothing useful": a reply needs no known key to count as parsed.
        bool parsed = false;
        EXPECT_EQ(DepSysInfo_ParseSysInfo(c.reply, record, &parsed), c.oldKind);
        EXPECT_TRUE(parsed);
        c.check(record);
    }
}

// An empty reply still returns true, the same as an old device, so only the `parsed` flag tells
// the two apart. It starts true here to prove that the parser clears it.
TEST(SysInfoParser, EmptyReplyIsNotParsed) {
    DeviceInfoRecord record{};
    bool parsed = true;
    EXPECT_TRUE(DepSysInfo_ParseSysInfo("", record, &parsed));
    EXPECT_FALSE(parsed);
}

// Sample reply with two channels. The device counts channels (c) and streams (s) from 0. Access
// names of the first channel have no c part, while those of the second carry c1. Stream s1 has
// both an rtsp and an http access name, and s2 has a codec the parser refuses; the rows below
// depend on these details.
const std::string kViewerReply =
    "system_info_modelname='NQ8111-ABCD'\r\n"
    "system_hostname='Front Door'\r\n"
    "videoin_c0_s0_codectype='h264'\r\n"
    "videoin_c0_s1_codectype='mjpeg'\r\n"
    "videoin_c0_s2_codectype='vp8'\r\n"
    "videoin_c1_s0_codectype='h265'\r\n"
    "network_rtsp_s0_accessname='live.sdp'\r\n"
    "network_rtsp_s1_accessname='live2.sdp'\r\n"
    "network_rtsp_s2_accessname='live3.sdp'\r\n"
    "network_http_s1_accessname='video2.mjpg'\r\n"
    "network_rtsp_c1_s0_accessname='ch2.sdp'\r\n"
    "network_rtsp_port='8554'\r\n"
    "network_sip_port='5060'\r\n"
    "system_info_serialnumber='0002D1ABCDEF'\r\n"
    "capability_protocol_rtsp='1'\r\n"
    "capability_localstorage_seamless='0'\r\n";

TEST(SysInfoParser, GetParamRepliesForChannelAndStream) {
    // `channel` counts from 1 while the keys count from 0: channel 1 reads c0 and channel 2 reads
    // c1. Channel 0 is expected to read c0 as well. `stream` already counts from 0.
    struct Case {
        const char* name;
        std::string reply;
        int channel;
        int stream;
        // Matters for a JPEG stream: s1 gives live2.sdp with it set and the http name video2.mjpg
        // without.
        bool seamless;
        bool ok;
        // The same bits as in the sysinfo table: mjpeg 1, mpeg4 4, h264 and svc 8, h265 16.
        std::uint32_t codec;
        const char* accessName;
        std::int32_t rtspPort;
    };
    // Model, host name, codec and access name are required, and a reply that lacks one of them
    // fails. The port is optional: if missing or unreadable, the parse still succeeds and the old
    // port stays. The zeros and empty strings in the failing rows are fillers that are not
    // compared.
    const Case cases[] = {
        {"stream 0 is h264 with live.sdp", kViewerReply, 1, 0, false, true, 8, "live.sdp", 8554},
        {"stream index -1 counts as 0", kViewerReply, 0, -1, false, true, 8, "live.sdp", 8554},
        {"stream indices count from 0: index 1 is the device's s1", kViewerReply, 1, 1, true, true, 1, "live2.sdp",
         8554},
        {"a JPEG stream without seamless recording takes the http access name", kViewerReply, 1, 1, false, true, 1,
         "video2.mjpg", 8554},
        {"channel 2 reads the c1 keys", kViewerReply, 2, 0, false, true, 16, "ch2.sdp", 8554},
        {"a codec the library does not know fails", kViewerReply, 1, 2, false, false, 0, "", 0},
        {"a stream the device does not have fails", kViewerReply, 1, 3, false, false, 0, "", 0},
        {"a port that is no number leaves the port as it was",
         "system_info_modelname='M'\r\nsystem_hostname='H'\r\nvideoin_c0_s0_codectype='svc'\r\n"
         "network_rtsp_s0_accessname='a'\r\nnetwork_rtsp_port='55x'\r\n",
         1, 0, false, true, 8, "a", 777},
        {"a missing port is no failure",
         "system_info_modelname='M'\r\nsystem_hostname='H'\r\nvideoin_c0_s0_codectype='mpeg4'\r\n"
         "network_rtsp_s0_accessname='a'\r\n",
         1, 0, false, true, 4, "a", 777},
        {"model missing", "system_hostname='H'\r\nvideoin_c0_s0_codectype='h264'\r\nnetwork_rtsp_s0_accessname='a'\r\n",
         1, 0, false, false, 0, "", 0},
        {"host name missing",
         "system_info_modelname='M'\r\nvideoin_c0_s0_codectype='h264'\r\nnetwork_rtsp_s0_accessname='a'\r\n", 1, 0,
         false, false, 0, "", 0},
        {"access name missing",
         "system_info_modelname='M'\r\nsystem_hostname='H'\r\nvideoin_c0_s0_codectype='h263'\r\n", 1, 0, false, false,
         0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceInfoRecord record{};
        // 777 appears in no reply, so finding it afterwards proves that the port was not written.
        record.rtspPort = 777;
        std::uint16_t sip = 0;
        std::string serial;
        // An ASSERT ends the whole test at the first wrong result, so later rows do not run.
        ASSERT_EQ(DepSysInfo_ParseParam(record, c.reply, c.channel, c.stream, &sip, &serial, c.seamless), c.ok);
        // After a failed parse the content of the record is not checked, so callers should not
        // read a promise into it.
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(record.videoCodec, c.codec);
        EXPECT_STREQ(record.rtspAccessName, c.accessName);
        EXPECT_EQ(record.rtspPort, c.rtspPort);
    }
}

// A device may leave the optional RTSP port out: that is said at the most detailed level, while a
// port that is there but no number is a failure of the device's answer.
TEST(SysInfoParser, OnlyAPortThatIsNoNumberIsLoggedAsAFailure) {
    // Has the four required values and no port, so the port line added by a row is the only thing
    // that can change the log.
    const std::string head =
        "system_info_modelname='M'\r\nsystem_hostname='H'\r\nvideoin_c0_s0_codectype='h264'\r\n"
        "network_rtsp_s0_accessname='a'\r\n";
    struct Case {
        const char* name;
        std::string reply;
        // `failures` holds the messages at error level or more severe, with their exact text;
        // `lines` counts messages of every level. "No port" expects no failure but one line, which
        // is therefore a less severe message.
        std::vector<std::string> failures;
        std::size_t lines;
    };
    const Case cases[] = {
        {"a port", head + "network_rtsp_port='8554'\r\n", {}, 0},
        {"no port", head, {}, 1},
        {"a port that is no number",
         head + "network_rtsp_port='55x'\r\n",
         {"TDWL2:Get RTSP port fail. The word is 55x."},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew in each round and before the parse, so a row sees only its own messages.
        testsupport::LogCapture log;
        DeviceInfoRecord record{};
        // The SIP port and the serial number are optional outputs: null for both is accepted and
        // the parse succeeds.
        ASSERT_TRUE(DepSysInfo_ParseParam(record, c.reply, 1, 0, nullptr, nullptr, false));
        EXPECT_EQ(log.linesUpTo(QNTR::Log::kError), c.failures);
        // The total is exact, so a new log message on this path breaks the test even at a low
        // level.
        EXPECT_EQ(log.lines().size(), c.lines);
    }
}

TEST(SysInfoParser, GetParamFillsModelHostSipAndSerial) {
    DeviceInfoRecord record{};
    std::uint16_t sip = 0;
    std::string serial;
    ASSERT_TRUE(DepSysInfo_ParseParam(record, kViewerReply, 1, 0, &sip, &serial, false));
    EXPECT_STREQ(record.model, "NQ8111-ABCD");
    EXPECT_STREQ(record.hostName, "Front Door");
    EXPECT_EQ(sip, 5060);
    EXPECT_EQ(serial, "0002D1ABCDEF");
}

// Values that are too long are cut and the parse still succeeds: 40 characters of model, 32 of
// host name, 256 of access name and 64 of serial number. This differs from the sysinfo reply,
// where a model of 41 characters is not taken at all.
TEST(SysInfoParser, GetParamBoundsWhatTheDeviceSends) {
    const std::string reply = "system_info_modelname='" + std::string(80, 'M') + "'\r\nsystem_hostname='" +
                              std::string(80, 'H') + "'\r\nvideoin_c0_s0_codectype='h264'\r\n" +
                              "network_rtsp_s0_accessname='" + std::string(400, 'a') + "'\r\n" +
                              "network_rtsp_port='99999'\r\nnetwork_sip_port='70000'\r\n" +
                              "system_info_serialnumber='" + std::string(100, 's') + "'\r\n";
    DeviceInfoRecord record{};
    // Both ports start with a value that the reply does not contain. A number above 65535 must
    // leave them as they are rather than be cut to 16 bits.
    record.rtspPort = 554;
    std::uint16_t sip = 1;
    std::string serial;
    ASSERT_TRUE(DepSysInfo_ParseParam(record, reply, 1, 0, &sip, &serial, false));
    EXPECT_EQ(std::string(record.model), std::string(40, 'M'));
    EXPECT_EQ(std::string(record.hostName), std::string(32, 'H'));
    EXPECT_EQ(std::string(record.rtspAccessName), std::string(256, 'a'));
    EXPECT_EQ(record.rtspPort, 554);  // 99999 is no port
    EXPECT_EQ(sip, 1);                // nor is 70000
    EXPECT_EQ(serial, std::string(64, 's'));
}

TEST(SysInfoParser, GetParamValueAndCapabilities) {
    struct Case {
        const char* name;
        std::string text;
        const char* key;
        bool found;
        std::string value;
    };
    // In "bb='1'" the second b is followed by =, yet the expected value is 2, so a match must also
    // begin where the key begins. A missing closing quote ends the value at the line end, even if
    // a quote follows on a later line. "b=" with nothing after it is not found, while "b='" is
    // found with an empty value.
    const Case cases[] = {
        {"quoted value", "a='1'\r\nb='two'\r\n", "b", true, "two"},
        {"the key must be followed by =", "bb='1'\r\nb='2'\r\n", "b", true, "2"},
        {"no closing quote: up to the line end", "b='2\r\nc='3'", "b", true, "2"},
        {"a key inside a longer key does not count", "ab='1'\r\nb_c='2'\r\n", "b", false, ""},
        {"no quote and no CR: the rest", "b='2", "b", true, "2"},
        {"key at the very end", "b=", "b", false, ""},
        {"one character after =", "b='", "b", true, ""},
        {"missing key", "a='1'", "b", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A view holds no copy of the text, so the text must outlive the value; here the table
        // keeps it alive.
        std::string_view value;
        ASSERT_EQ(DepSysInfo_GetParamValue(c.text, c.key, &value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
    EXPECT_TRUE(DepSysInfo_HasCapability(kViewerReply, "capability_protocol_rtsp"));
    // The key is present with the value 0, which counts the same as a missing key.
    EXPECT_FALSE(DepSysInfo_HasCapability(kViewerReply, "capability_localstorage_seamless"));
    EXPECT_FALSE(DepSysInfo_HasCapability(kViewerReply, "capability_missing"));
}

// Here both values are required, unlike the optional port of the viewer reply. The path gets a
// leading slash, quotes may be left out, and 65536 is the first port out of range.
TEST(SysInfoParser, AdminReply) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string path;
        std::int32_t port;
    };
    const Case cases[] = {
        {"quoted", "network.accessname='live.sdp'\r\nnetwork.rtspport='8554'\r\n", true, "/live.sdp", 8554},
        {"plain", "network.accessname=stream1\nnetwork.rtspport=554\n", true, "/stream1", 554},
        {"port missing", "network.accessname='live.sdp'\r\n", false, "", 0},
        {"port not a number", "network.accessname='live.sdp'\r\nnetwork.rtspport='x'\r\n", false, "", 0},
        {"port out of range", "network.accessname='live.sdp'\r\nnetwork.rtspport='65536'\r\n", false, "", 0},
        {"access name missing", "network.rtspport='554'\r\n", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither output may change on failure. In the "port missing" row the access name is good,
        // yet the path must stay "untouched", so nothing may be written before both values are
        // known to be valid.
        std::string path = "untouched";
        std::int32_t port = -5;
        ASSERT_EQ(DepSysInfo_ParseAdmin(c.text, &path, &port), c.ok);
        EXPECT_EQ(path, c.ok ? c.path : "untouched");
        EXPECT_EQ(port, c.ok ? c.port : -5);
    }
}

// Whatever a device sends, the readers stay inside the reply and the record.
TEST(SysInfoParser, RandomRepliesNeverReadOutside) {
    // A fixed seed gives the same series of numbers in each run, so a failing round can be
    // repeated.
    std::mt19937 random(12345);
    // Keys and fragments of both the sysinfo and the viewer replies. Pure random bytes would
    // hardly ever match a key, and the code behind the key match would stay untested. A new key is
    // worth adding here too.
    const std::vector<std::string> pieces = {"Model=",
                                             "NQ7F11-X",
                                             "Location",
                                             "Preset",
                                             "F-",
                                             "999",
                                             "=",
                                             "\r\n",
                                             "\n",
                                             "'",
                                             "PTZEnabled",
                                             "CapVersion=",
                                             "VideoCodec=",
                                             "JPEG,",
                                             "0100",
                                             "network_rtsp_port='",
                                             "videoin_c0_s0_codectype=",
                                             "system_info_modelname='",
                                             "system_hostname='",
                                             "network_rtsp_s0_accessname='",
                                             "h264",
                                             " ",
                                             "\t",
                                             ","};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // 0 to 39 pieces, so an empty reply occurs as well.
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            if (random() % 4 == 0) {
                // About one piece in four is a raw byte of any value, including zero and those
                // above 127.
                text.push_back(static_cast<char>(random() % 256));
            } else {
                text += pieces[random() % pieces.size()];
            }
        }
        // Parse from a heap copy of exactly that size, so ASan sees any read past it.
        std::vector<char> copy(text.begin(), text.end());
        // The view has no terminator behind it, so code that looks for a closing zero would leave
        // the block.
        const std::string_view view(copy.data(), copy.size());
        DeviceInfoRecord record{};
        bool parsed = false;
        // The return values are ignored: for random text the only demands are no stray access and
        // terminated strings.
        DepSysInfo_ParseSysInfo(view, record, &parsed);
        std::uint16_t sip = 0;
        std::string serial;
        // Channels 0 to 19 and streams -1 to 4 include ones that no reply here describes. The
        // record still holds what the sysinfo parse wrote, so this also tests writing over old
        // content.
        DepSysInfo_ParseParam(record, view, static_cast<int>(random() % 20), static_cast<int>(random() % 6) - 1, &sip,
                              &serial, random() % 2 == 0);
        std::string path;
        std::int32_t port = 0;
        DepSysInfo_ParseAdmin(view, &path, &port);
        // The index equals the longest allowed length, so this is the last place a terminator can
        // be. Presets are not checked this way because a full one has no terminator.
        EXPECT_EQ(record.model[QNTR::kDeviceModelMax], '\0');
        EXPECT_EQ(record.hostName[QNTR::kDeviceHostNameMax], '\0');
    }
}

}  // namespace
