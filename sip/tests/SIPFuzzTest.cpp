// Runs the SIP stack's fuzz entries (fuzz/*.cpp) over their seeds and a fixed stream of their
// mutations under AddressSanitizer and UndefinedBehaviorSanitizer, and replays the inputs kept
// from fuzzing.
#include "FuzzReplay.h"
#include "MutationDriver.h"
#include "SIPTestSupport.h"
#include "TidewellLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

int SIPMsgFuzzOne(const std::uint8_t* data, std::size_t size);
int DNSAnswerFuzzOne(const std::uint8_t* data, std::size_t size);
int SDPDecoderFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

testsupport::Bytes bytes(const std::string& text) { return testsupport::Bytes(text.begin(), text.end()); }

// Keeps the log lines of thousands of refused inputs out of the test output.
class QuietLog {
public:
    QuietLog() : previous_(TidewellLog_SetLevel(QNTR::Log::kOff)) {}
    ~QuietLog() { TidewellLog_SetLevel(previous_); }

private:
    int previous_;
};

TEST(SIPMsgFuzz, SeedsMutationsAndKeptInputs) {
    QuietLog quiet;
    std::vector<testsupport::Bytes> seeds;
    for (const auto& name : siptest::sippMessageNames()) {
        seeds.push_back(bytes(siptest::readData("sipp/" + name)));
    }
    ASSERT_FALSE(seeds.empty());
    seeds.push_back(
        bytes(siptest::crlf("OPTIONS sip:c SIP/2.0\nv: SIP / 2.0 / UDP 10.0.0.7;branch=z9hG4bK-x;rport\n"
                            "Subject: a\n  b\nTo: \"N\" <sip:a@b>;tag=1;x\nContent-Length: 3\n\nabc")));
    seeds.push_back(
        bytes(siptest::crlf("SIP/2.0 401 Unauthorized\nWWW-Authenticate: Digest realm=\"a,b\", "
                            "nonce=\"x\\\"y\", stale=TRUE, algorithm=MD5, qop=\"auth\"\nCSeq: 1 INVITE\n\n")));
    testsupport::runSeeds(SIPMsgFuzzOne, seeds, "SIPMsgFuzz");
    testsupport::runMutations(SIPMsgFuzzOne, seeds, {.seed = 20261214, .rounds = 20000});
    testsupport::replayKeptInputs(SIPMsgFuzzOne, "SIPMsgFuzz");
}

// Replies as dnsmasq sends them (an A record, a CNAME chain, a name error), mutated mostly in
// their counts, lengths and pointers near the front.
TEST(DNSAnswerFuzz, SeedsMutationsAndKeptInputs) {
    const std::vector<testsupport::Bytes> seeds = {
        siptest::readBytes("../fuzz/crashes/DNSAnswerFuzz/seed-a-record"),
        siptest::readBytes("../fuzz/crashes/DNSAnswerFuzz/seed-cname-chain"),
        siptest::readBytes("../fuzz/crashes/DNSAnswerFuzz/seed-name-error"),
    };
    testsupport::runSeeds(DNSAnswerFuzzOne, seeds, "DNSAnswerFuzz");
    testsupport::runMutations(DNSAnswerFuzzOne, seeds, {.seed = 53, .rounds = 20000, .nearFront = 48});
    testsupport::replayKeptInputs(DNSAnswerFuzzOne, "DNSAnswerFuzz");
}

// The answer and offer of the recorded sipp call and a camera's stream description with every
// line type the reader knows.
TEST(SDPDecoderFuzz, SeedsMutationsAndKeptInputs) {
    const std::vector<testsupport::Bytes> seeds = {
        siptest::readBytes("../fuzz/crashes/SDPDecoderFuzz/seed-sipp-invite-200"),
        siptest::readBytes("../fuzz/crashes/SDPDecoderFuzz/seed-sipp-invite"),
        siptest::readBytes("../fuzz/crashes/SDPDecoderFuzz/seed-camera-describe"),
    };
    testsupport::runSeeds(SDPDecoderFuzzOne, seeds, "SDPDecoderFuzz");
    testsupport::runMutations(SDPDecoderFuzzOne, seeds, {.seed = 4566, .rounds = 20000});
    testsupport::replayKeptInputs(SDPDecoderFuzzOne, "SDPDecoderFuzz");
}

}  // namespace
