// The fisheye renderer's GL object routines: shaders, programs, textures and framebuffers made and
// deleted in the current context, and the power-of-two texture size.
#include "FisheyeGL.h"

#include "TidewellLog.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace {

// The context's GL ES 2 functions; null without a current context.
QOpenGLFunctions* currentGL() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context != nullptr ? context->functions() : nullptr;
}

}  // namespace

// The value already in *shader is read before anything is made, so it must be 0 or a name from
// this context, not an uninitialised variable: a name GL knows as a shader is deleted first. Once
// the arguments pass, a failure leaves *shader at 0, so the earlier shader is gone even when the
// new source does not compile.
int SU_CreateShader(std::uint32_t* shader, const char* source, std::uint32_t type) {
    QOpenGLFunctions* gl = currentGL();
    if (shader == nullptr || source == nullptr || gl == nullptr ||
        (type != GL_VERTEX_SHADER && type != GL_FRAGMENT_SHADER)) {
        return kFisheyeErrorInvalidArgument;
    }
    if (*shader != 0 && gl->glIsShader(*shader)) {
        gl->glDeleteShader(*shader);
    }
    *shader = 0;
    const GLuint made = gl->glCreateShader(type);
    if (made == 0) {
        return kFisheyeErrorGLProgram;
    }
    // The null length array makes GL read the source up to its terminating zero.
    gl->glShaderSource(made, 1, &source, nullptr);
    gl->glCompileShader(made);
    GLint compiled = GL_FALSE;
    gl->glGetShaderiv(made, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        // Holds at most 511 characters of the compiler's message; GL cuts a longer one and still
        // terminates it.
        char log[512] = {};
        gl->glGetShaderInfoLog(made, sizeof log, nullptr, log);
        TidewellLog_Print("fisheye", QNTR::Log::kError, "fisheye shader: %s", log);
        gl->glDeleteShader(made);
        return kFisheyeErrorGLProgram;
    }
    *shader = made;
    return 0;
}

// glIsShader is false for 0, so a second delete through the same variable returns
// kFisheyeErrorInvalidArgument and changes nothing in GL. The program, texture and framebuffer
// deletes below follow the same pattern.
int SU_DeleteShader(std::uint32_t* shader) {
    QOpenGLFunctions* gl = currentGL();
    if (shader == nullptr || gl == nullptr || !gl->glIsShader(*shader)) {
        return kFisheyeErrorInvalidArgument;
    }
    gl->glDeleteShader(*shader);
    *shader = 0;
    return 0;
}

// Replaces the program in *program under the same terms as SU_CreateShader: the old one is deleted
// before the new one links, and a failed link leaves 0.
int SU_CreateProgram(std::uint32_t* program, std::uint32_t vertexShader, std::uint32_t fragmentShader) {
    QOpenGLFunctions* gl = currentGL();
    if (program == nullptr || gl == nullptr || !gl->glIsShader(vertexShader) || !gl->glIsShader(fragmentShader)) {
        return kFisheyeErrorInvalidArgument;
    }
    if (*program != 0 && gl->glIsProgram(*program)) {
        gl->glDeleteProgram(*program);
    }
    *program = 0;
    const GLuint made = gl->glCreateProgram();
    if (made == 0) {
        return kFisheyeErrorGLProgram;
    }
    // The shaders remain the caller's to delete. They stay attached after linking, so deleting one
    // only marks it, and GL frees it when the program goes.
    gl->glAttachShader(made, vertexShader);
    gl->glAttachShader(made, fragmentShader);
    gl->glLinkProgram(made);
    GLint linked = GL_FALSE;
    gl->glGetProgramiv(made, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        gl->glDeleteProgram(made);
        return kFisheyeErrorGLProgram;
    }
    *program = made;
    return 0;
}

int SU_DeleteProgram(std::uint32_t* program) {
    QOpenGLFunctions* gl = currentGL();
    if (program == nullptr || gl == nullptr || !gl->glIsProgram(*program)) {
        return kFisheyeErrorInvalidArgument;
    }
    gl->glDeleteProgram(*program);
    *program = 0;
    return 0;
}

int SU_CreateTexture(SU_Texture* texture) {
    QOpenGLFunctions* gl = currentGL();
    if (texture == nullptr || gl == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    if (texture->Name != 0 && gl->glIsTexture(texture->Name)) {
        gl->glDeleteTextures(1, &texture->Name);
    }
    texture->Name = 0;
    gl->glGenTextures(1, &texture->Name);
    // glGenTextures only reserves a name; the first bind makes it a texture that glIsTexture
    // recognises, and without it SU_DeleteTexture would refuse the name. The new texture stays
    // bound to the active unit, displacing what was bound there.
    gl->glBindTexture(GL_TEXTURE_2D, texture->Name);
    return 0;
}

int SU_DeleteTexture(std::uint32_t* texture) {
    QOpenGLFunctions* gl = currentGL();
    if (texture == nullptr || gl == nullptr || !gl->glIsTexture(*texture)) {
        return kFisheyeErrorInvalidArgument;
    }
    gl->glDeleteTextures(1, texture);
    *texture = 0;
    return 0;
}

int SU_CreateFrameBuffer(std::uint32_t* framebuffer) {
    QOpenGLFunctions* gl = currentGL();
    if (framebuffer == nullptr || gl == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    if (*framebuffer != 0 && gl->glIsFramebuffer(*framebuffer)) {
        gl->glDeleteFramebuffers(1, framebuffer);
    }
    *framebuffer = 0;
    gl->glGenFramebuffers(1, framebuffer);
    // Binding once turns the reserved name into a framebuffer object, which the glIsFramebuffer
    // checks rely on. Framebuffer 0 is bound afterwards, not the earlier one, so a caller drawing
    // elsewhere must bind its target again.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 0;
}

int SU_DeleteFrameBuffer(std::uint32_t* framebuffer) {
    QOpenGLFunctions* gl = currentGL();
    if (framebuffer == nullptr || gl == nullptr || !gl->glIsFramebuffer(*framebuffer)) {
        return kFisheyeErrorInvalidArgument;
    }
    gl->glDeleteFramebuffers(1, framebuffer);
    *framebuffer = 0;
    return 0;
}

// Zero sides are refused because their logarithm is minus infinity. *size is written only on
// success.
int SU_GetPow2TextureSize(std::uint32_t* size, std::uint32_t width, std::uint32_t height) {
    if (size == nullptr || width == 0 || height == 0) {
        return kFisheyeErrorInvalidArgument;
    }
    auto nearest = [](std::uint32_t value) {
        const double l = std::log(static_cast<double>(value));
        const double exponent = std::fabs(l - std::floor(l)) < std::fabs(l - std::ceil(l))
                                    ? std::floor(l / std::log(2.0))
                                    : std::ceil(l / std::log(2.0));
        // The cap at 2^30 keeps the later conversion to 32 bits in range, since 2^32 would not
        // fit.
        return std::exp2(std::min(exponent, 30.0));
    };
    double side = std::max(nearest(width), nearest(height));
    GLint limit = 0;
    // Unlike the other routines, this one also works without a current context: limit then stays 0
    // and no GL cap is applied.
    if (QOpenGLFunctions* gl = currentGL()) {
        gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    }
    if (limit > 0) {
        side = std::min(side, static_cast<double>(limit));
    }
    *size = static_cast<std::uint32_t>(side);
    return 0;
}
