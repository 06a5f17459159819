// The gesture half of a fisheye view without GL: the view's option record, its default angles, and
// the mapping of drag steps, flings and pinches onto the library's angles and zoom. The view
// (EAGLView) keeps one, hands it the library's option call, and redraws after each step; every
// value sent stays finite and inside the library's clamps whatever the rate and size of the input.
//
// Not thread-safe by itself: the view serialises gestures and drawing with its own lock.
#pragma once

#include <cstdint>
#include <functional>

#include "FisheyeLib.h"

// The view's dewarp types (what the user picks) and their library DewarpType.
inline constexpr int kFisheyeViewDewarpNone = 0;
inline constexpr int kFisheyeViewDewarpPanorama = 1;
inline constexpr int kFisheyeViewDewarpRegion = 2;
inline constexpr int kFisheyeViewDewarpCropped = 3;

struct FisheyeFloatPoint {
    float fX = 0;
    float fY = 0;
};

class FisheyeViewControl {
public:
    // Sends the record with its Flags set (Fisheye_SetOption on the view's handle); the library
    // writes the values it uses back into it. An empty sender means "no handle".
    using Sender = std::function<int(_FisheyeOption& option)>;

    FisheyeViewControl();

    void setSender(Sender sender) { send_ = std::move(sender); }
    bool hasSender() const { return static_cast<bool>(send_); }
    _FisheyeOption& options() { return opts_; }
    const _FisheyeOption& options() const { return opts_; }

    // Mount type from the view's argument: 0 wall, 1 ceiling, anything else floor; sends 0x40
    // and then the default view.
    void setMountType(std::int64_t type);
    // Default angles (`angles`) and zoom (`zoom`) for the mount; sends 0x1F00 with a sender.
    void setDefaultPTZ(bool angles = true, bool zoom = true);
    // What selecting the regional view from a ceiling or floor camera's panorama asks for.
    void setRegionFromPanorama();

    // One drag step from `begin` to `end` (view points): the increments, then applied.
    void dragStep(FisheyeFloatPoint begin, FisheyeFloatPoint end);
    // The drag ended: the fling of the last step's length, drawn through `redraw` after each of
    // its steps. Does nothing after a step of 2 points or less in both directions.
    void fling(const std::function<void()>& redraw);
    // A pinch: the scale changes by the integer part of Scale·delta·0.01 (the fraction is kept
    // for the next pinch step, so slow pinches at a high event rate still zoom).
    void zoom(double delta);
    // Forgets the drag and fling state.
    void resetDrag();

    // The angle increments of a drag from begin to end (degrees), for the view's dewarp state.
    void calculateIncrement(FisheyeFloatPoint begin, FisheyeFloatPoint end, float* incX, float* incY) const;
    // Applies increments: scroll in the panorama, roll or yaw and pitch in the regional view.
    void applyIncrement(float dx, float dy);

    // The last drag step, which is the fling's velocity (its current step while flinging).
    float locationX() const { return xLocation_; }
    float locationY() const { return yLocation_; }

private:
    int send(std::uint32_t flags);

    Sender send_;
    _FisheyeOption opts_{};
    FisheyeFloatPoint mouseBeg_;
    FisheyeFloatPoint mouseEnd_;
    float xLocation_ = 0;
    float yLocation_ = 0;
    float slideIncX_ = 0;
    float slideIncY_ = 0;
    double zoomCarry_ = 0;
};

// Fling: the last step's length is clamped to this in the regional view, and to the other in the
// other views; a step this short or shorter in both directions does not fling.
inline constexpr float kFisheyeFlingLimitRegion = 30;
inline constexpr float kFisheyeFlingLimitOther = 10;
inline constexpr float kFisheyeFlingDeadZone = 2;
inline constexpr int kFisheyeFlingSteps = 15;
