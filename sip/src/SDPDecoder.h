// The SDP reader of the SIP stack (RFC 4566 sections 5 and 6, with the RTP map and format
// parameters of RFC 3640, RFC 3016 and RFC 4867): reads the answer of a camera into one fixed
// record and answers the client's questions about media ports, addresses and direction.
#pragma once

#include <cstdint>

// Results. Line errors carry the line's field number in their low digits, read as decimal
// (0x80010150: the video port of an m= line); see sdpFieldError.
constexpr int SDP_OK = 0;
constexpr int SDP_ERR_SOURCE_KIND = static_cast<int>(0x80010001u);
constexpr int SDP_ERR_NO_TEXT = static_cast<int>(0x80010002u);
constexpr int SDP_ERR_OUT_OF_MEMORY = static_cast<int>(0x80010003u);
constexpr int SDP_ERR_LINE_TYPE_UNKNOWN = static_cast<int>(0x80010004u);
constexpr int SDP_ERR_NULL_ARGUMENTS = static_cast<int>(0x80010005u);
constexpr int SDP_ERR_TEXT_TOO_LONG = static_cast<int>(0x80010006u);
constexpr int SDP_ERR_VERSION = static_cast<int>(0x80010007u);
constexpr int SDP_ERR_NO_MEDIA_PORT = static_cast<int>(0x70010009u);
constexpr int SDP_ERR_LINE_TYPE = static_cast<int>(0x80010101u);

// The error of field number n (101 to 197) of a line: 0x80010000 with n's decimal digits.
constexpr int sdpFieldError(int n) {
    return static_cast<int>(0x80010000u | static_cast<std::uint32_t>((n / 100) << 8 | ((n / 10) % 10) << 4 | (n % 10)));
}

constexpr std::uint32_t SDPDECODER_VERSION = 0x0d000002;
constexpr int SDP_SOURCE_FILE = 1;
constexpr int SDP_SOURCE_TEXT = 2;
constexpr int SDP_TEXT_BUFFER = 4096;
constexpr int SDP_MAX_FORMATS = 16;
constexpr int SDP_MAX_SLOTS = 16;

constexpr int SDP_KIND_SESSION = 0;
constexpr int SDP_KIND_VIDEO = 1;
constexpr int SDP_KIND_AUDIO = 2;
constexpr int SDP_KIND_APPLICATION = 3;

constexpr int SDP_DIRECTION_NONE = 0;
constexpr int SDP_DIRECTION_RECVONLY = 1;
constexpr int SDP_DIRECTION_SENDRECV = 2;
constexpr int SDP_DIRECTION_SENDONLY = 3;

struct SDPConnection {
    char netType[17];
    char addrType[17];
    char address[49];
    int number;  // after "/" (TTL or address count); 0 when absent
};

struct SDPBandwidth {
    char type[9];
    int value;
};

struct SDPKey {
    char method[17];
    char key[129];
};

struct SDPRange {
    double start;
    double end;
};

struct SDPVideoSlot {
    int payloadType;
    char encoding[33];
    int clockRate;
    std::uint16_t fmtpFirst;
    char fmtpSecond[257];
    char control[129];
    SDPRange range;
    int direction;
};

struct SDPAudioFmtp {
    std::uint16_t streamType;
    std::uint16_t profileLevelId;
    char mode[33];
    char config[257];
    int bitrate;
    std::uint16_t sizeLength;
    std::uint16_t constantSize;
    std::uint16_t indexLength;
    std::uint16_t constantDuration;
    char cryptoSuite[65];
    std::uint16_t indexDeltaLength;
    std::uint16_t profile;
    std::uint16_t ctsDeltaLength;
    std::uint16_t ivLength;
    std::uint16_t dtsDeltaLength;
    std::uint16_t deltaIVLength;
    std::uint16_t keyIndicatorLength;
    char cryptKey[257];
    std::uint8_t octetAlign;
    std::uint8_t crc;
    std::uint8_t robustSorting;
    std::uint8_t decodeBuf;
};

struct SDPAudioSlot {
    int payloadType;
    char encoding[33];
    int clockRate;
    std::uint16_t channels;
    SDPAudioFmtp fmtp;
    char control[129];
    SDPRange range;
    int direction;
};

struct SDPVideoMedia {
    int port;
    char transport[33];
    int formats[SDP_MAX_FORMATS];
    int formatCount;
    SDPVideoSlot slots[SDP_MAX_SLOTS];
};

struct SDPAudioMedia {
    int port;
    char transport[33];
    int formats[SDP_MAX_FORMATS];
    int formatCount;
    SDPAudioSlot slots[SDP_MAX_SLOTS];
};

struct SDPDescription {
    int version;
    struct {
        char user[33];
        char sessionId[65];
        char sessionVersion[33];
        char netType[17];
        char addrType[17];
        char address[49];
    } origin;
    char sessionName[65];
    char sessionInfo[65];
    char uri[257];
    char email[129];
    char phone[33];
    SDPConnection connection;
    SDPConnection videoConnection;
    SDPConnection audioConnection;
    SDPBandwidth bandwidth;
    SDPBandwidth videoBandwidth;
    SDPBandwidth audioBandwidth;
    char timeZones[4][17];
    SDPKey key;
    SDPKey videoKey;
    SDPKey audioKey;
    std::int64_t startTime;
    std::int64_t stopTime;
    char repeatInterval[17];
    char activeDuration[17];
    int repeatFirstOffset;
    char repeatSecondOffset[17];
    char mediaInfo[65];
    // session attributes
    int control;
    char mpeg4Iod[1025];
    SDPRange range;
    int direction;
    char sessionIdText[64];
    // media
    SDPVideoMedia video;
    SDPAudioMedia audio;
    int applicationPort;
    char applicationTransport[33];
    // codec hints for the whole description
    int mp4vSeen;
    char mp4vConfig[257];
    int mpeg4GenericSeen;
    int amrSeen;
    int amrPayloadType;
    int aacHbrSeen;
    int aacHbrPayloadType;
    // reader state
    int currentKind;
    int videoSlot;
    int audioSlot;
    char text[SDP_TEXT_BUFFER];
};

struct SDPMediaInfo {
    std::uint32_t videoAddress;  // IPv4, network byte order; 0 when none
    std::uint32_t audioAddress;
    std::uint16_t videoPort;
    std::uint16_t audioPort;
    int videoNumber;  // the number after "/" of the connection line
    int audioNumber;
};

int SDPDecoder_Create(SDPDescription** place, std::uint32_t version);
int SDPDecoder_Destroy(SDPDescription** place);
int SDPDecoder_Reset(SDPDescription* sdp);
// Zeroes the record and reads the source: SDP_SOURCE_TEXT, `length` bytes of text (a NUL inside
// ends it; -1: up to the NUL); SDP_SOURCE_FILE, the file named by source (length unused). The
// first failing line ends the reading with its code; what was read before it stays.
int SDPDecoder_Parse(const char* source, int length, SDPDescription* sdp, int sourceKind);
int SDPDecoder_GetMediaInfo(const SDPDescription* sdp, SDPMediaInfo* info);
int SDPDecoder_GetDirection(const SDPDescription* sdp, int kind, int* direction);
