/*
 * Tests a store that remembers one certificate digest per host and port. The rule behind most
 * cases is in checkOrPin(): the first digest seen is pinned, the same one later matches, and a
 * different one is refused without touching the pin; pin(), remove() and clear() are the
 * deliberate ways to change that. Further tests cover what is remembered about refusals, the check
 * listener, the text format and the round trip through a file. Each test builds its own store, so
 * none relies on pins left by another.
 */
#include "TLSPinStore.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using QNTR::TLSPinStore;

// Both digests have 64 lower-case hex digits and differ at every position, so a mix-up of the two
// cannot go unnoticed.
const std::string kDigestA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kDigestB = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

TEST(TLSPinStore, TrustOnFirstUseThenMatchOrRefuse) {
    TLSPinStore store;
    // Pinned under a mixed-case name on purpose, so that the lower-case lookups below show the
    // host is folded before it serves as a key.
    EXPECT_EQ(store.checkOrPin("Camera.Local", 443, kDigestA), TLSPinStore::Verdict::kPinned);
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestA), TLSPinStore::Verdict::kMatched)
        << "host names compare without case";
    EXPECT_EQ(store.checkOrPin("camera.local", 443, "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"),
              TLSPinStore::Verdict::kMatched)
        << "digests compare without case";
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestB), TLSPinStore::Verdict::kChanged);
    EXPECT_EQ(store.find("camera.local", 443), kDigestA) << "a refused certificate does not replace the pin";
    // The digest just refused on port 443 is accepted on 8443, because that port has no pin yet.
    EXPECT_EQ(store.checkOrPin("camera.local", 8443, kDigestB), TLSPinStore::Verdict::kPinned)
        << "pins are per host and port";
    // One pin for port 443 and one for 8443. If the two spellings of the host were kept apart,
    // there would be three.
    EXPECT_EQ(store.size(), 2u);

    // pin() replaces the digest without comparing, which checkOrPin() does not do, so the digest
    // refused above matches afterwards.
    EXPECT_TRUE(store.pin("camera.local", 443, kDigestB));
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestB), TLSPinStore::Verdict::kMatched);
    EXPECT_TRUE(store.remove("camera.local", 443));
    // The return value tells whether there was a pin to remove, so the second call gives false.
    EXPECT_FALSE(store.remove("camera.local", 443));
    EXPECT_FALSE(store.find("camera.local", 443).has_value());
    // The pin for port 8443 is still there, so clear() has something to drop.
    store.clear();
    EXPECT_EQ(store.size(), 0u);
}

TEST(TLSPinStore, UnusableInputIsNeverPinned) {
    TLSPinStore store;
    struct Case {
        const char* name;
        std::string host;
        std::string digest;
    };
    // Each row spoils either the host or the digest and keeps the other valid, so a failure points
    // to one rule. Blanks, line breaks and a leading # matter because a saved pin is one line of
    // blank-separated fields, where # starts a comment. The short digest has 63 digits.
    const Case cases[] = {
        {"empty host", "", kDigestA},
        {"host with a blank", "bad host", kDigestA},
        {"host with a control character", std::string("bad\nhost"), kDigestA},
        {"host starting a comment", "#host", kDigestA},
        {"host too long", std::string(256, 'a'), kDigestA},
        {"digest too short", "camera", kDigestA.substr(1)},
        {"digest not hex", "camera", std::string(64, 'g')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unusable input gets the same verdict as a wrong certificate, so a caller that goes on
        // only after kPinned or kMatched needs no extra case for it.
        EXPECT_EQ(store.checkOrPin(c.host, 443, c.digest), TLSPinStore::Verdict::kChanged);
        EXPECT_FALSE(store.pin(c.host, 443, c.digest));
    }
    // Tested apart from the table, whose rows all use port 443.
    EXPECT_FALSE(store.pin("camera", 0, kDigestA)) << "port 0";
    EXPECT_EQ(store.size(), 0u);
}

// The application keeps pins and tells refusals through the listener and the refusal count: every
// usable check reaches the listener with its verdict, a refusal is counted per host and port and
// stays counted after the pins are replaced, and the listener may use the store.
TEST(TLSPinStore, ListenerHearsEveryCheckAndRefusalsAreCounted) {
    TLSPinStore store;
    std::vector<TLSPinStore::Check> heard;
    store.setCheckListener([&](const TLSPinStore::Check& check) {
        heard.push_back(check);
        // On the first check this also shows that the new pin is stored before the listener runs.
        EXPECT_TRUE(store.find(check.host, check.port).has_value()) << "called without the store's lock";
    });
    EXPECT_EQ(store.checkOrPin("Camera.Local", 443, kDigestA), TLSPinStore::Verdict::kPinned);
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestA), TLSPinStore::Verdict::kMatched);
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestB), TLSPinStore::Verdict::kChanged);
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestB), TLSPinStore::Verdict::kChanged);
    EXPECT_EQ(store.checkOrPin("camera.local", 8443, kDigestB), TLSPinStore::Verdict::kPinned);
    EXPECT_EQ(store.checkOrPin("", 443, kDigestA), TLSPinStore::Verdict::kChanged) << "unusable: not heard";
    // Six checks were made and the one with the empty host is not heard, which leaves five. This
    // is an ASSERT because the lines below index into the vector.
    ASSERT_EQ(heard.size(), 5u);
    // The listener gets the folded name, although the first check passed "Camera.Local".
    EXPECT_EQ(heard[0].host, "camera.local");
    EXPECT_EQ(heard[0].verdict, TLSPinStore::Verdict::kPinned);
    EXPECT_EQ(heard[1].verdict, TLSPinStore::Verdict::kMatched);
    EXPECT_EQ(heard[2].verdict, TLSPinStore::Verdict::kChanged);
    EXPECT_EQ(heard[2].sha256Hex, kDigestB) << "the refused certificate's digest";
    EXPECT_EQ(heard[4].port, 8443);

    // The lookup folds case as well. A port or host without refusals gives 0 and not an error.
    EXPECT_EQ(store.refusals("CAMERA.local", 443), 2u);
    EXPECT_EQ(store.refusals("camera.local", 8443), 0u);
    EXPECT_EQ(store.refusals("other", 443), 0u);
    store.clear();
    // clear() drops the pins but keeps the refusal counts.
    EXPECT_EQ(store.refusals("camera.local", 443), 2u);

    // An empty function takes the listener away. The next check pins again, since clear() emptied
    // the store, and the number of heard checks stays at five.
    store.setCheckListener({});
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestA), TLSPinStore::Verdict::kPinned);
    EXPECT_EQ(heard.size(), 5u);
}

