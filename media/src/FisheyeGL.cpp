/*
 * Draws a caller's fisheye texture into a framebuffer or texture with GL ES 2, either as the
 * current view or as one step of an animated transition. The view state computes the mesh and
 * decides when a transition runs; FisheyeGL_OneFrame sets up the GL state, lets that view state
 * call back into the transition renderer, and draws the plain view once no transition is active. A
 * context must be current on the calling thread for setup and drawing, and input, output and
 * options come before the first frame. Between steps a timer on the main queue asks the owner for
 * the next paint. The operations table at the end hands these functions to the generic fisheye
 * handle.
 */
#include "FisheyeGL.h"

#include "TidewellLog.h"
#include "FisheyeProjection.h"
#include "FisheyeTransition.h"
#include "platform/MainQueue.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

// The context's GL ES 2 functions; null without a current context.
QOpenGLFunctions* currentGL() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context != nullptr ? context->functions() : nullptr;
}

// drawMesh and drawPassQuad look these attribute and uniform names up by string. A rename on one
// side only makes drawIndexed return false, and the frame then fails with kFisheyeErrorGLProgram.
const char* const kMeshVertexShader =
    "attribute vec4 aPosition;attribute vec2 aMultiTexCoord0;uniform mat4 uTransformMatrix;varying vec2 "
    "vTexCoord;void main(void){\tvTexCoord = (vec4(aMultiTexCoord0, 0, 1)).xy;\tgl_Position = uTransformMatrix * "
    "aPosition;}";
// The sampler is not set from the code, so it keeps GL's initial value 0 and reads texture unit 0.
// That is why the input is bound with unit 0 active before each mesh draw.
const char* const kMeshFragmentShader =
    "precision mediump float;uniform sampler2D myTexture;varying vec2 vTexCoord;void main(){\tvec4 vColor = "
    "texture2D(myTexture, vTexCoord);\tgl_FragColor = vColor;}";

const char* const kPlainVertexShader =
    "attribute vec4 myPosition;\tattribute vec2 myTexcoord;\tuniform mat4 uTransformMatrix;\t\tvarying vec2 "
    "vTexCoord;\t\tvoid main()\t{\t\tvTexCoord = myTexcoord;\t\tgl_Position = uTransformMatrix * myPosition;\t}\t\t";
const char* const kPlainFragmentShader =
    "precision mediump float;uniform sampler2D tex;\tvarying vec2 vTexCoord;\t\tvoid main()\t{\t\tvec4 color = "
    "texture2D(tex, vTexCoord);\t\tgl_FragColor = color;\t}\t";
const char* const kBlendVertexShader =
    "attribute vec4 myPosition;\tattribute vec2 myTexcoord;\tuniform mat4 uTransformMatrix;\tvarying vec2 "
    "vTexCoord;\t\tvoid main()\t{\t\tvTexCoord = myTexcoord;\t\tgl_Position = uTransformMatrix * myPosition;\t}\t\t";
// fFade weighs the two pictures: 0 shows texP alone, 1 shows texR alone, and 0.25 gives three
// quarters of texP plus one quarter of texR. fShift moves only texP, sideways. drawStep uses the
// program twice, once to shift with no fade and once to fade with no shift.
const char* const kBlendFragmentShader =
    "precision mediump float;uniform sampler2D texP;\tuniform sampler2D texR;\tuniform float fShift;\tuniform float "
    "fFade;\t\tvarying vec2 vTexCoord;\t\tvoid main()\t{\t\tvec4 colorP = texture2D(texP, vec2(vTexCoord.x + "
    "fShift, vTexCoord.y));\t\t\tvec4 colorR = texture2D(texR, vTexCoord);\t\t\tgl_FragColor = (1.0 - fFade) * "
    "colorP + fFade * colorR;\t}\t\t";

// The pass-through quad of the renderer: drawn through the transform, it shows the input texture
// as it comes, texture row 0 at the top.
const float kPassQuadPositions[] = {-1, -1, 1, -1, 1, 1, 1, 1, 1, 1, -1, 1};
// Vertex 0 at (-1, -1) carries texture corner (0, 0). The context's Transform negates y, so it
// lands at (-1, 1), the top left; z goes from 1 to -1, which is still inside the clip volume.
const float kPassQuadTexCoords[] = {0, 0, 0, 1, 1, 1, 1, 0};
// The transition renderer's quad.
const float kStepQuadPositions[] = {-1, -1, 0, -1, 1, 0, 1, 1, 0, 1, -1, 0};
// The horizontal coordinate runs from 1 at x = -1 down to 0 at x = 1, the reverse of the
// pass-through quad. The quad is drawn only through matrices built on FisheyeMatrix_View, so the
// two quads cannot be swapped for one another.
const float kStepQuadTexCoords[] = {1, 0, 1, 1, 0, 1, 0, 0};
// Two triangles that share the diagonal from vertex 0 to vertex 2; the draws pass a count of 6 to
// match.
const std::uint16_t kQuadIndices[] = {0, 1, 2, 0, 2, 3};

