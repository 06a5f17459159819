/*
 * Checks the look-up between two markers with a table of texts, markers and flags, then with a
 * view that ends before its underlying string does. Each table row states both the return value
 * and the stored value.
 */
#include "DepSysInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DepSysInfo, FindValueBetweenMarkers) {
    struct Case {
        const char* name;
        std::string text;
        const char* start;
        const char* end;
        bool keepMarker;
        bool trim;
        bool exactCase;
        int found;
        std::string value;
    };
    // In the first row the only ";" stands before "b=", and the search for the end starts after
    // the start marker, so the look-up fails. An end marker directly after the start is a success
    // with an empty value, which is different from a failure.
    const Case cases[] = {
        {"end marker only before the start: nothing", "a=1;b=2", "b=", ";", false, false, true, 0, ""},
        {"empty end marker takes the rest", "a=1;b=2", "b=", "", false, false, true, 1, "2"},
        {"value between markers", "a=1;b=2", "a=", ";", false, false, true, 1, "1"},
        {"missing start marker", "a=1", "c=", "", false, false, true, 0, ""},
        {"exact case misses another case", "Content-Length: 5\r\n", "content-length:", "\r\n", false, true, true, 0,
         ""},
        {"case ignored, trimmed", "Content-Length:  5 \r\n", "content-LENGTH:", "\r\n", false, true, false, 1, "5"},
        {"end marker case ignored too", "x=VALUE;END", "X=", ";end", false, false, false, 1, "VALUE"},
        {"keep the marker", "Session: 1234;timeout=60\r\n", "Session:", ";", true, false, true, 1, "Session: 1234"},
        {"end marker right after the start: empty", "a=;b", "a=", ";", false, false, true, 1, ""},
        {"trim removes tabs and line breaks", "k=\t v \r\n", "k=", "", false, true, true, 1, "v"},
        {"no trim keeps them", "k= v ", "k=", "", false, false, true, 1, " v "},
        {"first start marker counts", "k=1 k=2", "k=", "", false, false, true, 1, "1 k=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preset text tells a failed look-up, which must leave it alone, from a successful one
        // that stores an empty value.
        std::string out = "untouched";
        EXPECT_EQ(DepSysInfo_FindValue(c.text, c.start, c.end, &out, c.keepMarker, c.trim, c.exactCase), c.found);
        EXPECT_EQ(out, c.found ? c.value : "untouched");
    }
}

TEST(DepSysInfo, FindValueStopsAtTheGivenLength) {
    const std::string text = "k=inside;outside";
    // Only "k=inside" is the text: the end marker beyond it is not found.
    EXPECT_EQ(DepSysInfo_FindValue(std::string_view(text).substr(0, 8), "k=", ";", nullptr, false, false, true), 0);
    // The view holds the eight characters "k=inside", with ";outside" still following in memory. A
    // search that ran past the view would have found the ";" above or returned a longer value
    // here.
    std::string out;
    EXPECT_EQ(DepSysInfo_FindValue(std::string_view(text).substr(0, 8), "k=", "", &out, false, false, true), 1);
    EXPECT_EQ(out, "inside");
}

}  // namespace
