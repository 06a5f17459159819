// The shared test helpers: the split feed cuts every way it promises and hands out prefixes a
// read past whose end is caught, a fixture that does not open or is empty fails the test that
// asked for it (on every use), kept fuzz inputs are each replayed once and a missing folder of
// them fails, the mutation driver repeats itself and leaves the configuration bytes alone, the
// event log wakes a waiter for the event it waits for, a status recorder copies what an event
// points at while it is valid, and a temporary folder goes with all it holds.
#include "EventLog.h"
#include "ExactBuffer.h"
#include "Files.h"
#include "Fixture.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"
#include "SplitFeed.h"
#include "StreamerStatus.h"
#include "TempDir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::Bytes;

// Four bytes give five ways: the whole, cuts at 1, 2 and 3, and single bytes. Cuts at 0 and 4 are
// left out because one side would be empty.
TEST(SplitFeed, WholeEveryCutAndByteByByte) {
    const Bytes input = splitfeed::bytes("abcd");
    std::vector<std::string> ways;
    splitfeed::forEachSplit(input, [&](const splitfeed::Pieces& pieces, const std::string& how) {
        std::string joined;
        for (const auto& piece : pieces) {
            joined.append(piece.begin(), piece.end());
        }
        // The pieces are views into the input, so joining them in the order handed over must give
        // it back with nothing lost, repeated or swapped.
        EXPECT_EQ(joined, "abcd") << how;
        // The piece count goes into the recorded text so that one comparison checks the order of
        // the ways, their descriptions and how many pieces each had.
        ways.push_back(how + "/" + std::to_string(pieces.size()));
    });
    EXPECT_EQ(ways,
              (std::vector<std::string>{"whole/1", "cut at 1/2", "cut at 2/2", "cut at 3/2", "one byte at a time/4"}));
    ways.clear();
    // A step of 2 still starts at offset 1, so the cuts are 1 and 3; the whole and the
    // byte-by-byte runs do not depend on the step.
    splitfeed::forEachSplit(
        input, [&](const splitfeed::Pieces&, const std::string& how) { ways.push_back(how); }, 2);
    EXPECT_EQ(ways, (std::vector<std::string>{"whole", "cut at 1", "cut at 3", "one byte at a time"}));
}

TEST(SplitFeed, EveryPrefixInACopyOfItsOwn) {
    std::vector<std::string> texts;
    // Each prefix lives in a heap block that is freed when the callback returns, so the text is
    // copied out rather than kept as a view.
    splitfeed::forEachPrefix(std::string("abc"), [&](std::string_view prefix, std::size_t cut) {
        EXPECT_EQ(prefix.size(), cut);
        texts.emplace_back(prefix);
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"", "a", "ab"}));
    std::vector<Bytes> bytes;
    // A byte input takes the span branch, and withWhole moves the end from 2 to 3, which adds the
    // full input as the last call.
    splitfeed::forEachPrefix(
        Bytes{1, 2},
        [&](std::span<const std::uint8_t> prefix, std::size_t) { bytes.emplace_back(prefix.begin(), prefix.end()); },
        true);
    EXPECT_EQ(bytes, (std::vector<Bytes>{Bytes{}, Bytes{1}, Bytes{1, 2}}));
}

#if defined(__SANITIZE_ADDRESS__)
// What the copies are for: a reader that goes one byte too far is stopped, not let through.
TEST(ExactCopiesDeathTest, AReadOnePastTheEndIsReported) {
    // Static, so the captureless lambda in the second death check can name it.
    static const auto readPast = [](const std::uint8_t* data, std::size_t size) {
        // The volatile sink keeps the compiler from dropping a read whose value is not used.
        volatile std::uint8_t sink = data[size];
        (void)sink;
    };
    EXPECT_DEATH(
        {
            const testsupport::ExactBuffer exact(splitfeed::bytes("xyz"));
            readPast(exact.data(), exact.size());
        },
        "heap-buffer-overflow");
    // The empty prefix does not trip this: it gets a one-byte block, so reading index 0 stays
    // inside. The report comes at the next prefix, where index 1 is read from a block of one byte.
    EXPECT_DEATH(splitfeed::forEachPrefix(std::string("abcd"),
                                          [](std::string_view prefix, std::size_t) {
                                              readPast(reinterpret_cast<const std::uint8_t*>(prefix.data()),
                                                       prefix.size());
                                          }),
                 "heap-buffer-overflow");
}
#endif

TEST(ExactBuffer, HoldsACopyOfTheBytes) {
    Bytes source = splitfeed::bytes("xyz");
    testsupport::ExactBuffer exact(source);
    // Changing the source after construction tells a copy from a view of the caller's vector.
    source[0] = 'q';
    EXPECT_EQ(exact.bytes(), splitfeed::bytes("xyz"));
    EXPECT_EQ(exact.size(), 3u);
    EXPECT_EQ(testsupport::ExactBuffer(Bytes{}).size(), 0u);
}

