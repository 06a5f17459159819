#include "ProbeClient.h"

#include "HTTPClientObj.h"

namespace QNTR {

namespace {

// The probe's view of the library's HTTP client. The client's destructor waits for a running
// report and lets none run afterwards, which is what ProbeClient promises its owner.
class HTTPProbeClient final : public ProbeClient {
public:
    HTTPProbeClient(Worker* worker, bool tls) : client_(worker, tls) {}

    int connect(const std::string& host, const std::string& user, const std::string& password,
                std::uint16_t port) override {
        return client_.connect(host.c_str(), user.c_str(), password.c_str(), port);
    }

    int disconnect() override { return client_.disconnect(); }

    int asyncRequest(const std::string& path, ResponseCallback callback,
                     const Network::HTTP::t_httprequest_option& options) override {
        return client_.asyncRequest(path.c_str(), nullptr, 0, std::move(callback), &options, false);
    }

private:
    HTTPClientObj client_;
};

}  // namespace

// The proxy record is not used: the HTTP client sends no proxy CONNECT, and the library never
// enables its proxy.
std::unique_ptr<ProbeClient> ProbeClient_CreateHTTP(Worker* worker, bool tls, const t_StreamerProxy& /*proxy*/) {
    if (worker == nullptr) {
        return nullptr;
    }
    return std::make_unique<HTTPProbeClient>(worker, tls);
}

}  // namespace QNTR
