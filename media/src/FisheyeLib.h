// Fisheye library interface: the option record, result codes and the flat Fisheye_ functions over
// an opaque handle, plus the in-band lens record that fisheye cameras put in their video frames.
//
// The library is split in two. This half (target media_fisheye) holds the handle, the option
// decoding, the model-name lookup and the geometry; it makes no GL call and has no Qt. The
// renderer that draws (target of the GL side) fills a FisheyeOps table; Fisheye_InitialWith makes
// a handle over any such table, and the GL side's Fisheye_Initial passes its own.
//
// Threads. Every Fisheye_ function except Fisheye_InitialWith and Fisheye_Release runs under the
// handle's recursive mutex; those two hold it around their own work. Different handles share
// nothing but constant tables and the lens tables (which are guarded, FisheyeLensTables.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "OSIsolate.h"

// ---- Result codes ----------------------------------------------------------------------------
inline constexpr int kFisheyeOk = 0;
// Option record: Format not 0 or 1, or a flagged buffer pointer null.
inline constexpr int kFisheyeErrorOptionRecord = -1;
// Null handle, or null renderer state in the renderer's operations.
inline constexpr int kFisheyeErrorNullHandle = static_cast<int>(0x80000001u);
inline constexpr int kFisheyeErrorOutOfMemory = static_cast<int>(0x80000002u);
// Null pointer, value out of range, model name not in the table or too long, GL object not valid.
inline constexpr int kFisheyeErrorInvalidArgument = static_cast<int>(0x80000003u);
inline constexpr int kFisheyeErrorVersion = static_cast<int>(0x80000005u);
// Renderer not ready: settings or targets missing.
inline constexpr int kFisheyeErrorNotReady = static_cast<int>(0x80060001u);
// Angle or zoom setting refused in the cropped-circle panorama.
inline constexpr int kFisheyeErrorCroppedPanorama = static_cast<int>(0x80060003u);
inline constexpr int kFisheyeErrorGLObject = static_cast<int>(0x80070002u);
inline constexpr int kFisheyeErrorGLProgram = static_cast<int>(0x80070003u);
// Not an error: a transition step was drawn; present it and call Fisheye_OneFrame again.
inline constexpr int kFisheyeTransitionInProgress = static_cast<int>(0x80070004u);

// The interface version EAGLView passes to Fisheye_Initial.
inline constexpr std::uint32_t kFisheyeInterfaceVersion = 0x30303033u;
// Version check of the renderer: lowest byte 0x33 and low 16 bits at most 0x30FF.
bool FisheyeVersionAccepted(std::uint32_t version);

// ---- Option record ---------------------------------------------------------------------------
enum e_FisheyeMountType : std::int32_t {
    eFisheyeMountWall = 0,     // optical axis horizontal
    eFisheyeMountCeiling = 1,  // camera looks down
    eFisheyeMountFloor = 2,    // camera looks up
};

enum e_FisheyeViewMode : std::uint32_t {
    eFisheyeViewNone = 0,  // the picture as it comes
    eFisheyeViewRegion = 1,
    eFisheyeViewPanorama = 2,
    eFisheyeViewDoublePanorama = 3,
    eFisheyeViewCroppedPanorama = 4,
};

// DewarpType values of the option record; DewarpType d selects view mode d + 1.
inline constexpr std::int32_t kFisheyeDewarpRegion = 0;
inline constexpr std::int32_t kFisheyeDewarpPanorama = 1;
inline constexpr std::int32_t kFisheyeDewarpDoublePanorama = 2;
inline constexpr std::int32_t kFisheyeDewarpCroppedPanorama = 3;

// Format of a picture: a GL object (texture in, framebuffer or texture out) or a memory picture.
inline constexpr std::int32_t kFisheyeFormatMemory = 0;
inline constexpr std::int32_t kFisheyeFormatGL = 1;

struct _FisheyeVPicture {
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint32_t Stride;
    std::int32_t Format;
    std::uint8_t* Buffer;
};

struct _FisheyePoint {
    std::int32_t X;
    std::int32_t Y;
};

struct _FisheyeRect {
    std::int32_t Left;
    std::int32_t Top;
    std::int32_t Right;
    std::int32_t Bottom;
};

bool operator==(const _FisheyeRect& a, const _FisheyeRect& b);