// One textured draw with client-side arrays: three position floats and two texture floats per
// vertex, 16-bit indices. The attribute and uniform names are looked up on every draw.
bool drawIndexed(QOpenGLFunctions& gl, GLuint program, const char* positionName, const char* texCoordName,
                 const float* matrix, const float* positions, const float* texCoords, const std::uint16_t* indices,
                 GLsizei count) {
    gl.glUseProgram(program);
    const GLint position = gl.glGetAttribLocation(program, positionName);
    const GLint texCoord = gl.glGetAttribLocation(program, texCoordName);
    const GLint transform = gl.glGetUniformLocation(program, "uTransformMatrix");
    // A lookup gives -1 when the name is missing or the linker dropped it as unused. Cast to
    // GLuint, that would become a huge attribute index, so nothing is drawn and the caller hears
    // of it.
    if (position < 0 || texCoord < 0 || transform < 0) {
        gl.glUseProgram(0);
        return false;
    }
    // GL ES 2 accepts only GL_FALSE for the transpose argument, so the 16 floats must already be
    // in column-major order.
    gl.glUniformMatrix4fv(transform, 1, GL_FALSE, matrix);
    // With a buffer bound, GL would take the pointers below as offsets into that buffer. Unbinding
    // both makes them addresses in client memory, which must stay valid until glDrawElements
    // returns.
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl.glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 0, positions);
    gl.glVertexAttribPointer(static_cast<GLuint>(texCoord), 2, GL_FLOAT, GL_FALSE, 0, texCoords);
    gl.glEnableVertexAttribArray(static_cast<GLuint>(position));
    gl.glEnableVertexAttribArray(static_cast<GLuint>(texCoord));
    gl.glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, indices);
    gl.glDisableVertexAttribArray(static_cast<GLuint>(position));
    gl.glDisableVertexAttribArray(static_cast<GLuint>(texCoord));
    // Uniform values live in the program object and outlast this call, but the program is no
    // longer current. A caller that sets uniforms itself, as drawStep does, must call glUseProgram
    // again before each pass.
    gl.glUseProgram(0);
    return true;
}

// A texture and the framebuffer that draws into it.
struct TargetTexture {
    GLuint Texture = 0;
    GLuint Framebuffer = 0;
    GLsizei Width = 128;
    GLsizei Height = 128;
    // Read by specify, so a change takes effect only at the next specify call. GL ES 2 allows
    // GL_REPEAT only on textures whose sides are powers of two.
    GLint Wrap = GL_CLAMP_TO_EDGE;

    // Gives the texture new storage with undefined contents under the same name, so the
    // framebuffer attachment made in TransitionRender::initial stays in place across a resize. The
    // texture name must exist already. The binding of the active unit ends up 0.
    void specify(QOpenGLFunctions& gl, GLsizei width, GLsizei height) {
        Width = width;
        Height = height;
        gl.glBindTexture(GL_TEXTURE_2D, Texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        // There is only level 0. GL's default minifying filter expects mipmaps, and without this
        // line the texture would count as incomplete and sample as black.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, Wrap);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, Wrap);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
    }
};

}  // namespace

// TransitionRender keeps a reference to its owner, while the owner holds a TransitionRender by
// value. The methods that reach into the owner are therefore defined after the full struct.
struct _FisheyeGLContext;

namespace {

// The transition renderer: the hemisphere and panorama meshes, its two programs and the region,
// panorama and shifted textures that the cross-fade draws through.
class TransitionRender final : public FisheyeTransitionDrawer {
public:
    // Runs while the owner is still being constructed, so it may only store the reference and not
    // use the owner yet.
    explicit TransitionRender(_FisheyeGLContext& owner) : owner_(owner) {}

    int initial(QOpenGLFunctions& gl);
    void release(QOpenGLFunctions& gl);
    void setInput(GLuint texture) { input_ = texture; }
    void setOutput(GLuint framebuffer) { output_ = framebuffer; }
    void setViewport(QOpenGLFunctions& gl, const FisheyeViewport& viewport);
    void setMeshMode(int mode);

    void drawRegionTexture(const float* uv) override;
    void drawStep(const FisheyeTransitionFrame& frame) override;

