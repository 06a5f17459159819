// The media connections: probe, UDP datagrams and TCP framing.
#include "MediaSocket.h"

#include "ControlChannel.h"
#include "SocketAsio.h"
#include "TidewellLog.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace QNTR {

// Brings one media stream, audio or video by kind_, from the device to the packet parser over UDP
// or TCP. prepare makes the socket and resets the framing, sendProbe resolves, connects and writes
// the probe message, and startReceive begins the read loop. On UDP each datagram is one packet; on
// TCP a length field is read first and then the content it announces. Both paths place the packet
// in the same receive area and hand it to deliver, and the next read starts only after the parser
// call returns, because the area is reused. A failed step goes through the channel to End.
MediaSocket::MediaSocket(ControlChannel& channel, std::uint8_t kind, PacketParser* parser)
    : kind_(kind), channel_(channel), parser_(parser) {}

MediaSocket::~MediaSocket() {
    if (!closed_ && socket_ != nullptr) {
        socket_->close();
    }
    destroySocket();
}

// Uses the channel's factory, so the channel must free its media sockets while socketFactory_
// still exists.
void MediaSocket::destroySocket() {
    if (socket_ != nullptr) {
        channel_.socketFactory().destroy(&socket_);
        socket_ = nullptr;
    }
}

// Ending the channel runs the End state, which closes the media sockets too, so callers return
// right after this and start no further read.
void MediaSocket::fail(const char* what) {
    TDWL_LOG(Log::kError, "StreamerVelk: %s: %s", what, channel_.host().c_str());
    channel_.end();
}

// Mode 1 is TCP and 2 is UDP. The old socket is destroyed before the new one is made, so a failed
// create leaves no socket, and sendProbe and startReceive then fail.
int MediaSocket::prepare(int mode) {
    if (mode != 1 && mode != 2) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerVelk create error state");
        return -1;
    }
    destroySocket();
    // The receive area is made once and kept for later calls; nothrow turns a failed allocation
    // into -1 instead of an exception.
    if (!area_) {
        area_.reset(new (std::nothrow) t_VelkReceiveArea{});
        if (!area_) {
            return -1;
        }
    }
    ISocket* s = nullptr;
    const int type = mode == 2 ? TDWL2::kSocketTypeUDP : TDWL2::kSocketTypeTCP;
    if (channel_.socketFactory().create(&s, type, channel_.worker(), true) != 0 || s == nullptr) {
        return -1;
    }
    socket_ = s;
    udp_ = mode == 2;
    closed_ = false;
    // A half-read length or packet of the old connection would put the new stream out of step. The
    // byte counter and audioSkip_ are not reset here.
    lengthRead_ = 0;
    expected_ = 0;
    read_ = 0;
    dropping_ = false;
    return 0;
}

int MediaSocket::sendProbe(const std::uint8_t* message, std::size_t length) {
    // A null message or one of another length leaves probe_ as it is, so the bytes held from
    // before are sent. They live in a member because the write happens after this method has
    // returned.
    if (message != nullptr && length == Velk::kMessageSize) {
        std::memcpy(probe_.data(), message, Velk::kMessageSize);
    }
    if (socket_ == nullptr) {
        fail("media socket send request error");
        return -1;
    }
    const t_velklink_info* link = channel_.linkInfo();
    // The accept reply fills in the ports, so the probe must come after it; without link
    // information the port is 0.
    const std::uint16_t port = link == nullptr ? 0 : (kind_ == Velk::kChannelAudio ? link->audioPort : link->videoPort);
    const std::string service = std::to_string(port);
    ControlChannel& channel = channel_;
    // The completions compare this pointer with socket_, so that one belonging to a socket that
    // prepare or retire has since replaced or freed does not end the channel.
    ISocket* const socket = socket_;
    auto onResolved = [this, &channel, socket](std::intptr_t code, const SocketEndpointList& endpoints) {
        channel.guarded([&] {
            if (socket != socket_) {
                return;  // an older socket's completion
            }
            if (code != kSocketOK || endpoints.empty()) {
                fail(udp_ ? "media socket udp resolve error" : "media socket resolve error");
                return;
            }
            auto onConnected = [this, &channel, socket](std::intptr_t result) {
                channel.guarded([&] {
                    if (socket != socket_) {
                        return;
                    }
                    if (result != kSocketOK) {
                        fail("media socket HDConnect error");
                        return;
                    }
                    // A successful write starts nothing by itself: receiving begins when
                    // startReceive is called.
                    const std::intptr_t rc = socket_->asyncWrite(
                        probe_.data(), probe_.size(),
                        [this, &channel, socket](std::intptr_t writeCode, std::size_t) {
                            channel.guarded([&] {
                                if (socket == socket_ && writeCode != kSocketOK) {
                                    fail("media socket HDWrite error");
                                }
                            });
                        },
                        false);
                    if (rc != kSocketOK) {
                        fail("media socket HDWrite error");
                    }
                });
            };
            // The TCP connect gets a 5 second limit; the UDP call takes none.
            const std::intptr_t rc = udp_ ? socket_->asyncConnectEndpointUDP(endpoints.front(), onConnected)
                                          : socket_->asyncConnectEndpoint(endpoints.front(), onConnected, 5);
            if (rc != kSocketOK) {
                fail("media socket HDConnect error");
            }
        });
    };
    const std::intptr_t rc = udp_ ? socket_->asyncResolveUDP(channel_.host().c_str(), service.c_str(), onResolved)
                                  : socket_->asyncResolve(channel_.host().c_str(), service.c_str(), onResolved);
    if (rc != kSocketOK) {
        fail(udp_ ? "media socket udp resolve error" : "media socket resolve error");
        return -1;
    }
    return 0;
}

