/*
 * Checks the path of lens data from text to picture geometry: the parse functions turn text into
 * rows or radii, the load functions validate these and publish them under a number, and
 * projections and the view state look them up. Parsing judges only the form of the text, while
 * loading judges whether the numbers make a table. Loaded tables are shared by the whole process,
 * so tests that load use the fixture, which resets them before and after; the tests that only
 * parse do without it.
 */
#include "FisheyeLensTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FisheyeLib.h"
#include "FisheyeViewState.h"
#include "LogCapture.h"

namespace {

// Captures the fallback lines and leaves no loaded table behind.
class FisheyeLensTablesTest : public ::testing::Test {
protected:
    void SetUp() override { FisheyeLens_ResetLoaded(); }
    void TearDown() override { FisheyeLens_ResetLoaded(); }
    std::vector<std::string> logged() { return log.lines("fisheye"); }

    // A new fixture object is built for each test, so each one has its own capture.
    testsupport::LogCapture log;
};

TEST_F(FisheyeLensTablesTest, ProfileWithoutDataFallsBackToTable0AndSaysSoOnce) {
    const auto table0 = FisheyeLens_Table(0);
    EXPECT_TRUE(logged().empty());
    for (int number = 1; number <= 8; ++number) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(FisheyeLens_HasTable(number));
        // Asked twice on purpose: the 16 lookups of this loop must leave only 8 log lines, one per
        // table number.
        EXPECT_EQ(FisheyeLens_Table(number), table0);
        EXPECT_EQ(FisheyeLens_Table(number), table0);
    }
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 8u);
    // The first line comes from table 1, which belongs to lens profile 0: table numbers run one
    // ahead of profile numbers.
    EXPECT_NE(lines[0].find("lens profile 0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("table 0"), std::string::npos) << lines[0];
    EXPECT_EQ(FisheyeLens_Table(42), table0);
    EXPECT_EQ(FisheyeLens_Table(-1), table0);
    // The two numbers out of range, 42 and -1, share a single notice: 8 + 1 = 9.
    EXPECT_EQ(logged().size(), 9u);
}

TEST_F(FisheyeLensTablesTest, ALoadedTableServesItsProfile) {
    // Each row is a threshold, an intercept and a slope, and the thresholds must rise from row to
    // row.
    const std::vector<_FisheyeLensSegment> rows = {{0.5, 1, -0.2}, {3, 0.95, -0.1}, {1e7, 0.8, -1e-8}};
    ASSERT_EQ(FisheyeLens_LoadTable(3, rows), kFisheyeOk);
    EXPECT_TRUE(FisheyeLens_HasTable(3));
    const auto table = FisheyeLens_Table(3);
    ASSERT_EQ(table->size(), 3u);
    EXPECT_DOUBLE_EQ((*table)[1].Intercept, 0.95);
    EXPECT_TRUE(logged().empty());

    // The view state picks it for lens profile 2 and no longer logs a fallback.
    FisheyeViewState state;
    FisheyeChangeSet change;
    change.Mask = kFisheyeChangeLensProfile;
    change.LensProfile = 2;
    ASSERT_EQ(state.apply(change), kFisheyeOk);
    EXPECT_EQ(state.projection().LensTableNumber, 3);
    // Compares the pointers, so the projection must hold the loaded table itself and not a copy
    // with equal rows.
    EXPECT_EQ(state.projection().Lens, table);
    EXPECT_TRUE(logged().empty());
}

TEST_F(FisheyeLensTablesTest, LoadRefusesDataThatIsNotATable) {
    struct Case {
        const char* name;
        int number;
        std::vector<_FisheyeLensSegment> rows;
    };
    // Each case breaks one rule. Numbers 1 to 8 can be loaded; 0 and 9 are the nearest ones
    // outside.
    const Case cases[] = {
        {"table 0 is built in", 0, {{1, 1, 0}}},
        {"no such table", 9, {{1, 1, 0}}},
        {"empty", 1, {}},
        {"thresholds not increasing", 1, {{1, 1, 0}, {1, 1, 0}}},
        {"not a number", 1, {{1, NAN, 0}}},
        {"infinite", 1, {{INFINITY, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FisheyeLens_LoadTable(c.number, c.rows), kFisheyeErrorInvalidArgument);
    }
    // Four of the cases aimed at table 1, and a refused load must leave nothing behind under its
    // number.
    EXPECT_FALSE(FisheyeLens_HasTable(1));

    struct InverseCase {
        const char* name;
        int profile;
        std::vector<double> radii;
        double step;
    };
    // An inverse table needs a profile below 8, at least two radii that start at 0 and do not
    // fall, and a step that is a nonzero number.
    const InverseCase inverse[] = {
        {"profile 8", 8, {0, 1}, 1},    {"one entry", 0, {0}, 1}, {"not starting at 0", 0, {0.1, 1}, 1},
        {"falling", 0, {0, 1, 0.5}, 1}, {"step 0", 0, {0, 1}, 0}, {"step not a number", 0, {0, 1}, NAN},
    };
    for (const InverseCase& c : inverse) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FisheyeLens_LoadInverse(c.profile, c.radii, c.step), kFisheyeErrorInvalidArgument);
    }
    // Without a loaded inverse the lookup gives null, unlike FisheyeLens_Table, which falls back
    // to table 0.
    EXPECT_EQ(FisheyeLens_Inverse(0), nullptr);
}

// With an inverse table of the equidistant lens itself, the conversion from a pixel gives the
// same angle as without one.
TEST_F(FisheyeLensTablesTest, InverseTableTurnsARadiusIntoItsAngle) {
    const FisheyeInverseLensShape shape = kFisheyeInverseLensShapes[0];
    std::vector<double> radii(shape.Entries);
    for (std::size_t i = 0; i < radii.size(); ++i) {
        // The radius grows evenly with the angle up to 2.0 at the last entry. With 100 steps,
        // entry 50 gets 2.0 * 50 / 100 = 1.
        radii[i] = 2.0 * static_cast<double>(i) / static_cast<double>(radii.size() - 1);
    }
    ASSERT_EQ(FisheyeLens_LoadInverse(0, radii, shape.StepDegrees), kFisheyeOk);

    FisheyeViewState state;
    FisheyeChangeSet change;
    change.Mask = kFisheyeChangeInPicture | kFisheyeChangeCenter | kFisheyeChangeRadius | kFisheyeChangeMountType |
                  kFisheyeChangeLensProfile;
    change.InVPicture = {1000, 1000, 0, kFisheyeFormatGL, nullptr};
    change.FOVCenter = {500, 500};
    change.FOVRadius = 450;
    change.MountType = eFisheyeMountCeiling;
    change.LensProfile = 0;
    ASSERT_EQ(state.apply(change), kFisheyeOk);
    float yaw = 0, pitch = 0, roll = 0;
    // 225 pixels right of the centre, half the radius: entry 50 of 100 steps of 0.9 degrees.
    ASSERT_EQ(state.inPointToAngles(725, 500, &yaw, &pitch, &roll), kFisheyeOk);
    // Half the radius of 450 meets entry 50, and 50 * 0.9 gives 45 degrees.
    EXPECT_NEAR(pitch, 0.9 * 100 / 2, 0.05);
    EXPECT_NEAR(roll, 90, 0.01);
    // At and beyond the edge: 90 degrees.
    ASSERT_EQ(state.inPointToAngles(950, 500, &yaw, &pitch, &roll), kFisheyeOk);
    // 950 is 500 + 450, a point exactly on the rim of the picture circle.
    EXPECT_NEAR(pitch, 90, 0.01);
}

TEST(FisheyeLensFiles, TableTextIsReadLineByLine) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t rows;  // 0: refused
        std::size_t badLine;
    };
    // The first text has five lines but gives three rows, as the comment and the blank line are
    // skipped; a tab, leading blanks and a carriage return are accepted.
    const Case cases[] = {
        {"rows with comments and blank lines", "# lens A\n0.2 1 -0.3\n\n  0.4\t0.98 -0.24\r\n1e7 0.5 -1e-8\n", 3, 0},
        {"no trailing newline", "0.2 1 -0.3", 1, 0},
        {"empty", "", 0, 0},
        {"two numbers", "0.2 1 -0.3\n0.4 0.9\n", 0, 2},
        {"four numbers", "0.2 1 -0.3 7\n", 0, 1},
        {"a word", "0.2 one -0.3\n", 0, 1},
        {"number glued to text", "0.2 1x -0.3\n", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 matches no expected value, so a successful parse has to write the 0 itself.
        std::size_t bad = 99;
        const auto rows = FisheyeLens_ParseTable(c.text, &bad);
        // The empty text has 0 for both numbers and therefore takes the other branch: it parses to
        // zero rows, and it is the loader that turns an empty table down.
        if (c.rows == 0 && c.badLine != 0) {
            EXPECT_FALSE(rows.has_value());
            EXPECT_EQ(bad, c.badLine);
        } else {
            ASSERT_TRUE(rows.has_value());
            EXPECT_EQ(rows->size(), c.rows);
            EXPECT_EQ(bad, 0u);
        }
    }
    const auto rows = FisheyeLens_ParseTable("0.2 1 -0.3\n0.4 0.98 -0.24\n");
    ASSERT_TRUE(rows.has_value());
    EXPECT_DOUBLE_EQ((*rows)[1].Slope, -0.24);
    // One row past the limit is refused.
    std::string many;
    // The <= makes one row more than the limit, and the line reported must be that extra one.
    for (std::size_t i = 0; i <= kFisheyeLensFileMaxRows; ++i) {
        many += std::to_string(i + 1) + " 1 0\n";
    }
    std::size_t bad = 0;
    EXPECT_FALSE(FisheyeLens_ParseTable(many, &bad).has_value());
    EXPECT_EQ(bad, kFisheyeLensFileMaxRows + 1);
}

