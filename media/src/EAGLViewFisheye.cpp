// The fisheye half of the video view: switching dewarping, the library handle and the RGB texture
// that feeds it, the mount and dewarp types, and drawing a picture through the library.
#include "EAGLView.h"

#include "TidewellLog.h"
#include "FisheyeGL.h"

#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPointer>

#include <cstdio>

namespace media {

void EAGLView::shouldFisheyeDewarp(bool dewarp) {
    const bool was = bIsFisheyeDewarping_.exchange(dewarp);
    _FisheyeOption& o = fisheye_.options();
    if (dewarp) {
        xScale_ = 0;
        yScale_ = 0;
        {
            std::lock_guard lock(bufferMutex);
            widthScale_ = 1.0;
        }
        // The next picture sends its geometry again.
        o.InVPicture.Width = 0;
        o.InVPicture.Height = 0;
        o.FOVCenter = {0, 0};
        o.FOVRadius = 0;
    } else {
        {
            std::lock_guard lock(bufferMutex);
            widthScale_ = 0;
        }
        xScale_ = 1;
        yScale_ = 1;
        clampLocation();
    }
    if (dewarp && canvas_ == nullptr) {
        // The dewarping library draws with GL only. The canvas's context is made now rather than at
        // its first paint, so that a dewarp type chosen right after this finds the library handle.
        createCanvas();
        if (isVisible()) {
            canvas_->grabFramebuffer();
        }
    } else if (glReady_ && isValid()) {
        makeCurrent();
        if (was) {
            fisheyeRelease();
        }
        if (dewarp) {
            fisheyeSetUp();
        }
        doneCurrent();
    }
    renderFrame();
}

PictureError EAGLView::renderFisheyeWithWidth(std::uint32_t width, std::uint32_t height, int pixelFormat,
                                              PlaneSource textureY, PlaneSource textureU, PlaneSource textureV,
                                              std::optional<std::int64_t> time) {
    // The planes are copied with their line sizes like any picture, so a padded picture converts to
    // RGB without shear; the paint path dewarps the copy.
    if (width > static_cast<std::uint32_t>(YUVPicture::kMaxSide) ||
        height > static_cast<std::uint32_t>(YUVPicture::kMaxSide)) {
        return PictureError::kBadSize;
    }
    const PictureError error = renderWithWidth(static_cast<int>(width), static_cast<int>(height), pixelFormat, textureY,
                                               textureU, textureV, time);
    if (error == PictureError::kNone) {
        std::lock_guard lock(bufferMutex);
        widthScale_ = 1.0;
    }
    return error;
}

PictureError EAGLView::renderFisheyeWithWidth(std::uint32_t width, std::uint32_t height, int pixelFormat,
                                              PlaneSource textureY, PlaneSource textureUV) {
    return renderFisheyeWithWidth(width, height, pixelFormat, textureY, textureUV, PlaneSource{});
}

void EAGLView::setFisheyeMountType(std::int64_t type) { fisheye_.setMountType(type); }

void EAGLView::setFisheyeDewarpType(std::int64_t type) {
    if (hFisheye_ == nullptr || type == eDewarpType_) {
        return;
    }
    eDewarpType_ = static_cast<int>(type);
    _FisheyeOption& o = fisheye_.options();
    switch (type) {
    case kFisheyeViewDewarpPanorama:
        fisheye_.setDefaultPTZ();
        o.DewarpType = kFisheyeDewarpPanorama;
        sendFisheyeOptions(FISHEYE_OPT_DEWARP_TYPE);
        break;
    case kFisheyeViewDewarpNone:
        Fisheye_ResetView(hFisheye_);
        break;
    case kFisheyeViewDewarpRegion:
        fisheye_.setRegionFromPanorama();
        break;
    default:
        o.DewarpType = kFisheyeDewarpCroppedPanorama;
        sendFisheyeOptions(FISHEYE_OPT_DEWARP_TYPE);
        break;
    }
    renderFrame();
}

void EAGLView::setFisheyeModelName(const std::string& name) {
    if (hFisheye_ != nullptr) {
        Fisheye_SetModelName(hFisheye_, name.c_str());
    }
}

void EAGLView::fisheyeSetDefaultPTZ(bool resetAngles, bool resetZoom) {
    fisheye_.setDefaultPTZ(resetAngles, resetZoom);
}

int EAGLView::sendFisheyeOptions(std::uint32_t flags) {
    if (hFisheye_ == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    _FisheyeOption& o = fisheye_.options();
    o.Flags = flags;
    return Fisheye_SetOption(hFisheye_, &o);
}

bool EAGLView::fisheyeInitial() {
    if (hFisheye_ != nullptr) {
        return true;
    }
    if (Fisheye_Initial(&hFisheye_, kFisheyeInterfaceVersion) != 0) {
        hFisheye_ = nullptr;
        return false;
    }
    // A transition's next step is painted when the library's main-queue timer says it is due.
    Fisheye_SetStepRequest(hFisheye_, [view = QPointer<EAGLView>(this)] {
        if (view) {
            view->redraw();
        }
    });
    if (iRGBTexture_ == 0 || !glIsTexture(iRGBTexture_)) {
        glGenTextures(1, &iRGBTexture_);
        glBindTexture(GL_TEXTURE_2D, iRGBTexture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 128, 128, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        rgbWidth_ = 128;
        rgbHeight_ = 128;
        rgbFilled_ = false;
    }
    if (iRGBFramebuffer_ == 0 || !glIsFramebuffer(iRGBFramebuffer_)) {
        glGenFramebuffers(1, &iRGBFramebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, iRGBFramebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, iRGBTexture_, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    }
    Fisheye_SetInputTexture(hFisheye_, iRGBTexture_);
    Fisheye_SetOutputFramebuffer(hFisheye_, 1, defaultFramebufferObject());
    // Gestures arrive outside the paint path: the library gets the view's context current for
    // options that touch GL (the output region).
    fisheye_.setSender([this](_FisheyeOption& option) {
        if (context() != nullptr && QOpenGLContext::currentContext() != context()) {
            makeCurrent();
        }
        return Fisheye_SetOption(hFisheye_, &option);
    });
    return true;
}

void EAGLView::fisheyeRelease() {
    fisheye_.setSender(nullptr);
    if (hFisheye_ != nullptr) {
        Fisheye_Release(&hFisheye_);
        hFisheye_ = nullptr;
    }
    if (iRGBFramebuffer_ != 0) {
        glDeleteFramebuffers(1, &iRGBFramebuffer_);
        iRGBFramebuffer_ = 0;
    }
    if (iRGBTexture_ != 0) {
        glDeleteTextures(1, &iRGBTexture_);
        iRGBTexture_ = 0;
    }
    rgbFilled_ = false;
}

void EAGLView::fisheyeSetUp() {
    if (!fisheyeInitial()) {
        TidewellLog_Print("fisheye", QNTR::Log::kError, "[ fisheye ] Fisheye_Initial failed");
        return;
    }
    _FisheyeOption& o = fisheye_.options();
    const auto width = static_cast<std::uint32_t>(backingWidth());
    const auto height = static_cast<std::uint32_t>(backingHeight());
    o.OutVPicture = {width, height, 0, kFisheyeFormatGL, nullptr};
    o.OutRoi = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    o.Scale = 100;
    sendFisheyeOptions(FISHEYE_OPT_OUT_PICTURE | FISHEYE_OPT_MOUNT_TYPE | FISHEYE_OPT_SCALE | FISHEYE_OPT_OUT_ROI);
    // Right after switching on these are zero and refused; the next picture sends them.
    sendFisheyeOptions(FISHEYE_OPT_IN_PICTURE | FISHEYE_OPT_FOV_CENTER | FISHEYE_OPT_FOV_RADIUS);
    if (eDewarpType_ != kFisheyeViewDewarpNone) {
        sendFisheyeOptions(FISHEYE_OPT_DEWARP_TYPE);
    } else {
        Fisheye_ResetView(hFisheye_);
    }
    setFisheyeDefaultPTZ();
}

void EAGLView::drawFisheye(YUVProgram& program, bool newPicture) {
    const int backingW = backingWidth();
    const int backingH = backingHeight();
    if (newPicture) {
        program.upload(*this, drawing_);
        hasPicture_ = program.valid();
        rgbFilled_ = false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    glViewport(0, 0, backingW, backingH);
    if (hFisheye_ == nullptr || !hasPicture_) {
        // Dewarping without a library or a picture: the view shows nothing dewarped.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    _FisheyeOption& o = fisheye_.options();
    const auto width = static_cast<std::uint32_t>(drawing_.width);
    const auto height = static_cast<std::uint32_t>(drawing_.height);
    if (width != o.InVPicture.Width || height != o.InVPicture.Height) {
        // A new picture size re-centres the circle and starts from the default view.
        o.InVPicture = {width, height, 0, kFisheyeFormatGL, nullptr};
        o.FOVCenter = {static_cast<std::int32_t>(width / 2), static_cast<std::int32_t>(height / 2)};
        o.FOVRadius = eDewarpType_ == kFisheyeViewDewarpCropped ? width / 2 : height / 2;
        const int r = sendFisheyeOptions(FISHEYE_OPT_IN_PICTURE | FISHEYE_OPT_FOV_CENTER | FISHEYE_OPT_FOV_RADIUS);
        if (r != 0) {
            TidewellLog_Print("fisheye", QNTR::Log::kError, "Fisheye_SetOption fail %ld", static_cast<long>(r));
        }
        setFisheyeDefaultPTZ();
    }
    if (static_cast<std::uint32_t>(backingW) != o.OutVPicture.Width ||
        static_cast<std::uint32_t>(backingH) != o.OutVPicture.Height) {
        o.OutVPicture = {static_cast<std::uint32_t>(backingW), static_cast<std::uint32_t>(backingH), 0,
                         kFisheyeFormatGL, nullptr};
        o.OutRoi = {0, 0, backingW, backingH};
        sendFisheyeOptions(FISHEYE_OPT_OUT_PICTURE | FISHEYE_OPT_OUT_ROI);
    }
    if (!rgbFilled_) {
        // The picture converted to RGB, picture row 0 in texture row 0, as the dewarp mesh samples it.
        glBindTexture(GL_TEXTURE_2D, iRGBTexture_);
        if (rgbWidth_ != drawing_.width || rgbHeight_ != drawing_.height) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, drawing_.width, drawing_.height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                         nullptr);
            rgbWidth_ = drawing_.width;
            rgbHeight_ = drawing_.height;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, iRGBFramebuffer_);
        glViewport(0, 0, drawing_.width, drawing_.height);
        glDisable(GL_DEPTH_TEST);
        program.draw(*this, 0, 0, 1, -1);
        rgbFilled_ = true;
        glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        glViewport(0, 0, backingW, backingH);
    }
    // The widget's framebuffer is remade with its size: the library is told which one it is now.
    Fisheye_SetOutputFramebuffer(hFisheye_, 1, defaultFramebufferObject());
    const int r = Fisheye_OneFrame(hFisheye_);
    // kFisheyeTransitionInProgress: a transition step was drawn and is shown; the library's step
    // request (fisheyeInitial) paints the next one when it falls due.
    if (r != 0 && r != kFisheyeTransitionInProgress) {
        TidewellLog_Print("fisheye", QNTR::Log::kError, "[ fisheye ] Fisheye_OneFrame failed : %lx",
                          static_cast<unsigned long>(r));
    }
    glDisable(GL_DEPTH_TEST);
}

}  // namespace media
