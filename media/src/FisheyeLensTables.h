// Lens tables of the fisheye geometry: the piecewise-linear lens factors that the regional view
// uses (table 0 the equidistant lens, tables 1 to 8 the lenses of lens profiles 0 to 7) and the
// inverse tables that the point conversions use.
//
// Table 0 is computed here. The other tables are calibration data of particular camera lenses
// that the application loads when it has them (FisheyeLens_LoadTable, FisheyeLens_LoadInverse);
// until then a profile without data falls back to table 0 and the fallback is logged once per
// table. Loaded tables are immutable snapshots: a projection keeps the snapshot it took, so a
// load on one thread never changes a table another thread is reading.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One row: the factor S(t) = Intercept + Slope·t holds for t below Threshold (t = tan²θ).
struct _FisheyeLensSegment {
    double Threshold;
    double Intercept;
    double Slope;
};

using FisheyeLensRows = std::vector<_FisheyeLensSegment>;

inline constexpr int kFisheyeLensTableCount = 9;  // 0 equidistant, 1 to 8 lens profiles 0 to 7
inline constexpr int kFisheyeLensProfileCount = 8;
inline constexpr std::size_t kFisheyeLensTable0Rows = 164;
inline constexpr double kFisheyeLensTable0LastThreshold = 2465400.6953;

// The expected shapes of the calibration data (row counts of tables 1 to 8; entry count and
// angle step in degrees of the inverse tables of profiles 0 to 7), for whoever supplies it.
inline constexpr std::size_t kFisheyeLensTableRows[kFisheyeLensTableCount] = {164, 163, 162, 167, 169,
                                                                              172, 174, 167, 169};
struct FisheyeInverseLensShape {
    std::size_t Entries;
    double StepDegrees;
};
inline constexpr FisheyeInverseLensShape kFisheyeInverseLensShapes[kFisheyeLensProfileCount] = {
    {101, 0.9}, {101, 0.9}, {51, 1.8}, {51, 1.8}, {94, 1.00538}, {101, 0.89}, {98, 0.925}, {49, 1.85}};

// The rows of table `number` (0 to 8). A table without data, or a number out of range, gives
// table 0, and the first such request for each table is logged.
std::shared_ptr<const FisheyeLensRows> FisheyeLens_Table(int number);
bool FisheyeLens_HasTable(int number);

// Loads table 1 to 8. Refused (kFisheyeErrorInvalidArgument) for table 0, an empty list, a
// value that is not finite or thresholds that do not strictly increase.
int FisheyeLens_LoadTable(int number, std::span<const _FisheyeLensSegment> rows);

// Inverse table of one lens profile: the lens's image radius at 0, s, 2s ... degrees, in a unit
// where the last entry stands for the circle's edge.
struct FisheyeInverseLens {
    std::vector<double> Radii;
    double StepDegrees = 0;
};
// Null while the profile has no inverse table (the conversions then use the equidistant lens).
std::shared_ptr<const FisheyeInverseLens> FisheyeLens_Inverse(int profile);
// Refused for a profile out of 0 to 7, fewer than two entries, a first entry other than 0,
// entries that do not strictly increase or are not finite, or a step that is not positive.
int FisheyeLens_LoadInverse(int profile, std::span<const double> radii, double stepDegrees);

// ---- Calibration files ----
// A lens table as text: one row a line, "Threshold Intercept Slope" as decimal numbers separated by
// spaces or tabs; empty lines and lines starting with '#' are skipped. An inverse table: a line
// "step <degrees>" followed by one radius a line. The parsers check the syntax and the size
// (values are checked by the loaders); on a bad line they return nullopt and its number
// (1-based) in *badLine.
inline constexpr std::size_t kFisheyeLensFileMaxRows = 4096;
std::optional<FisheyeLensRows> FisheyeLens_ParseTable(std::string_view text, std::size_t* badLine = nullptr);
std::optional<FisheyeInverseLens> FisheyeLens_ParseInverse(std::string_view text, std::size_t* badLine = nullptr);

// Drops every loaded table (tables 1 to 8 and the inverse tables) and the fallback log memory.
void FisheyeLens_ResetLoaded();

// S(t) of the first row whose Threshold exceeds t; past the last row, the last row (or the first
// when `pastEndUsesFirst`).
double FisheyeLens_Factor(const FisheyeLensRows& rows, double t, bool pastEndUsesFirst = false);
