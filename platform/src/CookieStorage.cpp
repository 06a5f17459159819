#include "platform/CookieStorage.h"

#include "platform/Paths.h"

namespace platform {

struct CookieStorage::Impl {
    std::filesystem::path file;
};

CookieStorage::CookieStorage() : impl_(std::make_unique<Impl>()) {}
CookieStorage::CookieStorage(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
    impl_->file = std::move(file);
}
CookieStorage::~CookieStorage() = default;

CookieStorage& CookieStorage::shared() {
    static CookieStorage* const storage = new CookieStorage(defaultFile());
    return *storage;
}

std::filesystem::path CookieStorage::defaultFile() { return Paths::configDirectory() / "cookies.txt"; }

void CookieStorage::setLogSink(std::function<void(const std::string&)>) {}

const std::filesystem::path& CookieStorage::file() const { return impl_->file; }
std::vector<HTTPCookie> CookieStorage::cookies() const { return {}; }
std::vector<HTTPCookie> CookieStorage::cookiesForURL(std::string_view) const { return {}; }
std::string CookieStorage::cookieHeaderForURL(std::string_view) const { return {}; }
bool CookieStorage::setCookie(const HTTPCookie&) { return false; }
bool CookieStorage::setCookiesFromHeader(std::string_view, std::string_view) { return false; }
bool CookieStorage::deleteCookie(const HTTPCookie&) { return false; }
void CookieStorage::deleteAll() {}

}  // namespace platform
