/*
 * Builds the shader program, copies a picture's planes into textures and draws them as one
 * textured quad. create() has to succeed first: upload() and draw() return at once while program_
 * is 0. upload() fills the textures and draw() samples whatever they hold, so one upload can serve
 * several draws. The shader's chroma layout is fixed by the mode given to create(), while upload()
 * follows the picture's own interleavedChroma, so the caller must keep the two in step.
 */
#include "YUVProgram.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include "TidewellLog.h"
#include <cstdio>
#include <string>

namespace media {

namespace {

// GLSL ES 1.00; the precision line is guarded so a desktop GL context compiles it too.
const char* const kVertexShader = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
uniform mat4 TextureMatrix;
varying vec2 v_texCoord;
void main() {
  gl_Position = a_position * TextureMatrix;
  v_texCoord = a_texCoord;
}
)";

// The fragment shader is this head, one of the two chroma parts and the tail. The head opens
// main() and the tail closes it, so the chroma part in between must declare the floats u and v
// that the tail reads.
const char* const kFragmentHead = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec2 v_texCoord;
uniform sampler2D s_YMap;
uniform sampler2D s_UMap;
uniform sampler2D s_VMap;
void main() {
  float y = texture2D(s_YMap, v_texCoord).r;
)";

const char* const kFragmentThreePlanes = R"(
  float u = texture2D(s_UMap, v_texCoord).r;
  float v = texture2D(s_VMap, v_texCoord).r;
)";

// A GL_LUMINANCE_ALPHA texel puts its first byte in r, g and b and its second in a, so a U,V pair
// is read as r and a.
const char* const kFragmentInterleaved = R"(
  vec4 uv = texture2D(s_UMap, v_texCoord);
  float u = uv.r;
  float v = uv.a;
)";

// A chroma sample of exactly 0 is kept as 0 rather than centred to -0.5.
const char* const kFragmentTail = R"(
  if (u > 0.0) u = u - 0.5;
  if (v > 0.0) v = v - 0.5;
  gl_FragColor = vec4(y + 1.402 * v, y - 0.34413 * u - 0.71414 * v, y + 1.772 * u, 1.0);
}
)";

// Position (x, y, z) and texture coordinate (s, t); picture row 0 at the top.
const GLfloat kVideoQuad[] = {
    -1.0f, 1.0f,  0.0f, 0.0f, 0.0f,  //
    -1.0f, -1.0f, 0.0f, 0.0f, 1.0f,  //
    1.0f,  -1.0f, 0.0f, 1.0f, 1.0f,  //
    1.0f,  1.0f,  0.0f, 1.0f, 0.0f,  //
};
// Two triangles that share the diagonal from the top left corner to the bottom right one.
const GLushort kQuadIndices[] = {0, 1, 2, 0, 2, 3};
constexpr GLsizei kQuadStride = 5 * sizeof(GLfloat);

// Prints the information log of a shader or a program when it says more than one character.
void printLog(QOpenGLFunctions& gl, GLuint id, void (QOpenGLFunctions::*getParameter)(GLuint, GLenum, GLint*),
              void (QOpenGLFunctions::*getLog)(GLuint, GLsizei, GLsizei*, char*)) {
    GLint length = 0;
    (gl.*getParameter)(id, GL_INFO_LOG_LENGTH, &length);
    // GL counts the terminating null in this length, so 1 means an empty log.
    if (length <= 1) {
        return;
    }
    std::string log(static_cast<std::size_t>(length), '\0');
    (gl.*getLog)(id, length, nullptr, log.data());
    TidewellLog_Print("media", QNTR::Log::kError, "Error compiling shader:\n%s", log.c_str());
}

// Returns 0 on failure, with nothing left to delete; otherwise the caller owns the shader.
GLuint compileShader(QOpenGLFunctions& gl, GLenum type, const std::string& source) {
    GLuint shader = gl.glCreateShader(type);
    if (shader == 0) {
        return 0;
    }
    const char* text = source.c_str();
    gl.glShaderSource(shader, 1, &text, nullptr);
    gl.glCompileShader(shader);
    GLint compiled = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        // The log belongs to the shader object, so it has to be read before the delete.
        printLog(gl, shader, &QOpenGLFunctions::glGetShaderiv, &QOpenGLFunctions::glGetShaderInfoLog);
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Leaves the two shaders to the caller on success and on failure; a failed program is deleted here
// after its log is printed.
GLuint linkProgram(QOpenGLFunctions& gl, GLuint vertex, GLuint fragment) {
    GLuint program = gl.glCreateProgram();
    if (program == 0) {
        return 0;
    }
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    gl.glLinkProgram(program);
    GLint linked = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        printLog(gl, program, &QOpenGLFunctions::glGetProgramiv, &QOpenGLFunctions::glGetProgramInfoLog);
        gl.glDeleteProgram(program);
        return 0;
    }
    return program;
}

