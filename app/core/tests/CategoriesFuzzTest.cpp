// Runs the text readers' fuzz entry (fuzz/CategoriesFuzz.cpp) inside ctest: over a seed table,
// a fixed-seed stream of mutations of it, and the inputs kept from fuzzing.
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

int CategoriesFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

using testsupport::Bytes;

Bytes seed(std::uint8_t reader, const std::string& text) {
    Bytes out{reader};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

const std::vector<Bytes>& seedTable() {
    static const std::vector<Bytes> table = {
        seed(0, "x<NAME>cam</name>y\x1f<Name>\x1f</Name>"),
        seed(0,
             "<r><cameraid='42'/></r>\x1f"
             "cameraid='\x1f'"),
        seed(1,
             "1.2.10\x1f"
             "1.10"),
        seed(1,
             "1.0\x1f"
             "1.0.0"),
        seed(2, "first.last+tag@mail.example.co"),
        seed(3, "rtsp://user:pa%3Ass@[fe80::1]:554/live?x=1#f"),
        seed(4,
             "172.20.1.1\x1f"
             "172.16.0.0\x1f"
             "172.31.255.255"),
        seed(4, "fe80::1"),
        seed(5, "QX7Hk2mP9aLw3RgN"),
        seed(6, "##80ff00aa"),
        seed(7, "#0dadb7"),
    };
    return table;
}

TEST(CategoriesFuzzEntry, SeedsAndMutationsRunClean) {
    testsupport::runSeeds(CategoriesFuzzOne, seedTable(), "CategoriesFuzz");
    testsupport::runMutations(CategoriesFuzzOne, seedTable(), {.seed = 20261214, .rounds = 5000, .keepFront = 1});
}

TEST(CategoriesFuzzEntry, KeptInputsRunClean) { testsupport::replayKeptInputs(CategoriesFuzzOne, "CategoriesFuzz"); }

}  // namespace
