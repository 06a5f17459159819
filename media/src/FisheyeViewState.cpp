#include "FisheyeViewState.h"

bool operator==(const FisheyeViewport& a, const FisheyeViewport& b) {
    return a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height;
}

FisheyeViewState::FisheyeViewState() {}
int FisheyeViewState::apply(FisheyeChangeSet&, FisheyeApplyEffects*) { return 0; }
void FisheyeViewState::markSupplied(std::uint32_t hasFlag) { flags_ |= hasFlag; }
bool FisheyeViewState::fillMesh(float*) { return false; }
void FisheyeViewState::fillDoubleHalf(float*, bool) {}
void FisheyeViewState::fillRegion(float*) {}
int FisheyeViewState::runTransitionStep(FisheyeTransitionDrawer&, float*) { return 0; }
int FisheyeViewState::getView(float*, float*, float*, float*, std::uint32_t*) const { return 0; }
int FisheyeViewState::anglesToInPoint(std::int32_t*, std::int32_t*, float, float, float) const { return 0; }
int FisheyeViewState::inPointToAngles(std::int32_t, std::int32_t, float*, float*, float*) const { return 0; }
int FisheyeViewState::outPointToInPoint(std::int32_t, std::int32_t, std::int32_t*, std::int32_t*) const { return 0; }