// A blank 100 x 100 luminance texture, linear filtering, clamped at the edges (needed for
// textures whose sides are not powers of two in GL ES 2).
GLuint createBlankTexture(QOpenGLFunctions& gl) {
    GLuint id = 0;
    gl.glGenTextures(1, &id);
    gl.glBindTexture(GL_TEXTURE_2D, id);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 100, 100, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    return id;
}

}  // namespace

// Can be called again to change mode, since it first drops the earlier program and textures. The
// textures are made only after a successful link, so a failure leaves none behind.
bool YUVProgram::create(QOpenGLFunctions& gl, int mode) {
    destroy(gl);
    mode_ = mode;
    const std::string fragment = std::string(kFragmentHead) +
                                 (mode == kInterleavedUV ? kFragmentInterleaved : kFragmentThreePlanes) + kFragmentTail;
    GLuint vs = compileShader(gl, GL_VERTEX_SHADER, kVertexShader);
    GLuint fs = vs != 0 ? compileShader(gl, GL_FRAGMENT_SHADER, fragment) : 0;
    if (vs != 0 && fs != 0) {
        program_ = linkProgram(gl, vs, fs);
    }
    if (vs != 0) {
        // Deleting a shader that is attached to a live program only marks it; GL frees it when the
        // program goes.
        gl.glDeleteShader(vs);
    }
    if (fs != 0) {
        gl.glDeleteShader(fs);
    }
    if (program_ == 0) {
        return false;
    }
    positionLoc_ = gl.glGetAttribLocation(program_, "a_position");
    texCoordLoc_ = gl.glGetAttribLocation(program_, "a_texCoord");
    baseYLoc_ = gl.glGetUniformLocation(program_, "s_YMap");
    baseULoc_ = gl.glGetUniformLocation(program_, "s_UMap");
    baseVLoc_ = gl.glGetUniformLocation(program_, "s_VMap");
    baseTextureMatrixLoc_ = gl.glGetUniformLocation(program_, "TextureMatrix");
    for (Texture* texture : {&baseYTex_, &baseUTex_, &baseVTex_}) {
        *texture = Texture{createBlankTexture(gl), 100, 100, GL_LUMINANCE};
    }
    gl.glUseProgram(program_);
    gl.glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl.glUseProgram(0);
    return true;
}

// Ids are reset to 0 as they are deleted, so a second call does nothing. The old uniform and
// attribute locations stay, but draw() does not use them without a program.
void YUVProgram::destroy(QOpenGLFunctions& gl) {
    for (Texture* texture : {&baseYTex_, &baseUTex_, &baseVTex_}) {
        if (texture->id != 0) {
            gl.glDeleteTextures(1, &texture->id);
        }
        *texture = Texture{};
    }
    if (program_ != 0) {
        gl.glDeleteProgram(program_);
        program_ = 0;
    }
}

// Works on the currently active texture unit and relies on the unpack alignment of 1 set by
// upload().
void YUVProgram::uploadPlane(QOpenGLFunctions& gl, Texture& texture, GLenum format, int width, int height,
                             PlaneSource plane) {
    // OpenGL ES 2 reads rows back to back: a decoder's frame with padding after each row is
    // packed first.
    const int rowBytes = format == GL_LUMINANCE_ALPHA ? 2 * width : width;
    const std::uint8_t* data = plane.data;
    // For example, a 1920 x 1080 luma plane with a line size of 1984 is packed into 2,073,600
    // bytes. GL copies the data during the upload call, so the next plane can reuse packed_.
    if (plane.lineSize != rowBytes) {
        packed_.resize(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height));
        av_image_copy_plane(packed_.data(), rowBytes, plane.data, plane.lineSize, rowBytes, height);
        data = packed_.data();
    }
    gl.glBindTexture(GL_TEXTURE_2D, texture.id);
    // Storage is reused only if the format matches too: create() makes each texture GL_LUMINANCE,
    // so a first interleaved chroma plane needs new storage even at 100 x 100.
    if (texture.width == width && texture.height == height && texture.format == format) {
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, data);
    } else {
        // GL ES 2 requires the internal format to equal the format of the data.
        gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE, data);
        texture.width = width;
        texture.height = height;
        texture.format = format;
    }
}