    GLuint ownFramebuffer() const { return own_; }

private:
    _FisheyeGLContext& owner_;
    // The name belongs to the caller: release leaves it alone and deletes only what initial
    // created.
    GLuint input_ = 0;
    GLuint output_ = 0;
    GLuint own_ = 0;
    // The mode the panorama mesh was last filled for. It also picks the path in drawStep: one draw
    // for the sphere, three passes otherwise.
    int meshMode_ = 0;
    FisheyeViewport viewport_;
    FisheyeMatrix4 projection_ = FisheyeMatrix_Identity();
    FisheyeTransitionMesh sphere_;
    FisheyeTransitionMesh panorama_;
    std::uint32_t plainVertex_ = 0, plainFragment_ = 0, plain_ = 0;
    std::uint32_t blendVertex_ = 0, blendFragment_ = 0, blend_ = 0;
    GLint shiftLoc_ = -1, fadeLoc_ = -1, texPLoc_ = -1, texRLoc_ = -1;
    TargetTexture region_, panoramaTexture_, shifted_;
};

// Paces a transition's steps from the main queue, so that no step waits on the drawing thread
// (the window's): a frame draws the next step only when it is due, else the step drawn last
// again; after each new step the next falls due one step interval later, when the pacer's task
// asks the owner for a paint (Fisheye_SetStepRequest).
//
// Ownership and threads: the renderer owns the pacer; the queued task holds it weakly, so a task
// that outlives the renderer does nothing (the release also cancels it). The task runs on the
// main queue's thread, frames on the drawing thread; the request is guarded by its own mutex.
class TransitionPacer {
public:
    // Takes back a step still queued, so the main queue does not keep a task for a renderer that
    // is gone.
    ~TransitionPacer() { platform::MainQueue::main().cancel(pending_); }

    bool due() const { return due_.load(); }
    // A step was drawn: the next is due one interval from now.
    void stepDrawn(const std::shared_ptr<TransitionPacer>& self) {
        // Cleared before the task is posted: the other way round, a task that fired at once could
        // have its true overwritten here, and the transition would stop advancing.
        due_ = false;
        platform::MainQueue& queue = platform::MainQueue::main();
        // Keeps at most one step task queued, so one drawn step leads to one request.
        queue.cancel(pending_);
        pending_ = queue.postAfter(std::chrono::milliseconds(kFisheyeTransitionStepMs),
                                   [weak = std::weak_ptr<TransitionPacer>(self)] {
                                       // The lock holds the pacer alive for the length of fire(),
                                       // even if the renderer is released on another thread
                                       // meanwhile.
                                       if (const std::shared_ptr<TransitionPacer> pacer = weak.lock()) {
                                           pacer->fire();
                                       }
                                   });
    }
    // The transition is over: the first step of the next one is drawn at once.
    void finished() { due_ = true; }
    // Replaces the earlier request; an empty function switches the requests off, since fire()
    // tests for that.
    void setRequest(std::function<void()> request) {
        std::lock_guard lock(mutex_);
        request_ = std::move(request);
    }

private:
    // The step is marked due before the request goes out, so that the paint it causes finds due()
    // true and advances instead of repeating the last step. The request is copied under the mutex
    // and called outside it: it may then call setRequest itself without a deadlock, and a slow
    // request does not block the drawing thread.
    void fire() {
        due_ = true;
        std::function<void()> request;
        {
            std::lock_guard lock(mutex_);
            request = request_;
        }
        if (request) {
            request();
        }
    }

    // Starts true so that the first step of the first transition is drawn without waiting. Atomic
    // because the main queue's thread sets it while the drawing thread reads it.
    std::atomic<bool> due_{true};
    platform::MainQueue::Handle pending_;
    std::mutex mutex_;
    std::function<void()> request_;
};

}  // namespace

