// Runs the P2P protocol fuzz entry (fuzz/P2PProtocolFuzz.cpp) over seed frames and a fixed-seed
// stream of their mutations, so every test run, under ASan and UBSan, covers what a short fuzz
// run would: sealed frames opened in the datagram and register buffers, and every parser by kind
// and by tag over exact-size spans.
#include "P2PProtocol.h"

#include "FuzzReplay.h"
#include "MutationDriver.h"
#include "P2PProtocolTestSupport.h"
#include "fuzz/P2PProtocolFuzz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The C-linkage entry point that libFuzzer calls. Declaring it here lets the tests below hand it
// to the drivers as a plain function pointer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using testsupport::Bytes;

// Puts two selector bytes in front of the frame: the operation, then the kind cut to one byte. The
// mutation test's keepFront of 2 matches this header, so the two must change together.
Bytes input(std::uint8_t operation, int kind, const std::string& frame) {
    Bytes out{operation, static_cast<std::uint8_t>(kind)};
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// Needs the shared key to be set already, so seeds() may only run inside a test body, after SetUp.
// sealFrame works in place and its result counts the length word. If it fails, the expectation is
// recorded and an empty string goes into the seed.
std::string sealed(const std::string& json) {
    std::vector<char> buffer(kP2PRegisterBufferSize, '\0');
    const std::string framed = p2ptest::frameOf(json);
    std::copy(framed.begin(), framed.end(), buffer.begin());
    const int n = sealFrame(buffer);
    EXPECT_GT(n, 0);
    return std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::vector<Bytes> seeds() {
    const std::pair<int, std::string> replies[] = {
        {1,
         R"({"response":"Success","p2p version":"0.1","camera id":"0002D1A0B0C0","fw version":"1",)"
         R"("lan":{"ip":"1.2.3.4","http port":1,"rtsp port":2,"https port":3},)"
         R"("public":{"ip":"1.2.3.4","http port":1,"rtsp port":2,"https port":3},)"
         R"("p2p":{"server ip":"1.2.3.4","server port":1,"camera ip":"1.2.3.4","camera port":2},)"
         R"("relay":{"server ip":"1.2.3.4","camera ip":"1.2.3.4","vpn port":1,"http port":2,"rtsp port":3,"https port":4}})"},
        {3,
         R"({"response":"Success","p2p version":"0.1","p2p server info":[{"ip":"1.2.3.4","port":1},{"ip":"5.6.7.8","port":2}]})"},
        {4,
         R"({"response":"Success","p2p version":"0.1","camera id":"x","p2p server info":[{"ip":"1.2.3.4","port":1}],)"
         R"("relay server info":[{"ip":"1.2.3.4","online number":1,"vpn port":1,"http port":2,"rtsp port":3,)"
         R"("https port":4,"vpn protocol":"udp"},{"ip":"1.2.3.4"}]})"},
        {2, R"({"response":"Invalid device id"})"},
        {10, R"({"request":"P2P port predict","public ip":"1.2.3.4","public port":5})"},
        {18, R"({"request":"P2P invite notify","public ip":"1.2.3.4","public port":5,"port step":1})"},
        {19, R"({"public ip":"1.2.3.4","public port":5,"port step":-1})"},
        {20, R"({"reason":"Exceed max listen socket number"})"},
    };
    std::vector<Bytes> out;
    for (const auto& [kind, json] : replies) {
        // The zero after the text is part of the input because the parser refuses a span that ends
        // right at the text.
        out.push_back(input(p2pfuzz::kParseKind, kind, p2ptest::frameOf(json) + '\0'));
        out.push_back(input(p2pfuzz::kParseTagged, kind, p2ptest::frameOf(json) + '\0'));
        out.push_back(input(p2pfuzz::kOpenRegister, kind, sealed(json)));
        // Sealing pads to 16 bytes and writes hex, so 399 characters become 400 bytes, 800 digits
        // and 804 bytes with the length word. Longer replies go through the register operation
        // only.
        if (json.size() < 400) {
            out.push_back(input(p2pfuzz::kOpenDatagram, kind, sealed(json)));
        }
    }
    return out;
}

class P2PProtocolMutation : public testing::Test {
protected:
    // The key has to be the fuzz entry's own and in place before seeds() seals anything with it.
    void SetUp() override { ASSERT_TRUE(setP2PSharedKey(p2pfuzz::fuzzKey())); }
    void TearDown() override { clearP2PSharedKey(); }
    p2ptest::ProtocolLog quiet_;
};

TEST_F(P2PProtocolMutation, SeedsRunClean) {
    testsupport::runSeeds(LLVMFuzzerTestOneInput, seeds(), "P2PProtocolFuzz");
}

// The fixed seed makes a failing round repeat on the next run.
TEST_F(P2PProtocolMutation, MutatedFramesRunClean) {
    testsupport::runMutations(LLVMFuzzerTestOneInput, seeds(),
                              {.seed = 20261214, .rounds = 6000, .keepFront = 2, .nearFront = 8});
}

TEST_F(P2PProtocolMutation, KeptInputsRunClean) {
    testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "P2PProtocolFuzz");
}

}  // namespace
