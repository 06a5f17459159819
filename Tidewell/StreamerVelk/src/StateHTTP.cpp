// The HTTP fall-back.
#include "StateHTTP.h"

#include "ControlChannel.h"
#include "HTTPClientObj.h"
#include "HTTPRequest.h"
#include "TidewellLog.h"

#include <new>

namespace QNTR {

// Streams the play path over one HTTP request and feeds each piece to the packet parser, bypassing
// the media sockets. The client calls the static onStream with this object as user value, and
// handleStream then runs under the channel's guard. The first non-empty piece of a 200 response
// switches the parser's frame mode and reports the connect; later pieces are only counted and
// parsed. Another status reports an error and ends the channel.
StateHTTP::StateHTTP(ControlChannel& channel, PacketParser* parser) : State(channel), parser_(parser) {}

StateHTTP::~StateHTTP() = default;

void StateHTTP::disconnect() {
    if (client_) {
        client_->disconnect();
    }
}

int StateHTTP::execute() {
    if (client_) {
        client_->disconnect();
        client_.reset();
    }
    client_.reset(new (std::nothrow) HTTPClientObj(channel_.worker(), false));
    // Each new request reports its own connect and sets the parser's frame mode again.
    connectedReported_ = false;
    Network::HTTP::t_httprequest_option options{};
    options.size = Network::HTTP::kHTTPRequestOptionSize;
    options.flags[0] = 1;
    options.flags[1] = 0;
    options.flags[2] = 1;
    options.streamMode = 1;
    options.useHTTP10 = 0;
    options.timeoutSeconds = 0;
    const bool started = client_ &&
                         client_->connect(channel_.host().c_str(), channel_.user().c_str(), channel_.password().c_str(),
                                          static_cast<int>(channel_.port())) == 0 &&
                         client_->asyncRequestStream(channel_.playPath().c_str(), nullptr, 0, this,
                                                     &StateHTTP::onStream, &options, false) == 0;
    if (!started) {
        TDWL_LOG(Log::kError, "StreamerVelk: http mode request error: %s", channel_.host().c_str());
        return -1;
    }
    return 0;
}

void StateHTTP::onStream(void* user, std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                         std::intptr_t /*code*/) {
    auto* self = static_cast<StateHTTP*>(user);
    self->channel_.guarded([&] { self->handleStream(status, data, length); });
}

void StateHTTP::handleStream(std::uint32_t status, const std::uint8_t* data, std::uint32_t length) {
    if (status != 200) {
        TDWL_LOG(Log::kError, "StreamerVelk: http mode error: %s, status=%d", channel_.host().c_str(),
                 static_cast<int>(status));
        channel_.report(eOnOtherError, 0, 0);
        // The stop goes through End, so that it is reported once whatever else fails.
        channel_.end();
        return;
    }
    if (data == nullptr || length == 0) {
        // An empty piece leaves connectedReported_ false, so the connect is reported only once
        // stream bytes are there.
        return;
    }
    if (!connectedReported_) {
        connectedReported_ = true;
        if (parser_ != nullptr) {
            parser_->setFrameMode(0);
        }
        // The report passes this structure's address as an integer, so it is a member and not a
        // local. The reset leaves the fields not set below, such as the audio codec, at their
        // defaults.
        information_ = t_StreamInformation{};
        information_.mediaFlags = 2;
        // The media sockets' path puts 1 for TCP or 2 for UDP here.
        information_.streamerValue = 0;
        information_.portWord = static_cast<std::uint16_t>(channel_.port());
        information_.videoCodec = channel_.videoCodec();
        channel_.report(eOnConnected, reinterpret_cast<std::uintptr_t>(&information_), 0);
    }
    // Counted before the parser check, so traffic shows even without a parser: pieces of 500 and
    // 300 bytes give 800 at the next takeByteCount, which sets the count back to 0.
    byteCount_.fetch_add(length);
    if (parser_ == nullptr) {
        return;
    }
    record_ = t_streamermedia_buffer{};
    view_ = t_RTPView{};
    record_.payload = const_cast<std::uint8_t*>(data);
    // Unit and payload are the same pointer with offset 0, as no packet header is split off here;
    // MediaSocket's records have the payload 8 bytes in. The bytes are not copied into the record.
    record_.unit = const_cast<std::uint8_t*>(data);
    record_.rtp = &view_;
    record_.receivedLength = length;
    record_.payloadLength = length;
    record_.payloadOffset = 0;
    parser_->inputPacket(&record_, nullptr, 0, 2);
}

}  // namespace QNTR
