// The GL ES 2 program that turns the Y, U and V textures of a picture into RGB on the GPU
// (BT.601 full-range constants), and the quad it draws them on with digital zoom and pan.
#pragma once

#include "YUVPicture.h"

#include <QOpenGLFunctions>

#include <cstdint>
#include <vector>

namespace media {

// Lives in one GL context: every call needs that context current (the view's paint path).
class YUVProgram {
public:
    // 0: three planes (U and V textures); 1: a Y plane and an interleaved UV plane.
    static constexpr int kThreePlanes = 0;
    static constexpr int kInterleavedUV = 1;

    // Compiles and links the program for the mode and makes its three textures. On a compile or
    // link failure prints the information log and leaves no program (valid() is false).
    bool create(QOpenGLFunctions& gl, int mode);
    void destroy(QOpenGLFunctions& gl);
    bool valid() const { return program_ != 0; }
    int mode() const { return mode_; }

    // Replaces the textures with the picture's planes (its rows are packed, so no row length is
    // needed and odd sizes upload with an unpack alignment of 1).
    void upload(QOpenGLFunctions& gl, const YUVPicture& picture);

    // Draws the last uploaded textures on the video quad: a vertex (x, y) lands at
    // (x * xScale + xLocation, y * yScale + yLocation).
    void draw(QOpenGLFunctions& gl, double xLocation, double yLocation, double xScale, double yScale);

private:
    struct Texture {
        GLuint id = 0;
        int width = 0;
        int height = 0;
        GLenum format = 0;
    };
    void uploadPlane(QOpenGLFunctions& gl, Texture& texture, GLenum format, int width, int height, PlaneSource plane);

    int mode_ = kThreePlanes;
    GLuint program_ = 0;
    GLint positionLoc_ = -1;
    GLint texCoordLoc_ = -1;
    GLint baseYLoc_ = -1;
    GLint baseULoc_ = -1;
    GLint baseVLoc_ = -1;
    GLint baseTextureMatrixLoc_ = -1;
    Texture baseYTex_;
    Texture baseUTex_;
    Texture baseVTex_;
    std::vector<std::uint8_t> packed_;  // a padded plane's rows, back to back
};

}  // namespace media
