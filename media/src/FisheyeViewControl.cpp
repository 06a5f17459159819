#include "FisheyeViewControl.h"

FisheyeViewControl::FisheyeViewControl() {}
void FisheyeViewControl::setMountType(std::int64_t) {}
void FisheyeViewControl::setDefaultPTZ(bool, bool) {}
void FisheyeViewControl::setRegionFromPanorama() {}
void FisheyeViewControl::dragStep(FisheyeFloatPoint, FisheyeFloatPoint) {}
void FisheyeViewControl::fling(const std::function<void()>&) {}
void FisheyeViewControl::zoom(double) {}
void FisheyeViewControl::resetDrag() {}
void FisheyeViewControl::calculateIncrement(FisheyeFloatPoint, FisheyeFloatPoint, float* incX, float* incY) const {
    *incX = 0;
    *incY = 0;
}
void FisheyeViewControl::applyIncrement(float, float) {}
int FisheyeViewControl::send(std::uint32_t) { return 0; }
