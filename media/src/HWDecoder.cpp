/*
 * Keeps the last complete pair of parameter sets and turns every picture away, because hasSession_
 * is never set to true.
 */
#include "HWDecoder.h"

#include "TidewellLog.h"
#include <cstdio>

HWDecoder::~HWDecoder() { internalRelease(); }

bool HWDecoder::setupFormatWithSPSData(const std::vector<std::uint8_t>& sps, const std::vector<std::uint8_t>& pps) {
    // A repeated pair returns here, so it is not logged again; two empty sets on a new object also
    // match.
    if (sps == spsData_ && pps == ppsData_) {
        return hasSession_;
    }
    // Clears hasFormat_, which the next test needs; the held sets stay if either new one is empty.
    internalRelease();
    if (!sps.empty() && !pps.empty() && !hasFormat_) {
        spsData_ = sps;
        ppsData_ = pps;
        // No decoding hardware to describe the format to.
        hasFormat_ = false;
        TidewellLog_Print("media", QNTR::Log::kInfo, "Found all data for CMVideoFormatDescription. Creation: %s.",
                          hasFormat_ ? "successfully." : "failed.");
    }
    hasSession_ = false;
    TidewellLog_Print("media", QNTR::Log::kInfo, "Creating Video Decompression Session: %s.",
                      hasSession_ ? "successfully." : "failed.");
    return hasSession_;
}

bool HWDecoder::isCodedSlice(const std::uint8_t* bytes, std::size_t length) {
    std::size_t startCodeEnd = 0;
    // After 00 00 00 01 the 1 is at index 3, so the header is byte 4.
    for (std::size_t k = 0; k < 5 && k < length; ++k) {
        if (bytes[k] == 1) {
            startCodeEnd = k;
            break;
        }
    }
    const std::size_t header = startCodeEnd + 1;
    // The mask drops the bit worth 4, so types 1 and 5 both give 1: 0x65 & 0x1B is 1, 0x67 gives
    // 3.
    return header < length && (bytes[header] & 0x1B) == 1;
}

bool HWDecoder::decodeWithBytes(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || !isCodedSlice(bytes, length)) {
        return false;
    }
    return hasSession_;
}

void HWDecoder::internalRelease() {
    hasSession_ = false;
    hasFormat_ = false;
}
