// The page step: "/main.html" gives the control port and the remote ID.
#include "StateInitial.h"

#include "ControlChannel.h"
#include "ControlSocket.h"
#include "HTTPClientObj.h"
#include "HTTPRequest.h"
#include "TidewellLog.h"

#include <new>
#include <string_view>

namespace QNTR {

// Fetches the device's page, takes the remote ID and control port from it, and starts the
// connection of the control socket. execute only starts the request; the rest happens in onPage,
// which the client's callback runs under the channel's guard. Any failure on the way logs a line
// and moves the channel to End, so the later steps can rely on both values being in the link info.
StateInitial::StateInitial(ControlChannel& channel) : State(channel) {}

StateInitial::~StateInitial() = default;

void StateInitial::disconnect() {
    if (client_) {
        client_->disconnect();
    }
}

int StateInitial::execute() {
    // An existing client is disconnected and used again; StateHTTP builds a new one for each
    // request.
    if (client_) {
        client_->disconnect();
    } else {
        // A failed allocation leaves client_ null, which the test in started below turns into the
        // ordinary error path.
        client_.reset(new (std::nothrow) HTTPClientObj(channel_.worker(), false));
    }
    Network::HTTP::t_httprequest_option options{};
    options.size = Network::HTTP::kHTTPRequestOptionSize;
    options.flags[0] = 1;
    options.flags[1] = 0;
    options.flags[2] = 1;
    options.streamMode = 0;
    options.useHTTP10 = 1;
    options.timeoutSeconds = 0;
    ControlChannel& channel = channel_;
    const bool started =
        client_ &&
        client_->connect(channel.host().c_str(), channel.user().c_str(), channel.password().c_str(),
                         static_cast<int>(channel.port())) == 0 &&
        client_->asyncRequest(
            channel.pagePath().c_str(), nullptr, 0,
            [this, &channel](std::uint32_t status, const std::uint8_t* body, std::uint32_t length, std::intptr_t) {
                channel.guarded([&] { onPage(status, body, length); });
            },
            &options, false) == 0;
    if (!started) {
        TDWL_LOG(Log::kError, "StreamerVelk: main page request error: %s", channel.host().c_str());
        channel.end();
        return -1;
    }
    return 0;
}

void StateInitial::onPage(std::uint32_t status, const std::uint8_t* body, std::uint32_t length) {
    // A 200 reply with an empty body fails as well, since there would be nothing to parse.
    if (status != 200 || body == nullptr || length == 0) {
        TDWL_LOG(Log::kError, "StreamerVelk: main page error: %s, status=%u", channel_.host().c_str(), status);
        channel_.end();
        return;
    }
    // A view into the client's buffer, not a copy. A length of 5 with two NULs at the end leaves 3
    // characters to parse.
    std::string_view page(reinterpret_cast<const char*>(body), length);
    while (!page.empty() && page.back() == '\0') {
        page.remove_suffix(1);  // the client counts the NUL it puts behind the body
    }
    const std::optional<Velk::PageValues> values = Velk::parsePage(page);
    if (!values) {
        TDWL_LOG(Log::kError, "StreamerVelk: main page without RemotePort or RemoteID: %s", channel_.host().c_str());
        channel_.end();
        return;
    }
    t_velklink_info* link = channel_.linkInfo();
    link->remoteId = values->remoteId;
    link->controlPort = values->controlPort;
    // The page is no longer needed: both values were stored in the link info above.
    client_->disconnect();

    ControlSocket* control = channel_.controlSocket();
    if (control == nullptr || control->open() != 0) {
        TDWL_LOG(Log::kError, "StreamerVelk: control socket open error: %s", channel_.host().c_str());
        channel_.end();
        return;
    }
    // The state is set before the connect starts, so that the channel already stands at the
    // connect request when the connection is made. If connect fails, end() replaces it.
    channel_.changeState(eVelkState_Connect);
    if (control->connect(channel_.host(), link->controlPort) != 0) {
        TDWL_LOG(Log::kError, "StreamerVelk: control socket connect error: %s", channel_.host().c_str());
        channel_.end();
    }
}

}  // namespace QNTR