int MediaSocket::startReceive() {
    if (socket_ == nullptr || !area_) {
        fail("media socket receive error, NULL socket");
        return -1;
    }
    if (udp_) {
        readDatagram();
    } else {
        // A new receive run begins at the start of a length field.
        lengthRead_ = 0;
        readLength();
    }
    return 0;
}

int MediaSocket::close() {
    if (!closed_) {
        closed_ = true;
        if (socket_ != nullptr) {
            socket_->close();
        }
    }
    return 0;
}

// Unlike close, this frees the socket object, so probe completions that arrive later no longer
// match socket_ and are ignored.
void MediaSocket::retire() {
    closed_ = true;
    destroySocket();
}

int MediaSocket::getTrafficCounter(std::uint32_t* out) {
    // The exchange reads and clears in one step, so bytes the Worker adds at the same moment fall
    // into this reading or the next and are not lost. A null pointer leaves the count untouched.
    if (out != nullptr) {
        *out = byteCount_.exchange(0);
    }
    return 0;
}

// --- UDP ---

void MediaSocket::readDatagram() {
    ControlChannel& channel = channel_;
    const std::intptr_t rc = socket_->asyncReadSome(
        area_->packet, sizeof(area_->packet),
        [this, &channel](std::intptr_t code, std::size_t bytes) { channel.guarded([&] { onDatagram(code, bytes); }); },
        0, false);
    if (rc != kSocketOK) {
        fail("media socket HDUDP error");
    }
}

void MediaSocket::onDatagram(std::intptr_t code, std::size_t bytes) {
    if (code != kSocketOK || socket_ == nullptr) {
        fail("media socket HDUDP error");
        return;
    }
    // Datagrams too short to deliver are counted as well.
    byteCount_.fetch_add(static_cast<std::uint32_t>(bytes));
    if (bytes >= Velk::kMediaHeaderSize) {
        deliver(bytes);
    } else {
        // No header to read: what stands in the area is the previous packet's.
        TDWL_LOG(Log::kError, "StreamerVelk: media socket HDUDP datagram of %d bytes dropped: %s",
                 static_cast<int>(bytes), channel_.host().c_str());
    }
    // The check is repeated because the parser call in deliver lies between this and the first
    // one. Reading earlier could overwrite the packet while the parser still uses it.
    if (socket_ != nullptr) {
        readDatagram();
    }
}

// --- TCP ---

void MediaSocket::readLength() {
    ControlChannel& channel = channel_;
    const std::intptr_t rc = socket_->asyncReadSome(
        lengthField_ + lengthRead_, sizeof(lengthField_) - lengthRead_,
        [this, &channel](std::intptr_t code, std::size_t bytes) { channel.guarded([&] { onLength(code, bytes); }); }, 0,
        false);
    if (rc != kSocketOK) {
        fail("media socket HDTCP error");
    }
}

