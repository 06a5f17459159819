// The one GL ES 2 context every video view of the process draws in. Each view renders its picture
// into a framebuffer object of this context and reads the pixels back into an image that it paints
// like any widget, so the window stays a plain raster window: a new picture costs its own tile
// (shading, read-back, one blit, the flush of that region), never a compose of the whole window.
#pragma once

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <functional>
#include <memory>
#include <vector>

namespace media {

// Main thread only. Made on first use; where the platform has no GL (Qt's offscreen platform, a
// display without GLX) there is none, and the views draw on their raster path instead. The
// context goes with the application object: before that, each user's release callback runs with
// the context current, so their textures and programs go with it.
class VideoGLContext {
public:
  // The shared context, or null where there is no GL.
  static VideoGLContext* instance();

  // Makes the context current on its surface (another GL user of the main thread may have made
  // its own current in between); false when that fails.
  bool makeCurrent();
  QOpenGLContext& context() { return context_; }
  // Whether pixels can be read back in BGRA order (the layout of the window's own images).
  bool readsBGRA() const { return readsBGRA_; }

  // Registers a user of the context; `release` runs (context current) if the context goes first.
  void addUser(const void* user, std::function<void()> release);
  void removeUser(const void* user);

  ~VideoGLContext();

private:
  VideoGLContext() = default;
  bool create();

  QOpenGLContext context_;
  QOffscreenSurface surface_;
  bool readsBGRA_ = false;
  struct User {
    const void* user;
    std::function<void()> release;
  };
  std::vector<User> users_;
};

} // namespace media
