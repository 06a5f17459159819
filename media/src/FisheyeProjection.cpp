#include "FisheyeProjection.h"

void FisheyeMesh_FillIndices(std::uint16_t*) {}
void FisheyeMesh_FillPositions(float*, float) {}
void FisheyeAngle::set(float degrees) { Degrees = degrees; }
float FisheyeWrap360(float value) { return value; }
float FisheyePitchLimit(float, float) { return 0; }
float FisheyeYawLimit(float, float, float, float) { return 0; }

_FisheyeProjection::_FisheyeProjection() {}
void _FisheyeProjection::setInputSize(std::int32_t, std::int32_t) {}
void _FisheyeProjection::setCenter(float, float) {}
void _FisheyeProjection::setRadius(float) {}
void _FisheyeProjection::setOutputRegion(float, float) {}
void _FisheyeProjection::setFillReversed(bool) {}
void _FisheyeProjection::setLensTable(int) {}
void _FisheyeProjection::setZoom(float) {}
void _FisheyeProjection::setPitch(float) {}
void _FisheyeProjection::setYaw(float) {}
void _FisheyeProjection::setRoll(float) {}
void _FisheyeProjection::setScroll(float) {}
void _FisheyeProjection::fillRegion(float*) {}
void _FisheyeProjection::fillPanorama(float*, std::int32_t) {}
void _FisheyeProjection::fillHalfPanorama(float*, bool) {}
void _FisheyeProjection::fillCroppedPanorama(float*) {}
bool _FisheyeProjection::regionPointToInPoint(float, float, std::int32_t*, std::int32_t*) const { return false; }
std::size_t _FisheyeProjection::findRow(double) { return 0; }
void _FisheyeProjection::writeVertex(float*, int, int, double, double) const {}
