#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "RollingInfo.h"

#include "platform/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace devices {
namespace {

using platform::Array;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;
using Strings = std::vector<std::string>;

// The two ends of the 64-bit range serve both as inputs, such as a channel number or stored type,
// and as the values that overflowing pixel products are expected to stop at.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A record that writes exactly what a test gives it, under a class name of the test's choice:
// archives of older or foreign writers (missing keys, odd values) without hand-made bytes.
class HandWrittenRecord : public platform::Coding {
public:
    // The callback does not run here but later, when the archiver encodes the record, so anything
    // it captures has to live until then.
    HandWrittenRecord(std::string className, std::function<void(KeyedArchiver&)> write)
        : className_(std::move(className)), write_(std::move(write)) {}
    // The borrowed name is what makes the unarchiver pick the real record's decoder: a record
    // named "CameraInfo" comes back as a CameraInfo built from the keys the callback wrote.
    std::string archiveClassName() const override { return className_; }
    void encodeWithCoder(KeyedArchiver& coder) const override { write_(coder); }

private:
    std::string className_;
    std::function<void(KeyedArchiver&)> write_;
};

// Archives `record` alone and reads it back as the class registered under its name.
template <class T>
std::shared_ptr<T> roundTrip(const std::shared_ptr<platform::Coding>& record) {
    // Registering on each call keeps the tests independent of their order, and puts the real
    // decoders back if a test has registered another one under the same name.
    registerDeviceRecordClasses();
    const platform::Bytes data = KeyedArchiver::archivedDataWithRootObject(Value(record));
    std::string error;
    const std::optional<Value> decoded = KeyedUnarchiver::unarchiveObjectWithData(data, &error);
    EXPECT_TRUE(decoded.has_value()) << error;
    // ASSERT macros return void, so they cannot be used in a function that returns a pointer. The
    // failure is recorded with EXPECT and null is returned; callers check for null before they
    // dereference.
    if (!decoded)
        return nullptr;
    auto object = decoded->object<T>();
    EXPECT_NE(object, nullptr);
    return object;
}

// T and className have to name the same class: the name selects the decoder, while T is the type
// the decoded object is then fetched as.
template <class T>
std::shared_ptr<T> decodeHandWritten(std::string className, std::function<void(KeyedArchiver&)> write) {
    return roundTrip<T>(std::make_shared<HandWrittenRecord>(std::move(className), std::move(write)));
}

// ---- CameraInfo: defaults, copy, equality ----

TEST(CameraInfoRecord, NewRecordHasTheDefaults) {
    const CameraInfo info;
    // Comparing with a filled optional makes an unset field fail as well as one with other text.
    // Pointers are listed so that the strings are not copied.
    for (const auto* name : {&info.Name, &info.RefName, &info.Model, &info.ExtModel, &info.QNTRModel, &info.MAC,
                             &info.FirmwareVersion, &info.Protocol, &info.LocalStorageModVersion})
        EXPECT_EQ(*name, std::optional<std::string>("Unknown"));
    EXPECT_EQ(info.CapVersion, std::optional<std::string>("0100"));
    EXPECT_EQ(info.Port, 80);
    EXPECT_EQ(info.HTTPSPort, 443);
    EXPECT_EQ(info.SIPPort, 5060);
    EXPECT_EQ(info.NCh, 1);
    EXPECT_EQ(info.NStream, 1);
    EXPECT_EQ(info.NVideoSet, 1);
    EXPECT_EQ(info.NAudioSet, 1);
    // A braced list in a range-for needs one common type, so this compiles only while all seven
    // fields share the same integer type.
    for (auto n :
         {info.NDo, info.Channel, info.PTZCap, info.ePTZCap, info.LocalStorageModNum, info.IsPTZ, info.IsVideoServer})
        EXPECT_EQ(n, 0);
    EXPECT_FALSE(info.TwoWay);
    // Five empty arrays, set rather than unset.
    EXPECT_EQ(info.LensModelNames, std::optional<Strings>(Strings{}));
    // The expected side is an optional holding an empty list, because a bare empty optional would
    // compare as unset.
    EXPECT_EQ(info.HTTPAccessName, std::optional<Strings>(Strings{}));
    EXPECT_EQ(info.RTSPAccessName, std::optional<Strings>(Strings{}));
    EXPECT_EQ(info.Resolutions, std::optional<CameraInfo::StringTable>(CameraInfo::StringTable{}));
    EXPECT_EQ(info.PTZPresets, std::optional<CameraInfo::StringTable>(CameraInfo::StringTable{}));
}

TEST(CameraInfoRecord, CopyHasItsOwnArrays) {
    auto original = std::make_shared<CameraInfo>();
    original->MAC = "00:11:22:33:44:55";
    original->Resolutions = CameraInfo::StringTable{{"1280x720"}};
    original->RTSPAccessName = Strings{"live.sdp"};
    original->TwoWay = true;

    auto copy = original->copy();
    // This compares pointers: the copy has to be another object, or the changes below would reach
    // the original and prove nothing.
    ASSERT_NE(copy, original);
    EXPECT_EQ(copy->MAC, original->MAC);
    EXPECT_TRUE(copy->TwoWay);
    // The push goes into an inner row, so it also catches a copy whose outer table is new but
    // whose rows are still shared. The original row must keep its single entry.
    copy->Resolutions->front().push_back("640x480");
    copy->RTSPAccessName->clear();
    EXPECT_EQ(original->Resolutions->front().size(), 1u);
    EXPECT_EQ(original->RTSPAccessName->size(), 1u);
}

// MACs are compared as exact text, without folding case. Two records that both lack a MAC are not
// equal, so unset never counts as a match.
TEST(CameraInfoRecord, EqualityIsTheExactMac) {
    struct Case {
        const char* name;
        std::optional<std::string> a, b;
        bool equal;
    } cases[] = {
        {"same MAC", "00:AA", "00:AA", true},
        {"letter case differs", "00:AA", "00:aa", false},
        {"different MAC", "00:AA", "00:AB", false},
        {"one unset", std::nullopt, "00:AA", false},
        {"both unset", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraInfo a, b;
        a.MAC = c.a;
        b.MAC = c.b;
        // The names differ in each case, including the one expected to be equal, which shows that
        // Name plays no part in the comparison.
        a.Name = "one";
        b.Name = "another";
        EXPECT_EQ(a.isEqualToCameraInfo(b), c.equal);
        // Asking the other way round checks symmetry, which matters most for the case where just
        // one side has a MAC.
        EXPECT_EQ(b.isEqualToCameraInfo(a), c.equal);
    }
}

// ---- CameraInfo: resolutions, largest and smallest stream ----

TEST(CameraInfoResolutions, PixelCountsAndStreamChoice) {
    using Counts = CameraInfo::PixelCounts;
    // Channels count from 1 and pick a row of the table; streams count from 1 within the row, and
    // counts are keyed by that number as text. Unset counts mean the row holds a "Stream N"
    // placeholder, while an empty map means that nothing in it could be counted or that the
    // channel does not exist. The named sizes match 720x480 for D1 (345600), 704x480 for 4cif
    // (337920), 352x240 for cif (84480) and 176x120 for qcif (21120).
    struct Case {
        const char* name;
        CameraInfo::StringTable resolutions;
        std::int64_t channel;
        std::optional<Counts> counts;
        std::int64_t largest, smallest;
    } cases[] = {
        {"sizes, named sizes in any case",
         {{"1280x720", "640X480", "qcif"}},
         1,
         Counts{{"1", 921600}, {"2", 307200}, {"3", 21120}},
         1,
         3},
        {"the four named sizes",
         {{"D1", "4cif", "Cif", "QCIF"}},
         1,
         Counts{{"1", 345600}, {"2", 337920}, {"3", 84480}, {"4", 21120}},
         1,
         4},
        {"placeholders only: next-to-last", {{"Stream 1", "Stream 2", "Stream 3"}}, 1, std::nullopt, 1, 2},
        {"one placeholder: stream 1", {{"Stream 1"}}, 1, std::nullopt, 1, 1},
        {"a placeholder spoils the known sizes", {{"640x480", "Stream 2"}}, 1, std::nullopt, 1, 1},
        {"placeholder test is case-sensitive", {{"stream 1", "stream 2", "stream 3"}}, 1, Counts{}, 1, 2},
        {"unknown name left out", {{"HD", "640x480", "320x240"}}, 1, Counts{{"2", 307200}, {"3", 76800}}, 2, 3},
        {"channel 0", {{"640x480"}}, 0, Counts{}, 1, 1},
        {"negative channel", {{"640x480"}}, -1, Counts{}, 1, 1},
        {"lowest channel number", {{"640x480"}}, kMin, Counts{}, 1, 1},
        {"channel beyond the table", {{"640x480", "320x240"}}, 2, Counts{}, 1, 1},
        {"second channel", {{"640x480"}, {"320x240", "1920x1080"}}, 2, Counts{{"1", 76800}, {"2", 2073600}}, 2, 1},
        {"empty channel", {{}}, 1, Counts{}, 1, 1},
        {"leading digits, blanks skipped",
         {{"1920 x 1080p", "x480", "abcx10", "3x"}},
         1,
         Counts{{"1", 2073600}, {"2", 0}, {"3", 0}, {"4", 0}},
         1,
         2},
        {"first x splits", {{"2x3x4"}}, 1, Counts{{"1", 6}}, 1, 1},
        {"ties: the lowest stream number",
         {{"640x480", "320x240", "640x480", "320x240"}},
         1,
         Counts{{"1", 307200}, {"2", 76800}, {"3", 307200}, {"4", 76800}},
         1,
         2},
        {"products saturate",
         {{"99999999999x99999999999", "640x480", "-99999999999x99999999999"}},
         1,
         Counts{{"1", kMax}, {"2", 307200}, {"3", kMin}},
         1,
         3},
        {"numbers beyond 64 bits saturate",
         {{"99999999999999999999999x2", "1x1"}},
         1,
         Counts{{"1", kMax}, {"2", 1}},
         1,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraInfo info;
        info.Resolutions = c.resolutions;
        // Digits are read from the start of each side of the first x, so "2x3x4" gives 2 * 3 = 6
        // and "1920 x 1080p" gives 2073600. A side without leading digits counts as 0, as in
        // "x480", whereas a name with no known size gets no key at all. That is why "HD" leaves a
        // gap and the next stream keeps key "2".
        EXPECT_EQ(info.numbericResolutionsOfChannel(c.channel), c.counts);
        // Without counts the answer is stream 1. With counts, equal sizes go to the lowest stream
        // number: 640x480 at streams 1 and 3 gives 1.
        EXPECT_EQ(info.streamWithLargestResolutionOfChannel(c.channel), c.largest);
        // Without counts the answer is the next-to-last stream but at least 1, so three
        // placeholders give 2, and two or one give 1. With counts the lowest value wins, zero and
        // negative products included: of the counts 2073600, 0, 0, 0 the choice is stream 2, and a
        // product held at kMin beats 307200.
        EXPECT_EQ(info.streamWithSmallestResolutionOfChannel(c.channel), c.smallest);
    }
}

TEST(CameraInfoResolutions, TenOrMoreStreamsOrderByNumberNotText) {
    // Keys "10" and "2" sort the other way round as text; the choice goes by stream number.
    CameraInfo info;
    // Eleven streams are the least that give two-digit keys at both 10 and 11. The common size is
    // 307200 pixels; the lines below lower two streams to 76800 and raise one to 480000.
    Strings streams(11, "640x480");
    streams[1] = "320x240";   // stream 2
    streams[9] = "320x240";   // stream 10
    streams[10] = "800x600";  // stream 11
    info.Resolutions = CameraInfo::StringTable{streams};
    // Streams 2 and 10 tie at 76800. In text order "10" comes before "2", so taking the first
    // smallest key met would wrongly answer 10.
    EXPECT_EQ(info.streamWithSmallestResolutionOfChannel(1), 2);
    EXPECT_EQ(info.streamWithLargestResolutionOfChannel(1), 11);
}

TEST(CameraInfoResolutions, UnsetResolutionsAreAnEmptyTable) {
    CameraInfo info;
    // An unset table gives an empty map, not unset counts, since unset counts are kept for rows
    // with placeholders. The stream choices then fall back to 1.
    info.Resolutions.reset();
    EXPECT_EQ(info.numbericResolutionsOfChannel(1), std::optional<CameraInfo::PixelCounts>(CameraInfo::PixelCounts{}));
    EXPECT_EQ(info.streamWithLargestResolutionOfChannel(1), 1);
    EXPECT_EQ(info.streamWithSmallestResolutionOfChannel(1), 1);
}

// ---- CameraInfo: archive form ----

TEST(CameraInfoArchive, EveryPropertySurvivesARoundTrip) {
    // Each property gets a value that differs from its default and is neither unset nor zero. A
    // key that is not written or not read back therefore shows up as a mismatch instead of passing
    // by luck.
    auto info = std::make_shared<CameraInfo>();
    info->Name = "ch-1";
    info->RefName = "Front door";
    info->Model = "M1";
    info->ExtModel = "M1-E";
    info->QNTRModel = "QM1";
    info->MAC = "00:11:22:33:44:55";
    info->FirmwareVersion = "1.2.3";
    info->Protocol = "RTSP";
    info->LensModelNames = Strings{"L1", "L2"};
    // The trailing empty row stands for a second channel without streams. It has to survive,
    // because a row's position is its channel number.
    info->Resolutions = CameraInfo::StringTable{{"1280x720", "640x480"}, {}};
    info->HTTPAccessName = Strings{"video.mjpg"};
    info->RTSPAccessName = Strings{"live1.sdp", "live2.sdp"};
    info->Port = 8080;
    info->HTTPSPort = 8443;
    info->SIPPort = 5070;
    info->NCh = 2;
    info->NStream = 3;
    info->NVideoSet = 4;
    info->NAudioSet = 5;
    info->NDo = 2;
    info->Channel = 7;
    info->PTZCap = 0x8084;
    info->CapVersion = "0200";
    info->TwoWay = true;
    info->ePTZCap = 9;
    info->LocalStorageModVersion = "2.0";
    info->LocalStorageModNum = 1;
    info->PTZPresets = CameraInfo::StringTable{{"Gate", "Yard"}, {}};
    info->IsPTZ = 1;
    // The largest 64-bit value would be damaged by any narrower integer on the way into or out of
    // the archive.
    info->IsVideoServer = kMax;

    auto back = roundTrip<CameraInfo>(info);
    ASSERT_NE(back, nullptr);
    // A different pointer proves that the record was rebuilt from the data, so the comparisons
    // below are not of an object with itself.
    EXPECT_NE(back, info);
    EXPECT_EQ(back->Name, info->Name);
    EXPECT_EQ(back->RefName, info->RefName);
    EXPECT_EQ(back->Model, info->Model);
    EXPECT_EQ(back->ExtModel, info->ExtModel);
    EXPECT_EQ(back->QNTRModel, info->QNTRModel);
    EXPECT_EQ(back->MAC, info->MAC);
    EXPECT_EQ(back->FirmwareVersion, info->FirmwareVersion);
    EXPECT_EQ(back->Protocol, info->Protocol);
    EXPECT_EQ(back->LensModelNames, info->LensModelNames);
    EXPECT_EQ(back->Resolutions, info->Resolutions);
    EXPECT_EQ(back->HTTPAccessName, info->HTTPAccessName);
    EXPECT_EQ(back->RTSPAccessName, info->RTSPAccessName);
    EXPECT_EQ(back->Port, 8080);
    EXPECT_EQ(back->HTTPSPort, 8443);
    EXPECT_EQ(back->SIPPort, 5070);
    EXPECT_EQ(back->NCh, 2);
    EXPECT_EQ(back->NStream, 3);
    EXPECT_EQ(back->NVideoSet, 4);
    EXPECT_EQ(back->NAudioSet, 5);
    EXPECT_EQ(back->NDo, 2);
    EXPECT_EQ(back->Channel, 7);
    EXPECT_EQ(back->PTZCap, 0x8084);
    EXPECT_EQ(back->CapVersion, info->CapVersion);
    EXPECT_TRUE(back->TwoWay);
    EXPECT_EQ(back->ePTZCap, 9);
    EXPECT_EQ(back->LocalStorageModVersion, info->LocalStorageModVersion);
    EXPECT_EQ(back->LocalStorageModNum, 1);
    EXPECT_EQ(back->PTZPresets, info->PTZPresets);
    EXPECT_EQ(back->IsPTZ, 1);
    EXPECT_EQ(back->IsVideoServer, kMax);
}

TEST(CameraInfoArchive, UnsetStaysUnsetAndEmptyStaysEmpty) {
    auto info = std::make_shared<CameraInfo>();
    // A new CameraInfo starts with MAC "Unknown" and an empty preset table. The decoder therefore
    // has to clear these defaults when the archive says unset, not just leave them alone.
    info->MAC.reset();
    info->PTZPresets.reset();
    info->LensModelNames = Strings{};
    auto back = roundTrip<CameraInfo>(info);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->MAC.has_value());
    EXPECT_FALSE(back->PTZPresets.has_value());
    EXPECT_EQ(back->LensModelNames, std::optional<Strings>(Strings{}));
    // Fields left alone carry their default through the archive as ordinary values.
    EXPECT_EQ(back->Name, std::optional<std::string>("Unknown"));
}

TEST(CameraInfoArchive, MissingKeysReadAsUnsetOrZeroNotTheDefaults) {
    // An older writer without "SIPPort" and "LocalStorageModNum", and without most strings.
    auto back = decodeHandWritten<CameraInfo>("CameraInfo", [](KeyedArchiver& coder) {
        // Just these two keys exist in the archive, so the other properties show what the decoder
        // does for a key it cannot find.
        coder.encodeObject(Value("00:11"), "MAC");
        coder.encodeInt64(81, "Port");
    });
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->MAC, std::optional<std::string>("00:11"));
    EXPECT_EQ(back->Port, 81);
    // The 5060 of a new record is not applied while decoding. Code that reads decoded records has
    // to expect port 0 and a channel count of 0 from such archives.
    EXPECT_EQ(back->SIPPort, 0);
    EXPECT_EQ(back->LocalStorageModNum, 0);
    EXPECT_EQ(back->HTTPSPort, 0);
    EXPECT_EQ(back->NCh, 0);
    EXPECT_FALSE(back->TwoWay);
    EXPECT_FALSE(back->Name.has_value());
    EXPECT_FALSE(back->CapVersion.has_value());
    EXPECT_FALSE(back->Resolutions.has_value());
    EXPECT_FALSE(back->RTSPAccessName.has_value());
    // A record without resolutions still answers stream questions.
    EXPECT_EQ(back->streamWithSmallestResolutionOfChannel(1), 1);
}

TEST(CameraInfoArchive, TwoWayAnyNonZeroReadsYesAndIsWrittenAsOne) {
    // The key is written as a 32-bit integer here and read as a 64-bit one by the probe below, so
    // the value 7 tests the conversion to a flag rather than a plain 0 or 1.
    auto back =
        decodeHandWritten<CameraInfo>("CameraInfo", [](KeyedArchiver& coder) { coder.encodeInt32(7, "TwoWay"); });
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->TwoWay);

