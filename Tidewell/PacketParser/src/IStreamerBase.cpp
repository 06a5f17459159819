// The streamer base: every operation a streamer does not offer answers -1; the status callback
// is kept. The factory that builds streamers lives with the connection core.
#include "IStreamer.h"

#include <utility>

namespace QNTR {

IStreamer::~IStreamer() = default;

int IStreamer::setOptions(const t_StreamerOption& /*options*/) { return -1; }
int IStreamer::updateOptions(const t_StreamerOption& /*options*/) { return -1; }
int IStreamer::setDataCallback(StreamerDataCallback /*callback*/) { return -1; }
int IStreamer::setPacketParser(PacketParser* /*parser*/) { return -1; }
int IStreamer::setStatusCallback(StreamerStatusCallback callback) {
    statusCallback_ = std::move(callback);
    return 0;
}
int IStreamer::setSocketCallback(StreamerSocketCallback /*callback*/) { return -1; }
int IStreamer::connect() { return -1; }
int IStreamer::pause() { return -1; }
int IStreamer::resume() { return -1; }
int IStreamer::forceIFrame() { return -1; }
int IStreamer::setScale(float /*scale*/) { return -1; }
int IStreamer::disconnect(int /*reason*/) { return -1; }
int IStreamer::startTalk(const t_TalkBlock& /*talk*/, StreamerTalkPump /*pump*/, std::uint32_t /*value*/) { return -1; }
int IStreamer::sendTalkData(const t_TalkFrame& /*frame*/) { return -1; }
int IStreamer::stopTalk() { return -1; }
int IStreamer::pauseReceive() { return -1; }
int IStreamer::resumeReceive() { return -1; }
int IStreamer::getTrafficCounters(std::uint32_t* /*received*/, std::uint32_t* /*sent*/) { return -1; }
int IStreamer::setFrameRate(std::uint32_t /*value*/) { return -1; }
int IStreamer::getBitrate(float* /*bitsPerSecond*/) { return -1; }
int IStreamer::getSocketInfo(t_StreamerSocketInfo* /*info*/) { return -1; }
int IStreamer::customPlay(const t_StreamerCustomPlay& /*block*/) { return -1; }

void IStreamer::raise(e_streamer_status code, std::uintptr_t a, std::uintptr_t b) const {
    if (statusCallback_) {
        statusCallback_(code, a, b);
    }
}

}  // namespace QNTR