// The certificate a device offers now, for the user to see before trusting it: the last digest
// refused for the host and port, and whether a refusal repeats the one before (a device that
// keeps offering it is said once); a new pin or a removed one forgets it.
TEST(TLSPinStore, KeepsTheLastRefusedCertificateUntilThePinChanges) {
    TLSPinStore store;
    const std::string kDigestC(64, 'c');
    // Starts as true, so the false expected after the first check proves that checkOrPin() wrote
    // the flag.
    bool repeated = true;
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestA, &repeated), TLSPinStore::Verdict::kPinned);
    EXPECT_FALSE(repeated);
    EXPECT_FALSE(store.lastRefused("camera.local", 443).has_value()) << "nothing refused yet";

    struct Step {
        const char* name;
        std::string digest;
        bool repeated;
    };
    // The steps share one store and depend on their order, since each digest is compared with the
    // one refused just before: B, B, C, C gives false, true, false, true.
    for (const Step& step : {Step{"first refusal", kDigestB, false}, Step{"the same again", kDigestB, true},
                             Step{"another certificate", kDigestC, false}, Step{"that one again", kDigestC, true}}) {
        SCOPED_TRACE(step.name);
        // Preset to the opposite of what is expected, so a flag left unwritten fails the step.
        repeated = !step.repeated;
        EXPECT_EQ(store.checkOrPin("Camera.Local", 443, step.digest, &repeated), TLSPinStore::Verdict::kChanged);
        EXPECT_EQ(repeated, step.repeated);
        EXPECT_EQ(store.lastRefused("CAMERA.local", 443), step.digest);
    }
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestA, &repeated), TLSPinStore::Verdict::kMatched);
    // The last step left the flag true, so a match has to clear it as well.
    EXPECT_FALSE(repeated);
    EXPECT_EQ(store.lastRefused("camera.local", 443), kDigestC) << "a match keeps what was refused";
    EXPECT_FALSE(store.lastRefused("camera.local", 8443).has_value()) << "per port";
    EXPECT_FALSE(store.lastRefused("", 443).has_value());

    ASSERT_TRUE(store.pin("camera.local", 443, kDigestC));
    EXPECT_FALSE(store.lastRefused("camera.local", 443).has_value()) << "trusted: refused no more";
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestC), TLSPinStore::Verdict::kMatched);
    EXPECT_EQ(store.checkOrPin("camera.local", 443, kDigestB, &repeated), TLSPinStore::Verdict::kChanged);
    EXPECT_FALSE(repeated) << "refused against another pin: said again";
    // The refusal just made against the new pin left a digest behind, so remove() has something to
    // forget.
    ASSERT_TRUE(store.remove("camera.local", 443));
    EXPECT_FALSE(store.lastRefused("camera.local", 443).has_value());
    // Four refusals in the loop and one against the new pin. Neither pin() nor remove() resets the
    // count.
    EXPECT_EQ(store.refusals("camera.local", 443), 5u) << "every refusal counted";
}

