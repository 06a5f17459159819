// The day timeline's bar colouring per layout pass: 400 bars in sight (a view 1,200 points wide)
// against 1,000 recording clips, the most the server's interval query returns. The goal is
// under 2 ms a pass. Three figures:
//  - timeline_colour/linear: every bar tests every clip, as a plain reading of "is this minute
//    recorded" does (the reference);
//  - timeline_colour/sorted: the clips merged into sorted intervals once, then one binary search
//    per bar (what the view does), and the merge itself per set of clips;
//  - timeline_layout_pass: the whole pass of the view on Qt's offscreen platform (reload, 400
//    cells dequeued, coloured, ticked and labelled).
// Its own main: the view needs a QApplication.
#include "QNTRTimelineView.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <random>

namespace {

using platform::Date;
using std::chrono::seconds;

constexpr int kBars = 400;
constexpr int kClips = 1000;
const Date kStart = Date(seconds(1773100800));  // a whole minute

// 1,000 clips of 1 to 20 minutes with gaps of 0 to 10 minutes, over about 11 days, shuffled as a
// reply might list them.
std::vector<std::shared_ptr<devices::QNTRRecordingClip>> clips() {
    std::mt19937 random(7);
    std::vector<std::shared_ptr<devices::QNTRRecordingClip>> out;
    Date at = kStart;
    for (int i = 0; i < kClips; ++i) {
        auto clip = std::make_shared<devices::QNTRRecordingClip>();
        at += seconds(60 * static_cast<int>(random() % 11));
        clip->startDate = at;
        at += seconds(60 + 60 * static_cast<int>(random() % 20));
        clip->endDate = at;
        out.push_back(clip);
    }
    std::shuffle(out.begin(), out.end(), random);
    return out;
}

// The 400 bars in sight halfway through the clips.
Date firstBarInSight() { return kStart + seconds(60 * 8000); }

void linear(benchmark::State& state) {
    const auto all = clips();
    int recorded = 0;
    for (auto _ : state) {
        recorded = 0;
        for (int i = 0; i < kBars; ++i) {
            const Date m = firstBarInSight() + seconds(60 * i);
            for (const auto& clip : all) {
                if (clip->startDate && clip->endDate && *clip->startDate <= m && m <= *clip->endDate) {
                    ++recorded;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(recorded);
    }
    state.counters["recorded_bars"] = recorded;
}

void sorted(benchmark::State& state) {
    const playback::RecordingCoverage coverage(clips());
    int recorded = 0;
    for (auto _ : state) {
        recorded = 0;
        for (int i = 0; i < kBars; ++i) {
            recorded += coverage.contains(firstBarInSight() + seconds(60 * i));
        }
        benchmark::DoNotOptimize(recorded);
    }
    state.counters["recorded_bars"] = recorded;
}

void merge(benchmark::State& state) {
    const auto all = clips();
    for (auto _ : state) {
        playback::RecordingCoverage coverage(all);
        benchmark::DoNotOptimize(coverage.intervals().data());
    }
}

void layoutPass(benchmark::State& state) {
    playback::QNTRTimelineView view(QRect(0, 0, kBars * playback::QNTRTimelineView::kBarWidth, 80));
    view.setTimezone("Europe/Berlin");
    view.setStartDate(kStart);
    view.setEndDate(kStart + seconds(14 * 86400));
    view.setSelectedDate(firstBarInSight() + seconds(60 * kBars / 2));
    view.setRecordingClips(clips());
    view.reloadData();
    view.show();
    QCoreApplication::processEvents();
    view.layoutSubviews();
    for (auto _ : state) {
        view.reloadData();
    }
    state.counters["cells"] = static_cast<double>(view.collectionView->visibleCells().size());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("timeline_colour/linear", &linear)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("timeline_colour/sorted", &sorted)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("timeline_colour/merge_1000_clips", &merge)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("timeline_layout_pass", &layoutPass)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
