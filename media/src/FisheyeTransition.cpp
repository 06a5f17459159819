#include "FisheyeTransition.h"

#include "FisheyeLib.h"

FisheyeTransitionChoice FisheyeTransition_Choose(std::int32_t, std::uint32_t, std::uint32_t) { return {}; }
void _TransitionAnimator::start(int kind) { Kind = kind; }
bool _TransitionAnimator::advance() { return false; }
FisheyeMatrix4 FisheyeMatrix_Identity() { return FisheyeMatrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
FisheyeMatrix4 FisheyeMatrix_Multiply(const FisheyeMatrix4& a, const FisheyeMatrix4&) { return a; }
FisheyeMatrix4 FisheyeMatrix_Perspective(float, float) { return FisheyeMatrix_Identity(); }
FisheyeMatrix4 FisheyeMatrix_View() { return FisheyeMatrix_Identity(); }
FisheyeMatrix4 FisheyeMatrix_Scale(float, float, float) { return FisheyeMatrix_Identity(); }
FisheyeMatrix4 FisheyeMatrix_Rotation(float, float, float) { return FisheyeMatrix_Identity(); }
FisheyeTransitionMesh FisheyeTransition_BuildSphere() { return {}; }
FisheyeTransitionMesh FisheyeTransition_BuildPanorama() { return {}; }
int FisheyeTransition_FillPanorama(FisheyeTransitionMesh&, int) { return 0; }
