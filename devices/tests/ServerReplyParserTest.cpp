// The server client's reply readers on their own: the text scanners and the XML readers on good,
// short, malformed and hostile replies (run under ASan and UBSan, so a read past the text fails).
#include "BatchServerInfoCollector.h"

#include "CameraInfo.h"
#include "DeviceClientLog.h"
#include "ParameterParser.h"
#include "QNTRRecordingClip.h"

#include "ExactBuffer.h"
#include "SplitFeed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace devices {
namespace {

using platform::Array;
using platform::Value;
using Strings = std::vector<std::string>;
using BSIC = BatchServerInfoCollector;

// A value that holds no string comes out as "?", so it shows up as a mismatch in the comparison
// and does not silently shorten the list.
Strings texts(const Array& a) {
    Strings out;
    for (const Value& v : a)
        out.push_back(v.asString().value_or("?"));
    return out;
}

// The reply's text in a buffer of exactly its size, so ASan sees any read past it.
using Exact = testsupport::ExactBuffer;

// The view handed to the parser lives only until the end of the EXPECT_EQ statement, so texts()
// copies the strings out within the same expression. No case expects an error: the reader returns
// what it could read before the text went wrong.
TEST(ServerReplyParserTest, CapabilityStringsAreReadWithinTheText) {
    struct Case {
        const char* name;
        std::string reply;
        Strings expected;
    };
    // The first case shows the layout in pairs of digits: 00 comes back as the first string, 06
    // counts the six pairs that follow, and each element is one pair, a length pair and its value.
    // So 01 01 01 gives "01" and 02 01 02 gives "02". A header length past the end (FF) still lets
    // complete elements through, whereas an element whose own length is unreadable or too long
    // ends the list.
    const Case cases[] = {
        {"the example", "<CapArray>0006010101020102</CapArray>", {"00", "01", "02"}},
        {"missing", "<Reply/>", {}},
        {"empty", "<CapArray></CapArray>", {}},
        {"shorter than its header", "<CapArray>00</CapArray>", {"00"}},
        {"three digits", "<CapArray>000</CapArray>", {"00"}},
        {"header length past the end", "<CapArray>00FF010101</CapArray>", {"00", "01"}},
        {"element length past the end", "<CapArray>000601FF0102</CapArray>", {"00"}},
        {"odd number of digits", "<CapArray>00060101010201020</CapArray>", {"00", "01", "02"}},
        {"element cut in its length", "<CapArray>0006010101020</CapArray>", {"00", "01"}},
        {"no hex in the header", "<CapArray>00zz0101</CapArray>", {"00"}},
        {"no hex in an element length", "<CapArray>000601zz01</CapArray>", {"00"}},
        {"zero-length elements", "<CapArray>000401000200</CapArray>", {"00", "", ""}},
        {"lower-case tags", "<caparray>0003010107</caparray>", {"00", "07"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(BSIC::parsServerCapArray(Exact(c.reply).view())), c.expected);
    }
}

TEST(ServerReplyParserTest, ServerFactsByTextScan) {
    struct Case {
        const char* name;
        std::string reply;
        // The expected server name; the underscore sets it apart from the case label above.
        std::string name_;
        // An absent value means that the element was not found, which differs from an empty text.
        // The name has no such state, because it falls back to "Server".
        std::optional<std::string> model;
        std::optional<std::string> qntrModel;
    };
    // A name counts only when it starts with a small "s_", which is cut off: "s_Lobby" gives
    // "Lobby", while "Lobby", "S_Lobby" and "s" all give "Server". The bare prefix passes the
    // check and leaves an empty name. The model is searched for up to </Station>, so one behind
    // that tag is not found, yet the opening <Station> is not needed, as the escaped case shows.
    const Case cases[] = {
        {"s_ prefix", "<S><Station><RefName>s_Lobby</RefName><Model>M1</Model></Station><QNTRModel>Q</QNTRModel></S>",
         "Lobby", "M1", "Q"},
        {"no prefix", "<Station><RefName>Lobby</RefName></Station>", "Server", std::nullopt, std::nullopt},
        {"capital S_", "<RefName>S_Lobby</RefName>", "Server", std::nullopt, std::nullopt},
        {"shorter than two", "<RefName>s</RefName>", "Server", std::nullopt, std::nullopt},
        {"empty", "<RefName></RefName>", "Server", std::nullopt, std::nullopt},
        {"just the prefix", "<RefName>s_</RefName>", "", std::nullopt, std::nullopt},
        {"unterminated", "<RefName>s_Lobby", "Server", std::nullopt, std::nullopt},
        {"escaped", "<RefName>s_x&lt;/RefName&gt;&amp;</RefName><Model>a&amp;b</Model></Station>", "x</RefName>&",
         "a&b", std::nullopt},
        {"model outside the station", "<RefName>s_A</RefName></Station><Model>M</Model>", "A", std::nullopt,
         std::nullopt},
        {"not XML", "HTTP 500", "Server", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Exact e(c.reply);
        EXPECT_EQ(BSIC::parseServerName(e.view()), c.name_);
        EXPECT_EQ(BSIC::parseServerModel(e.view()), c.model);
        EXPECT_EQ(BSIC::parseServerQNTRModel(e.view()), c.qntrModel);
    }
    // Tags match without regard to case, even when the opening and closing spelling differ, and
    // entities are decoded after the text has been cut out.
    EXPECT_EQ(BSIC::parseServerVersion("<version>1.2&amp;3</VERSION>"), "1.2&3");
    EXPECT_FALSE(BSIC::parseServerVersion("<Version>1.2"));
    // Ports are read leniently: leading blanks are skipped and reading stops at the first
    // character that is no digit, so " 8080x" gives 8080.
    EXPECT_EQ(BSIC::parseServerHTTPPort("<HTTPPort> 8080x</HTTPPort>"), 8080);
    // A number too large for 64 bits stops at the maximum and does not wrap round to some
    // plausible or negative port.
    EXPECT_EQ(BSIC::parseServerCMSPort("<CMSPort>99999999999999999999999</CMSPort>"), INT64_MAX);
    // A missing port reads as 0, so a caller cannot tell it from a port that the server reports as
    // 0.
    EXPECT_EQ(BSIC::parseServerHTTPSPort(""), 0);
}

TEST(ServerReplyParserTest, ServerVersionCheck) {
    struct Case {
        const char* version;
        bool expected;
    };
    // The lowest accepted version is 1.5. Both parts have to be there, so "1" fails although its
    // major number would do for a 1.x server, and letters after the minor number are ignored, so
    // "1.5x" passes.
    const Case cases[] = {{"1.5", true}, {"2.10.3", true}, {"1.4", false}, {"0.9", false},
                          {"1", false},  {"", false},      {"a.b", false}, {"1.5x", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(BSIC::checkServerVersion(c.version), c.expected);
    }
}

TEST(ServerReplyParserTest, MalformedXMLRepliesGiveNoResult) {
    // This text is well-formed, so a reader cannot turn it down for a syntax error; what sets it
    // apart is its 10,000 levels of nesting, which a reader that recurses without a bound would
    // pay for in stack.
    const std::string deep = [] {
        std::string s = "<Cameras><Cam>";
        for (int i = 0; i < 10000; ++i)
            s += "<a>";
        for (int i = 0; i < 10000; ++i)
            s += "</a>";
        return s + "</Cam></Cameras>";
    }();
    struct Case {
        const char* name;
        std::string reply;
    };
    // The entity cases cover a declaration before the root, a reference without a declaration and
    // a declaration in the middle of the content. None of them may yield a camera, not even the
    // first, where expanding the entity would give the ordinary name C_1.
    const Case cases[] = {
        {"not XML", "Internal Server Error"},
        {"no Cameras", "<R><Cam><Name>C_1</Name></Cam></R>"},
        {"no end tag", "<R><Cameras><Cam><Name>C_1</Name></Cam>"},
        {"broken inside", "<R><Cameras><Cam><Name>C_1</Cam></Cameras></R>"},
        {"10,000 nested elements", deep},
        {"a DTD declaring an entity",
         "<!DOCTYPE Cameras [<!ENTITY e \"C_1\">]><Cameras><Cam><Name>&e;</Name></Cam>"
         "</Cameras>"},
        {"an entity inside", "<R><Cameras><Cam><Name>&e;</Name></Cam></Cameras></R>"},
        {"an injected DTD", "<Cameras><!DOCTYPE x [<!ENTITY e \"y\">]><Cam/></Cameras>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Exact e(c.reply);
        // The result has to be absent, not an empty list: an empty list is a valid answer that
        // clears a server's channels, while an absent one leaves them alone.
        EXPECT_FALSE(BSIC::parseCameraInfosFromXMLData(e.view()));
        // The other XML replies, with this body under their own element.
        for (const std::string tag : {"Topology", "TreeList", "TimeIntevRecs"}) {
            std::string other = c.reply;
            // Each search resumes behind the text just inserted. The 7 is the length of "Cameras",
            // and opening tags, end tags and the DOCTYPE name are all renamed, so every body keeps
            // the same defect under its new element.
            for (std::size_t at = other.find("Cameras"); at != std::string::npos; at = other.find("Cameras", at))
                other.replace(at, 7, tag), at += tag.size();
            const Exact o(other);
            EXPECT_FALSE(BSIC::parseStationTopologyFromXMLData(o.view())) << tag;
            EXPECT_FALSE(BSIC::parseLogicalTreeViewFromXMLData(o.view(), "srv")) << tag;
            // The clip reader has no absent state; an unreadable reply and one without recordings
            // both give an empty list.
            EXPECT_TRUE(BSIC::parseRecordingClipsFromXMLData(o.view()).empty()) << tag;
        }
    }
}

TEST(ServerReplyParserTest, ChannelListsAreBounded) {
    std::string many = "<Cameras>";
    // Ten cameras more than the limit, each claiming far more channels and streams than allowed,
    // so that the cap on the list and the caps on each record are reached in one reply.
    for (std::size_t i = 0; i < BSIC::kMaxServerChannels + 10; ++i)
        many += "<Cam><Name>C_" + std::to_string(i) + "</Name><NCh>99999</NCh><NStream>99999</NStream></Cam>";
    many += "</Cameras>";
    const auto list = BSIC::parseCameraInfoListFromXMLData(many);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), BSIC::kMaxServerChannels);
    const auto& first = *list->front();
    // Counts beyond the limit are lowered to it and the camera is kept. This matters because the
    // counts decide how many placeholder entries are allocated below.
    EXPECT_EQ(first.NCh, ParameterLimits::kMaxChannels);
    EXPECT_EQ(first.NStream, ParameterLimits::kMaxStreams);
    ASSERT_TRUE(first.Resolutions);
    EXPECT_EQ(first.Resolutions->size(), static_cast<std::size_t>(ParameterLimits::kMaxChannels));
    // Without any named sizes each channel gets placeholder names that count up from "Stream 1".
    // The 16 is written out here, so a new stream limit has to be followed on this line as well.
    EXPECT_EQ(first.Resolutions->back().back(), "Stream 16");
}

TEST(ServerReplyParserTest, PresetNamesByTextScan) {
    struct Case {
        const char* name;
        std::string reply;
        Strings expected;
    };
    // The scan looks for "<Pos", skips to the next ">" and takes the text up to "</Pos>".
    // Attributes therefore do no harm, and "<PosX>" matches too. Empty names stay in the list at
    // this level, and an entry without its end tag is dropped while the ones before it remain.
    const Case cases[] = {
        {"attribute, empty, capitals", "<Pos id=\"1\">Gate</Pos><Pos></Pos><POS>Door</POS>", {"Gate", "", "Door"}},
        {"no Pos", "<R/>", {}},
        {"<Pos without >", "<Pos", {}},
        {"<Pos without </Pos>", "<Pos>Gate</Pos><Pos>Door", {"Gate"}},
        {"escaped", "<Pos>A&amp;B &lt;1&gt;</Pos>", {"A&B <1>"}},
        {"PosX is scanned like Pos", "<PosX>a</Pos>", {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BSIC::parsePresetLocList(Exact(c.reply).view()), c.expected);
    }
    // The reply holds 1000 complete entries, so the shorter list can only come from the preset
    // limit.
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "<Pos>p" + std::to_string(i) + "</Pos>";
    EXPECT_EQ(BSIC::parsePresetLocList(many).size(), static_cast<std::size_t>(ParameterLimits::kMaxPresets));
}

TEST(ServerReplyParserTest, LocationNamesByTextScan) {
    using platform::Dictionary;
    // Both texts are well past 31 bytes, so a cut at that length would show in the key or in the
    // value.
    const std::string longName(100, 'n');
    const std::string longAlias = "c_" + std::string(100, 'a');
    struct Case {
        const char* name;
        std::string reply;
        Dictionary expected;
    };
    // The key is the alias with its first character replaced by "C", so c_7 becomes C_7. The
    // replacement covers a whole UTF-8 character: the two bytes C3 A9 before "_5" give C_5, not a
    // "C" followed by a stray byte. An empty alias skips its own pair and the scan goes on,
    // whereas a name with no alias behind it stops the scan.
    const Case cases[] = {
        {"alias c_7", "<Name>Loc7</Name><Alias>c_7</Alias>", {{"C_7", Value("Loc7")}}},
        {"longer than 31 bytes kept whole",
         "<Name>" + longName + "</Name><Alias>" + longAlias + "</Alias>",
         {{"C" + longAlias.substr(1), Value(longName)}}},
        {"empty alias gives no entry",
         "<Name>x</Name><Alias></Alias><Name>y</Name><Alias>c_2</Alias>",
         {{"C_2", Value("y")}}},
        {"<Name> without </Name>", "<Name>Loc7<Alias>c_7</Alias>", {}},
        {"a name without an alias ends the scan", "<Name>a</Name><Name>b</Name>", {}},
        {"alias without its end", "<Name>a</Name><Alias>c_1", {}},
        {"escaped", "<Name>A &amp; B</Name><Alias>c_&lt;1&gt;</Alias>", {{"C_<1>", Value("A & B")}}},
        {"multi-byte first character", "<Name>n</Name><Alias>\xC3\xA9_5</Alias>", {{"C_5", Value("n")}}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BSIC::parseQueryLocation(Exact(c.reply).view()), c.expected);
    }
}

TEST(ServerReplyParserTest, RecordingTimesAndClips) {
    using namespace std::chrono;
    struct Case {
        const char* text;
        std::optional<system_clock::time_point> expected;
    };
    // The text needs all 23 characters up to the milliseconds; a "Z" behind them is optional. With
    // ".25" it is one short and gives no date. Fields have to be digits, which rules out "+026",
    // and the day has to exist in the calendar, which rules out 30 February.
    const Case cases[] = {
        {"2026-12-01T08:30:00.250Z", sys_days(2026y / 12 / 1) + 8h + 30min + 250ms},
        {"2026-12-01T08:30:00.250", sys_days(2026y / 12 / 1) + 8h + 30min + 250ms},
        {"2026-12-01T08:30:00.25", std::nullopt},
        {"2026-12-01", std::nullopt},
        {"", std::nullopt},
        {"2026-13-01T08:30:00.250Z", std::nullopt},
        {"2026-02-30T08:30:00.250Z", std::nullopt},
        {"2026-12-01 08:30:00.250Z", std::nullopt},
        {"2026-12-01T25:30:00.250Z", std::nullopt},
        {"+026-12-01T08:30:00.250Z", std::nullopt},
        // Years the clock cannot count are no date: the clock's span ends in 2262 and begins in 1677.
        {"2262-01-01T00:00:00.000Z", sys_days(2262y / 1 / 1)},
        {"4052-12-01T09:00:00.000Z", std::nullopt},
        {"9999-12-31T23:59:59.999Z", std::nullopt},
        {"1000-01-01T00:00:00.000Z", std::nullopt},
        {"0000-01-01T00:00:00.000Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BSIC::parseRecordingTime(Exact(c.text).view()), c.expected);
    }
    // The first Intev has a good start and an unreadable end, the second has nothing at all. Both
    // still give a clip, so one bad date costs neither the clip nor its neighbours.
    const auto clips = BSIC::parseRecordingClipsFromXMLData(
        "<R><TimeIntevRecs><LocIntev><Intev><StaTm><StartTm>2026-12-01T08:30:00.000Z</StartTm>"
        "<EndTm>short</EndTm></StaTm></Intev><Intev></Intev></LocIntev></TimeIntevRecs></R>");
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0]->startDate, sys_days(2026y / 12 / 1) + 8h + 30min);
    EXPECT_FALSE(clips[0]->endDate) << "a date whose text cannot be read is absent";
    // A newly built clip starts at 1970, as the last check shows, so the reader has to clear the
    // date itself when StartTm is missing. Otherwise the clip would appear to begin at the epoch.
    EXPECT_FALSE(clips[1]->startDate);
    EXPECT_EQ(QNTRRecordingClip().startDate, system_clock::time_point{}) << "a new clip starts at 1970";
}

TEST(ServerReplyParserTest, EveryTruncationOfTheRepliesIsReadSafely) {
    // Between them these replies hold the elements that the readers below look for, so cutting
    // them at each position stops those readers inside tags, names, numbers and dates.
    const std::string replies[] = {
        "<R><Cameras><Cam><Name>C_1</Name><MAC>00AA</MAC><RefName>c_1</RefName><NCh>2</NCh><TwoWay/>"
        "<VideoSettings><Video><Resolution>1x1</Resolution></Video></VideoSettings></Cam></Cameras></R>",
        "<R><Topology><Node><Entry><Name>S_{7}</Name></Entry></Node></Topology></R>",
        "<R><TreeList><Tree><NodeList><Node><Name>S_{1}/C_2</Name><Type>2</Type></Node></NodeList></Tree></TreeList>",
        "<R><Version>1.5</Version><CapArray>0006010101020102</CapArray><RefName>s_A</RefName><Model>M</Model>"
        "</Station><Pos a=\"b\">P</Pos><Name>N</Name><Alias>c_1</Alias><Code>80260004</Code></R>",
        "<R><TimeIntevRecs><LocIntev><Intev><StaTm><StartTm>2026-12-01T08:30:00.000Z</StartTm></StaTm></Intev>"
        "</LocIntev></TimeIntevRecs></R>",
    };
    for (const std::string& reply : replies) {
        splitfeed::forEachPrefix(
            reply,
            [](std::string_view v, std::size_t) {
                // The results are thrown away on purpose. A prefix may or may not parse; what
                // counts is that no reader crashes or trips a sanitizer on it, whichever reply it
                // was cut from.
                BSIC::parseCameraInfosFromXMLData(v);
                BSIC::parseStationTopologyFromXMLData(v);
                BSIC::parseLogicalTreeViewFromXMLData(v, "srv");
                BSIC::parseRecordingClipsFromXMLData(v);
                BSIC::parsServerCapArray(v);
                BSIC::parseServerName(v);
                BSIC::parseServerModel(v);
                BSIC::parseServerVersion(v);
                BSIC::parsePresetLocList(v);
                BSIC::parseQueryLocation(v);
                BSIC::parseServerErrorCode(v);
            },
            true);
    }
    // The uncut first reply has to parse. Without this check a typing error in it could turn every
    // prefix away early, and the loop above would pass without reaching the deeper code.
    const auto whole = BSIC::parseCameraInfosFromXMLData(replies[0]);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 1u);
}

}  // namespace
}  // namespace devices