    // What the record writes back, read by a probe decoder under the same class name.
    std::int64_t written = -1;
    // This takes the place of the real CameraInfo decoder. The probe looks at the raw number in
    // the archive, which a decoded bool would hide: 7 was read as true, and true has to be stored
    // as 1. Starting from -1 shows whether the probe ran at all.
    KeyedUnarchiver::registerClass("CameraInfo", [&written](KeyedUnarchiver& coder) {
        written = coder.decodeInt64("TwoWay");
        return std::make_shared<CameraInfo>();
    });
    const auto data = KeyedArchiver::archivedDataWithRootObject(Value(back));
    ASSERT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(data).has_value());
    // The probe returns blank records, so the real decoder is registered again for whatever
    // decodes this class next.
    registerDeviceRecordClasses();
    EXPECT_EQ(written, 1);
}

TEST(CameraInfoArchive, ElementsOfTheWrongTypeKeepTheirPlaces) {
    // Three kinds of damage are mixed: a row that is not an array, elements that are not text, and
    // a whole value that is not an array.
    auto back = decodeHandWritten<CameraInfo>("CameraInfo", [](KeyedArchiver& coder) {
        coder.encodeObject(Value(Array{Value(Array{Value("640x480")}), Value("not a channel"),
                                       Value(Array{Value(5), Value("320x240")})}),
                           "Resolutions");
        coder.encodeObject(Value(Array{Value("a"), Value(3), Value("c")}), "RTSPAccessName");
        coder.encodeObject(Value(42), "LensModelNames");
    });
    ASSERT_NE(back, nullptr);
    // The bad row becomes an empty row and the number 5 becomes a filler string. Dropping them
    // instead would shift later channels and streams to other numbers.
    EXPECT_EQ(back->Resolutions,
              std::optional<CameraInfo::StringTable>(CameraInfo::StringTable{{"640x480"}, {}, {"", "320x240"}}));
    EXPECT_EQ(back->RTSPAccessName, std::optional<Strings>(Strings{"a", "", "c"}));
    // A value that is no array at all reads as unset, not as an empty list.
    EXPECT_FALSE(back->LensModelNames.has_value());
    // This works only because places were kept: channel 3 is still the third row, and its 320x240
    // is still stream 2, the one entry there with a real size.
    EXPECT_EQ(back->streamWithLargestResolutionOfChannel(3), 2);
}

