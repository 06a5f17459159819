// Runs the three fuzz entries of the JPEG family over seeds built from the test fixtures and
// over deterministic mutations of them, so that every ctest run covers what the libFuzzer
// targets explore at length.
#include "FuzzReplay.h"
#include "JpegTestSupport.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <string>

// Builds one seed input per parser entry in the framing that entry is given, then runs it
// unchanged and in mutated form. The seed builders share the packet helpers of jpegtest, so the
// RTP and metadata seeds are lists of length-prefixed packets, while the server-push seed is a
// list of records with their own seven-byte header. A last test replays the inputs stored for each
// target.
int ServerPushFuzzOne(const std::uint8_t* data, std::size_t size);
int RTPOverJPGFuzzOne(const std::uint8_t* data, std::size_t size);
int MetaDataFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

using jpegtest::Bytes;

Bytes serverPushSeed() {
    const Bytes jpeg = jpegtest::readFile("jpeg-q10-i420.jpg");
    std::string head =
        "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n--b\r\n"
        "Content-Length: " +
        std::to_string(jpeg.size()) + "\r\n\r\n";
    Bytes part(head.begin(), head.end());
    // SOI, then an APP0 segment whose length 0x000A counts its own two bytes and the eight that
    // follow. The picture is appended from its third byte, so its own SOI is not repeated.
    part.insert(part.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x0A, 0x7E, 0x86, 0x6B, 0x85, 0x78, 2, 0x05, 0x8B});
    part.insert(part.end(), jpeg.begin() + 2, jpeg.end());
    Bytes seed;
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t n = static_cast<std::uint32_t>(part.size());
        // Each record starts with the part's length in three bytes, high byte first, two zeros,
        // and the low 16 bits of the picture's size.
        seed.insert(seed.end(), {static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(n), 0, 0, static_cast<std::uint8_t>(jpeg.size() >> 8),
                                 static_cast<std::uint8_t>(jpeg.size())});
        seed.insert(seed.end(), part.begin(), part.end());
    }
    return seed;
}

Bytes rtpJpegSeed(std::uint8_t mode, std::uint8_t q) {
    const jpegtest::Split split = jpegtest::split(jpegtest::readFile("jpeg-q50-i420.jpg"));
    jpegtest::RtpOptions options;
    options.q = q;
    options.fragment = 700;
    // Only q 128 gets a restart interval, so that one value also covers the restart header.
    options.restartInterval = q == 128 ? 10 : 0;
    Bytes seed = {mode};
    for (const Bytes& p : jpegtest::packetize(split, options, 0, 0)) {
        testsupport::appendLengthPrefixed(seed, p);
    }
    return seed;
}

Bytes metadataSeed() {
    Bytes seed;
    const std::string a = "<tt:MetadataStream>";
    testsupport::appendLengthPrefixed(seed, jpegtest::rtpPacket(1, 0, false, 107, Bytes(a.begin(), a.end())));
    Bytes withExtension = jpegtest::rtpPacket(2, 0, true, 107, {'x'});
    // Sets the RTP extension bit, without which the bytes inserted below would be read as payload.
    withExtension[0] |= 0x10;
    // Profile 0x7070 with a length of 7 words: 4 bytes of header and 28 of data, 32 in all.
    // Changing the data's size means changing the 0x0007 too.
    const Bytes ext = {0x70, 0x70, 0x00, 0x07, 1, 24, 0, 0, 0, 25, 'm', 'e', 't', 'x', 0, 0,
                       0x20, 0x10, 0,    0,    0, 0,  1, 0, 0, 1,  0,   0,   0,   0,   0, 0};
    // The packet has no CSRC entries, so the extension belongs right after the 12-byte fixed
    // header.
    withExtension.insert(withExtension.begin() + 12, ext.begin(), ext.end());
    testsupport::appendLengthPrefixed(seed, withExtension);
    return seed;
}

void runMutated(testsupport::FuzzEntry entry, const Bytes& seed, int rounds, const char* target) {
    testsupport::runSeeds(entry, {seed}, target);
    testsupport::runMutations(entry, {seed}, {.seed = 12345, .rounds = rounds, .maxEdits = 8});
}

TEST(JpegFuzzEntries, ServerPushSeedsAndMutationsRunClean) {
    runMutated(ServerPushFuzzOne, serverPushSeed(), 300, "ServerPushFuzz");
}

TEST(JpegFuzzEntries, RTPOverJPGSeedsAndMutationsRunClean) {
    for (std::uint8_t mode : {0, 1}) {
        // 50 sends no quantization header, 255 sends the tables in the first packet, and 128 does
        // so with restart headers as well. With two modes that makes six seeds of 150 rounds each.
        for (std::uint8_t q : {50, 255, 128}) {
            runMutated(RTPOverJPGFuzzOne, rtpJpegSeed(mode, q), 150, "RTPOverJPGFuzz");
        }
    }
}

TEST(JpegFuzzEntries, MetaDataSeedsAndMutationsRunClean) {
    runMutated(MetaDataFuzzOne, metadataSeed(), 500, "MetaDataFuzz");
}

TEST(JpegFuzzEntries, KeptInputsRunClean) {
    testsupport::replayKeptInputs(ServerPushFuzzOne, "ServerPushFuzz");
    testsupport::replayKeptInputs(RTPOverJPGFuzzOne, "RTPOverJPGFuzz");
    testsupport::replayKeptInputs(MetaDataFuzzOne, "MetaDataFuzz");
}

}  // namespace