TEST(FisheyeLensFiles, InverseTextStartsWithItsStep) {
    const auto table = FisheyeLens_ParseInverse("# profile 4\nstep 1.8\n0\n0.5\n1.6068\n");
    ASSERT_TRUE(table.has_value());
    EXPECT_DOUBLE_EQ(table->StepDegrees, 1.8);
    // The step value is kept apart and does not appear among the radii.
    EXPECT_EQ(table->Radii, (std::vector<double>{0, 0.5, 1.6068}));
    std::size_t bad = 0;
    // Without a step line the first radius is already the bad line.
    EXPECT_FALSE(FisheyeLens_ParseInverse("0\n0.5\n", &bad).has_value());
    EXPECT_EQ(bad, 1u);
    // The keyword must match exactly, and in the next case it must be followed by a number.
    EXPECT_FALSE(FisheyeLens_ParseInverse("steps 1\n0\n", &bad).has_value());
    EXPECT_FALSE(FisheyeLens_ParseInverse("step\n0\n", &bad).has_value());
    // Only one radius is allowed per line, so the second line is at fault.
    EXPECT_FALSE(FisheyeLens_ParseInverse("step 1\n0 1\n", &bad).has_value());
    EXPECT_EQ(bad, 2u);
    EXPECT_FALSE(FisheyeLens_ParseInverse("# nothing\n", &bad).has_value());
}