// ---- ConnectionInfo ----

TEST(ConnectionInfoRecord, NewRecordHasTheDefaults) {
    // The text fields and both lists of a new record are set, not unset. Decoding an archive that
    // lacks their keys gives unset instead, as a later test shows.
    const ConnectionInfo info;
    EXPECT_EQ(info.IP, std::optional<std::string>(""));
    EXPECT_EQ(info.port, 80);
    EXPECT_FALSE(info.useHTTPS);
    EXPECT_EQ(info.username, std::optional<std::string>(""));
    EXPECT_EQ(info.password, std::optional<std::string>(""));
    EXPECT_EQ(info.deviceType, 0);
    EXPECT_FALSE(info.useNTLM);
    EXPECT_FALSE(info.isSubstation);
    EXPECT_EQ(info.ownerDeviceID, std::optional<std::string>(""));
    EXPECT_EQ(info.substationID, std::optional<std::string>(""));
    EXPECT_EQ(info.parentSubstationIDs, std::optional<Strings>(Strings{}));
    EXPECT_EQ(info.childSubstationIDs, std::optional<Strings>(Strings{}));
}

TEST(ConnectionInfoArchive, EveryPropertySurvivesARoundTrip) {
    auto info = std::make_shared<ConnectionInfo>();
    info->IP = "cam.example.test";
    info->port = 8443;
    info->useHTTPS = true;
    info->username = "admin";
    info->password = "p@ss word";
    info->deviceType = ConnectionInfo::kVideoServer;
    info->useNTLM = true;
    info->isSubstation = true;
    info->ownerDeviceID = "0123456789ABCDEN";
    info->substationID = "S2";
    info->parentSubstationIDs = Strings{"S0", "S1"};
    info->childSubstationIDs = Strings{"S3"};

    auto back = roundTrip<ConnectionInfo>(info);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->IP, info->IP);
    EXPECT_EQ(back->port, 8443);
    EXPECT_TRUE(back->useHTTPS);
    EXPECT_EQ(back->username, info->username);
    EXPECT_EQ(back->password, info->password);
    // The plain 1 pins the number that kVideoServer stands for in stored records, so renumbering
    // the constant would fail here.
    EXPECT_EQ(back->deviceType, 1);
    EXPECT_TRUE(back->useNTLM);
    EXPECT_TRUE(back->isSubstation);
    EXPECT_EQ(back->ownerDeviceID, info->ownerDeviceID);
    EXPECT_EQ(back->substationID, info->substationID);
    EXPECT_EQ(back->parentSubstationIDs, info->parentSubstationIDs);
    EXPECT_EQ(back->childSubstationIDs, info->childSubstationIDs);
    // No equality of its own: an identical record is another record.
    EXPECT_FALSE(Value(back) == Value(info));
}

