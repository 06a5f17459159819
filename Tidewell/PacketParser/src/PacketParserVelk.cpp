/*
 * Splits a Velk stream between a video and an audio component and turns the unpack engine's output
 * into delivered frames. The container routes a record by its kind, and the chosen component hands
 * it to its own engine context. Video pictures are assembled in a fixed frame area from getBuffer
 * and come back through onReleaseBuf, which copies a whole picture into a block of the base class.
 * initialize must succeed before packets are accepted. Callbacks may be set before or after it,
 * because the container keeps its own copies and passes them on.
 */
#include "PacketParserVelk.h"

#include <cstring>

#include "MediaUnpack.h"
#include "TidewellLog.h"
#include "VelkUnpack.h"

namespace QNTR {

namespace {

// Negative as a signed value (-2147483647), so a caller can tell a missing component from the 0
// the components return. The caller's count is then left untouched.
constexpr std::int32_t kNoComponent = static_cast<std::int32_t>(0x80000001u);

// Goes through the virtual setAppData, so the text enters PacketParserVelk::setAppData and ends at
// the video component, even when the audio context raised it.
void onAppText(void* context, const char* text) { static_cast<PacketParser*>(context)->setAppData(text, 1); }

}  // namespace

PacketParserVelkComponent::PacketParserVelkComponent(e_ParserKind kind, PacketParserVelk* container,
                                                     const t_PacketParserCreateInfo* info)
    : PacketParser(kind, info), container_(container) {
    // Sized once and not resized later, so data() keeps its address; onReleaseBuf compares the
    // returned buffer with it.
    if (kind == eParserKind_Video) {
        frameArea_.resize(kVelkFrameArea);
    }
}

PacketParserVelkComponent::~PacketParserVelkComponent() {
    // The context may hand a pending frame back through onReleaseBuf: release it while this
    // object (and its frame area) still exists.
    if (unpack_ != nullptr) {
        MediaUnpack_Release(unpack_);
        unpack_ = nullptr;
    }
}

int PacketParserVelkComponent::initialize(std::uint32_t value) {
    VelkUnpack_Register();
    if (createUnpackContext() != 0) {
        return -1;
    }
    if (kind_ == eParserKind_Audio) {
        MediaUnpack_Reset(unpack_, eMediaUnpack_VelkG7221);
    } else {
        MediaUnpack_SetOption(unpack_, 0, 0, nullptr);
        MediaUnpack_Reset(unpack_, value != 0 ? eMediaUnpack_VelkFrame : eMediaUnpack_VelkStream);
    }
    // setFrameMode compares against this value, so asking for the mode chosen here does not reset
    // the engine.
    frameMode_ = value;
    if (container_ != nullptr) {
        MediaUnpack_SetAppTextCallback(unpack_, onAppText, container_);
    }
    return PacketParser::initialize(value);
}

int PacketParserVelkComponent::inputPacket(t_streamermedia_buffer* record, std::uint8_t* /*extra*/,
                                           std::uint32_t /*value*/, std::uint32_t kind) {
    if (unpack_ == nullptr || record == nullptr) {
        return -1;
    }
    // Raw pass-through bypasses the engine: the payload goes to the callback, if one is set, and
    // the result is 0 either way.
    if (rawPassThrough_ != 0) {
        if (rawInputCallback_) {
            rawInputCallback_(kind, record->payload, record->payloadLength);
        }
        return 0;
    }
    // The record's kind picks the engine entry, not the frame mode: video uses the stream entry in
    // both modes, which differ in the type given to MediaUnpack_Reset.
    const std::uint32_t result = kind == kBufferRequestAudio ? MediaUnpack_InputPacket(unpack_, record)
                                                             : MediaUnpack_InputStream(unpack_, record);
    return static_cast<int>(result);
}

void PacketParserVelkComponent::setFrameMode(std::uint32_t mode) {
    if (kind_ != eParserKind_Video || unpack_ == nullptr || mode == frameMode_) {
        return;
    }
    MediaUnpack_Reset(unpack_, mode != 0 ? eMediaUnpack_VelkFrame : eMediaUnpack_VelkStream);
    // Left set, this flag would make onReleaseBuf drop the first whole picture of the new mode as
    // the tail of an old one.
    continued_ = false;
    frameMode_ = mode;
}

std::uint8_t* PacketParserVelkComponent::getBuffer(std::uint32_t requestKind, std::uint32_t* size,
                                                   std::uint32_t* offset) {
    if (kind_ != eParserKind_Video || requestKind != kBufferRequestVideo) {
        return PacketParser::getBuffer(requestKind, size, offset);
    }
    if (size == nullptr || offset == nullptr) {
        return nullptr;
    }
    *size = kVelkFrameArea;
    *offset = 0;
    return frameArea_.data();
}

int PacketParserVelkComponent::onReleaseBuf(std::uint32_t length, std::uint8_t* buffer, std::uint32_t lost,
                                            std::uint32_t offset, std::uint32_t mode) {
    if (kind_ != eParserKind_Video) {
        return PacketParser::onReleaseBuf(length, buffer, lost, offset, mode);
    }
    // A negative count becomes 0, not 1, on the first release: -1, 0, 1. This runs before the
    // checks below, so releases that deliver nothing move the count too.
    videoFrameCount_ = videoFrameCount_ < 0 ? 0 : videoFrameCount_ + 1;
    if (length == 0) {
        continued_ = false;
        return 0;
    }
    // The area is full but the picture goes on. For a picture of 400,000 bytes the first 307,200
    // are given up here, and the flag makes the release with the other 92,800 bytes be dropped as
    // well.
    if (mode == kReleaseContinued) {
        TDWL_LOG(Log::kNotice, "TDWL2: PacketParserVelkComponent::onReleaseBuf, MEDIAUNPACKETRBM_CONTINUED");
        continued_ = true;
        return 0;
    }
    if (continued_) {
        continued_ = false;  // the rest of a picture that overflowed the area
        return 0;
    }
    // Testing offset first keeps the subtraction from wrapping, and subtracting avoids an offset +
    // length sum that could overflow. With offset 300,000, at most 7,200 bytes are accepted. A
    // rejected release returns 0, not an error.
    if (buffer != frameArea_.data() || offset > kVelkFrameArea || length > kVelkFrameArea - offset || length < 4) {
        return 0;
    }
    // A block of the picture's own size; the base completes and delivers it.
    setFrameCapacity(length);
    std::uint32_t capacity = 0;
    std::uint32_t blockOffset = 0;
    // The qualified call is needed: the virtual one would return the frame area again instead of a
    // block.
    std::uint8_t* frame = PacketParser::getBuffer(kBufferRequestVideo, &capacity, &blockOffset);
    if (frame == nullptr) {
        TDWL_LOG(Log::kError, "TDWL2:PacketParserVelkComponent: Allocate memory fail!!!");
        return -1;
    }
    std::memcpy(frame + blockOffset, buffer + offset, length);
    const std::int32_t count = videoFrameCount_;
    // Qualified as well: this class's override would reject the block, since it is not the frame
    // area. The offset is 0 because the pointer already includes blockOffset.
    PacketParser::onReleaseBuf(length, frame + blockOffset, lost, 0, kReleaseComplete);
    videoFrameCount_ = count;  // counted once, above
    return 0;
}

int PacketParserVelkComponent::getVideoFrameCount(std::int32_t* count) {
    if (count != nullptr) {
        *count = videoFrameCount_;
    }
    return 0;
}

int PacketParserVelkComponent::getAudioFrameCount(std::int32_t* count) {
    if (count != nullptr) {
        *count = audioFrameCount_;
    }
    return 0;
}

PacketParserVelk::PacketParserVelk(const t_PacketParserCreateInfo* info) : PacketParser(eParserKind_Container, info) {}

PacketParserVelk::~PacketParserVelk() {
    // Components first: their contexts may still hand text to this container.
    audio_.reset();
    video_.reset();
}

// Virtual and called from initialize rather than the constructor, so a derived class can supply
// its own component. A null result counts as a failure there.
std::unique_ptr<PacketParserVelkComponent> PacketParserVelk::createComponent(e_ParserKind kind) {
    return std::make_unique<PacketParserVelkComponent>(kind, this, createInfo_);
}

int PacketParserVelk::initialize(std::uint32_t value) {
    if (audio_ || video_) {
        return -1;
    }
    // Creating a component allocates memory and may throw. The handler turns that into -1 with
    // both pointers empty, so initialize can be tried again.
    try {
        video_ = createComponent(eParserKind_Video);
        if (!video_ || video_->initialize(value) != 0) {
            video_.reset();
            return -1;
        }
        if (value != 0) {
            audio_ = createComponent(eParserKind_Audio);
            if (!audio_ || audio_->initialize(value) != 0) {
                audio_.reset();
                video_.reset();
                return -1;
            }
        }
    } catch (...) {
        audio_.reset();
        video_.reset();
        return -1;
    }
    // Callbacks set before this point reached just the container, as there was no component to
    // forward them to; they are handed on now.
    for (PacketParserVelkComponent* component : {video_.get(), audio_.get()}) {
        if (component == nullptr) {
            continue;
        }
        if (mediaCallback_)
            component->setMediaCallback(mediaCallback_);
        if (mediaCCallback_ != nullptr)
            component->setMediaCCallback(mediaCContext_, mediaCCallback_);
        if (eventCallback_)
            component->setEventCallback(eventCallback_);
    }
    return 0;
}

void PacketParserVelk::setMediaCallback(MediaCallback callback) {
    for (PacketParserVelkComponent* component : {video_.get(), audio_.get()}) {
        if (component != nullptr)
            component->setMediaCallback(callback);
    }
    // Moved last, because the loop above still copies from it.
    PacketParser::setMediaCallback(std::move(callback));
}

void PacketParserVelk::setMediaCCallback(void* context, MediaCCallback callback) {
    for (PacketParserVelkComponent* component : {video_.get(), audio_.get()}) {
        if (component != nullptr)
            component->setMediaCCallback(context, callback);
    }
    PacketParser::setMediaCCallback(context, callback);
}

void PacketParserVelk::setEventCallback(EventCallback callback) {
    for (PacketParserVelkComponent* component : {video_.get(), audio_.get()}) {
        if (component != nullptr)
            component->setEventCallback(callback);
    }
    PacketParser::setEventCallback(std::move(callback));
}

int PacketParserVelk::inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                                  std::uint32_t kind) {
    // Raised before routing, so a packet refused for its kind is reported too.
    raiseEvent(eOnMediaReceived, 0, 0);
    PacketParserVelkComponent* component = kind == kBufferRequestAudio   ? audio_.get()
                                           : kind == kBufferRequestVideo ? video_.get()
                                                                         : nullptr;
    if (component == nullptr) {
        return -1;
    }
    return component->inputPacket(record, extra, value, kind);
}

int PacketParserVelk::setAppData(const char* text, std::uint32_t /*flags*/) {
    if (video_) {
        return video_->setAppData(text, 1);
    }
    return audio_ ? audio_->setAppData(text, 1) : 0;
}

int PacketParserVelk::getVideoFrameCount(std::int32_t* count) {
    return video_ ? video_->getVideoFrameCount(count) : kNoComponent;
}

int PacketParserVelk::getAudioFrameCount(std::int32_t* count) {
    return audio_ ? audio_->getAudioFrameCount(count) : kNoComponent;
}

void PacketParserVelk::setFrameMode(std::uint32_t mode) {
    if (video_) {
        video_->setFrameMode(mode);
    }
}

}  // namespace QNTR
