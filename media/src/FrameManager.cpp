#include "FrameManager.h"

namespace media {

FrameManager::FrameManager() = default;
FrameManager::~FrameManager() = default;

void FrameManager::setTidewellFunctions(const TidewellFunctions&) {}
void FrameManager::resetTidewellForTesting() {}
int FrameManager::tidewellRefCount() { return 0; }
void FrameManager::setDeviceFacts(DeviceFacts) {}

void FrameManager::setHostInfo(const char*, int, const char*, const char*) {}
void FrameManager::setPreferProtocol(int) {}
void FrameManager::setUseHTTPS(bool) {}
void FrameManager::setEAGLView(EAGLView* view) { eaglView = view; }
void FrameManager::setVideoEnabled(bool) {}
void FrameManager::setAudioEnabled(bool) {}
void FrameManager::setDeviceID(const char*) {}
void FrameManager::setCameraMAC(const char*) {}
void FrameManager::setAudioOutputFactory(RemoteIOPlayer::OutputFactory) {}

std::intptr_t FrameManager::connectCamera(int, int) { return -1; }
std::intptr_t FrameManager::connectServer(const char*) { return -1; }
std::intptr_t FrameManager::connectPlayback(const char*) { return -1; }
std::intptr_t FrameManager::stopStreaming() { return -1; }
int FrameManager::getStatus() { return kStopped; }
void FrameManager::setActive(bool) {}

std::intptr_t FrameManager::playbackPause() { return -1; }
std::intptr_t FrameManager::playbackResume() { return -1; }
void FrameManager::playbackForwardSpeed(int) {}
void FrameManager::playbackForward() {}
void FrameManager::playbackBackward() {}

void FrameManager::setScaleWithXY(double, double) {}
void FrameManager::setScaleWithDeltaX(double) {}
void FrameManager::resetScale() {}
void FrameManager::setLocationWithXY(double, double) {}
void FrameManager::setLocationWithPoints(double, double, double, double) {}
void FrameManager::setGestureEndPan(bool) {}
void FrameManager::resetLocation() {}

std::intptr_t FrameManager::handleStatus(std::uint32_t, std::uintptr_t) { return 0; }
std::intptr_t FrameManager::handleMediaData(const TMediaDataPacketInfo*) { return 0; }
std::intptr_t FrameManager::onStatusCallback(void*, std::uint32_t, std::uintptr_t, std::uintptr_t) { return 0; }
std::intptr_t FrameManager::onMediaCallback(void*, TMediaDataPacketInfo*) { return 0; }
int FrameManager::getAudioData(std::uint8_t*, int* byteCount) {
  *byteCount = 0;
  return kNoData;
}

std::uint16_t FrameManager::aacConfigForSampleRate(std::uint32_t) { return 0; }
std::optional<std::int64_t> FrameManager::extensionBlockSecond(const std::uint8_t*, std::size_t) { return {}; }

std::size_t FrameManager::videoQueueSize() { return 0; }
std::size_t FrameManager::audioQueueSize() { return 0; }
bool FrameManager::hasDecodeThread() { return false; }
bool FrameManager::hasAudioPlayer() { return false; }
std::uint32_t FrameManager::currentVideoCodec() { return 0; }

}  // namespace media