// Zero stays 0 and anything else becomes 1, negative and very large numbers included, so readers
// of deviceType have two values to handle.
TEST(ConnectionInfoArchive, DeviceTypeIsNormalised) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0}, {1, 1}, {5, 1}, {-1, 1}, {kMax, 1}};
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        // The init-capture copies the value under the same name, because a structured binding
        // cannot be captured directly before C++20.
        auto back = decodeHandWritten<ConnectionInfo>(
            "ConnectionInfo", [stored = stored](KeyedArchiver& coder) { coder.encodeInt64(stored, "DeviceType"); });
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->deviceType, expected);
    }
}

// Text and list fields without a key come back unset, while flags and numbers have no unset state
// and read as false or 0.
TEST(ConnectionInfoArchive, OnlyAddressAndPortLeaveTheRestUnset) {
    auto back = decodeHandWritten<ConnectionInfo>("ConnectionInfo", [](KeyedArchiver& coder) {
        coder.encodeObject(Value("192.0.2.7"), "IP");
        coder.encodeInt64(8080, "Port");
    });
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->IP, std::optional<std::string>("192.0.2.7"));
    EXPECT_EQ(back->port, 8080);
    EXPECT_FALSE(back->username.has_value());
    EXPECT_FALSE(back->password.has_value());
    EXPECT_FALSE(back->ownerDeviceID.has_value());
    EXPECT_FALSE(back->substationID.has_value());
    EXPECT_FALSE(back->parentSubstationIDs.has_value());
    EXPECT_FALSE(back->childSubstationIDs.has_value());
    EXPECT_FALSE(back->useHTTPS);
    EXPECT_FALSE(back->useNTLM);
    EXPECT_FALSE(back->isSubstation);
    EXPECT_EQ(back->deviceType, 0);
}