void YUVProgram::upload(QOpenGLFunctions& gl, const YUVPicture& picture) {
    // The textures keep their earlier contents in this case.
    if (program_ == 0 || picture.width <= 0) {
        return;
    }
    // With GL's default alignment of 4, a chroma row of 427 bytes (a picture 853 wide) would be
    // read as 428, shifting each following row by one more byte.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glActiveTexture(GL_TEXTURE0);
    uploadPlane(gl, baseYTex_, GL_LUMINANCE, picture.width, picture.height, picture.plane(0));
    gl.glActiveTexture(GL_TEXTURE1);
    if (picture.interleavedChroma) {
        uploadPlane(gl, baseUTex_, GL_LUMINANCE_ALPHA, picture.chromaWidth, picture.chromaHeight, picture.plane(1));
    } else {
        uploadPlane(gl, baseUTex_, GL_LUMINANCE, picture.chromaWidth, picture.chromaHeight, picture.plane(1));
        gl.glActiveTexture(GL_TEXTURE2);
        uploadPlane(gl, baseVTex_, GL_LUMINANCE, picture.chromaWidth, picture.chromaHeight, picture.plane(2));
    }
    gl.glActiveTexture(GL_TEXTURE0);
}

void YUVProgram::draw(QOpenGLFunctions& gl, double xLocation, double yLocation, double xScale, double yScale) {
    if (program_ == 0) {
        return;
    }
    gl.glUseProgram(program_);
    // The quad and its indices are client-side arrays: no buffer may stay bound.
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Only x, y and z are supplied; GL fills w with 1, which lets the fourth entry of each matrix
    // row act as an offset. The arrays are read when glDrawElements runs.
    gl.glVertexAttribPointer(static_cast<GLuint>(positionLoc_), 3, GL_FLOAT, GL_FALSE, kQuadStride, kVideoQuad);
    gl.glVertexAttribPointer(static_cast<GLuint>(texCoordLoc_), 2, GL_FLOAT, GL_FALSE, kQuadStride, kVideoQuad + 3);
    gl.glEnableVertexAttribArray(static_cast<GLuint>(positionLoc_));
    gl.glEnableVertexAttribArray(static_cast<GLuint>(texCoordLoc_));

    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, baseYTex_.id);
    gl.glUniform1i(baseYLoc_, 0);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_2D, baseUTex_.id);
    gl.glUniform1i(baseULoc_, 1);
    if (mode_ == kThreePlanes) {
        gl.glActiveTexture(GL_TEXTURE2);
        gl.glBindTexture(GL_TEXTURE_2D, baseVTex_.id);
        gl.glUniform1i(baseVLoc_, 2);
    }
    // Written row by row but uploaded untransposed, so GL takes each group of four as a column.
    // The shader puts the vector on the left of the product, which multiplies it with those
    // columns: with xScale 2 and xLocation 0.5, the edges x = -1 and x = 1 land at -1.5 and 2.5.
    const GLfloat matrix[16] = {static_cast<GLfloat>(xScale),
                                0,
                                0,
                                static_cast<GLfloat>(xLocation),
                                0,
                                static_cast<GLfloat>(yScale),
                                0,
                                static_cast<GLfloat>(yLocation),
                                0,
                                0,
                                1,
                                0,
                                0,
                                0,
                                0,
                                1};
    gl.glUniformMatrix4fv(baseTextureMatrixLoc_, 1, GL_FALSE, matrix);
    gl.glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, kQuadIndices);

    // Attribute arrays are context state; left enabled, they would still point at this quad in
    // later draws by other code.
    gl.glDisableVertexAttribArray(static_cast<GLuint>(positionLoc_));
    gl.glDisableVertexAttribArray(static_cast<GLuint>(texCoordLoc_));
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glUseProgram(0);
}

}  // namespace media
