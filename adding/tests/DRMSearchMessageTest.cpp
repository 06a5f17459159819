/*
 * Checks how DRM_ParseMessageInfo fills a record from a reply, and how DRM_DeviceKey names the
 * device. A table pairs reply bytes with the record expected after the parse, including the fields
 * kept when the parse stops early. Each reply is parsed from a heap copy of its exact size into a
 * fresh zeroed record, because the parser does not clear old values. The same table then seeds the
 * fuzz entry, which runs the replies as they are, mutated, and from kept inputs.
 */
#include "DRMSearchMessage.h"

#include "DRMSearchTestSupport.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The name, signature and C linkage that libFuzzer expects, declared here so that the tests can
// hand its address to the drivers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace drmtest;

// What a record must hold after a parse; texts compared whole.
struct Expect {
    // The defaults describe a parse that got no further than the header: -1, no MAC, no port,
    // header type 0x02. A case therefore names only what differs, and the empty reply has to set
    // headerType to 0.
    int result = -1;
    std::string key = "000000000000:0";
    std::string address = "0.0.0.0";
    std::uint16_t effectivePort = 0;
    std::uint16_t httpsPort = 0;
    std::string firmware{};
    std::string model{};
    std::string deviceID{};
    std::int32_t headerType = 0x02;
};

struct Case {
    const char* name;
    Bytes reply;
    Expect expect;
};

std::string addressText(std::uint32_t networkOrder) {
    char out[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &networkOrder, out, sizeof out);
    return out;
}

// Parses an exact-size heap copy, so AddressSanitizer reports a read past the datagram.
int parse(const Bytes& reply, TDRMMessageInfo& info) {
    // An empty reply still gets one byte of storage, so the parser sees a real pointer with length
    // 0.
    auto copy = std::make_unique<std::uint8_t[]>(reply.empty() ? 1 : reply.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!reply.empty()) {
        std::memcpy(copy.get(), reply.data(), reply.size());
    }
    return DRM_ParseMessageInfo(std::span<const std::uint8_t>(copy.get(), reply.size()), &info);
}

// An element is a type byte, a length byte and the content. Ports travel low byte first, so 80 is
// 0x50 0x00, and the table's 0x00 0x50 reads as 0x5000, which is 20480.
const Bytes kPort80 = element(6, port(80));