TEST(ConnectionInfoArchive, EmptyOwnerStaysEmptyNotUnset) {
    // The owner repair of the connection store tells the two apart.
    auto back = roundTrip<ConnectionInfo>(std::make_shared<ConnectionInfo>());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ownerDeviceID, std::optional<std::string>(""));
    EXPECT_EQ(back->parentSubstationIDs, std::optional<Strings>(Strings{}));
}

// ---- RollingInfo ----

TEST(RollingInfoRecord, DefaultsAndGivenValues) {
    const RollingInfo none;
    EXPECT_EQ(none.rollingType, eNONE);
    EXPECT_EQ(none.deviceID, "");
    EXPECT_EQ(none.IP, "0.0.0.0");
    EXPECT_EQ(none.httpPort, 80);
    EXPECT_EQ(none.httpsPort, 443);
    EXPECT_EQ(none.rtspPort, 554);
    EXPECT_EQ(none.extraParam, "");

    // The three ports sit next to each other in the constructor and have the same kind of type, so
    // swapped arguments would compile. Three different numbers make a swap visible.
    const RollingInfo p2p("CAM1", "localhost", 40001, 40002, 40003, "cameraID=CAM1", eP2P);
    EXPECT_EQ(p2p.rollingType, eP2P);
    EXPECT_EQ(p2p.deviceID, "CAM1");
    EXPECT_EQ(p2p.IP, "localhost");
    EXPECT_EQ(p2p.httpPort, 40001);
    EXPECT_EQ(p2p.httpsPort, 40002);
    EXPECT_EQ(p2p.rtspPort, 40003);
    EXPECT_EQ(p2p.extraParam, "cameraID=CAM1");
}

TEST(RollingInfoRecord, TypeNames) {
    // Pins the width of the enum, so a change of its underlying type is noticed here.
    EXPECT_EQ(sizeof(e_device_rolling_type), 4u);
    // The value 9 matches none of the named types and gets the same text as eNONE, so the name
    // alone does not tell the two apart.
    const std::pair<e_device_rolling_type, const char*> cases[] = {
        {eNONE, "Unknown"}, {eLAN, "LAN"},     {ePUBLIC, "Public"},
        {eP2P, "P2P"},      {eRELAY, "Relay"}, {static_cast<e_device_rolling_type>(9), "Unknown"}};
    for (const auto& [type, name] : cases)
        EXPECT_EQ(rollingTypeName(type), name);
}

}  // namespace
}  // namespace devices
