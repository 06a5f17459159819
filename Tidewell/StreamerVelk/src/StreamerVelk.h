// The Velk streamer: the streamer interface over one Velk control channel (page, 10-byte control
// exchange, media over UDP, TCP or the HTTP fall-back).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IStreamer.h"

namespace QNTR {

class Worker;
class PacketParser;
class ControlChannel;

// Builds the Velk streamer (stream type 2) from a creation record: 0 with *out set, -1 when the
// record is refused (size tag, empty host) or memory runs out (*out is then null).
int StreamerVelk_Create(IStreamer** out, const t_StreamerCreateInfo& info);

// Ownership and threads
//
// The streamer owns its channel (see ControlChannel.h). The connection calls the slots on its
// threads; connect, disconnect and forceIFrame hand their work to the Worker, where every state
// runs and every event is raised (never inside the slot). setOptions belongs before connect.
// Destroy the streamer from a thread that is not running its status callback.
class StreamerVelk : public IStreamer {
public:
    StreamerVelk(Worker* worker, const std::string& host, std::uint32_t port, const std::string& user,
                 const std::string& password, StreamerStatusCallback status);
    ~StreamerVelk() override;

    int setOptions(const t_StreamerOption& options) override;
    int updateOptions(const t_StreamerOption& options) override;
    int setDataCallback(StreamerDataCallback callback) override;
    int setPacketParser(PacketParser* parser) override;
    int setSocketCallback(StreamerSocketCallback callback) override;
    int connect() override;
    int forceIFrame() override;
    int disconnect(int reason) override;
    int getTrafficCounters(std::uint32_t* received, std::uint32_t* sent) override;

    // The channel, or null when it could not be made.
    ControlChannel* channel() const { return channel_.get(); }

private:
    std::unique_ptr<ControlChannel> channel_;
    StreamerStatusCallback status_;
    PacketParser* parser_ = nullptr;
};

}  // namespace QNTR
