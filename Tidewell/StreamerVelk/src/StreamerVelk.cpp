// The Velk streamer's slots.
#include "StreamerVelk.h"

#include "ControlChannel.h"

#include <new>
#include <utility>

namespace QNTR {

// Since *out is cleared before the record is checked, a refusal never leaves the caller's old
// pointer behind. A streamer whose channel could not be allocated still counts as created, and its
// connect then answers -1.
int StreamerVelk_Create(IStreamer** out, const t_StreamerCreateInfo& info) {
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (info.size != kStreamerCreateInfoSize || info.host.empty()) {
        return -1;
    }
    auto* streamer = new (std::nothrow)
        StreamerVelk(info.worker, info.host, info.port, info.user, info.password, info.statusCallback);
    if (streamer == nullptr) {
        return -1;
    }
    // The parser in the record is optional. The setPacketParser slot can still set or replace it
    // until connect, which hands the parser held at that moment to the channel.
    if (info.parser != nullptr) {
        streamer->setPacketParser(info.parser);
    }
    *out = streamer;
    return 0;
}

// A failed channel allocation does not throw but leaves channel_ null, so the slots that need the
// channel test it first.
StreamerVelk::StreamerVelk(Worker* worker, const std::string& host, std::uint32_t port, const std::string& user,
                           const std::string& password, StreamerStatusCallback status)
    : status_(std::move(status)) {
    channel_.reset(new (std::nothrow) ControlChannel(worker, host, port, user, password));
}

// Defined here because unique_ptr needs the complete ControlChannel to delete it, and the header
// only declares that class.
StreamerVelk::~StreamerVelk() = default;

int StreamerVelk::setOptions(const t_StreamerOption& options) {
    if (!channel_ || options.size != kStreamerOptionSize) {
        return -1;
    }
    channel_->setStreamer(this);
    channel_->setOptions(options);
    return 0;
}

int StreamerVelk::updateOptions(const t_StreamerOption& options) {
    setOptions(options);
    return 0;
}

int StreamerVelk::setDataCallback(StreamerDataCallback /*callback*/) { return -1; }

int StreamerVelk::setPacketParser(PacketParser* parser) {
    parser_ = parser;
    return 0;
}

int StreamerVelk::setSocketCallback(StreamerSocketCallback /*callback*/) { return 0; }

// The callback is copied before it is moved into the channel, so status_ stays set and a later
// connect reports through it again.
int StreamerVelk::connect() {
    if (!channel_) {
        return -1;
    }
    // The creation record's callback; one set later through the base slot stands in for none.
    StreamerStatusCallback status = status_ ? status_ : statusCallback_;
    return channel_->start(parser_, std::move(status)) == 0 ? 0 : -1;
}

int StreamerVelk::forceIFrame() { return channel_ ? channel_->forceIntra() : -1; }

int StreamerVelk::disconnect(int /*reason*/) {
    if (!channel_) {
        return -1;
    }
    channel_->stop();
    return 0;
}

int StreamerVelk::getTrafficCounters(std::uint32_t* received, std::uint32_t* sent) {
    return channel_ ? channel_->getTrafficCounters(received, sent) : -1;
}

}  // namespace QNTR
