#include "PortalService.h"

#include "platform/Config.h"
#include "platform/CookieStorage.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/URLSession.h"

namespace devices {

struct PortalService::Impl {
    mutable std::mutex mutex;
    std::string url{kDefaultPortalServerURL};
};

PortalService& PortalService::sharedService() {
    static PortalService* const service =
        new PortalService(platform::URLSession::shared(), platform::CookieStorage::shared(),
                          platform::NotificationCenter::defaultCenter(), platform::MainQueue::main(),
                          platform::Config::shared(), nullptr);
    return *service;
}

PortalService::PortalService(platform::URLSession&, platform::CookieStorage&, platform::NotificationCenter&,
                             platform::MainQueue&, const platform::Config&, RemoteLogger*)
    : impl_(std::make_unique<Impl>()) {}
PortalService::~PortalService() = default;

std::string PortalService::portalServerURL() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->url;
}

void PortalService::setPortalServerURL(std::string url) {
    std::lock_guard lock(impl_->mutex);
    impl_->url = std::move(url);
}

}  // namespace devices