// All that one renderer holds: the view state, the mesh arrays, its program and framebuffer, and
// the transition with its pacer. The input and output texture names are the caller's and are not
// deleted here. Transition refers back to this very object, so a context must stay at its address
// and be handed around by pointer, not copied.
struct _FisheyeGLContext {
    FisheyeViewState View;
    std::uint32_t VertexShader = 0;
    std::uint32_t FragmentShader = 0;
    std::uint32_t Program = 0;
    // diag(1, -1, -1, 1): vertex row 0 is drawn at the top.
    std::array<float, 16> Transform{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    std::vector<std::uint16_t> Indices;
    std::vector<float> Positions;
    // Shared by the plain view and the transition: fillMesh and fillDoubleHalf write here,
    // runTransitionStep receives the same buffer, and drawMesh reads it. Whatever was written last
    // is what the next drawMesh shows.
    std::vector<float> TexCoords;
    GLuint InputTexture = 0;
    GLuint OutputTexture = 0;
    // Where drawing ends up: the caller's framebuffer, 0 for the default one, or OwnFramebuffer
    // when the output is a texture attached to it.
    GLuint TargetFramebuffer = 0;
    GLuint OwnFramebuffer = 0;
    TransitionRender Transition{*this};
    std::shared_ptr<TransitionPacer> Pacer = std::make_shared<TransitionPacer>();

    bool drawMesh(QOpenGLFunctions& gl) {
        return drawIndexed(gl, Program, "aPosition", "aMultiTexCoord0", Transform.data(), Positions.data(),
                           TexCoords.data(), Indices.data(), kFisheyeMeshIndices);
    }
    bool drawPassQuad(QOpenGLFunctions& gl) {
        return drawIndexed(gl, Program, "aPosition", "aMultiTexCoord0", Transform.data(), kPassQuadPositions,
                           kPassQuadTexCoords, kQuadIndices, 6);
    }
};

namespace {

// Needs a current context and returns 0 or an error code. The shader and program steps run only
// while r is 0, so the first error is the one returned, and later failures undo the work through
// release.
int TransitionRender::initial(QOpenGLFunctions& gl) {
    gl.glEnable(GL_DEPTH_TEST);
    // FisheyeGL_Initial sets a clear colour with alpha 0 before it calls this, so opaque black is
    // the colour that remains set in the context.
    gl.glClearColor(0, 0, 0, 1);
    meshMode_ = 0;
    if (int r = SU_CreateFrameBuffer(&own_); r != 0) {
        return r;
    }
    // A stand-by target until FisheyeGL_SetOutputTarget names the real one through setOutput.
    output_ = own_;
    projection_ = FisheyeMatrix_Identity();
    sphere_ = FisheyeTransition_BuildSphere();
    panorama_ = FisheyeTransition_BuildPanorama();
    int r = SU_CreateShader(&plainVertex_, kPlainVertexShader, GL_VERTEX_SHADER);
    if (r == 0)
        r = SU_CreateShader(&plainFragment_, kPlainFragmentShader, GL_FRAGMENT_SHADER);
    if (r == 0)
        r = SU_CreateProgram(&plain_, plainVertex_, plainFragment_);
    if (r == 0)
        r = SU_CreateShader(&blendVertex_, kBlendVertexShader, GL_VERTEX_SHADER);
    if (r == 0)
        r = SU_CreateShader(&blendFragment_, kBlendFragmentShader, GL_FRAGMENT_SHADER);
    if (r == 0)
        r = SU_CreateProgram(&blend_, blendVertex_, blendFragment_);
    if (r == 0) {
        shiftLoc_ = gl.glGetUniformLocation(blend_, "fShift");
        fadeLoc_ = gl.glGetUniformLocation(blend_, "fFade");
        texPLoc_ = gl.glGetUniformLocation(blend_, "texP");
        texRLoc_ = gl.glGetUniformLocation(blend_, "texR");
        if (shiftLoc_ < 0 || fadeLoc_ < 0 || texPLoc_ < 0 || texRLoc_ < 0) {
            r = kFisheyeErrorGLProgram;
        }
    }
    if (r != 0) {
        release(gl);
        return r;
    }
    // Must come before specify in the loop below, which applies it. The shift can push the
    // horizontal coordinate past 0..1, and repeating brings the panorama's other edge in there
    // instead of smearing the last column.
    panoramaTexture_.Wrap = GL_REPEAT;
    for (TargetTexture* t : {&region_, &panoramaTexture_, &shifted_}) {
        gl.glGenTextures(1, &t->Texture);
        // A small starting size, so that the textures can be attached and checked; setViewport
        // gives them their real size.
        t->specify(gl, 128, 128);
        gl.glGenFramebuffers(1, &t->Framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, t->Framebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->Texture, 0);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // glIsTexture and glIsFramebuffer are true only for names that have been bound once, so the
    // check has to follow the loop that binds them.
    for (TargetTexture* t : {&region_, &panoramaTexture_, &shifted_}) {
        if (!gl.glIsTexture(t->Texture) || !gl.glIsFramebuffer(t->Framebuffer)) {
            release(gl);
            return kFisheyeErrorGLObject;
        }
    }
    return 0;
}

// Can run twice on one object: a failing initial calls it, and FisheyeGL_Initial then reaches it
// again through FisheyeGL_Release. Hence the tests for 0 and the names set back to 0 after
// deletion.
void TransitionRender::release(QOpenGLFunctions& gl) {
    SU_DeleteFrameBuffer(&own_);
    sphere_ = {};
    panorama_ = {};
    for (std::uint32_t* program : {&plain_, &blend_}) {
        SU_DeleteProgram(program);
    }
    for (std::uint32_t* shader : {&plainVertex_, &plainFragment_, &blendVertex_, &blendFragment_}) {
        SU_DeleteShader(shader);
    }
    for (TargetTexture* t : {&region_, &panoramaTexture_, &shifted_}) {
        if (t->Texture != 0)
            gl.glDeleteTextures(1, &t->Texture);
        if (t->Framebuffer != 0)
            gl.glDeleteFramebuffers(1, &t->Framebuffer);
        t->Texture = 0;
        t->Framebuffer = 0;
    }
}

void TransitionRender::setViewport(QOpenGLFunctions& gl, const FisheyeViewport& viewport) {
    // Only a new size costs new textures; a viewport that merely moves is stored and used by the
    // next step. An empty viewport is stored too but leaves the textures as they are. Going from
    // 640x480 to 0x0 and back therefore counts as a resize and specifies them again.
    const bool resized = viewport.Width != viewport_.Width || viewport.Height != viewport_.Height;
    viewport_ = viewport;
    if (!resized || viewport.Width <= 0 || viewport.Height <= 0) {
        return;
    }
    projection_ = FisheyeMatrix_Perspective(static_cast<float>(viewport.Width), static_cast<float>(viewport.Height));
    region_.specify(gl, viewport.Width, viewport.Height);
    shifted_.specify(gl, viewport.Width, viewport.Height);
    std::uint32_t side = 128;
    // The panorama texture repeats, so it needs a power-of-two side, unlike the other two, which
    // clamp and take the viewport's exact size.
    SU_GetPow2TextureSize(&side, static_cast<std::uint32_t>(viewport.Width),
                          static_cast<std::uint32_t>(viewport.Height));
    panoramaTexture_.specify(gl, static_cast<GLsizei>(side), static_cast<GLsizei>(side));
}

void TransitionRender::setMeshMode(int mode) {
    if (mode == meshMode_) {
        return;
    }
    // The mode is recorded only when the mesh was filled. After a failure the old mode stays, and
    // another call with the same mode tries again instead of returning early.
    if (FisheyeTransition_FillPanorama(panorama_, mode) == 0) {
        meshMode_ = mode;
    }
}

// Renders the regional view into region_, which drawStep later fades in. The argument is not read:
// drawMesh takes the owner's TexCoords, the buffer FisheyeGL_OneFrame hands to runTransitionStep.
// The GL viewport is left at the texture's size, and drawStep sets its own for each pass.
void TransitionRender::drawRegionTexture(const float*) {
    QOpenGLFunctions* gl = currentGL();
    if (gl == nullptr) {
        return;
    }
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, input_);
    gl->glViewport(0, 0, region_.Width, region_.Height);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, region_.Framebuffer);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    owner_.drawMesh(*gl);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws one animation step into output_. The sphere takes a single draw. The panorama takes three
// passes, each reading the texture the one before it wrote: the mesh into panoramaTexture_, that
// one scaled and shifted into shifted_, and shifted_ blended with region_ into the output. region_
// must hold the regional view by then, which is drawRegionTexture's work.
void TransitionRender::drawStep(const FisheyeTransitionFrame& frame) {
    QOpenGLFunctions* gl = currentGL();
    if (gl == nullptr) {
        return;
    }
    const FisheyeMatrix4 view = FisheyeMatrix_View();
    const FisheyeMatrix4 rotation = FisheyeMatrix_Rotation(frame.RotateX, frame.RotateY, frame.RotateZ);
    if (meshMode_ == kFisheyeTransitionMeshSphere) {
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, input_);
        gl->glViewport(viewport_.X, viewport_.Y, viewport_.Width, viewport_.Height);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, output_);
        // Width and height are enlarged by 1.07 more than depth: a frame scale of 2 gives factors
        // of 2.14, 2.14 and 2.
        const FisheyeMatrix4 model = FisheyeMatrix_Multiply(
            FisheyeMatrix_Scale(1.07f * frame.Scale, 1.07f * frame.Scale, frame.Scale), rotation);
        const FisheyeMatrix4 combined = FisheyeMatrix_Multiply(FisheyeMatrix_Multiply(projection_, view), model);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawIndexed(*gl, plain_, "myPosition", "myTexcoord", combined.data(), sphere_.Positions.data(),
                    sphere_.TexCoords.data(), sphere_.Indices.data(), static_cast<GLsizei>(sphere_.IndexCount));
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    // The panorama into its square texture.
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, input_);
    gl->glViewport(0, 0, panoramaTexture_.Width, panoramaTexture_.Height);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, panoramaTexture_.Framebuffer);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawIndexed(*gl, plain_, "myPosition", "myTexcoord", view.data(), panorama_.Positions.data(),
                panorama_.TexCoords.data(), panorama_.Indices.data(), static_cast<GLsizei>(panorama_.IndexCount));
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Scaled and shifted.
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, panoramaTexture_.Texture);
    gl->glViewport(0, 0, shifted_.Width, shifted_.Height);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, shifted_.Framebuffer);
    const FisheyeMatrix4 scaled = FisheyeMatrix_Multiply(
        FisheyeMatrix_Multiply(view, FisheyeMatrix_Scale(frame.Scale, frame.Scale, 1)), rotation);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // glUniform calls act on the current program, and the last drawIndexed left none current.
    gl->glUseProgram(blend_);
    gl->glUniform1i(texPLoc_, 0);
    gl->glUniform1i(texRLoc_, 1);
    gl->glUniform1f(shiftLoc_, frame.Shift);
    // With a fade of 0 only texP counts, so whatever is bound to unit 1 during this pass does not
    // show.
    gl->glUniform1f(fadeLoc_, 0);
    drawIndexed(*gl, blend_, "myPosition", "myTexcoord", scaled.data(), kStepQuadPositions, kStepQuadTexCoords,
                kQuadIndices, 6);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Cross-faded with the regional view into the output.
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, shifted_.Texture);
    // The regional view goes to unit 1, where texR reads it. Unit 0 is made active again right
    // after, because the mesh shaders read unit 0 and later binds go to the active unit.
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_2D, region_.Texture);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glViewport(viewport_.X, viewport_.Y, viewport_.Width, viewport_.Height);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, output_);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glUseProgram(blend_);
    gl->glUniform1i(texPLoc_, 0);
    gl->glUniform1i(texRLoc_, 1);
    // The uniform still holds the shift of the previous pass; without this reset the picture would
    // be moved a second time.
    gl->glUniform1f(shiftLoc_, 0);
    gl->glUniform1f(fadeLoc_, frame.Fade);
    drawIndexed(*gl, blend_, "myPosition", "myTexcoord", view.data(), kStepQuadPositions, kStepQuadTexCoords,
                kQuadIndices, 6);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

