/*
 * Presents a media block as a packet whose info record is segment 1, looked up afresh on each
 * call. Reference counting is forwarded to the block, and the getters report 0 for a field when
 * the block has no such segment.
 */
#include "MediaData.h"

namespace QNTR::TDWL {

const TMediaDataPacketInfo* MediaData::info() const {
    return reinterpret_cast<const TMediaDataPacketInfo*>(block_->getAt(1));
}

// Hands out a pointer into the block, not a copy, so it is usable only while the block is
// referenced. Null still comes with result 0.
int MediaData::getPacketInfo(TMediaDataPacketInfo** info) {
    *info = reinterpret_cast<TMediaDataPacketInfo*>(block_->getAt(1));
    return 0;
}

int MediaData::getWidth(std::uint32_t* width) {
    const TMediaDataPacketInfo* record = info();
    *width = record != nullptr ? record->width : 0;
    return 0;
}

int MediaData::getHeight(std::uint32_t* height) {
    const TMediaDataPacketInfo* record = info();
    *height = record != nullptr ? record->height : 0;
    return 0;
}

int MediaData::getSampleRate(std::uint32_t* sampleRate) {
    const TMediaDataPacketInfo* record = info();
    *sampleRate = record != nullptr ? record->sampleRate : 0;
    return 0;
}

int MediaData::getChannels(std::uint32_t* channels) {
    const TMediaDataPacketInfo* record = info();
    *channels = record != nullptr ? record->channels : 0;
    return 0;
}

int MediaData::getMediaType(std::uint32_t* mediaType) {
    const TMediaDataPacketInfo* record = info();
    *mediaType = record != nullptr ? record->mediaType : 0;
    return 0;
}

int MediaData::addRef() {
    block_->addRef();
    return 0;
}

int MediaData::release() {
    // The block's own result is dropped, so callers cannot learn whether this was the last
    // reference.
    block_->release();
    return 0;
}

}  // namespace QNTR::TDWL
