/*
 * Holds one process-wide set of lens tables and answers which one applies, falling back to the
 * built-in equidistant table when a numbered one has not been loaded. Calibration text goes
 * through a parse function, which checks only its form, and the result goes to the matching load
 * function, which checks the values and then publishes the table under the registry's mutex.
 * Lookups hand out shared pointers to constant tables, so a caller can go on computing factors
 * from its table while another thread replaces or resets it.
 */
#include "FisheyeLensTables.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "FisheyeLib.h"
#include "TidewellLog.h"

namespace {

// Table 0: the equidistant lens (a ray at angle θ lands at f·θ from the centre).
const _FisheyeLensSegment kTable0[] = {
#include "FisheyeLensTable0.inc"
};
// Stops the build when the included rows and the row count promised by the header drift apart.
static_assert(sizeof(kTable0) / sizeof(kTable0[0]) == kFisheyeLensTable0Rows);

// Tables 1 to 8 and the eight inverse tables are calibration data of particular camera lenses.
// No values are built in: the application loads them when it has them. Until then every profile
// uses the equidistant lens.
struct LensTableRegistry {
    // Guards the loaded and inverse arrays and the logged flags. Table contents need no lock,
    // because a table is not changed once it is published here.
    std::mutex mutex;
    std::shared_ptr<const FisheyeLensRows> table0 =
        std::make_shared<const FisheyeLensRows>(std::begin(kTable0), std::end(kTable0));
    // Indexed by table number; slot 0 stays empty because number 0 is answered from table0.
    std::array<std::shared_ptr<const FisheyeLensRows>, kFisheyeLensTableCount> loaded{};
    std::array<std::shared_ptr<const FisheyeInverseLens>, kFisheyeLensProfileCount> inverse{};
    std::array<bool, kFisheyeLensTableCount + 1> fallbackLogged{};  // the last slot: out of range
};

LensTableRegistry& registry() {
    // Built on first use, so a lookup made during another file's static initialisation still finds
    // table 0 in place.
    static LensTableRegistry r;
    return r;
}

}  // namespace

// Does not return null: an unloaded or out-of-range number gets table 0. The notice appears once
// per number until FisheyeLens_ResetLoaded clears the flags, and all out-of-range numbers share
// one flag, so after 99 has been reported, -1 passes silently.
std::shared_ptr<const FisheyeLensRows> FisheyeLens_Table(int number) {
    LensTableRegistry& r = registry();
    std::string fallback;
    std::shared_ptr<const FisheyeLensRows> table;
    {
        std::lock_guard lock(r.mutex);
        if (number == 0) {
            return r.table0;
        }
        const bool inRange = number > 0 && number < kFisheyeLensTableCount;
        if (inRange && r.loaded[number]) {
            return r.loaded[number];
        }
        table = r.table0;
        const std::size_t slot = inRange ? static_cast<std::size_t>(number) : kFisheyeLensTableCount;
        if (r.fallbackLogged[slot]) {
            return table;
        }
        r.fallbackLogged[slot] = true;
        // Table n belongs to profile n - 1, so a missing table 3 is reported as lens profile 2.
        fallback = inRange ? "Fisheye: lens profile " + std::to_string(number - 1) +
                                 " has no lens table; using the equidistant lens (table 0)"
                           : "Fisheye: lens table " + std::to_string(number) +
                                 " does not exist; using the equidistant lens (table 0)";
    }
    // Logged outside the lock, so the log's hook may itself ask for a table.
    TidewellLog_Print("fisheye", QNTR::Log::kNotice, "%s", fallback.c_str());
    return table;
}

bool FisheyeLens_HasTable(int number) {
    if (number == 0) {
        return true;
    }
    if (number < 0 || number >= kFisheyeLensTableCount) {
        return false;
    }
    LensTableRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<bool>(r.loaded[number]);
}

// Table 0 cannot be replaced. The rows are checked and copied before the lock is taken, so a
// refused load leaves the earlier table in force and the caller may free its rows afterwards.
int FisheyeLens_LoadTable(int number, std::span<const _FisheyeLensSegment> rows) {
    if (number < 1 || number >= kFisheyeLensTableCount || rows.empty()) {
        return kFisheyeErrorInvalidArgument;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const _FisheyeLensSegment& row = rows[i];
        if (!std::isfinite(row.Threshold) || !std::isfinite(row.Intercept) || !std::isfinite(row.Slope)) {
            return kFisheyeErrorInvalidArgument;
        }
        // Thresholds must rise strictly, because FisheyeLens_Factor takes the first row whose
        // threshold exceeds its input; a row out of order could never be chosen.
        if (i > 0 && !(row.Threshold > rows[i - 1].Threshold)) {
            return kFisheyeErrorInvalidArgument;
        }
    }
    auto table = std::make_shared<const FisheyeLensRows>(rows.begin(), rows.end());
    LensTableRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.loaded[number] = std::move(table);
    return kFisheyeOk;
}

// Null means no inverse table is loaded or the profile is out of range; unlike FisheyeLens_Table,
// there is no fallback and no notice.
std::shared_ptr<const FisheyeInverseLens> FisheyeLens_Inverse(int profile) {
    if (profile < 0 || profile >= kFisheyeLensProfileCount) {
        return nullptr;
    }
    LensTableRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.inverse[profile];
}