// Flags of _FisheyeOption: which of its fields to apply.
inline constexpr std::uint32_t FISHEYE_OPT_IN_PICTURE = 0x0001;
inline constexpr std::uint32_t FISHEYE_OPT_IN_BUFFER = 0x0002;
inline constexpr std::uint32_t FISHEYE_OPT_OUT_PICTURE = 0x0004;
inline constexpr std::uint32_t FISHEYE_OPT_OUT_BUFFER = 0x0008;
inline constexpr std::uint32_t FISHEYE_OPT_FOV_CENTER = 0x0010;
inline constexpr std::uint32_t FISHEYE_OPT_FOV_RADIUS = 0x0020;
inline constexpr std::uint32_t FISHEYE_OPT_MOUNT_TYPE = 0x0040;
inline constexpr std::uint32_t FISHEYE_OPT_DEWARP_TYPE = 0x0080;
inline constexpr std::uint32_t FISHEYE_OPT_YAW = 0x0100;
inline constexpr std::uint32_t FISHEYE_OPT_PITCH = 0x0200;
inline constexpr std::uint32_t FISHEYE_OPT_ROLL = 0x0400;
inline constexpr std::uint32_t FISHEYE_OPT_SCALE = 0x0800;
inline constexpr std::uint32_t FISHEYE_OPT_SCROLL = 0x1000;
inline constexpr std::uint32_t FISHEYE_OPT_OUT_ROI = 0x2000;

// The caller owns it; the library reads the flagged fields and, after a successful call, writes
// the Yaw, Pitch, Roll, Scale and Scroll it actually uses back into the flagged ones.
struct _FisheyeOption {
    std::uint32_t Flags;
    _FisheyeVPicture InVPicture;
    _FisheyeVPicture OutVPicture;
    _FisheyePoint FOVCenter;  // centre of the fisheye circle, input pixels
    std::uint32_t FOVRadius;  // radius of the fisheye circle, input pixels
    std::int32_t MountType;   // e_FisheyeMountType
    std::int32_t DewarpType;  // kFisheyeDewarp*
    float Yaw;                // degrees, wall camera only
    float Pitch;              // degrees away from the optical axis
    float Roll;               // degrees about the optical axis (ceiling and floor cameras)
    std::uint32_t Scale;      // percent; 100 gives a vertical field of view of 90 degrees
    float Scroll;             // degrees, rotation of the panorama about the optical axis
    _FisheyeRect OutRoi;      // output pixels
};

// ---- What the handle hands the renderer --------------------------------------------------------
// Change-mask bits: what the renderer must apply from the staged values.
inline constexpr std::uint32_t kFisheyeChangeInPicture = 0x1;
inline constexpr std::uint32_t kFisheyeChangeInBuffer = 0x2;
inline constexpr std::uint32_t kFisheyeChangeOutPicture = 0x4;
inline constexpr std::uint32_t kFisheyeChangeOutBuffer = 0x8;
inline constexpr std::uint32_t kFisheyeChangeOutRegion = 0x10;
inline constexpr std::uint32_t kFisheyeChangeCenter = 0x20;
inline constexpr std::uint32_t kFisheyeChangeRadius = 0x40;
inline constexpr std::uint32_t kFisheyeChangeMountType = 0x80;
inline constexpr std::uint32_t kFisheyeChangeViewMode = 0x100;
inline constexpr std::uint32_t kFisheyeChangePitch = 0x200;
inline constexpr std::uint32_t kFisheyeChangeYaw = 0x400;
inline constexpr std::uint32_t kFisheyeChangeRoll = 0x800;
inline constexpr std::uint32_t kFisheyeChangeScroll = 0x1000;
inline constexpr std::uint32_t kFisheyeChangeScale = 0x2000;
inline constexpr std::uint32_t kFisheyeChangeLensProfile = 0x4000;

// The handle's change mask followed by its staged values. The renderer applies what `Mask` names
// and writes the values it uses for pitch, yaw, roll, scroll and scale back into this record.
struct FisheyeChangeSet {
    std::uint32_t Mask = 0;
    _FisheyeVPicture InVPicture{};
    _FisheyeVPicture OutVPicture{};
    _FisheyeRect OutRoi{};
    _FisheyePoint FOVCenter{};
    std::uint32_t FOVRadius = 0;
    std::int32_t MountType = eFisheyeMountWall;
    std::uint32_t ViewMode = eFisheyeViewNone;
    float Pitch = 0;
    float Yaw = 0;
    float Roll = 0;
    float Scroll = 0;
    std::uint32_t Scale = 100;
    std::uint32_t LensProfile = 0;  // 0 to 7, from Fisheye_SetModelName
};

// The renderer state behind a handle; the renderer defines it.
struct _FisheyeGLContext;

