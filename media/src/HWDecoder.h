// Hardware H.264 decoding. This platform has no hardware decoding session, so the decoder is
// inert: it keeps its parameter sets, reports that no session could be made, and decodes
// nothing. The stream driver creates one beside its software decoder and never feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HWDecoderDelegate.h"

class HWDecoder {
public:
    HWDecoder() = default;
    ~HWDecoder();
    HWDecoder(const HWDecoder&) = delete;
    HWDecoder& operator=(const HWDecoder&) = delete;

    // Takes the stream's sequence and picture parameter sets (without start codes) and makes a
    // decoding session for them. Parameter sets equal to those held change nothing. True when a
    // session exists afterwards; here never, with "failed." logged for the format and the
    // session as on a device whose decoder refuses them.
    bool setupFormatWithSPSData(const std::vector<std::uint8_t>& sps, const std::vector<std::uint8_t>& pps);

    // Decodes one picture in Annex B form. Only coded slices (NAL types 1 and 5) are taken; true
    // when the picture went to a session, which never happens here.
    bool decodeWithBytes(const std::uint8_t* bytes, std::size_t length);

    // Ends the session and drops the format made from the parameter sets.
    void internalRelease();

    HWDecoderDelegate* delegate() const { return delegate_; }
    void setDelegate(HWDecoderDelegate* delegate) { delegate_ = delegate; }
    const std::vector<std::uint8_t>& spsData() const { return spsData_; }
    const std::vector<std::uint8_t>& ppsData() const { return ppsData_; }

    // True for a picture whose first NAL unit (after a start code of up to four bytes) is a
    // coded slice.
    static bool isCodedSlice(const std::uint8_t* bytes, std::size_t length);

private:
    HWDecoderDelegate* delegate_ = nullptr;  // not owned
    std::vector<std::uint8_t> spsData_;
    std::vector<std::uint8_t> ppsData_;
    bool hasFormat_ = false;
    bool hasSession_ = false;
};