int FisheyeLens_LoadInverse(int profile, std::span<const double> radii, double stepDegrees) {
    // The size test comes before radii[0] is read, so an empty span is refused without being
    // indexed.
    if (profile < 0 || profile >= kFisheyeLensProfileCount || radii.size() < 2 || radii[0] != 0.0 ||
        !std::isfinite(stepDegrees) || !(stepDegrees > 0)) {
        return kFisheyeErrorInvalidArgument;
    }
    for (std::size_t i = 1; i < radii.size(); ++i) {
        if (!std::isfinite(radii[i]) || !(radii[i] > radii[i - 1])) {
            return kFisheyeErrorInvalidArgument;
        }
    }
    auto table = std::make_shared<FisheyeInverseLens>();
    table->Radii.assign(radii.begin(), radii.end());
    table->StepDegrees = stepDegrees;
    LensTableRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.inverse[profile] = std::move(table);
    return kFisheyeOk;
}

// Callers still holding a table keep it alive; only later lookups see the reset.
void FisheyeLens_ResetLoaded() {
    LensTableRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.loaded.fill(nullptr);
    r.inverse.fill(nullptr);
    r.fallbackLogged.fill(false);
}

// Each row is a straight line used below its threshold. With thresholds 10 and 20, an input of 10
// takes the second row, since the comparison is strict, and 25 lies past the end and extends the
// last row, or the first when pastEndUsesFirst is set.
double FisheyeLens_Factor(const FisheyeLensRows& rows, double t, bool pastEndUsesFirst) {
    if (rows.empty()) {
        return 1.0;
    }
    for (const _FisheyeLensSegment& row : rows) {
        if (row.Threshold > t) {
            return row.Intercept + row.Slope * t;
        }
    }
    const _FisheyeLensSegment& row = pastEndUsesFirst ? rows.front() : rows.back();
    return row.Intercept + row.Slope * t;
}

namespace {

// The lines of a calibration file that carry data, each with its 1-based number.
template <typename OnLine>
bool forEachDataLine(std::string_view text, std::size_t* badLine, OnLine onLine) {
    // Blank and # lines are counted too, so a reported number matches what a text editor shows.
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        // Without this, a file with Windows line ends would fail in readNumbers, which accepts
        // only spaces and tabs after a number.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') {
            continue;
        }
        if (!onLine(line.substr(first))) {
            if (badLine != nullptr) {
                *badLine = number;
            }
            return false;
        }
    }
    return true;
}

// Splits a line into decimal numbers separated by spaces or tabs; false on anything else or on
// more numbers than `out` holds.
bool readNumbers(std::string_view line, std::span<double> out, std::size_t* count) {
    *count = 0;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            return true;
        }
        if (*count == out.size()) {
            return false;
        }
        const char* begin = line.data() + at;
        const char* end = line.data() + line.size();
        double value = 0;
        const auto [stop, error] = std::from_chars(begin, end, value);
        // The number must end at a blank or at the line's end, so "1.5,2" is refused at the comma.
        // Text such as "nan" can pass here and is caught by the finite checks on loading.
        if (error != std::errc() || (stop != end && *stop != ' ' && *stop != '\t')) {
            return false;
        }
        out[(*count)++] = value;
        at = static_cast<std::size_t>(stop - line.data());
    }
}

}  // namespace

// Text without data lines gives an empty table, not a failure; FisheyeLens_LoadTable then refuses
// it.
std::optional<FisheyeLensRows> FisheyeLens_ParseTable(std::string_view text, std::size_t* badLine) {
    if (badLine != nullptr) {
        *badLine = 0;
    }
    FisheyeLensRows rows;
    const bool ok = forEachDataLine(text, badLine, [&](std::string_view line) {
        double values[3];
        std::size_t count = 0;
        // The limit is tested before the row is added, so the first data line beyond it is the one
        // reported as bad.
        if (rows.size() == kFisheyeLensFileMaxRows || !readNumbers(line, values, &count) || count != 3) {
            return false;
        }
        rows.push_back(_FisheyeLensSegment{values[0], values[1], values[2]});
        return true;
    });
    if (!ok) {
        return std::nullopt;
    }
    return rows;
}

std::optional<FisheyeInverseLens> FisheyeLens_ParseInverse(std::string_view text, std::size_t* badLine) {
    if (badLine != nullptr) {
        *badLine = 0;
    }
    FisheyeInverseLens table;
    bool haveStep = false;
    const bool ok = forEachDataLine(text, badLine, [&](std::string_view line) {
        double value = 0;
        std::size_t count = 0;
        if (!haveStep) {
            constexpr std::string_view kStep = "step";
            // The length test protects the index after it, and the blank test keeps a word like
            // "steps" from matching. "step 0.5" leaves " 0.5" for readNumbers.
            if (line.substr(0, kStep.size()) != kStep || line.size() == kStep.size() ||
                (line[kStep.size()] != ' ' && line[kStep.size()] != '\t') ||
                !readNumbers(line.substr(kStep.size()), std::span<double>(&value, 1), &count) || count != 1) {
                return false;
            }
            table.StepDegrees = value;
            haveStep = true;
            return true;
        }
        if (table.Radii.size() == kFisheyeLensFileMaxRows || !readNumbers(line, std::span<double>(&value, 1), &count) ||
            count != 1) {
            return false;
        }
        table.Radii.push_back(value);
        return true;
    });
    // A file with no data lines fails with badLine still 0, since no single line is at fault.
    if (!ok || !haveStep) {
        return std::nullopt;
    }
    return table;
}
