// One Velk media connection (audio, kind 1, or video, kind 2) over UDP or TCP: the probe request,
// then media packets handed to the packet parser in place from one receive area.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ISocket.h"
#include "PacketParser.h"
#include "VelkProtocol.h"

namespace QNTR {

class ControlChannel;

// What the packet parser receives with every media packet (inputPacket(record, null, 0, kind)):
// - record.unit: the packet's 8-byte header, followed by the payload (the 1,608-byte area);
// - record.payload = unit + 8, record.payloadOffset = 8;
// - record.receivedLength: the packet's bytes (header included), record.payloadLength: those
//   minus 8;
// - record.rtp: the packet's information as the RTP view carries it: marker = key-frame flag
//   (1 for every audio packet), sequence = the 16-bit packet number of header bytes 6-7,
//   seconds = the header's date and second as local standard time (0xFFFFFFFF when the date is
//   unusable), milliseconds = hundredths x 10; packet/packetLength = unit/receivedLength and
//   payload/payloadLength as in the record.
// A packet shorter than its 8-byte header is not handed on.
struct t_VelkReceiveArea {
    std::uint8_t packet[Velk::kPacketCapacity];
    t_streamermedia_buffer record;
    t_RTPView view;
    Velk::PacketInfo info;
};

// Ownership and threads
//
// Owned by its channel; owns its socket and receive area; the parser is the connection's. All
// operations and completions run on the Worker's run thread, under the channel's close guard;
// only the byte counter is read (and reset) from the connection's thread, atomically.
//
// TCP framing: every packet is a 16-bit big-endian length (counting itself) and that many bytes
// less two. The length and the content are each read to the end across as many reads as it
// takes. Lengths 10 to 1,610 fit the area and are delivered; 2 to 9 and above 1,610 are read
// and dropped with the framing kept; 0 and 1 cannot frame anything and end the channel. The
// first 10 audio packets are read whole and dropped.
class MediaSocket {
public:
    MediaSocket(ControlChannel& channel, std::uint8_t kind, PacketParser* parser);
    ~MediaSocket();

    MediaSocket(const MediaSocket&) = delete;
    MediaSocket& operator=(const MediaSocket&) = delete;

    void setParser(PacketParser* parser) { parser_ = parser; }
    // A fresh socket of the mode (kVelkMediaUDP or kVelkMediaTCP): the previous one is freed, so
    // its pending completions never run. -1 for another mode or when memory or a socket cannot
    // be had.
    int prepare(int mode);
    // Keeps the 10-byte probe, resolves the device's media port for this kind, connects and
    // writes the probe. -1 (and End) without socket.
    int sendProbe(const std::uint8_t* message, std::size_t length);
    // Starts receiving (a datagram, or a TCP length). -1 (and End) without socket.
    int startReceive();
    // The first call closes the socket (its pending completions then fail and end the channel).
    int close();
    // Frees the socket without any completion (the state machine has no more use for it).
    void retire();
    // 2 UDP, 1 TCP.
    int transport() const { return udp_ ? 2 : 1; }
    int getTrafficCounter(std::uint32_t* out);

    std::uint8_t kind() const { return kind_; }

private:
    void destroySocket();
    void readDatagram();
    void onDatagram(std::intptr_t code, std::size_t bytes);
    void readLength();
    void onLength(std::intptr_t code, std::size_t bytes);
    void readContent();
    void onContent(std::intptr_t code, std::size_t bytes);
    void deliver(std::size_t count);
    void fail(const char* what);

    std::uint8_t kind_;
    ISocket* socket_ = nullptr;
    bool udp_ = true;
    ControlChannel& channel_;
    bool closed_ = true;
    Velk::Message probe_{};
    std::uint8_t lengthField_[Velk::kTcpLengthFieldSize] = {};
    std::size_t lengthRead_ = 0;
    std::uint32_t audioSkip_ = 10;
    std::unique_ptr<t_VelkReceiveArea> area_;
    PacketParser* parser_;
    std::size_t expected_ = 0;  // content bytes of the packet being read
    std::size_t read_ = 0;      // of which already read
    bool dropping_ = false;     // the packet being read is dropped when complete
    std::atomic<std::uint32_t> byteCount_{0};
};

}  // namespace QNTR
