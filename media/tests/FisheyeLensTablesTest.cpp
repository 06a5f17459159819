#include "FisheyeLensTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FisheyeLib.h"
#include "FisheyeViewState.h"

namespace {

// Captures the fallback lines and leaves no loaded table behind.
class FisheyeLensTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        FisheyeLens_ResetLoaded();
        FisheyeLens_SetLogSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    void TearDown() override {
        FisheyeLens_SetLogSink(nullptr);
        FisheyeLens_ResetLoaded();
    }
    std::vector<std::string> logged() {
        std::lock_guard lock(mutex);
        return lines;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(FisheyeLensTablesTest, ProfileWithoutDataFallsBackToTable0AndSaysSoOnce) {
    const auto table0 = FisheyeLens_Table(0);
    EXPECT_TRUE(logged().empty());
    for (int number = 1; number <= 8; ++number) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(FisheyeLens_HasTable(number));
        EXPECT_EQ(FisheyeLens_Table(number), table0);
        EXPECT_EQ(FisheyeLens_Table(number), table0);
    }
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_NE(lines[0].find("lens profile 0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("table 0"), std::string::npos) << lines[0];
    EXPECT_EQ(FisheyeLens_Table(42), table0);
    EXPECT_EQ(FisheyeLens_Table(-1), table0);
    EXPECT_EQ(logged().size(), 9u);
}

TEST_F(FisheyeLensTablesTest, ALoadedTableServesItsProfile) {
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
    EXPECT_EQ(state.projection().Lens, table);
    EXPECT_TRUE(logged().empty());
}

TEST_F(FisheyeLensTablesTest, LoadRefusesDataThatIsNotATable) {
    struct Case {
        const char* name;
        int number;
        std::vector<_FisheyeLensSegment> rows;
    };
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
    EXPECT_FALSE(FisheyeLens_HasTable(1));

    struct InverseCase {
        const char* name;
        int profile;
        std::vector<double> radii;
        double step;
    };
    const InverseCase inverse[] = {
        {"profile 8", 8, {0, 1}, 1},
        {"one entry", 0, {0}, 1},
        {"not starting at 0", 0, {0.1, 1}, 1},
        {"falling", 0, {0, 1, 0.5}, 1},
        {"step 0", 0, {0, 1}, 0},
        {"step not a number", 0, {0, 1}, NAN},
    };
    for (const InverseCase& c : inverse) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FisheyeLens_LoadInverse(c.profile, c.radii, c.step), kFisheyeErrorInvalidArgument);
    }
    EXPECT_EQ(FisheyeLens_Inverse(0), nullptr);
}

// With an inverse table of the equidistant lens itself, the conversion from a pixel gives the
// same angle as without one.
TEST_F(FisheyeLensTablesTest, InverseTableTurnsARadiusIntoItsAngle) {
    const FisheyeInverseLensShape shape = kFisheyeInverseLensShapes[0];
    std::vector<double> radii(shape.Entries);
    for (std::size_t i = 0; i < radii.size(); ++i) {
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
    EXPECT_NEAR(pitch, 0.9 * 100 / 2, 0.05);
    EXPECT_NEAR(roll, 90, 0.01);
    // At and beyond the edge: 90 degrees.
    ASSERT_EQ(state.inPointToAngles(950, 500, &yaw, &pitch, &roll), kFisheyeOk);
    EXPECT_NEAR(pitch, 90, 0.01);
}

// Loads on one thread while projections take tables on others: each reader sees a whole table.
TEST_F(FisheyeLensTablesTest, LoadingWhileViewsReadTheTables) {
    const std::vector<_FisheyeLensSegment> a = {{1, 1, -0.1}, {1e7, 0.9, 0}};
    const std::vector<_FisheyeLensSegment> b = {{2, 1, -0.2}, {5, 0.8, 0}, {1e7, 0.7, 0}};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            _FisheyeProjection p;
            p.setInputSize(800, 800);
            p.setCenter(400, 400);
            p.setRadius(400);
            p.setOutputRegion(320, 240);
            std::vector<float> uv(kFisheyeMeshVertices * 2);
            while (!stop.load()) {
                p.setLensTable(5);
                const std::size_t rows = p.Lens->size();
                ASSERT_TRUE(rows == 2 || rows == 3 || rows == kFisheyeLensTable0Rows) << rows;
                p.fillRegion(uv.data());
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(FisheyeLens_LoadTable(5, i % 2 == 0 ? a : b), kFisheyeOk);
    }
    stop = true;
    for (std::thread& t : readers) {
        t.join();
    }
}

}  // namespace
