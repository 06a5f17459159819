#include "FisheyeLensTables.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "FisheyeLib.h"

namespace {

// Table 0: the equidistant lens (a ray at angle θ lands at f·θ from the centre).
const _FisheyeLensSegment kTable0[] = {
#include "FisheyeLensTable0.inc"
};
static_assert(sizeof(kTable0) / sizeof(kTable0[0]) == kFisheyeLensTable0Rows);

// Tables 1 to 8 and the eight inverse tables are calibration data of particular camera lenses.
// No values are built in: the application loads them when it has them. Until then every profile
// uses the equidistant lens.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<const FisheyeLensRows> table0 =
        std::make_shared<const FisheyeLensRows>(std::begin(kTable0), std::end(kTable0));
    std::array<std::shared_ptr<const FisheyeLensRows>, kFisheyeLensTableCount> loaded{};
    std::array<std::shared_ptr<const FisheyeInverseLens>, kFisheyeLensProfileCount> inverse{};
    std::array<bool, kFisheyeLensTableCount + 1> fallbackLogged{};  // the last slot: out of range
    std::function<void(const std::string&)> sink;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<const FisheyeLensRows> FisheyeLens_Table(int number) {
    Registry& r = registry();
    std::string fallback;
    std::function<void(const std::string&)> sink;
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
        fallback = inRange ? "Fisheye: lens profile " + std::to_string(number - 1) +
                                 " has no lens table; using the equidistant lens (table 0)"
                           : "Fisheye: lens table " + std::to_string(number) +
                                 " does not exist; using the equidistant lens (table 0)";
        sink = r.sink;
    }
    // Logged outside the lock, so a sink may itself ask for a table.
    if (sink) {
        sink(fallback);
    } else {
        std::fprintf(stderr, "%s\n", fallback.c_str());
    }
    return table;
}

bool FisheyeLens_HasTable(int number) {
    if (number == 0) {
        return true;
    }
    if (number < 0 || number >= kFisheyeLensTableCount) {
        return false;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<bool>(r.loaded[number]);
}

int FisheyeLens_LoadTable(int number, std::span<const _FisheyeLensSegment> rows) {
    if (number < 1 || number >= kFisheyeLensTableCount || rows.empty()) {
        return kFisheyeErrorInvalidArgument;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const _FisheyeLensSegment& row = rows[i];
        if (!std::isfinite(row.Threshold) || !std::isfinite(row.Intercept) || !std::isfinite(row.Slope)) {
            return kFisheyeErrorInvalidArgument;
        }
        if (i > 0 && !(row.Threshold > rows[i - 1].Threshold)) {
            return kFisheyeErrorInvalidArgument;
        }
    }
    auto table = std::make_shared<const FisheyeLensRows>(rows.begin(), rows.end());
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.loaded[number] = std::move(table);
    return kFisheyeOk;
}

std::shared_ptr<const FisheyeInverseLens> FisheyeLens_Inverse(int profile) {
    if (profile < 0 || profile >= kFisheyeLensProfileCount) {
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.inverse[profile];
}

int FisheyeLens_LoadInverse(int profile, std::span<const double> radii, double stepDegrees) {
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
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.inverse[profile] = std::move(table);
    return kFisheyeOk;
}

void FisheyeLens_ResetLoaded() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.loaded.fill(nullptr);
    r.inverse.fill(nullptr);
    r.fallbackLogged.fill(false);
}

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

void FisheyeLens_SetLogSink(std::function<void(const std::string&)> sink) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sink = std::move(sink);
}
