// A renderer for the fisheye handle that draws nothing: it applies the settings through the view
// state, runs each transition step as soon as it is asked for, and counts what the handle asked of it. Lets the
// library interface and the gesture control be tested without a GL context.
#pragma once

#include <vector>

#include "FisheyeLib.h"
#include "FisheyeViewState.h"

// Its address travels through the handle as an opaque _FisheyeGLContext pointer, and the table
// from headlessOps() creates it, casts it back on each call and deletes it. Tests read the
// counters and set failNextSetOption directly between calls.
struct HeadlessRenderer {
    FisheyeViewState view;
    // Two floats per mesh vertex. The view state gets it as a raw pointer with no size, so it must
    // not be made smaller.
    std::vector<float> uv = std::vector<float>(kFisheyeMeshVertices * 2);
    int setOptionCalls = 0;
    std::uint32_t lastMask = 0;
    std::vector<std::uint32_t> masks;
    int failNextSetOption = 0;  // a code the next SetOption returns instead of applying
    std::uint32_t inputTexture = 0;
    // 99 lies outside the accepted kinds 0 and 1, so a test can tell that no output has been set
    // yet.
    std::uint32_t outputKind = 99;
    int framesDrawn = 0;
    int transitionSteps = 0;

    // Valid only for a pointer made by the create entry of headlessOps(), since the cast checks
    // nothing.
    static HeadlessRenderer* of(_FisheyeGLContext* state) { return reinterpret_cast<HeadlessRenderer*>(state); }
    static HeadlessRenderer* of(FisheyeHandle handle) { return of(handle->GLContext); }
};

// One table serves all handles. Its entries are matched by position, so their order must follow
// the members of FisheyeOps, and they capture nothing: what they need comes from the context
// argument.
inline const FisheyeOps& headlessOps() {
    struct Drawer : FisheyeTransitionDrawer {
        HeadlessRenderer* r;
        explicit Drawer(HeadlessRenderer* renderer) : r(renderer) {}
        void drawRegionTexture(const float*) override {}
        void drawStep(const FisheyeTransitionFrame&) override { ++r->transitionSteps; }
    };
    static const FisheyeOps ops = {
        [](_FisheyeGLContext** state, std::uint32_t version) {
            // Checked before the allocation, so a refused version leaves *state untouched and
            // nothing to free.
            if (!FisheyeVersionAccepted(version)) {
                return kFisheyeErrorVersion;
            }
            *state = reinterpret_cast<_FisheyeGLContext*>(new HeadlessRenderer());
            return kFisheyeOk;
        },
        [](_FisheyeGLContext** state) {
            if (state == nullptr) {
                return kFisheyeErrorInvalidArgument;
            }
            // A null *state is fine here, because deleting null does nothing; only a null address
            // is refused.
            delete HeadlessRenderer::of(*state);
            *state = nullptr;
            return kFisheyeOk;
        },
        [](_FisheyeGLContext* state, FisheyeChangeSet* change) {
            HeadlessRenderer* r = HeadlessRenderer::of(state);
            ++r->setOptionCalls;
            // Recorded before a planned failure is looked at, so refused calls show up in the
            // count and the masks too.
            r->lastMask = change->Mask;
            r->masks.push_back(change->Mask);
            if (r->failNextSetOption != 0) {
                const int code = r->failNextSetOption;
                // Cleared before returning, so one planned failure hits one call: that change
                // never reaches the view, and the next call applies normally.
                r->failNextSetOption = 0;
                return code;
            }
            return r->view.apply(*change);
        },
        [](_FisheyeGLContext* state) {
            HeadlessRenderer* r = HeadlessRenderer::of(state);
            if (!r->view.ready()) {
                return kFisheyeErrorNotReady;
            }
            // A running transition takes up the whole call, so framesDrawn counts only plain
            // frames.
            if (r->view.transitionActive()) {
                Drawer drawer(r);
                return r->view.runTransitionStep(drawer, r->uv.data());
            }
            if (r->view.dirty()) {
                r->view.fillMesh(r->uv.data());
            }
            ++r->framesDrawn;
            return kFisheyeOk;
        },
        [](_FisheyeGLContext* state, float* yaw, float* pitch, float* roll, float* scroll, std::uint32_t* scale) {
            return HeadlessRenderer::of(state)->view.getView(yaw, pitch, roll, scroll, scale);
        },
        [](_FisheyeGLContext* state, std::int32_t* x, std::int32_t* y, float yaw, float pitch, float roll) {
            return HeadlessRenderer::of(state)->view.anglesToInPoint(x, y, yaw, pitch, roll);
        },
        [](_FisheyeGLContext* state, std::int32_t x, std::int32_t y, float* yaw, float* pitch, float* roll) {
            return HeadlessRenderer::of(state)->view.inPointToAngles(x, y, yaw, pitch, roll);
        },
        [](_FisheyeGLContext* state, std::int32_t x, std::int32_t y, std::int32_t* inX, std::int32_t* inY) {
            return HeadlessRenderer::of(state)->view.outPointToInPoint(x, y, inX, inY);
        },
        [](_FisheyeGLContext* state, std::uint32_t texture) {
            HeadlessRenderer* r = HeadlessRenderer::of(state);
            r->inputTexture = texture;
            // The number itself is not checked, so texture 0 also counts as supplied.
            r->view.markSupplied(kFisheyeHasInTexture);
            return kFisheyeOk;
        },
        [](_FisheyeGLContext* state, std::uint32_t kind, std::uint32_t) {
            HeadlessRenderer* r = HeadlessRenderer::of(state);
            // Refused before anything is stored, so a bad kind leaves the earlier output in place.
            if (kind > 1) {
                return kFisheyeErrorInvalidArgument;
            }
            r->outputKind = kind;
            r->view.markSupplied(kFisheyeHasOutTarget);
            return kFisheyeOk;
        },
    };
    return ops;
}