TEST(TLSPinStore, ListsThePinsOfAHost) {
    TLSPinStore store;
    // The higher port is pinned first, and two hosts differ from the wanted one only by a longer
    // or shorter ending. This catches a list left in insertion order and a lookup that compares
    // only a prefix.
    ASSERT_TRUE(store.pin("camera.local", 8443, kDigestB));
    ASSERT_TRUE(store.pin("Camera.Local", 443, kDigestA));
    ASSERT_TRUE(store.pin("camera.local.other", 443, kDigestA));
    ASSERT_TRUE(store.pin("camera.loca", 443, kDigestA));
    // Ordered by port, with the host in lower case however it was pinned.
    const std::vector<TLSPinStore::Pin> expected = {{"camera.local", 443, kDigestA}, {"camera.local", 8443, kDigestB}};
    EXPECT_EQ(store.pinsOfHost("CAMERA.LOCAL"), expected);
    EXPECT_TRUE(store.pinsOfHost("nowhere").empty());
    EXPECT_TRUE(store.pinsOfHost("").empty());
}

TEST(TLSPinStore, ParsesTheLineFormat) {
    struct Case {
        const char* name;
        std::string text;
        TLSPinStore::FileError expected;
        std::size_t badLine;
        std::size_t entries;
    };
    const Case cases[] = {
        {"empty", "", TLSPinStore::FileError::kNone, 0, 0},
        {"one pin", "camera 443 " + kDigestA + "\n", TLSPinStore::FileError::kNone, 0, 1},
        {"no final newline, CR LF, tabs", "a 1 " + kDigestA + "\r\nb\t2\t" + kDigestB, TLSPinStore::FileError::kNone, 0,
         2},
        {"comments and blank lines", "# pins\n\n   \nc 3 " + kDigestA + "\n", TLSPinStore::FileError::kNone, 0, 1},
        {"IPv6 literal host", "fd00::2 443 " + kDigestA + "\n", TLSPinStore::FileError::kNone, 0, 1},
        {"missing digest", "camera 443\n", TLSPinStore::FileError::kMalformed, 1, 0},
        {"extra field", "camera 443 " + kDigestA + " x\n", TLSPinStore::FileError::kMalformed, 1, 0},
        {"port zero", "ok 1 " + kDigestA + "\ncamera 0 " + kDigestA + "\n", TLSPinStore::FileError::kMalformed, 2, 0},
        {"port too large", "camera 65536 " + kDigestA + "\n", TLSPinStore::FileError::kMalformed, 1, 0},
        {"port not a number", "camera 44x " + kDigestA + "\n", TLSPinStore::FileError::kMalformed, 1, 0},
        {"short digest", "\n\ncamera 443 abc\n", TLSPinStore::FileError::kMalformed, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLSPinStore store;
        // An older pin shows both outcomes: a good text replaces it, so even the empty text must
        // bring the size to 0, while a bad text must leave it in place.
        store.pin("previous", 1, kDigestB);
        std::size_t badLine = 0;
        EXPECT_EQ(store.parse(c.text, &badLine), c.expected);
        if (c.expected == TLSPinStore::FileError::kNone) {
            EXPECT_EQ(store.size(), c.entries);
        } else {
            EXPECT_EQ(badLine, c.badLine);
            EXPECT_EQ(store.size(), 1u) << "a malformed file leaves the store as it was";
            EXPECT_EQ(store.find("previous", 1), kDigestB);
        }
    }
}

TEST(TLSPinStore, SavesAndLoadsThroughAFile) {
    const testsupport::TempDir directory("tlspins");
    const std::string path = directory.file("pins");

    TLSPinStore store;
    // Pinned in reverse order and with a capital letter, so the lines read back below show that
    // save() sorts by host and writes folded names.
    store.pin("b.example", 443, kDigestB);
    store.pin("A.example", 8443, kDigestA);
    ASSERT_EQ(store.save(path), TLSPinStore::FileError::kNone);

    std::ifstream file(path);
    std::string first;
    std::string second;
    std::getline(file, first);
    std::getline(file, second);
    EXPECT_EQ(first, "a.example 8443 " + kDigestA);
    EXPECT_EQ(second, "b.example 443 " + kDigestB);

    TLSPinStore loaded;
    // This pin is not in the file, so its absence after load() shows that the contents are
    // replaced and not merged.
    loaded.pin("dropped", 1, kDigestA);
    ASSERT_EQ(loaded.load(path), TLSPinStore::FileError::kNone);
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.find("a.example", 8443), kDigestA);
    EXPECT_FALSE(loaded.find("dropped", 1).has_value()) << "load replaces the pins";

    EXPECT_EQ(loaded.load(directory.file("missing")), TLSPinStore::FileError::kCannotOpen);
    // Reading and writing fail with different codes, and save() does not create missing
    // directories.
    EXPECT_EQ(store.save(directory.file("no/such/dir/pins")), TLSPinStore::FileError::kCannotWrite);
}

}  // namespace
