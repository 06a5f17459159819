// The shared test helpers: the split feed cuts every way it promises, a fixture that does not
// open or is empty fails the test that asked for it (on every use), kept fuzz inputs are each
// replayed once and a missing folder of them fails, and the mutation driver repeats itself and
// leaves the configuration bytes alone.
#include "Fixture.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"
#include "SplitFeed.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;

// Four bytes give five ways: whole, three inner cuts, and single bytes. The callback joins the
// pieces again, so a lost, repeated or reordered byte shows up. With a step of 2 the cuts are 1
// and 3, as the next, 5, is past the end.
TEST(SplitFeed, WholeEveryCutAndByteByByte) {
    const Bytes input = splitfeed::bytes("abcd");
    std::vector<std::string> ways;
    splitfeed::forEachSplit(input, [&](const splitfeed::Pieces& pieces, const std::string& how) {
        std::string joined;
        for (const auto& piece : pieces) {
            joined.append(piece.begin(), piece.end());
        }
        EXPECT_EQ(joined, "abcd") << how;
        ways.push_back(how + "/" + std::to_string(pieces.size()));
    });
    EXPECT_EQ(ways,
              (std::vector<std::string>{"whole/1", "cut at 1/2", "cut at 2/2", "cut at 3/2", "one byte at a time/4"}));
    ways.clear();
    splitfeed::forEachSplit(
        input, [&](const splitfeed::Pieces&, const std::string& how) { ways.push_back(how); }, 2);
    EXPECT_EQ(ways, (std::vector<std::string>{"whole", "cut at 1", "cut at 3", "one byte at a time"}));
}

TEST(Fixture, MissingOrEmptyFileFailsTheTest) {
    // EXPECT_NONFATAL_FAILURE passes only when the statement produces exactly one non-fatal
    // failure containing the text, so readFixture must report once and then return.
    EXPECT_NONFATAL_FAILURE(testsupport::readFixture("/nonexistent/tidewell-fixture"), "missing fixture");
    // mkstemp writes the chosen name over the X's, so this must be a writable array. It also
    // creates the file, which is empty until the fputs below.
    char path[] = "/tmp/tidewell-fixture-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_NONFATAL_FAILURE(testsupport::readFixture(path), "empty fixture");
    std::FILE* file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("xyz", file);
    std::fclose(file);
    EXPECT_EQ(testsupport::readFixture(path), splitfeed::bytes("xyz"));
    std::remove(path);
}

TEST(Fixture, SharedFixtureFailsEveryUseNotOnlyTheFirst) {
    EXPECT_NONFATAL_FAILURE(testsupport::sharedFixture("/nonexistent/tidewell-shared"), "missing fixture");
    // The second use reports a different message from the first, and it must still count as a
    // failure of the calling test.
    EXPECT_NONFATAL_FAILURE(testsupport::sharedFixture("/nonexistent/tidewell-shared"), "missing or empty fixture");
}

// At namespace scope because recordInput is a plain function without a context argument, and
// because EXPECT_FATAL_FAILURE cannot use local variables. The replay and mutation tests share it,
// so they clear it before counting.
std::vector<Bytes> gReplayed;

int recordInput(const std::uint8_t* data, std::size_t size) {
    gReplayed.emplace_back(data, data + size);
    return 0;
}

TEST(FuzzReplay, EveryKeptInputRunsOnceInNameOrder) {
    gReplayed.clear();
    testsupport::replayKeptInputs(recordInput, "Counting");
    // Depends on the inputs kept for "Counting": a file added there changes this list.
    EXPECT_EQ(gReplayed, (std::vector<Bytes>{Bytes{0, 1, 2}, splitfeed::bytes("ab")}));
}

TEST(FuzzReplay, MissingFolderFails) {
    EXPECT_FATAL_FAILURE(testsupport::replayKeptInputs(recordInput, "NoSuchTarget"), "no folder of kept inputs");
}

TEST(MutationDriver, RepeatsItselfAndKeepsTheFrontBytes) {
    const std::vector<Bytes> seeds = {Bytes{0xA5, 1, 2, 3, 4, 5, 6, 7}, Bytes{0xA5, 9, 9, 9}};
    // Both seeds start with 0xA5 and keepFront is 1, so that byte must come through all 300
    // rounds. The same seed value must give the same inputs in the same order.
    const testsupport::Mutations mutations{.seed = 7, .rounds = 300, .keepFront = 1};
    gReplayed.clear();
    testsupport::runMutations(recordInput, seeds, mutations);
    const std::vector<Bytes> first = gReplayed;
    gReplayed.clear();
    testsupport::runMutations(recordInput, seeds, mutations);
    ASSERT_EQ(first.size(), 300u);
    EXPECT_EQ(gReplayed, first);
    std::size_t changed = 0;
    for (const Bytes& input : first) {
        ASSERT_FALSE(input.empty());
        EXPECT_EQ(input[0], 0xA5);
        // A mutation may happen to give a seed back, so the test asks for more than 250 changed
        // inputs out of 300, not for all.
        changed += input != seeds[0] && input != seeds[1] ? 1 : 0;
    }
    EXPECT_GT(changed, 250u);
}

TEST(MutationDriver, LengthPrefixedFraming) {
    Bytes input;
    // 300 is 0x012C, written high byte first as 01 2C. The second record starts at 2 + 300 = 302;
    // its length of 2 counts the data alone and not the extra byte 0x03 that stands between length
    // and data.
    testsupport::appendLengthPrefixed(input, Bytes(300, 7));
    testsupport::appendLengthPrefixed(input, 0x03, Bytes{1, 2});
    ASSERT_EQ(input.size(), 2u + 300u + 3u + 2u);
    EXPECT_EQ(input[0], 0x01);
    EXPECT_EQ(input[1], 0x2C);
    EXPECT_EQ((Bytes(input.begin() + 302, input.end())), (Bytes{0, 2, 3, 1, 2}));
}

}  // namespace
