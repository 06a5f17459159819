#include "FisheyeLib.h"

bool FisheyeVersionAccepted(std::uint32_t version) {
    return (version & 0xFFu) == 0x33u && (version & 0xFFFFu) <= 0x30FFu;
}

bool operator==(const _FisheyeRect& a, const _FisheyeRect& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

int Fisheye_InitialWith(FisheyeHandle* out, std::uint32_t, const FisheyeOps*) {
    if (out != nullptr) *out = nullptr;
    return kFisheyeErrorInvalidArgument;
}
int Fisheye_Release(FisheyeHandle*) { return kFisheyeErrorInvalidArgument; }
int Fisheye_SetOption(FisheyeHandle, _FisheyeOption*) { return kFisheyeErrorNullHandle; }
int Fisheye_OneFrame(FisheyeHandle) { return kFisheyeErrorNullHandle; }
int Fisheye_SetModelName(FisheyeHandle, const char*) { return kFisheyeErrorNullHandle; }
int Fisheye_ResetView(FisheyeHandle) { return kFisheyeErrorNullHandle; }
int Fisheye_SetInputTexture(FisheyeHandle, std::uint32_t) { return kFisheyeErrorNullHandle; }
int Fisheye_SetOutputFramebuffer(FisheyeHandle, std::uint32_t, std::uint32_t) { return kFisheyeErrorNullHandle; }

const FisheyeModelProfile FisheyeModelProfiles[kFisheyeModelProfileCount] = {};

std::optional<_tFisheyeInfo> FisheyeInfo_Read(std::span<const std::uint8_t>) { return std::nullopt; }
