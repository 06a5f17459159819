// The Drox streamer (stream type 3): one media mode (HTTP or UDP) and at most one talk mode on a
// device's WXM/1.0 control protocol, their status codes turned into streamer events.
#pragma once

#include "BaseMode_drox.h"
#include "IStreamer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace QNTR {

class Worker;
class PacketParser;

// Builds the Drox streamer from a creation record: 0 with *out set, -1 when the record is refused
// (size tag, empty host) or memory runs out (*out is then null).
int StreamerDrox_Create(IStreamer** out, const t_StreamerCreateInfo& info);

// Ownership and threads
//
// The streamer owns its media mode (made by the first connect, kept until the destructor) and its
// talk mode (made by startTalk, replaced by the next one, deleted by disconnect and the
// destructor); the packet parser is the connection's. The connection serialises connect,
// disconnect, startTalk and stopTalk. The media mode pointer is atomic, so forceIFrame and
// getTrafficCounters may come from other threads once connect has made it; sendTalkData (from the
// talk pump's sender thread or the application) reads the talk mode under a mutex that no mode
// call that waits is made under.
//
// The modes report on the Worker (and on the thread that disconnects them); onModeStatus turns a
// report into events at once, on that thread. The option record is read by setOptions before
// connect; after connect the media mode writes the codecs into its information on the Worker.
// Never destroy the streamer from inside its events or its data callback.
class StreamerDrox : public IStreamer {
public:
    StreamerDrox(Worker* worker, const std::string& host, std::uint32_t port, const std::string& user,
                 const std::string& password, StreamerStatusCallback status, PacketParser* parser);
    ~StreamerDrox() override;

    int setOptions(const t_StreamerOption& options) override;
    int updateOptions(const t_StreamerOption& options) override;
    int setDataCallback(StreamerDataCallback callback) override;
    int setSocketCallback(StreamerSocketCallback callback) override;
    int connect() override;
    int pause() override { return -1; }
    int resume() override { return -1; }
    int forceIFrame() override;
    int setScale(float /*scale*/) override { return -1; }
    int disconnect(int reason) override;
    int startTalk(const t_TalkBlock& talk, StreamerTalkPump pump, std::uint32_t value) override;
    int sendTalkData(const t_TalkFrame& frame) override;
    int stopTalk() override;
    int getTrafficCounters(std::uint32_t* video, std::uint32_t* audio) override;

    // A mode's report (public for the tests).
    void onModeStatus(Network::e_streamerdrox_status_code code, std::uintptr_t a, std::uintptr_t b);

    // How long startTalk waits between stopping a talk mode and connecting the next.
    static constexpr std::chrono::milliseconds kTalkRestartPause{500};

private:
    friend class StreamerDroxTestAccess;

    void otherError(std::uintptr_t value);
    void protocolNotSupported();

    Network::t_droxmode_info mediaInfo_;
    Network::t_droxmode_info talkInfo_;
    StreamerDataCallback data_;
    StreamerSocketCallback socketCallback_;
    std::unique_ptr<Network::BaseMode_Drox> media_;
    std::atomic<Network::BaseMode_Drox*> mediaMode_{nullptr};
    std::mutex talkMutex_;
    std::unique_ptr<Network::BaseMode_Drox> talk_;
    std::atomic<bool> stopped_{false};
    PacketParser* parser_;
};

}  // namespace QNTR
