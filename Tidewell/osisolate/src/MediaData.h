// Read-only view of a media block's frame record (segment 1 of the block), handed around where
// the frame record and the block's reference count are needed together.
#pragma once

#include "MediaBlock.h"
#include "Tidewell.h"

#include <cstdint>

namespace QNTR {

// Every operation returns 0. When the block has no frame record segment the out values are
// null and 0.
class IMediaData {
public:
    virtual int getPacketInfo(TMediaDataPacketInfo** info) = 0;
    virtual int getWidth(std::uint32_t* width) = 0;
    virtual int getHeight(std::uint32_t* height) = 0;
    virtual int getSampleRate(std::uint32_t* sampleRate) = 0;
    virtual int getChannels(std::uint32_t* channels) = 0;
    virtual int getMediaType(std::uint32_t* mediaType) = 0;
    virtual int addRef() = 0;
    virtual int release() = 0;

protected:
    ~IMediaData() = default;
};

namespace TDWL {

// Lives inside its own block (the packet parser places it in segment 0), so it lives and dies
// with the block and needs no destruction of its own.
class MediaData final : public IMediaData {
public:
    explicit MediaData(IBlock* block) : block_(block) {}

    int getPacketInfo(TMediaDataPacketInfo** info) override;
    int getWidth(std::uint32_t* width) override;
    int getHeight(std::uint32_t* height) override;
    int getSampleRate(std::uint32_t* sampleRate) override;
    int getChannels(std::uint32_t* channels) override;
    int getMediaType(std::uint32_t* mediaType) override;
    int addRef() override;
    int release() override;

private:
    const TMediaDataPacketInfo* info() const;

    IBlock* block_;
};

}  // namespace TDWL
}  // namespace QNTR