// Any prefix of a valid file, read from an exact-size copy, parses or is refused without
// reading past its end.
TEST(FisheyeLensFiles, EveryCutOfAFileIsSafe) {
    const std::string table = "# t\n0.201713 1 -0.29802\r\n0.435313 0.988177 -0.239406\n2465400.6953 0.0015 -2e-10\n";
    const std::string inverse = "step 0.9\n0\n0.0206\n2.2965\n";
    // Both parsers get both texts, so each also meets cuts of the format it does not expect.
    for (const std::string* text : {&table, &inverse}) {
        for (std::size_t cut = 0; cut <= text->size(); ++cut) {
            // The copy has no terminator and, except for the empty cut, no spare byte, so reading
            // too far leaves the allocation, where a memory checker can notice it. The parse
            // results are ignored for that reason.
            const std::unique_ptr<char[]> exact(new char[cut > 0 ? cut : 1]);
            std::copy(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(cut), exact.get());
            const std::string_view view(exact.get(), cut);
            (void)FisheyeLens_ParseTable(view);
            (void)FisheyeLens_ParseInverse(view);
        }
    }
}

TEST_F(FisheyeLensTablesTest, ParsedFilesLoad) {
    const auto rows = FisheyeLens_ParseTable("0.5 1 -0.2\n1e7 0.9 -1e-8\n");
    ASSERT_TRUE(rows.has_value());
    // 8 is the highest table number and 7, used below, the highest profile, so this also covers
    // the upper ends of both ranges.
    EXPECT_EQ(FisheyeLens_LoadTable(8, *rows), kFisheyeOk);
    const auto inverse = FisheyeLens_ParseInverse("step 45\n0\n1\n2\n");
    ASSERT_TRUE(inverse.has_value());
    EXPECT_EQ(FisheyeLens_LoadInverse(7, inverse->Radii, inverse->StepDegrees), kFisheyeOk);
    // Numbers that parse but make no table are refused by the loader.
    const auto falling = FisheyeLens_ParseTable("2 1 0\n1 1 0\n");
    ASSERT_TRUE(falling.has_value());
    // The parser let the thresholds 2 and 1 through because each line is well formed; their order
    // is checked only here.
    EXPECT_EQ(FisheyeLens_LoadTable(1, *falling), kFisheyeErrorInvalidArgument);
}

// Loads on one thread while projections take tables on others: each reader sees a whole table.
TEST_F(FisheyeLensTablesTest, LoadingWhileViewsReadTheTables) {
    // The two tables differ in length, so the row count tells a reader which one it got.
    const std::vector<_FisheyeLensSegment> a = {{1, 1, -0.1}, {1e7, 0.9, 0}};
    const std::vector<_FisheyeLensSegment> b = {{2, 1, -0.2}, {5, 0.8, 0}, {1e7, 0.7, 0}};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            // Each reader has its own projection and buffer, leaving the stored tables and the
            // stop flag as the only things shared between threads.
            _FisheyeProjection p;
            p.setInputSize(800, 800);
            p.setCenter(400, 400);
            p.setRadius(400);
            p.setOutputRegion(320, 240);
            std::vector<float> uv(kFisheyeMeshVertices * 2);
            while (!stop.load()) {
                p.setLensTable(5);
                const std::size_t rows = p.Lens->size();
                // 2 and 3 are the rows of a and b; the size of table 0 appears when a reader gets
                // in before the first load. A failed assertion ends only this reader, as it
                // returns from the lambda.
                ASSERT_TRUE(rows == 2 || rows == 3 || rows == kFisheyeLensTable0Rows) << rows;
                // The writer may have replaced table 5 by now, so the fill depends on the
                // projection still holding the table it took.
                p.fillRegion(uv.data());
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(FisheyeLens_LoadTable(5, i % 2 == 0 ? a : b), kFisheyeOk);
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (std::thread& t : readers) {
        t.join();
    }
}

}  // namespace