// At the top level type 1 is the firmware, 2 the MAC, 3 the address and 4 a list. Inside the list,
// 6 is the HTTP port, 9 the model, 18 the port override, 19 the device ID and 22 the HTTPS port.
// The same number means different things at the two levels: a 6 outside a list ends the parse.
std::vector<Case> cases() {
    const Bytes macAndAddress = cat({element(2, kMac), element(3, kAddress)});
    // The cut case drops the last 3 bytes, so the list claims more than remains and is not read at
    // all. Firmware, MAC and address came before it and stay, while the port remains 0.
    const Bytes whole = fullReply();
    return {
        {"whole reply",
         fullReply(),
         {.result = 0,
          .key = "0a1b2c3d4e5f:80",
          .address = "192.168.1.20",
          .effectivePort = 80,
          .httpsPort = 443,
          .firmware = "2.1.0",
          .model = "FD9171",
          .deviceID = "0A1B2C3D4E5F"}},
        {"port bytes 0x00 0x50 are 20480",
         cat({kHeader, macAndAddress, element(4, element(6, {0x00, 0x50}))}),
         {.result = 0, .key = "0a1b2c3d4e5f:20480", .address = "192.168.1.20", .effectivePort = 20480}},
        {"60-byte firmware keeps 40",
         cat({kHeader, element(1, Bytes(60, 'f')), element(2, kMac), element(4, kPort80)}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .effectivePort = 80, .firmware = std::string(40, 'f')}},
        {"model of 41 skips the rest of its list, not the next element",
         cat({kHeader, element(2, kMac), element(4, cat({kPort80, element(9, Bytes(41, 'm')), element(22, port(443))})),
              element(3, kAddress)}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .address = "192.168.1.20", .effectivePort = 80}},
        {"no list: key :0 and -1", cat({kHeader, macAndAddress}), {.key = "0a1b2c3d4e5f:0", .address = "192.168.1.20"}},
        {"override 8080 beside 80 keys on 80",
         cat({kHeader, element(2, kMac), element(4, cat({kPort80, element(18, port(8080))}))}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .effectivePort = 8080}},
        {"top-level type 6 after MAC and address stops there",
         cat({kHeader, macAndAddress, element(6, port(81)), element(4, kPort80)}),
         {.key = "0a1b2c3d4e5f:0", .address = "192.168.1.20"}},
        {"0 bytes fill nothing", {}, {.headerType = 0}},
        {"1 byte: header type only", {0x02}, {}},
        {"2 bytes", {0x02, 0x11}, {}},
        {"3 bytes", {0x02, 0x11, 0x22}, {}},
        {"4 bytes", {0x02, 0x11, 0x22, 0x33}, {}},
        {"header only: nothing remains, no port", kHeader, {}},
        {"inner list ending with one stray byte, last in the datagram",
         cat({kHeader, element(2, kMac), element(4, cat({kPort80, Bytes{22}}))}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .effectivePort = 80}},
        {"inner list with a stray byte, then the next element",
         cat({kHeader, element(2, kMac), element(4, cat({kPort80, Bytes{22}})), element(3, kAddress)}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .address = "192.168.1.20", .effectivePort = 80}},
        {"type 17 over 96 stops the whole parse",
         cat({kHeader, element(2, kMac), element(4, cat({kPort80, element(17, Bytes(97, 't'))})),
              element(3, kAddress)}),
         {.key = "0a1b2c3d4e5f:80", .effectivePort = 80}},
        {"type 17 of 96 is kept",
         cat({kHeader, element(2, kMac), element(4, cat({kPort80, element(17, Bytes(96, 't'))}))}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .effectivePort = 80}},
        {"inner element past its list ends the list only",
         cat({kHeader, element(2, kMac), element(4, cat({kPort80, Bytes{9, 30, 'x'}})), element(3, kAddress)}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .address = "192.168.1.20", .effectivePort = 80}},
        {"type 17 past its list stops the whole parse",
         cat({kHeader, element(2, kMac), element(4, cat({kPort80, Bytes{17, 30, 'x'}})), element(3, kAddress)}),
         {.key = "0a1b2c3d4e5f:80", .effectivePort = 80}},
        {"16-character ID; type 19 of 0 changes nothing",
         cat({kHeader, element(2, kMac),
              element(4, cat({kPort80, element(19, text("0123456789ABCDEN")), element(19, {})}))}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .effectivePort = 80, .deviceID = "0123456789ABCDEN"}},
        {"type 18 of 5 skips the rest of its list",
         cat({kHeader, element(2, kMac),
              element(4, cat({kPort80, element(18, text("abcde")), element(9, text("M"))}))}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .effectivePort = 80}},
        {"unknown inner types are skipped",
         cat({kHeader, element(2, kMac), element(4, cat({element(0x7F, Bytes(200, 0xEE)), kPort80}))}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .effectivePort = 80}},
        {"later elements overwrite earlier ones",
         cat({kHeader, element(3, {10, 0, 0, 1}), element(2, kMac), element(3, kAddress), element(4, kPort80)}),
         {.result = 0, .key = "0a1b2c3d4e5f:80", .address = "192.168.1.20", .effectivePort = 80}},
        {"top-level element longer than what remains",
         cat({kHeader, element(2, kMac), Bytes{3, 4, 192, 168}}),
         {.key = "0a1b2c3d4e5f:0"}},
        {"cut inside an element keeps what came before",
         Bytes(whole.begin(), whole.end() - 3),
         {.key = "0a1b2c3d4e5f:0", .address = "192.168.1.20", .firmware = "2.1.0"}},
        {"two stray bytes at the end",
         cat({kHeader, element(2, kMac), element(4, kPort80), Bytes{3, 0}}),
         {.key = "0a1b2c3d4e5f:80", .effectivePort = 80}},
        {"one stray byte at the end",
         cat({kHeader, element(2, kMac), element(4, kPort80), Bytes{3}}),
         {.key = "0a1b2c3d4e5f:80", .effectivePort = 80}},
        {"empty firmware stops", cat({kHeader, element(1, {}), element(2, kMac), element(4, kPort80)}), {}},
        {"MAC of 5 bytes stops", cat({kHeader, element(2, Bytes(5, 1)), element(4, kPort80)}), {}},
        {"address of 3 bytes stops",
         cat({kHeader, element(2, kMac), element(3, {1, 2, 3}), element(4, kPort80)}),
         {.key = "0a1b2c3d4e5f:0"}},
        {"empty list stops",
         cat({kHeader, element(2, kMac), element(4, {}), element(3, kAddress)}),
         {.key = "0a1b2c3d4e5f:0"}},
    };
}

