#include "VideoGLContext.h"

#include "EAGLView.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <mutex>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

namespace media {

namespace {

// Under the leak checker only. Mesa's DRI drivers keep records in their own static data from the
// first frame drawn through them, and Qt unloads the driver when it closes the X display at exit,
// before the checker runs: the records would then be reported, under no module name that a
// suppression could match. Marked never to be unloaded, a driver's data stays a root to the end,
// as it is while the program runs; nothing of this project is kept alive by it.
void keepGLDriversLoaded() {
#if defined(__SANITIZE_ADDRESS__)
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
          const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
          if (name.find("/dri/") != std::string_view::npos && name.ends_with("_dri.so")) {
            static_cast<std::vector<std::string>*>(found)->emplace_back(name);
          }
          return 0;
        },
        &drivers);
    // Outside the walk, which holds the loader's lock. The handles are never closed on purpose.
    for (const std::string& driver : drivers) {
      dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
  });
#endif
}

// The state of the one instance: not tried yet, made, or not available on this platform.
enum class State { kUntried, kMade, kNone };
State gState = State::kUntried;
VideoGLContext* gInstance = nullptr;

} // namespace

VideoGLContext* VideoGLContext::instance() {
  if (gState == State::kMade) {
    return gInstance;
  }
  if (gState == State::kNone || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return nullptr;
  }
  // The offscreen platform's GL, where it has any, is not what the tests there expect to run.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    gState = State::kNone;
    return nullptr;
  }
  auto* made = new VideoGLContext;
  if (!made->create()) {
    delete made;
    gState = State::kNone;
    return nullptr;
  }
  gInstance = made;
  gState = State::kMade;
  // The context belongs to the application's display connection: it goes with the application.
  QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
    delete gInstance;
    gInstance = nullptr;
    gState = State::kUntried;
  });
  return gInstance;
}

bool VideoGLContext::create() {
  const QSurfaceFormat format = EAGLView::surfaceFormat();
  surface_.setFormat(format);
  surface_.create();
  if (!surface_.isValid()) {
    return false;
  }
  context_.setFormat(format);
  if (!context_.create() || !context_.makeCurrent(&surface_)) {
    return false;
  }
  keepGLDriversLoaded();
  readsBGRA_ = context_.hasExtension(QByteArrayLiteral("GL_EXT_read_format_bgra")) ||
               context_.hasExtension(QByteArrayLiteral("GL_EXT_bgra"));
  return true;
}

bool VideoGLContext::makeCurrent() {
  if (QOpenGLContext::currentContext() == &context_) {
    return true;
  }
  return context_.makeCurrent(&surface_);
}

void VideoGLContext::addUser(const void* user, std::function<void()> release) {
  removeUser(user);
  users_.push_back(User{user, std::move(release)});
}

void VideoGLContext::removeUser(const void* user) {
  std::erase_if(users_, [user](const User& known) { return known.user == user; });
}

VideoGLContext::~VideoGLContext() {
  std::vector<User> users;
  users.swap(users_);
  if (makeCurrent()) {
    for (User& user : users) {
      user.release();
    }
  }
  context_.doneCurrent();
}

} // namespace media
