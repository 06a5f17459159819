// The fisheye GL renderer on the test display's GL ES 2 context: what it refuses, the viewport of
// an output region, the dewarp meshes drawn from a coordinate-coded input picture, read back at
// the mesh's vertex pixels, and transitions paced by the main queue's clock (virtual here).
#include "FisheyeGL.h"
#include "FisheyeProjection.h"
#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kInSide = 256;    // the input picture: red = x, green = y (0 to 255)
constexpr int kOutWidth = 590;  // 10 output pixels per mesh cell
constexpr int kOutHeight = 290;

class FisheyeGLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QGuiApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "media_view_tests";
            static char* argv[] = {name, nullptr};
            // A widget application: the view tests of the same program make widgets after these.
            new QApplication(argc, argv);  // lives for the whole process
        }
    }

    void SetUp() override {
        // Transition steps fall due on the main queue: the tests move its clock themselves.
        platform::MainQueue::main().useVirtualClock();
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(2, 0);
        format.setDepthBufferSize(24);
        context_.setFormat(format);
        ASSERT_TRUE(context_.create());
        surface_.setFormat(context_.format());
        surface_.create();
        ASSERT_TRUE(context_.makeCurrent(&surface_));
        gl_ = context_.functions();
        makeInput();
        makeOutput(kOutWidth, kOutHeight);
    }

    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(Fisheye_Release(&handle_), 0);
        }
        gl_->glDeleteTextures(1, &input_);
        gl_->glDeleteTextures(1, &outputTexture_);
        gl_->glDeleteRenderbuffers(1, &depth_);
        gl_->glDeleteFramebuffers(1, &output_);
        context_.doneCurrent();
        platform::MainQueue::main().useEventLoop();
    }

    void makeInput() {
        std::vector<std::uint8_t> rgb(kInSide * kInSide * 3);
        for (int y = 0; y < kInSide; ++y) {
            for (int x = 0; x < kInSide; ++x) {
                std::uint8_t* p = &rgb[static_cast<std::size_t>((y * kInSide + x) * 3)];
                p[0] = static_cast<std::uint8_t>(x);
                p[1] = static_cast<std::uint8_t>(y);
                p[2] = 0;
            }
        }
        gl_->glGenTextures(1, &input_);
        gl_->glBindTexture(GL_TEXTURE_2D, input_);
        gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kInSide, kInSide, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    void makeOutput(int width, int height) {
        gl_->glGenTextures(1, &outputTexture_);
        gl_->glBindTexture(GL_TEXTURE_2D, outputTexture_);
        gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl_->glGenRenderbuffers(1, &depth_);
        gl_->glBindRenderbuffer(GL_RENDERBUFFER, depth_);
        gl_->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
        gl_->glGenFramebuffers(1, &output_);
        gl_->glBindFramebuffer(GL_FRAMEBUFFER, output_);
        gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture_, 0);
        gl_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
        ASSERT_EQ(gl_->glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // A handle drawing the input into the output framebuffer: every setting the renderer needs
    // to be ready, with the circle of the input picture, the given mount and dewarp type.
    void makeReadyHandle(std::int32_t mount) {
        ASSERT_EQ(Fisheye_Initial(&handle_, kFisheyeInterfaceVersion), 0);
        ASSERT_EQ(Fisheye_SetInputTexture(handle_, input_), 0);
        ASSERT_EQ(Fisheye_SetOutputFramebuffer(handle_, 1, output_), 0);
        _FisheyeOption o{};
        o.Flags = FISHEYE_OPT_IN_PICTURE | FISHEYE_OPT_OUT_PICTURE | FISHEYE_OPT_OUT_ROI | FISHEYE_OPT_FOV_CENTER |
                  FISHEYE_OPT_FOV_RADIUS | FISHEYE_OPT_MOUNT_TYPE;
        o.InVPicture = {kInSide, kInSide, 0, kFisheyeFormatGL, nullptr};
        o.OutVPicture = {kOutWidth, kOutHeight, 0, kFisheyeFormatGL, nullptr};
        o.OutRoi = {0, 0, kOutWidth, kOutHeight};
        o.FOVCenter = {kInSide / 2, kInSide / 2};
        o.FOVRadius = kInSide / 2;
        o.MountType = mount;
        ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
    }

    // The output as an image with row 0 at the top.
    QImage readOutput() {
        QImage image(kOutWidth, kOutHeight, QImage::Format_RGBA8888);
        gl_->glBindFramebuffer(GL_FRAMEBUFFER, output_);
        gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl_->glReadPixels(0, 0, kOutWidth, kOutHeight, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return image.mirrored();
    }

    static void stepTime() { platform::MainQueue::main().advance(std::chrono::milliseconds(kFisheyeTransitionStepMs)); }

    // Runs the frames of a transition out, as the view does, one frame each time a step falls due;
    // the last call draws the view.
    int oneFrame() {
        int r = kFisheyeTransitionInProgress;
        for (int i = 0; i < 200 && r == kFisheyeTransitionInProgress; ++i) {
            r = Fisheye_OneFrame(handle_);
            if (r == kFisheyeTransitionInProgress) {
                stepTime();
            }
        }
        return r;
    }

    QOpenGLContext context_;
    QOffscreenSurface surface_;
    QOpenGLFunctions* gl_ = nullptr;
    GLuint input_ = 0;
    GLuint outputTexture_ = 0;
    GLuint depth_ = 0;
    GLuint output_ = 0;
    FisheyeHandle handle_ = nullptr;
};

// The (u, v) of a mesh at a point of a cell (fractions fx, fy from vertex (i, j)), clamped as the
// input texture's edges clamp it.
struct UV {
    double u, v;
};
UV meshAt(const std::vector<float>& uv, int i, int j, double fx, double fy) {
    auto at = [&](int r, int c) {
        const std::size_t k = static_cast<std::size_t>(r * kFisheyeMeshColumns + c) * 2;
        return UV{uv[k], uv[k + 1]};
    };
    const int i1 = std::min(i + 1, kFisheyeMeshRows - 1);
    const int j1 = std::min(j + 1, kFisheyeMeshColumns - 1);
    const UV a = at(i, j), b = at(i, j1), c = at(i1, j), d = at(i1, j1);
    auto mix = [&](double p, double q, double r, double s) {
        return (p * (1 - fx) + q * fx) * (1 - fy) + (r * (1 - fx) + s * fx) * fy;
    };
    return {std::clamp(mix(a.u, b.u, c.u, d.u), 0.0, 1.0), std::clamp(mix(a.v, b.v, c.v, d.v), 0.0, 1.0)};
}

// Checks the read-back colour at each vertex pixel of a mesh drawn over the rows [top, top +
// height) of the output against the mesh's (u, v): red is u·255 and green v·255 within 2.
void expectMeshDrawn(const QImage& image, const std::vector<float>& uv, int top, int height, const std::string& what) {
    int wrong = 0;
    for (int i = 0; i < kFisheyeMeshRows; ++i) {
        for (int j = 0; j < kFisheyeMeshColumns; ++j) {
            // The pixel whose centre lies half a pixel inside the cell of vertex (i, j).
            const double vx = j * (kOutWidth / 59.0);
            const double vy = top + i * (height / 29.0);
            const int px = std::clamp(static_cast<int>(std::floor(vx + (j == 59 ? -0.5 : 0.5))), 0, kOutWidth - 1);
            const int py = std::clamp(static_cast<int>(std::floor(vy + (i == 29 ? -0.5 : 0.5))), top, top + height - 1);
            const int ci = std::min(i, kFisheyeMeshRows - 2);
            const int cj = std::min(j, kFisheyeMeshColumns - 2);
            const double fx = (px + 0.5 - cj * (kOutWidth / 59.0)) / (kOutWidth / 59.0);
            const double fy = (py + 0.5 - top - ci * (height / 29.0)) / (height / 29.0);
            const UV expected = meshAt(uv, ci, cj, fx, fy);
            const QColor got = image.pixelColor(px, py);
            const double du = std::fabs(got.red() - expected.u * 255.0);
            const double dv = std::fabs(got.green() - expected.v * 255.0);
            if ((du > 2.0 || dv > 2.0) && ++wrong <= 5) {
                ADD_FAILURE() << what << ": vertex (" << i << ", " << j << ") at pixel (" << px << ", " << py
                              << ") reads (" << got.red() << ", " << got.green() << "), the mesh gives ("
                              << expected.u * 255.0 << ", " << expected.v * 255.0 << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

// The mesh the renderer should draw: the same settings applied to a view state of its own.
std::vector<float> expectedMesh(std::int32_t mount, std::int32_t dewarp, int doubleHalf = -1) {
    FisheyeViewState state;
    FisheyeChangeSet change;
    change.Mask = kFisheyeChangeInPicture | kFisheyeChangeOutPicture | kFisheyeChangeOutRegion | kFisheyeChangeCenter |
                  kFisheyeChangeRadius | kFisheyeChangeMountType | kFisheyeChangeViewMode;
    change.InVPicture = {kInSide, kInSide, 0, kFisheyeFormatGL, nullptr};
    change.OutVPicture = {kOutWidth, kOutHeight, 0, kFisheyeFormatGL, nullptr};
    change.OutRoi = {0, 0, kOutWidth, kOutHeight};
    change.FOVCenter = {kInSide / 2, kInSide / 2};
    change.FOVRadius = kInSide / 2;
    change.MountType = mount;
    change.ViewMode = static_cast<std::uint32_t>(dewarp + 1);
    EXPECT_EQ(state.apply(change), 0);
    std::vector<float> uv(kFisheyeMeshVertices * 2, 0.0f);
    if (doubleHalf >= 0) {
        state.fillDoubleHalf(uv.data(), doubleHalf == 1);
    } else {
        EXPECT_TRUE(state.fillMesh(uv.data()));
    }
    return uv;
}

TEST_F(FisheyeGLTest, DewarpedViewsShowTheMeshCoordinates) {
    struct Case {
        const char* name;
        std::int32_t mount;
        std::int32_t dewarp;
    };
    const Case cases[] = {
        {"regional view of a ceiling camera", eFisheyeMountCeiling, kFisheyeDewarpRegion},
        {"regional view of a wall camera", eFisheyeMountWall, kFisheyeDewarpRegion},
        {"panorama of a ceiling camera", eFisheyeMountCeiling, kFisheyeDewarpPanorama},
        {"panorama of a floor camera", eFisheyeMountFloor, kFisheyeDewarpPanorama},
        {"panorama of a wall camera", eFisheyeMountWall, kFisheyeDewarpPanorama},
        {"cropped-circle panorama", eFisheyeMountWall, kFisheyeDewarpCroppedPanorama},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeReadyHandle(c.mount);
        _FisheyeOption o{};
        o.Flags = FISHEYE_OPT_DEWARP_TYPE;
        o.DewarpType = c.dewarp;
        ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
        ASSERT_EQ(oneFrame(), 0);
        const QImage image = readOutput();
        expectMeshDrawn(image, expectedMesh(c.mount, c.dewarp), 0, kOutHeight, c.name);
        // A second frame with unchanged settings draws the same picture.
        ASSERT_EQ(oneFrame(), 0);
        EXPECT_EQ(readOutput(), image);
        ASSERT_EQ(Fisheye_Release(&handle_), 0);
    }
}

TEST_F(FisheyeGLTest, TransitionStepsAreDrawnThenTheNewView) {
    // A ceiling camera from the picture as it comes to the regional view, roll 0: no rotation
    // phase, so one step at the start values and 30 of tilt and zoom, each drawn on the sphere.
    makeReadyHandle(eFisheyeMountCeiling);
    int requests = 0;
    ASSERT_EQ(Fisheye_SetStepRequest(handle_, [&requests] { ++requests; }), 0);
    ASSERT_EQ(Fisheye_OneFrame(handle_), 0);
    _FisheyeOption o{};
    o.Flags = FISHEYE_OPT_DEWARP_TYPE;
    o.DewarpType = kFisheyeDewarpRegion;
    ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
    int steps = 0;
    int drawnSteps = 0;
    int r = kFisheyeTransitionInProgress;
    while (r == kFisheyeTransitionInProgress && steps < 200) {
        r = Fisheye_OneFrame(handle_);
        if (r == kFisheyeTransitionInProgress) {
            ++steps;
            const QImage step = readOutput();
            // The picture laid on the hemisphere fills the middle of the output.
            const QColor middle = step.pixelColor(kOutWidth / 2, kOutHeight / 2);
            drawnSteps += (middle.red() > 0 || middle.green() > 0) ? 1 : 0;
            // Each step asks for the frame of the next once the step interval has passed.
            ASSERT_EQ(requests, steps - 1);
            stepTime();
            ASSERT_EQ(requests, steps);
        }
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(steps, 31);
    EXPECT_EQ(drawnSteps, steps);
    // The call that ends the transition draws the regional view itself, and asks for nothing more.
    expectMeshDrawn(readOutput(), expectedMesh(eFisheyeMountCeiling, kFisheyeDewarpRegion), 0, kOutHeight,
                    "after the transition");
    stepTime();
    EXPECT_EQ(requests, steps);
}

// Frames asked for before the next step is due (a new video picture) draw the step shown again,
// with the picture of the moment, and never hurry the transition: it keeps one step per interval
// of the main queue's clock, and no frame waits for one.
TEST_F(FisheyeGLTest, FramesBetweenStepsRedrawTheStepShown) {
    makeReadyHandle(eFisheyeMountCeiling);
    int requests = 0;
    ASSERT_EQ(Fisheye_SetStepRequest(handle_, [&requests] { ++requests; }), 0);
    ASSERT_EQ(Fisheye_OneFrame(handle_), 0);
    _FisheyeOption o{};
    o.Flags = FISHEYE_OPT_DEWARP_TYPE;
    o.DewarpType = kFisheyeDewarpRegion;
    ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);

    ASSERT_EQ(Fisheye_OneFrame(handle_), kFisheyeTransitionInProgress);  // the start values, drawn at once
    stepTime();
    ASSERT_EQ(requests, 1);
    ASSERT_EQ(Fisheye_OneFrame(handle_), kFisheyeTransitionInProgress);
    const QImage shown = readOutput();
    // Frames before the interval has passed: the same step, however many.
    platform::MainQueue::main().advance(std::chrono::milliseconds(kFisheyeTransitionStepMs - 1));
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Fisheye_OneFrame(handle_), kFisheyeTransitionInProgress);
        EXPECT_EQ(readOutput(), shown) << "frame " << i;
    }
    EXPECT_EQ(requests, 1);
    platform::MainQueue::main().advance(std::chrono::milliseconds(1));
    EXPECT_EQ(requests, 2);
    ASSERT_EQ(Fisheye_OneFrame(handle_), kFisheyeTransitionInProgress);
    EXPECT_NE(readOutput(), shown) << "the due step moved on";

    // The rest at one frame per interval ends in the regional view, as without the held frames.
    ASSERT_EQ(oneFrame(), 0);
    expectMeshDrawn(readOutput(), expectedMesh(eFisheyeMountCeiling, kFisheyeDewarpRegion), 0, kOutHeight,
                    "after the transition");

    // Back to the panorama (a fade): released with its next step pending, the handle asks for
    // nothing when the step's time comes.
    stepTime();
    const int before = requests;
    o.DewarpType = kFisheyeDewarpPanorama;
    ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
    ASSERT_EQ(Fisheye_OneFrame(handle_), kFisheyeTransitionInProgress);
    ASSERT_EQ(Fisheye_Release(&handle_), 0);
    stepTime();
    EXPECT_EQ(requests, before);
}

TEST_F(FisheyeGLTest, StepRequestRefusals) {
    EXPECT_EQ(Fisheye_SetStepRequest(nullptr, [] {}), kFisheyeErrorNullHandle);
    makeReadyHandle(eFisheyeMountWall);
    EXPECT_EQ(Fisheye_SetStepRequest(handle_, {}), 0);
}

TEST_F(FisheyeGLTest, DoublePanoramaDrawsBothHalves) {
    for (std::int32_t mount : {eFisheyeMountCeiling, eFisheyeMountFloor}) {
        SCOPED_TRACE(mount);
        makeReadyHandle(mount);
        _FisheyeOption o{};
        o.Flags = FISHEYE_OPT_DEWARP_TYPE;
        o.DewarpType = kFisheyeDewarpDoublePanorama;
        ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
        ASSERT_EQ(oneFrame(), 0);
        const QImage image = readOutput();
        // The lower half of the output (GL's first viewport) holds the lower half-panorama.
        const int half = kOutHeight / 2;
        expectMeshDrawn(image, expectedMesh(mount, kFisheyeDewarpDoublePanorama, 1), kOutHeight - 2 * half, half,
                        "upper half");
        expectMeshDrawn(image, expectedMesh(mount, kFisheyeDewarpDoublePanorama, 0), kOutHeight - half, half,
                        "lower half");
        ASSERT_EQ(Fisheye_Release(&handle_), 0);
    }
}

TEST_F(FisheyeGLTest, PictureAsItComesAndWallDoublePanoramaPassThrough) {
    for (std::int32_t dewarp : {-1, kFisheyeDewarpDoublePanorama}) {
        SCOPED_TRACE(dewarp);
        makeReadyHandle(eFisheyeMountWall);
        if (dewarp >= 0) {
            _FisheyeOption o{};
            o.Flags = FISHEYE_OPT_DEWARP_TYPE;
            o.DewarpType = dewarp;
            ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
        }
        ASSERT_EQ(oneFrame(), 0);
        const QImage image = readOutput();
        // The input stretched over the output, row 0 at the top.
        for (QPoint at : {QPoint(2, 2), QPoint(kOutWidth - 3, 2), QPoint(2, kOutHeight - 3), QPoint(295, 145)}) {
            const double u = (at.x() + 0.5) / kOutWidth * kInSide - 0.5;
            const double v = (at.y() + 0.5) / kOutHeight * kInSide - 0.5;
            EXPECT_NEAR(image.pixelColor(at).red(), std::clamp(u, 0.0, 255.0), 2.0) << at.x() << "," << at.y();
            EXPECT_NEAR(image.pixelColor(at).green(), std::clamp(v, 0.0, 255.0), 2.0) << at.x() << "," << at.y();
        }
        ASSERT_EQ(Fisheye_Release(&handle_), 0);
    }
}

TEST_F(FisheyeGLTest, RefusesUntilReadyAndBadTargets) {
    ASSERT_EQ(Fisheye_Initial(&handle_, kFisheyeInterfaceVersion), 0);
    EXPECT_EQ(Fisheye_OneFrame(handle_), kFisheyeErrorNotReady);
    ASSERT_EQ(Fisheye_SetInputTexture(handle_, input_), 0);
    EXPECT_EQ(Fisheye_SetInputTexture(handle_, 4242), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(Fisheye_SetOutputFramebuffer(handle_, 1, 0), 0) << "the default framebuffer";
    EXPECT_EQ(FisheyeGL_SetOutputTarget(handle_->GLContext, 2, output_), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(FisheyeGL_SetOutputTarget(handle_->GLContext, 1, 4242), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(FisheyeGL_SetOutputTarget(handle_->GLContext, 0, 4242), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(Fisheye_SetOutputFramebuffer(handle_, 7, output_), 0) << "any non-zero kind names a framebuffer";
    _FisheyeOption o{};
    o.Flags = FISHEYE_OPT_IN_PICTURE | FISHEYE_OPT_OUT_PICTURE | FISHEYE_OPT_OUT_ROI | FISHEYE_OPT_FOV_CENTER;
    o.InVPicture = {kInSide, kInSide, 0, kFisheyeFormatGL, nullptr};
    o.OutVPicture = {kOutWidth, kOutHeight, 0, kFisheyeFormatGL, nullptr};
    o.OutRoi = {0, 0, kOutWidth, kOutHeight};
    o.FOVCenter = {128, 128};
    ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
    // Everything but the radius: nothing is drawn.
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, output_);
    gl_->glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(Fisheye_OneFrame(handle_), kFisheyeErrorNotReady);
    EXPECT_EQ(readOutput().pixelColor(10, 10), QColor::fromRgbF(0.2f, 0.4f, 0.6f, 1.0f).toRgb());
    o.Flags = FISHEYE_OPT_FOV_RADIUS;
    o.FOVRadius = 128;
    ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
    EXPECT_EQ(Fisheye_OneFrame(handle_), 0);
}

TEST_F(FisheyeGLTest, OutputRegionSetsTheDrawViewport) {
    ASSERT_EQ(Fisheye_Initial(&handle_, kFisheyeInterfaceVersion), 0);
    struct Case {
        _FisheyeRect region;
        FisheyeViewport viewport;
    };
    const Case cases[] = {
        {{0, 0, 640, 480}, {0, 0, 640, 480}},
        {{0, 100, 640, 300}, {0, 180, 640, 200}},
        {{10, 0, 110, 480}, {10, 0, 100, 480}},
    };
    _FisheyeOption o{};
    o.Flags = FISHEYE_OPT_OUT_PICTURE;
    o.OutVPicture = {640, 480, 0, kFisheyeFormatGL, nullptr};
    ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
    for (const Case& c : cases) {
        o.Flags = FISHEYE_OPT_OUT_ROI;
        o.OutRoi = c.region;
        ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
        const FisheyeViewport v = FisheyeGL_DrawViewport(handle_->GLContext);
        EXPECT_EQ(v, c.viewport) << v.X << " " << v.Y << " " << v.Width << " " << v.Height;
    }
    // The same region again leaves the mesh as it was.
    FisheyeViewState* state = const_cast<FisheyeViewState*>(FisheyeGL_ViewState(handle_->GLContext));
    state->setDirty(false);
    ASSERT_EQ(Fisheye_SetOption(handle_, &o), 0);
    EXPECT_FALSE(state->dirty());
    o.OutRoi = {0, 0, 320, 240};
    o.OutRoi.Left = 400;  // Left beyond Right
    EXPECT_EQ(Fisheye_SetOption(handle_, &o), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(FisheyeGL_DrawViewport(handle_->GLContext), cases[2].viewport);
}

TEST_F(FisheyeGLTest, VersionAndReleaseRefusals) {
    for (std::uint32_t version : {0x30303034u, 0x30303133u}) {
        FisheyeHandle h = reinterpret_cast<FisheyeHandle>(0x1);
        EXPECT_EQ(Fisheye_Initial(&h, version), kFisheyeErrorVersion);
        EXPECT_EQ(h, nullptr);
    }
    _FisheyeGLContext* none = nullptr;
    EXPECT_EQ(FisheyeGL_Release(&none), kFisheyeErrorNullHandle);
    EXPECT_EQ(FisheyeGL_Release(nullptr), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(FisheyeGL_OneFrame(nullptr), kFisheyeErrorNullHandle);
}

TEST_F(FisheyeGLTest, PowerOfTwoTextureSides) {
    GLint limit = 0;
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    struct Case {
        std::uint32_t width, height, side;
    };
    const Case cases[] = {{640, 480, 512}, {1280, 720, 1024}, {1920, 1080, 2048}, {1, 1, 1}, {100000, 10, 0}};
    for (const Case& c : cases) {
        std::uint32_t side = 0;
        ASSERT_EQ(SU_GetPow2TextureSize(&side, c.width, c.height), 0);
        const std::uint32_t expected =
            c.side == 0 ? static_cast<std::uint32_t>(limit) : std::min(c.side, static_cast<std::uint32_t>(limit));
        EXPECT_EQ(side, expected) << c.width << " x " << c.height;
    }
    std::uint32_t side = 0;
    EXPECT_EQ(SU_GetPow2TextureSize(&side, 0, 480), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(SU_GetPow2TextureSize(nullptr, 640, 480), kFisheyeErrorInvalidArgument);
}

TEST_F(FisheyeGLTest, ObjectRoutinesRefuseNamesOfTheWrongKind) {
    std::uint32_t shader = 0;
    EXPECT_EQ(SU_CreateShader(&shader, "this is not a shader", GL_FRAGMENT_SHADER), kFisheyeErrorGLProgram);
    EXPECT_EQ(shader, 0u);
    // Names are counted per kind: the output texture's name is not a framebuffer's here.
    std::uint32_t texture = outputTexture_;
    ASSERT_FALSE(gl_->glIsFramebuffer(texture));
    EXPECT_EQ(SU_DeleteProgram(&texture), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(SU_DeleteFrameBuffer(&texture), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(texture, outputTexture_);
    EXPECT_TRUE(gl_->glIsTexture(outputTexture_));
    std::uint32_t framebuffer = 0;
    ASSERT_EQ(SU_CreateFrameBuffer(&framebuffer), 0);
    EXPECT_TRUE(gl_->glIsFramebuffer(framebuffer));
    EXPECT_EQ(SU_DeleteShader(&framebuffer), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(SU_DeleteFrameBuffer(&framebuffer), 0);
    EXPECT_EQ(framebuffer, 0u);
    EXPECT_EQ(SU_CreateProgram(nullptr, 0, 0), kFisheyeErrorInvalidArgument);
}

}  // namespace
