// The video payload formats the library takes over RTP, known by their rtpmap encoding name: the
// SDP reader decides the stream's codec by it and the RTSP container picks its video parser by it,
// so the names are matched in this one place.
#pragma once

#include <string_view>

#include "TextCompare.h"

namespace QNTR {

enum class e_RTPVideoEncoding {
    Unknown = 0,
    MP4V,     // "MP4V-ES" (RFC 6416)
    H264,     // "H264" (RFC 6184)
    H265,     // "H265" (RFC 7798)
    Quentar,  // "video-quentar": the maker's own MPEG-4 framing, codec in a=codetype
    JPEG,     // "JPEG" (RFC 2435)
};

// The encoding of an rtpmap name, ignoring case; Unknown for any other name.
inline e_RTPVideoEncoding RTPVideoEncoding_FromName(std::string_view name) {
    struct Named {
        std::string_view name;
        e_RTPVideoEncoding encoding;
    };
    static constexpr Named kNames[] = {
        {"MP4V-ES", e_RTPVideoEncoding::MP4V}, {"H264", e_RTPVideoEncoding::H264},
        {"H265", e_RTPVideoEncoding::H265},    {"video-quentar", e_RTPVideoEncoding::Quentar},
        {"JPEG", e_RTPVideoEncoding::JPEG},
    };
    for (const Named& named : kNames) {
        if (Text_EqualsNoCase(name, named.name)) {
            return named.encoding;
        }
    }
    return e_RTPVideoEncoding::Unknown;
}

}  // namespace QNTR
