// Refilling the dewarp mesh, as a drag does for every step: the regional view (the heaviest: a
// rotation, a gnomonic projection and a lens-table search per vertex), the ceiling panorama and
// the cropped panorama, each for the 1800 vertices of the mesh.
#include "FisheyeProjection.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

_FisheyeProjection makeProjection() {
    _FisheyeProjection p;
    p.setInputSize(2048, 2048);
    p.setCenter(1024, 1024);
    p.setRadius(1000);
    p.setOutputRegion(1280, 720);
    p.setPitch(40);
    return p;
}

// Each iteration turns the view a little, like one drag step, and refills the mesh.
void BM_RegionMesh(benchmark::State& state) {
    _FisheyeProjection p = makeProjection();
    std::vector<float> uv(kFisheyeMeshVertices * 2);
    float roll = 0;
    for (auto _ : state) {
        roll = roll >= 359 ? 0 : roll + 1;
        p.setRoll(roll);
        p.fillRegion(uv.data());
        benchmark::DoNotOptimize(uv.data());
    }
    state.SetItemsProcessed(state.iterations() * kFisheyeMeshVertices);
}
BENCHMARK(BM_RegionMesh);

void BM_CeilingPanoramaMesh(benchmark::State& state) {
    _FisheyeProjection p = makeProjection();
    std::vector<float> uv(kFisheyeMeshVertices * 2);
    float scroll = 0;
    for (auto _ : state) {
        scroll = scroll >= 359 ? 0 : scroll + 1;
        p.setScroll(scroll);
        p.fillPanorama(uv.data(), 1);
        benchmark::DoNotOptimize(uv.data());
    }
    state.SetItemsProcessed(state.iterations() * kFisheyeMeshVertices);
}
BENCHMARK(BM_CeilingPanoramaMesh);

void BM_CroppedPanoramaMesh(benchmark::State& state) {
    _FisheyeProjection p = makeProjection();
    p.setInputSize(2048, 1200);
    p.setCenter(1024, 600);
    std::vector<float> uv(kFisheyeMeshVertices * 2);
    for (auto _ : state) {
        p.fillCroppedPanorama(uv.data());
        benchmark::DoNotOptimize(uv.data());
    }
    state.SetItemsProcessed(state.iterations() * kFisheyeMeshVertices);
}
BENCHMARK(BM_CroppedPanoramaMesh);

}  // namespace