TEST(Fixture, MissingOrEmptyFileFailsTheTest) {
    // The macro catches the failure the helper raises and passes only if there is exactly one,
    // non-fatal and holding this text.
    EXPECT_NONFATAL_FAILURE(testsupport::readFixture("/nonexistent/tidewell-fixture"), "missing fixture");
    char path[] = "/tmp/tidewell-fixture-XXXXXX";
    // mkstemp writes the chosen name over the X's, which is why path is a writable array, and
    // leaves an empty file there: just what the next check needs.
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

TEST(Files, WrittenBytesReadBackAndAMissingFileReadsEmpty) {
    const testsupport::TempDir dir("testsupport");
    ASSERT_TRUE(testsupport::writeBytes(dir.path() / "a", Bytes{0, 1, 0xFF}));
    EXPECT_EQ(testsupport::readBytes(dir.path() / "a"), (Bytes{0, 1, 0xFF}));
    // The length is given because a plain literal would end at the zero byte. Writing to the same
    // name must also replace the three bytes from before, not add to them.
    ASSERT_TRUE(testsupport::writeText(dir.path() / "a", std::string("x\0y", 3)));
    EXPECT_EQ(testsupport::readText(dir.path() / "a"), std::string("x\0y", 3));
    EXPECT_TRUE(testsupport::readBytes(dir.path() / "none").empty());
    EXPECT_FALSE(testsupport::writeText(dir.path() / "no-folder" / "a", "x"));
}

TEST(TempDir, EachIsItsOwnAndGoesWithWhatItHolds) {
    std::filesystem::path first;
    {
        const testsupport::TempDir dir("testsupport");
        const testsupport::TempDir other("testsupport");
        // Kept outside the block, since the path is needed after the object is gone.
        first = dir.path();
        EXPECT_NE(dir.path(), other.path());
        ASSERT_TRUE(std::filesystem::is_directory(dir.path()));
        EXPECT_EQ(std::filesystem::path(dir.file("f")).parent_path(), dir.path());
        std::filesystem::create_directories(dir.path() / "sub");
        ASSERT_TRUE(testsupport::writeText(dir.path() / "sub" / "f", "x"));
        // Taken rights do not keep it behind.
        std::filesystem::permissions(dir.path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    // An ordinary user cannot remove entries from a folder without write permission, so this holds
    // only because the destructor adds the owner's rights back before removing.
    EXPECT_FALSE(std::filesystem::exists(first));
}

TEST(EventLog, AWaiterWakesForTheEventFromAnotherThreadAndCounts) {
    struct Event {
        std::uint32_t code;
        int value;
    };
    testsupport::EventLog<Event> log;
    log.add({1, 10});
    std::thread raiser([&] {
        log.add({2, 20});
        log.add({1, 11});
        log.add({2, 21});
    });
    // The second event with code 2 is the last one added, so all four are in the log when this
    // returns. It is an EXPECT because leaving here before the join would destroy a joinable
    // thread and end the process.
    EXPECT_TRUE(log.waitFor(2, std::chrono::seconds(60), 2));
    raiser.join();
    EXPECT_EQ(log.count(1), 2u);
    EXPECT_EQ(log.codes(), (std::vector<std::uint32_t>{1, 2, 1, 2}));
    ASSERT_EQ(log.with(1).size(), 2u);
    EXPECT_EQ(log.with(1)[1].value, 11);
    EXPECT_TRUE(log.waitUntil([](const std::vector<Event>& all) { return all.size() == 4; }, std::chrono::seconds(60)));
    // What never comes is reported when the time runs out.
    EXPECT_FALSE(log.waitFor(3, std::chrono::milliseconds(1)));
    // The log holds two events with code 1, so waiting for a third must time out.
    EXPECT_FALSE(log.waitFor(1, std::chrono::milliseconds(1), 3));
    log.clear();
    EXPECT_TRUE(log.events().empty());
}

TEST(StatusRecorder, CopiesWhatAnEventPointsAtWhileItIsValid) {
    testsupport::StatusRecorder recorder;
    const QNTR::StreamerStatusCallback callback = recorder.callback();
    {
        QNTR::t_StreamInformation information{3, 1, 0, 7, 2, 0};
        std::string appText = "Lobby";
        std::string sdp = "v=0\r\nm=video";
        callback(QNTR::eOnConnected, reinterpret_cast<std::uintptr_t>(&information), 0);
        callback(QNTR::eOnAppData, reinterpret_cast<std::uintptr_t>(appText.c_str()), 0);
        // The second value is the length: only the first 3 characters are copied, not the text up
        // to its terminator.
        callback(QNTR::eOnSDPText, reinterpret_cast<std::uintptr_t>(sdp.data()), 3);
        // The originals are overwritten, then destroyed, so a recorder that kept pointers would
        // show 99 or "changed" below.
        information.videoCodec = 99;
        appText = "changed";
        sdp = "changed";
    }
    // Joined at once, so this is the fourth event before the log is read.
    std::thread([&] { callback(QNTR::eOnStopped, 615, 0); }).join();
    const std::vector<testsupport::StatusEvent> events = recorder.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].information.videoCodec, 7u);
    EXPECT_EQ(events[0].information.mediaFlags, 3u);
    EXPECT_EQ(events[1].text, "Lobby");
    EXPECT_EQ(events[2].text, "v=0");
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
    EXPECT_NE(events[3].thread, std::this_thread::get_id());
    // Equality compares the code and two values only, so the thread id set on the recorded event
    // does not matter.
    EXPECT_EQ(events[3], testsupport::statusEvent(QNTR::eOnStopped, 615));
    // A "connected" without a record leaves the copy empty instead of reading address 0.
    callback(QNTR::eOnConnected, 0, 0);
    EXPECT_EQ(recorder.events().back().information.mediaFlags, 0u);
    EXPECT_EQ(recorder.only({QNTR::eOnAppData, QNTR::eOnStopped}).size(), 2u);
}

TEST(Fixture, SharedFixtureFailsEveryUseNotOnlyTheFirst) {
    EXPECT_NONFATAL_FAILURE(testsupport::sharedFixture("/nonexistent/tidewell-shared"), "missing fixture");
    EXPECT_NONFATAL_FAILURE(testsupport::sharedFixture("/nonexistent/tidewell-shared"), "missing or empty fixture");
}

// A FuzzEntry is a plain function pointer and cannot carry captures, so the inputs are collected
// in a global; a test that checks it clears it first.
std::vector<Bytes> gReplayed;

int recordInput(const std::uint8_t* data, std::size_t size) {
    gReplayed.emplace_back(data, data + size);
    return 0;
}

TEST(FuzzReplay, EveryKeptInputRunsOnceInNameOrder) {
    gReplayed.clear();
    testsupport::replayKeptInputs(recordInput, "Counting");
    // These are the contents of the inputs kept for "Counting", so a change to that folder needs
    // the same change here.
    EXPECT_EQ(gReplayed, (std::vector<Bytes>{Bytes{0, 1, 2}, splitfeed::bytes("ab")}));
}

TEST(FuzzReplay, MissingFolderFails) {
    // The statement of EXPECT_FATAL_FAILURE cannot use local variables of the test; recordInput
    // works because it is at namespace scope.
    EXPECT_FATAL_FAILURE(testsupport::replayKeptInputs(recordInput, "NoSuchTarget"), "no folder of kept inputs");
}

TEST(MutationDriver, RepeatsItselfAndKeepsTheFrontBytes) {
    const std::vector<Bytes> seeds = {Bytes{0xA5, 1, 2, 3, 4, 5, 6, 7}, Bytes{0xA5, 9, 9, 9}};
    // With keepFront at 1, edits start at index 1 and stop once one byte is left, so even a cut
    // leaves the 0xA5.
    const testsupport::Mutations mutations{.seed = 7, .rounds = 300, .keepFront = 1};
    gReplayed.clear();
    testsupport::runMutations(recordInput, seeds, mutations);
    // Copied before the clear, as the second run fills the same global. Each run builds its
    // generator anew from the seed, so both must match input for input.
    const std::vector<Bytes> first = gReplayed;
    gReplayed.clear();
    testsupport::runMutations(recordInput, seeds, mutations);
    ASSERT_EQ(first.size(), 300u);
    EXPECT_EQ(gReplayed, first);
    std::size_t changed = 0;
    for (const Bytes& input : first) {
        ASSERT_FALSE(input.empty());
        EXPECT_EQ(input[0], 0xA5);
        changed += input != seeds[0] && input != seeds[1] ? 1 : 0;
    }
    // Not all 300 must differ: a replaced byte can get its old value, and a second flip can undo
    // the first.
    EXPECT_GT(changed, 250u);
}

TEST(MutationDriver, LengthPrefixedFraming) {
    Bytes input;
    testsupport::appendLengthPrefixed(input, Bytes(300, 7));
    testsupport::appendLengthPrefixed(input, 0x03, Bytes{1, 2});
    ASSERT_EQ(input.size(), 2u + 300u + 3u + 2u);
    EXPECT_EQ(input[0], 0x01);
    EXPECT_EQ(input[1], 0x2C);
    // 300 is 0x012C, hence 1 and 0x2C above, and the second packet starts at 2 + 300 = 302. Its
    // length is 2, not 3: the flags byte is not counted.
    EXPECT_EQ((Bytes(input.begin() + 302, input.end())), (Bytes{0, 2, 3, 1, 2}));
}

}  // namespace