void MediaSocket::onLength(std::intptr_t code, std::size_t bytes) {
    if (code != kSocketOK) {
        fail("media socket HDTCP error");
        return;
    }
    if (socket_ == nullptr) {
        fail("media socket HDTCP error, null socket");
        return;
    }
    // Zero bytes would repeat the read without progress, and more than was asked for would push
    // lengthRead_ past the field.
    if (bytes == 0 || bytes > sizeof(lengthField_) - lengthRead_) {
        fail("media socket HDTCPSize error, size not match");
        return;
    }
    lengthRead_ += bytes;
    if (lengthRead_ < sizeof(lengthField_)) {
        readLength();  // the length came in two pieces
        return;
    }
    lengthRead_ = 0;
    // The high byte comes first: 0x01 0x2C gives 1 * 256 + 44 = 300.
    const std::uint32_t length = (static_cast<std::uint32_t>(lengthField_[0]) << 8) | lengthField_[1];
    switch (Velk::classifyTcpLength(length)) {
    // After a length that cannot be right the start of the next packet is unknown, so the
    // connection is given up.
    case Velk::TcpLength::kBroken:
        TDWL_LOG(Log::kError, "StreamerVelk: media socket HDTCPSize error, length %u: %s", length,
                 channel_.host().c_str());
        channel_.end();
        return;
    // The content still has to be read off the stream, or its bytes would be taken for the next
    // length field.
    case Velk::TcpLength::kSkip:
        TDWL_LOG(Log::kError, "StreamerVelk: media socket HDTCPSize, packet of length %u dropped: %s", length,
                 channel_.host().c_str());
        dropping_ = true;
        break;
    case Velk::TcpLength::kDeliver:
        // Audio packets are discarded while audioSkip_ counts down; with 2 left the next two are
        // read and dropped and the third is delivered. Video is not affected, and packets skipped
        // for their length do not use up the count.
        dropping_ = kind_ == Velk::kChannelAudio && audioSkip_ > 0;
        if (dropping_) {
            --audioSkip_;
        }
        break;
    }
    // The length on the wire includes its own field, so only the rest is still to come.
    expected_ = length - Velk::kTcpLengthFieldSize;
    read_ = 0;
    // A read of nothing would complete with 0 bytes, which onContent treats as an error.
    if (expected_ == 0) {
        readLength();
        return;
    }
    readContent();
}

void MediaSocket::readContent() {
    // A dropped packet may be longer than the area: it is read through the area piece by piece.
    std::uint8_t* into = dropping_ ? area_->packet : area_->packet + read_;
    // For a kept packet the size is not capped by the area, so this relies on classifyTcpLength
    // answering kDeliver only for content that fits. For a dropped one each piece overwrites the
    // last.
    const std::size_t room = dropping_ ? std::min(expected_ - read_, sizeof(area_->packet)) : expected_ - read_;
    ControlChannel& channel = channel_;
    const std::intptr_t rc = socket_->asyncReadSome(
        into, room,
        [this, &channel](std::intptr_t code, std::size_t bytes) { channel.guarded([&] { onContent(code, bytes); }); },
        0, false);
    if (rc != kSocketOK) {
        fail("media socket HDTCPContent error");
    }
}

void MediaSocket::onContent(std::intptr_t code, std::size_t bytes) {
    if (code != kSocketOK || socket_ == nullptr) {
        fail("media socket HDTCPContent error");
        return;
    }
    // A count above the remainder would carry read_ past expected_ and spoil the packet boundary.
    if (bytes == 0 || bytes > expected_ - read_) {
        fail("media socket HDTCPContent error, size != read size");
        return;
    }
    read_ += bytes;
    if (read_ < expected_) {
        readContent();
        return;
    }
    // Dropped packets count as traffic too; the length field itself is not included.
    byteCount_.fetch_add(static_cast<std::uint32_t>(expected_));
    if (!dropping_) {
        deliver(expected_);
    }
    dropping_ = false;
    if (socket_ != nullptr) {
        readLength();
    }
}

// --- delivery ---

void MediaSocket::deliver(std::size_t count) {
    // The view and the record hold pointers into the area, not copies, so they are good only until
    // the next read. Both are reset first, so no field of the previous packet survives.
    t_VelkReceiveArea& a = *area_;
    a.info = Velk::parseMediaHeader(
        std::span<const std::uint8_t, Velk::kMediaHeaderSize>(a.packet, Velk::kMediaHeaderSize), kind_);
    // Both numbers are unsigned, so a count below the header size gives 0 here instead of
    // wrapping; a header plus 100 bytes gives 100.
    const std::uint32_t payloadLength =
        count > Velk::kMediaHeaderSize ? static_cast<std::uint32_t>(count - Velk::kMediaHeaderSize) : 0;
    a.view = t_RTPView{};
    a.view.marker = a.info.keyFrame;
    a.view.sequence = a.info.value;
    a.view.seconds = static_cast<std::uint32_t>(a.info.seconds);
    a.view.milliseconds = a.info.milliseconds;
    a.view.packet = a.packet;
    a.view.packetLength = static_cast<std::uint32_t>(count);
    a.view.payload = a.packet + Velk::kMediaHeaderSize;
    a.view.payloadLength = payloadLength;
    a.record = t_streamermedia_buffer{};
    a.record.unit = a.packet;
    a.record.payload = a.packet + Velk::kMediaHeaderSize;
    a.record.rtp = &a.view;
    a.record.receivedLength = static_cast<std::uint32_t>(count);
    a.record.payloadLength = payloadLength;
    a.record.payloadOffset = static_cast<std::uint32_t>(Velk::kMediaHeaderSize);
    // Without a parser the packet is dropped here, though its bytes have been counted.
    if (parser_ != nullptr) {
        parser_->inputPacket(&a.record, nullptr, 0, kind_);
    }
}

}  // namespace QNTR
