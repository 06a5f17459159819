// The fisheye library's GL renderer: the engine behind a handle made by Fisheye_Initial. It keeps
// the applied settings (FisheyeViewState), owns the GL objects (one program, the dewarp mesh, a
// framebuffer, the transition renderer's meshes, programs and textures) and draws one frame of the
// current view mode from the input texture into the output target.
//
// Every call runs on the caller's thread with the caller's GL context current (GL ES 2) and, when
// it comes through a handle, under the handle's mutex.
#pragma once

#include "FisheyeLib.h"
#include "FisheyeViewState.h"

#include <cstdint>
#include <functional>

// Makes a handle over the GL renderer (Fisheye_InitialWith over FisheyeGL_Operations()); the
// caller's GL context must be current.
int Fisheye_Initial(FisheyeHandle* out, std::uint32_t version);

// A transition draws one step per kFisheyeTransitionStepMs, paced by MainQueue::main(): a frame
// before the next step is due draws the last step again. `request` runs on the main queue when
// the next step falls due, and should make the owner call Fisheye_OneFrame (a paint); empty for
// none. 0x80000001 for a null handle, 0x80000003 for a handle over another renderer.
int Fisheye_SetStepRequest(FisheyeHandle handle, std::function<void()> request);

// The renderer's operation table.
const FisheyeOps& FisheyeGL_Operations();

int FisheyeGL_Initial(_FisheyeGLContext** state, std::uint32_t version);
int FisheyeGL_Release(_FisheyeGLContext** state);
int FisheyeGL_SetOption(_FisheyeGLContext* state, FisheyeChangeSet* change);
int FisheyeGL_OneFrame(_FisheyeGLContext* state);
int FisheyeGL_SetInputTexture(_FisheyeGLContext* state, std::uint32_t texture);
// kind 1: `name` is 0 (the default framebuffer) or a framebuffer; kind 0: `name` is a texture,
// attached to the renderer's own framebuffer, which becomes the target. Other kinds: 0x80000003.
int FisheyeGL_SetOutputTarget(_FisheyeGLContext* state, std::uint32_t kind, std::uint32_t name);

// Read-only looks at a renderer (tests and debug screens).
const FisheyeViewState* FisheyeGL_ViewState(const _FisheyeGLContext* state);
// The GL viewport the renderer draws into: x, y, width, height.
FisheyeViewport FisheyeGL_DrawViewport(const _FisheyeGLContext* state);

// ---- GL object routines: 0, or 0x80000003 for null arguments or names of the wrong kind ----
struct SU_Texture {
    std::uint32_t Name = 0;
};
int SU_CreateShader(std::uint32_t* shader, const char* source, std::uint32_t type);
int SU_DeleteShader(std::uint32_t* shader);
int SU_CreateProgram(std::uint32_t* program, std::uint32_t vertexShader, std::uint32_t fragmentShader);
int SU_DeleteProgram(std::uint32_t* program);
int SU_CreateTexture(SU_Texture* texture);
int SU_DeleteTexture(std::uint32_t* texture);
int SU_CreateFrameBuffer(std::uint32_t* framebuffer);
int SU_DeleteFrameBuffer(std::uint32_t* framebuffer);
// The power-of-two side for a width and a height (each rounded to the nearer power in the log),
// the larger of the two, capped at the GL limit.
int SU_GetPow2TextureSize(std::uint32_t* size, std::uint32_t width, std::uint32_t height);