// The renderer's operations. Slots 1 to 8 in the order of the handle's operation table; the last
// two serve Fisheye_SetInputTexture and Fisheye_SetOutputFramebuffer.
struct FisheyeOps {
    int (*Initial)(_FisheyeGLContext** state, std::uint32_t version);
    int (*Release)(_FisheyeGLContext** state);
    int (*SetOption)(_FisheyeGLContext* state, FisheyeChangeSet* change);
    int (*OneFrame)(_FisheyeGLContext* state);
    int (*GetView)(_FisheyeGLContext* state, float* yaw, float* pitch, float* roll, float* scroll,
                   std::uint32_t* scale);
    int (*AnglesToInPoint)(_FisheyeGLContext* state, std::int32_t* x, std::int32_t* y, float yaw, float pitch,
                           float roll);
    int (*InPointToAngles)(_FisheyeGLContext* state, std::int32_t x, std::int32_t y, float* yaw, float* pitch,
                           float* roll);
    int (*OutPointToInPoint)(_FisheyeGLContext* state, std::int32_t x, std::int32_t y, std::int32_t* inX,
                             std::int32_t* inY);
    int (*SetInputTexture)(_FisheyeGLContext* state, std::uint32_t texture);
    // kind 1: `name` is a framebuffer (0 the default one); kind 0: `name` is a texture.
    int (*SetOutputTarget)(_FisheyeGLContext* state, std::uint32_t kind, std::uint32_t name);
};

// The object behind the opaque handle.
struct _FisheyeHandle {
    _FisheyeGLContext* GLContext = nullptr;
    std::uint32_t Version = 0;
    FisheyeChangeSet Staged;  // the change mask and the staged values
    FisheyeOps Ops{};
    OSMutex Mutex = nullptr;  // recursive; null when it could not be made (calls then skip locking)
};

using FisheyeHandle = _FisheyeHandle*;

// ---- Functions ---------------------------------------------------------------------------------
// The GL side defines Fisheye_Initial(FisheyeHandle* out, std::uint32_t version) as
// Fisheye_InitialWith over its own operations.
//
// Makes a handle over the renderer `ops` and runs its Initial with `version`. On failure *out is
// null and the renderer's code (or 0x80000003 for a null out or ops, 0x80000002 without memory)
// comes back. The caller's GL context must be current when the renderer needs one.
int Fisheye_InitialWith(FisheyeHandle* out, std::uint32_t version, const FisheyeOps* ops);
// 0x80000003 for a null pointer, 0x80000001 for a null handle; releases and stores null.
int Fisheye_Release(FisheyeHandle* handle);
// Decodes the option record and applies it; returns the first non-zero result.
int Fisheye_SetOption(FisheyeHandle handle, _FisheyeOption* option);
// Draws one frame; kFisheyeTransitionInProgress asks the caller to present and call again.
int Fisheye_OneFrame(FisheyeHandle handle);
// Selects the lens profile of a camera model named in FisheyeModelProfiles.
int Fisheye_SetModelName(FisheyeHandle handle, const char* name);
// Back to the picture as it comes.
int Fisheye_ResetView(FisheyeHandle handle);
int Fisheye_SetInputTexture(FisheyeHandle handle, std::uint32_t texture);
// Non-zero `kind`: `name` is a framebuffer (0 the default one); zero: `name` is a texture.
int Fisheye_SetOutputFramebuffer(FisheyeHandle handle, std::uint32_t kind, std::uint32_t name);

// ---- Camera models ------------------------------------------------------------------------------
struct FisheyeModelProfile {
    char Name[32];             // NUL-terminated, at most 31 characters
    std::int32_t LensProfile;  // 0 to 7
};
inline constexpr std::size_t kFisheyeModelProfileCount = 24;
extern const FisheyeModelProfile FisheyeModelProfiles[kFisheyeModelProfileCount];

// ---- In-band lens record ------------------------------------------------------------------------
// Mount byte values of the lens record.
inline constexpr std::uint8_t kFisheyeInfoMountWall = 0;
inline constexpr std::uint8_t kFisheyeInfoMountCeiling = 1;
inline constexpr std::uint8_t kFisheyeInfoMountFloor = 2;
inline constexpr std::uint8_t kFisheyeInfoMountNoDewarp = 3;
inline constexpr std::uint8_t kFisheyeInfoMountNone = 0xFF;  // no record has arrived
// Tag of the frame information element that carries the record, and the record's length there.
inline constexpr std::uint32_t kFisheyeInfoTag = 19;
inline constexpr std::size_t kFisheyeInfoSize = 8;

struct _tFisheyeInfo {
    std::uint16_t CenterX = 0;  // host order
    std::uint16_t CenterY = 0;
    std::uint16_t Radius = 0;
    std::uint8_t Spare = 0;
    std::uint8_t Mount = kFisheyeInfoMountNone;
};

// Reads the record from the element's bytes (big-endian fields). An element shorter than the
// record is refused (nullopt); bytes after the record are ignored.
std::optional<_tFisheyeInfo> FisheyeInfo_Read(std::span<const std::uint8_t> element);