// ---- Renderer ------------------------------------------------------------------------------------

int FisheyeGL_Release(_FisheyeGLContext** state) {
    if (state == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    if (*state == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    _FisheyeGLContext* s = *state;
    // Deleting GL objects needs the renderer's context to be current, so the caller makes it so
    // first. Without one, only the memory is freed and the pending step cancelled.
    if (QOpenGLFunctions* gl = currentGL()) {
        SU_DeleteFrameBuffer(&s->OwnFramebuffer);
        SU_DeleteProgram(&s->Program);
        SU_DeleteShader(&s->VertexShader);
        SU_DeleteShader(&s->FragmentShader);
        s->Transition.release(*gl);
    }
    // Drops the last lasting reference to the pacer, whose destructor cancels the queued step.
    delete s;
    *state = nullptr;
    return 0;
}

// Builds a renderer in a local pointer and writes it to *state only when every step has succeeded;
// on an error *state keeps its old value. The context must be current, and the same context is
// needed for later calls and for the release.
int FisheyeGL_Initial(_FisheyeGLContext** state, std::uint32_t version) {
    if (state == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    if (!FisheyeVersionAccepted(version)) {
        return kFisheyeErrorVersion;
    }
    QOpenGLFunctions* gl = currentGL();
    if (gl == nullptr) {
        return kFisheyeErrorGLObject;
    }
    auto* s = new (std::nothrow) _FisheyeGLContext;
    if (s == nullptr) {
        return kFisheyeErrorOutOfMemory;
    }
    // Turns a failed allocation into an error code like the others. No GL object exists yet, so a
    // plain delete is enough here, while later failures go through FisheyeGL_Release.
    try {
        s->Indices.assign(kFisheyeMeshIndices, 0);
        s->Positions.assign(kFisheyeMeshVertices * 3, 0.0f);
        s->TexCoords.assign(kFisheyeMeshVertices * 2, 0.0f);
    } catch (const std::bad_alloc&) {
        delete s;
        return kFisheyeErrorOutOfMemory;
    }
    FisheyeMesh_FillIndices(s->Indices.data());
    FisheyeMesh_FillPositions(s->Positions.data(), 1.0f);
    // The texture coordinates are still all 0; marked dirty, they are filled by the first drawView
    // that uses the mesh.
    s->View.setDirty(true);
    gl->glClearColor(0, 0, 0, 0);
    gl->glEnable(GL_DEPTH_TEST);

    TidewellLog_Print("fisheye", QNTR::Log::kInfo, "FisheyeGL_CreateShaderProgram()");
    int r = SU_CreateShader(&s->VertexShader, kMeshVertexShader, GL_VERTEX_SHADER);
    if (r == 0)
        r = SU_CreateShader(&s->FragmentShader, kMeshFragmentShader, GL_FRAGMENT_SHADER);
    if (r == 0)
        r = SU_CreateProgram(&s->Program, s->VertexShader, s->FragmentShader);
    if (r == 0) {
        TidewellLog_Print("fisheye", QNTR::Log::kInfo, "SU_CreateFrameBuffer()");
        r = SU_CreateFrameBuffer(&s->OwnFramebuffer);
    }
    if (r == 0) {
        TidewellLog_Print("fisheye", QNTR::Log::kInfo, "transitionRender().Initial");
        r = s->Transition.initial(*gl);
    }
    std::fflush(stdout);
    if (r != 0) {
        FisheyeGL_Release(&s);
        return r;
    }
    *state = s;
    return 0;
}

int FisheyeGL_SetOption(_FisheyeGLContext* state, FisheyeChangeSet* change) {
    if (state == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    if (change == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    FisheyeApplyEffects effects;
    const int r = state->View.apply(*change, &effects);
    // Steps applied before a failing one stay applied, and so do their effects on the GL side.
    QOpenGLFunctions* gl = currentGL();
    // A resize specifies textures again and so needs a context, while filling the transition's
    // mesh below is plain memory work and does not.
    if (effects.ViewportChanged && gl != nullptr) {
        state->Transition.setViewport(*gl, state->View.drawViewport());
    }
    if (effects.MeshModeChanged) {
        state->Transition.setMeshMode(state->View.transitionMeshMode());
    }
    return r;
}

int FisheyeGL_SetInputTexture(_FisheyeGLContext* state, std::uint32_t texture) {
    if (state == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    QOpenGLFunctions* gl = currentGL();
    // glIsTexture refuses 0 and also a name fresh from glGenTextures that was never bound, so the
    // caller binds the texture once before passing it.
    if (gl == nullptr || !gl->glIsTexture(texture)) {
        return kFisheyeErrorInvalidArgument;
    }
    state->InputTexture = texture;
    state->Transition.setInput(texture);
    state->View.markSupplied(kFisheyeHasInTexture);
    return 0;
}

// Kind 1 takes a framebuffer name and kind 0 a texture name; other kinds are refused. A refused
// call leaves the previous target in force, since the state is written only after the checks.
int FisheyeGL_SetOutputTarget(_FisheyeGLContext* state, std::uint32_t kind, std::uint32_t name) {
    if (state == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    QOpenGLFunctions* gl = currentGL();
    if (gl == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    if (kind == 1) {
        // Name 0 is the default framebuffer. glIsFramebuffer says false for it, so it is let
        // through separately.
        if (name != 0 && !gl->glIsFramebuffer(name)) {
            return kFisheyeErrorInvalidArgument;
        }
        state->OutputTexture = 0;
        state->TargetFramebuffer = name;
    } else if (kind == 0) {
        if (!gl->glIsTexture(name)) {
            return kFisheyeErrorInvalidArgument;
        }
        // A texture can only be drawn into through a framebuffer, so it is attached to the
        // renderer's own. Framebuffer 0 is bound afterwards, whatever the caller had bound before.
        gl->glBindFramebuffer(GL_FRAMEBUFFER, state->OwnFramebuffer);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        state->OutputTexture = name;
        state->TargetFramebuffer = state->OwnFramebuffer;
    } else {
        return kFisheyeErrorInvalidArgument;
    }
    state->Transition.setOutput(state->TargetFramebuffer);
    state->View.markSupplied(kFisheyeHasOutTarget);
    return 0;
}

namespace {

// Draws the current view mode into the target (the draw viewport is set).
int drawView(_FisheyeGLContext& s, QOpenGLFunctions& gl) {
    FisheyeViewState& view = s.View;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s.TargetFramebuffer);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, s.InputTexture);
    bool drawn = true;
    switch (view.viewMode()) {
    case eFisheyeViewRegion:
    case eFisheyeViewPanorama:
    case eFisheyeViewCroppedPanorama:
        // The coordinates are recomputed only after a change; otherwise the ones from an earlier
        // frame are drawn again.
        if (view.dirty()) {
            view.fillMesh(s.TexCoords.data());
        }
        drawn = s.drawMesh(gl);
        break;
    case eFisheyeViewDoublePanorama:
        if (view.mountType() == eFisheyeMountWall) {
            drawn = s.drawPassQuad(gl);
        } else {
            const FisheyeViewport v = view.drawViewport();
            // Both halves get the rounded-down height: 720 rows make 360 and 360. GL counts y
            // upwards, so the first half drawn is the one with the lower y.
            const GLsizei half = v.Height / 2;
            gl.glViewport(v.X, v.Y, v.Width, half);
            view.setDirty(true);
            view.fillDoubleHalf(s.TexCoords.data(), false);
            drawn = s.drawMesh(gl);
            gl.glViewport(v.X, v.Y + half, v.Width, half);
            // Both halves write to the same TexCoords, so each must be filled just before its own
            // draw, and the mesh is marked dirty again for the second fill.
            view.setDirty(true);
            view.fillDoubleHalf(s.TexCoords.data(), true);
            // drawMesh stands first so that the second half is drawn even if the first failed.
            drawn = s.drawMesh(gl) && drawn;
            gl.glViewport(v.X, v.Y, v.Width, v.Height);
        }
        break;
    default:
        drawn = s.drawPassQuad(gl);
        break;
    }
    return drawn ? 0 : kFisheyeErrorGLProgram;
}

}  // namespace

// Draws one frame and returns 0, an error, or kFisheyeTransitionInProgress while a transition
// runs. The framebuffer binding and the depth test are given back in each case once drawing has
// begun; the active texture unit, texture bindings and clear colour are not saved.
int FisheyeGL_OneFrame(_FisheyeGLContext* state) {
    if (state == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    if (!state->View.ready()) {
        return kFisheyeErrorNotReady;
    }
    QOpenGLFunctions* gl = currentGL();
    if (gl == nullptr) {
        return kFisheyeErrorNotReady;
    }
    GLint saved[4] = {};
    gl->glGetIntegerv(GL_VIEWPORT, saved);
    GLint savedFramebuffer = 0;
    gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    const bool depthTest = gl->glIsEnabled(GL_DEPTH_TEST);
    gl->glEnable(GL_DEPTH_TEST);
    const FisheyeViewport v = state->View.drawViewport();
    gl->glViewport(v.X, v.Y, v.Width, v.Height);
    int r = 0;
    if (state->View.transitionActive()) {
        // Read once, because the main queue's thread may set it during the step; the step and the
        // decision to schedule must go by the same value.
        const bool due = state->Pacer->due();
        r = state->View.runTransitionStep(state->Transition, state->TexCoords.data(), due);
        // Only a newly drawn step starts the wait for the next. A repaint of the old step must
        // not, or frequent paints would keep pushing the next step back.
        if (r == kFisheyeTransitionInProgress && due) {
            state->Pacer->stepDrawn(state->Pacer);
        } else if (r != kFisheyeTransitionInProgress) {
            state->Pacer->finished();
        }
    }
    // Asks for the transition again after the step: if that step ended it, the settled view is
    // drawn in this same frame. An error skips the drawing and is returned.
    if (r != kFisheyeTransitionInProgress && !state->View.transitionActive() && r == 0) {
        r = drawView(*state, *gl);
    }
    // The caller's framebuffer and depth test come back as they were: the caller may draw more
    // into the same context (the plain video path draws without depth).
    gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
    if (!depthTest) {
        gl->glDisable(GL_DEPTH_TEST);
    }
    // During a transition the viewport stays as the step left it; the return value tells the
    // caller so.
    if (r != kFisheyeTransitionInProgress) {
        gl->glViewport(saved[0], saved[1], saved[2], saved[3]);
    }
    return r;
}

// The pointer reaches into the renderer and is valid only until FisheyeGL_Release.
const FisheyeViewState* FisheyeGL_ViewState(const _FisheyeGLContext* state) {
    return state != nullptr ? &state->View : nullptr;
}

FisheyeViewport FisheyeGL_DrawViewport(const _FisheyeGLContext* state) {
    return state != nullptr ? state->View.drawViewport() : FisheyeViewport{};
}

namespace {

int getView(_FisheyeGLContext* s, float* yaw, float* pitch, float* roll, float* scroll, std::uint32_t* scale) {
    return s == nullptr ? kFisheyeErrorNullHandle : s->View.getView(yaw, pitch, roll, scroll, scale);
}
int anglesToInPoint(_FisheyeGLContext* s, std::int32_t* x, std::int32_t* y, float yaw, float pitch, float roll) {
    return s == nullptr ? kFisheyeErrorNullHandle : s->View.anglesToInPoint(x, y, yaw, pitch, roll);
}
int inPointToAngles(_FisheyeGLContext* s, std::int32_t x, std::int32_t y, float* yaw, float* pitch, float* roll) {
    return s == nullptr ? kFisheyeErrorNullHandle : s->View.inPointToAngles(x, y, yaw, pitch, roll);
}
int outPointToInPoint(_FisheyeGLContext* s, std::int32_t x, std::int32_t y, std::int32_t* inX, std::int32_t* inY) {
    return s == nullptr ? kFisheyeErrorNullHandle : s->View.outPointToInPoint(x, y, inX, inY);
}

// The entries are matched by position, so their order must follow the members of FisheyeOps.
// Fisheye_SetStepRequest also compares OneFrame with this table to recognise its own handles.
const FisheyeOps kOperations{&FisheyeGL_Initial,        &FisheyeGL_Release, &FisheyeGL_SetOption,
                             &FisheyeGL_OneFrame,       &getView,           &anglesToInPoint,
                             &inPointToAngles,          &outPointToInPoint, &FisheyeGL_SetInputTexture,
                             &FisheyeGL_SetOutputTarget};

}  // namespace

const FisheyeOps& FisheyeGL_Operations() { return kOperations; }

int Fisheye_Initial(FisheyeHandle* out, std::uint32_t version) {
    return Fisheye_InitialWith(out, version, &kOperations);
}

int Fisheye_SetStepRequest(FisheyeHandle handle, std::function<void()> request) {
    if (handle == nullptr || handle->GLContext == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    // The pacer exists only in this renderer's context. The check has to come before GLContext is
    // used as one.
    if (handle->Ops.OneFrame != kOperations.OneFrame) {
        return kFisheyeErrorInvalidArgument;  // a handle over another renderer
    }
    if (handle->Mutex != nullptr) {
        OSMutex_Lock(handle->Mutex);
    }
    // The handle's mutex, where there is one, covers access to the context. The pacer locks its
    // own as well, because fire() reads the request on the main queue's thread without taking the
    // handle's.
    handle->GLContext->Pacer->setRequest(std::move(request));
    if (handle->Mutex != nullptr) {
        OSMutex_Unlock(handle->Mutex);
    }
    return kFisheyeOk;
}