TEST(DRMParseMessageInfo, FillsTheRecordAsTheTableSays) {
    for (const Case& c : cases()) {
        // The cases share the same check lines, so the name is what tells a failing one apart.
        SCOPED_TRACE(c.name);
        // A new zeroed record for each case; values left from the previous one would survive the
        // parse and hide a missing field.
        TDRMMessageInfo info{};
        EXPECT_EQ(parse(c.reply, info), c.expect.result);
        EXPECT_EQ(DRM_DeviceKey(info), c.expect.key);
        EXPECT_EQ(addressText(info.ipAddress), c.expect.address);
        EXPECT_EQ(DRM_EffectiveHttpPort(info), c.expect.effectivePort);
        EXPECT_EQ(info.httpsPort, c.expect.httpsPort);
        // Reads up to the terminator, so the case that keeps 40 characters also needs a zero byte
        // stored after them.
        EXPECT_EQ(std::string(info.firmwareVersion), c.expect.firmware);
        EXPECT_EQ(std::string(info.modelName), c.expect.model);
        EXPECT_EQ(std::string(info.deviceID), c.expect.deviceID);
        EXPECT_EQ(info.headerType, c.expect.headerType);
    }
}

TEST(DRMParseMessageInfo, KeepsTheHeaderWordAsReceived) {
    TDRMMessageInfo info{};
    ASSERT_EQ(parse(fullReply(), info), 0);
    std::uint8_t word[4];
    // Compares the bytes as they lie in memory, so the check does not depend on the machine's byte
    // order.
    std::memcpy(word, &info.headerWord, 4);
    EXPECT_EQ(Bytes(word, word + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
}

TEST(DRMParseMessageInfo, RefusesMissingPointersAndLengthsOfZeroOrBelow) {
    const Bytes reply = fullReply();
    TDRMMessageInfo info{};
    // This overload takes a signed length. A negative one must be refused before it is used as a
    // size, where it would turn into a huge count.
    for (std::int32_t length : {0, -1, -5, INT32_MIN}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(DRM_ParseMessageInfo(reply.data(), length, &info), -1);
        EXPECT_EQ(info.headerType, 0) << "nothing is filled";
    }
    // A positive length leaves the null pointer as the only reason to refuse.
    EXPECT_EQ(DRM_ParseMessageInfo(nullptr, 10, &info), -1);
    EXPECT_EQ(DRM_ParseMessageInfo(reply.data(), static_cast<std::int32_t>(reply.size()), nullptr), -1);
}

TEST(DRMParseMessageInfo, NeverClearsWhatTheRecordHeld) {
    TDRMMessageInfo info{};
    // The reply below has neither an HTTPS port nor a model, so both values must come through
    // unchanged. A caller that reuses a record has to zero it first, or it mixes two devices.
    info.httpsPort = 8443;
    std::strcpy(info.modelName, "kept");
    ASSERT_EQ(parse(cat({kHeader, element(2, kMac), element(4, kPort80)}), info), 0);
    EXPECT_EQ(info.httpsPort, 8443);
    EXPECT_STREQ(info.modelName, "kept");
}

TEST(DRMDeviceKey, UsesLowerCaseMacAndTheReportedPort) {
    TDRMMessageInfo info{};
    // 0x00 and 0x01 check that each byte takes two digits, and 0xFF and 0xAB that letters are
    // lower case.
    const std::uint8_t mac[6] = {0xFF, 0x00, 0xAB, 0x01, 0x02, 0x03};
    std::memcpy(info.mac, mac, 6);
    // The largest port shows that the number is not printed as signed. The override set next to it
    // must not show up in the key.
    info.httpPort = 65535;
    info.httpPortOverride = 8080;
    EXPECT_EQ(DRM_DeviceKey(info), "ff00ab010203:65535");
}

// The table's replies and their mutations through the fuzz entry, under ASan and UBSan; the
// entry aborts on a broken record invariant. Seeds the libFuzzer target too.
TEST(DRMParseMessageInfo, SurvivesMutatedReplies) {
    std::vector<Bytes> seeds;
    for (const Case& c : cases()) {
        seeds.push_back(c.reply);
    }
    Bytes big = fullReply();
    // Each round appends 6 bytes: a list of length 4 holding one unknown inner element with 2
    // bytes of content. The tail stays well formed, so the parser can walk far into a long reply.
    // The loop stops at the first size of 600 or more.
    while (big.size() < 600) {
        big.insert(big.end(), {4, 4, 0x7F, 2, 0xEE, 0xEE});
    }
    seeds.push_back(big);
    // The unchanged seeds run first, so a reply that breaks the entry by itself shows up before
    // any mutation.
    testsupport::runSeeds(&LLVMFuzzerTestOneInput, seeds, "DRMSearchFuzz");
    testsupport::runMutations(&LLVMFuzzerTestOneInput, seeds, {.seed = 37, .rounds = 20000, .nearFront = 40});
}

TEST(DRMParseMessageInfo, ReplaysKeptFuzzInputs) {
    // Uses the same name as the seeds above, which ties the kept inputs to this one fuzz entry.
    testsupport::replayKeptInputs(&LLVMFuzzerTestOneInput, "DRMSearchFuzz");
}

}  // namespace
