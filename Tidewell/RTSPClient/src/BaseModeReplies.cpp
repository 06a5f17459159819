// The server's replies as the session reads them: the DESCRIBE reply collected and answered (its
// status, the SDP's codecs, the keep-alive quirk of some servers and the authentication retry with
// Basic, Digest or NTLM), and the SETUP reply's session and channel ids.
#include "BaseMode.h"

#include "ADAccount.h"
#include "Base64.h"
#include "IDParser.h"
#include "TidewellLog.h"
#include "WWWAuthenticate.h"

#include <ntlm.h>

#include <cstdio>
#include <cstring>

namespace QNTR::Network::RTSP {

namespace {

// Areas of the NTLM handshake: the decoded type-2 message and the Base64 of type 1 or type 3.
constexpr std::size_t kNTLMChallengeArea = 1024;
// At four characters for three bytes, 1024 characters carry at most 768 bytes of message.
constexpr std::size_t kNTLMEncodedArea = 1024;

// Looked for with exact case anywhere in the DESCRIBE reply, headers and SDP alike, not just in a
// Server header.
constexpr std::string_view kKeepAliveServers[] = {"Tiandy", "samsung", "DCS-", "/ONVIF/MediaInput", "AipStar"};
constexpr std::int32_t kKeepAliveHTTPPort = 5550;

// atoi over the id text, kept to 8 bits like the channel ids.
std::uint8_t channelId(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Masking to 16 bits on each digit keeps a long number from growing and leaves the low 8 bits
    // right. "258" gives 2, "-1" gives 255, and text without leading digits gives 0.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = (value * 10 + static_cast<std::uint32_t>(text[i] - '0')) & 0xFFFFu;
    }
    return static_cast<std::uint8_t>(negative ? 0u - value : value);
}

}  // namespace

// Adds the new bytes and measures the reply again from its start, so a count of 0 simply looks at
// what is already held. The length is written only for a complete reply.
DescribeProgress BaseMode::collectDescribeReply(std::size_t count, std::size_t* length) {
    describeByteCount_ += count;
    // Keeps the views taken from received() inside the receive area, whatever count a read
    // reports.
    if (describeByteCount_ > kRTSPReceiveBufferSize) {
        describeByteCount_ = kRTSPReceiveBufferSize;
    }
    const RTSPReplyExtent extent = RTSPReply_Measure(received(describeByteCount_));
    switch (extent.state) {
    case RTSPReplyState::Complete:
        if (length != nullptr) {
            *length = extent.totalLength;
        }
        return DescribeProgress::Complete;
    case RTSPReplyState::NeedMore:
        return DescribeProgress::NeedMore;
    case RTSPReplyState::Invalid:
        break;
    }
    // An invalid measure has two causes: a Content-Length that cannot be read, or a reply that
    // does not fit. takeDescribeBytes reports them with different events and stop codes.
    return extent.malformedLength ? DescribeProgress::Malformed : DescribeProgress::TooLong;
}

// Appends to the bytes already held: with 1500 collected, the read goes to offset 1500 and may
// fill only the room behind it. A full area or a missing socket gives -1, which takeDescribeBytes
// reports as a failed read.
std::intptr_t BaseMode::readMoreDescribe(SocketIoHandler handler) {
    if (socket_ == nullptr || describeByteCount_ >= kRTSPReceiveBufferSize) {
        return -1;
    }
    return socket_->asyncReadSome(receiveArea() + describeByteCount_, kRTSPReceiveBufferSize - describeByteCount_,
                                  guarded(std::move(handler)), 0, false);
}

int BaseMode::readStatus(std::string_view text) const {
    // Text that fills the whole buffer is not parsed and gives 0, a status no server sends, so
    // callers treat it as a failure.
    if (text.size() >= kRTSPReceiveBufferSize) {
        return 0;
    }
    return RTSPReply_Status(text);
}

// Sorts the reply by status into the result codes that takeDescribeBytes acts on, and reports no
// stop itself. A 200 fills the members nextSetup and the clock rate events read; a 401 may send a
// second DESCRIBE.
int BaseMode::handleDescribeReply(std::size_t length, SocketIoHandler retryHandler, int* status) {
    if (length >= kRTSPReceiveBufferSize) {
        return kDescribeFailed;
    }
    const std::string_view reply = received(length);
    const int code = RTSPReply_Status(reply);
    if (status != nullptr) {
        *status = code;
    }
    switch (code) {
    case 200: {
        const SDPParser sdp(reply, eventFunction_);
        videoControl_ = sdp.videoControl();
        audioControl_ = sdp.audioControl();
        metadataControl_ = sdp.metadataControl();
        aggregateURL_ = sdp.aggregateURL();
        videoClockRate_ = sdp.videoClockRate();
        audioClockRate_ = sdp.audioClockRate();
        metadataClockRate_ = sdp.metadataClockRate();
        // The receiver statistics measure arrival times in each medium's timestamp units.
        videoStats_.clockRate = videoClockRate_;
        audioStats_.clockRate = audioClockRate_;
        metadataStats_.clockRate = metadataClockRate_;
        live_ = sdp.isLive();
        // A range the owner has set is kept; only an empty one is filled in, and only for a live
        // stream in the modes whose table asks for it. "npt=now-" asks for play from the present
        // moment on.
        if (table_.defaultLiveRange && live_ && customPlay_.range[0] == '\0') {
            std::snprintf(customPlay_.range, sizeof customPlay_.range, "%s", "npt=now-");
        }
        takeCodecs(sdp);
        // One match is enough, and the flag is only ever set here, not cleared.
        for (const std::string_view server : kKeepAliveServers) {
            if (reply.find(server) != std::string_view::npos) {
                keepAliveQuirk_ = true;
            }
        }
        if (option_->httpPort == kKeepAliveHTTPPort) {
            keepAliveQuirk_ = true;
        }
        return kDescribeSDPRead;
    }
    case 401:
        // NTLM takes two rounds: the first 401 is answered with a type-1 message, and the second,
        // which brings the server's challenge, with type 3. Counting from 0, the limit allows just
        // these two; a further 401 falls through to the single retry below.
        if (option_->adFlag != 0 && adRetryCount_ <= 1) {
            if (authenticationRetry(reply, retryHandler)) {
                ++adRetryCount_;
                return kDescribeRetrySent;
            }
            MODE_LOG(QNTR::Log::kError, "AD authentication fail.");
            return kDescribeAuthFailed;
        }
        // The flag is cleared once a retry has been sent, so a second 401 to the same credentials
        // ends as an authentication failure instead of going round for ever.
        if (!retryAllowed_) {
            return kDescribeAuthFailed;
        }
        if (authenticationRetry(reply, retryHandler)) {
            retryAllowed_ = false;
            return kDescribeRetrySent;
        }
        MODE_LOG(QNTR::Log::kError, "handleDescribeReply: authentication retry fail.");
        return kDescribeFailed;
    case 453:
    case 503:
        return kDescribeUnavailable;
    default:
        return kDescribeFailed;
    }
}

void BaseMode::takeCodecs(const SDPParser& sdp) {
    option_->audioCodec = sdp.audioCodec();
    option_->videoCodec = sdp.videoCodec();
    option_->metadataCodec = sdp.metadataCodec();
    // The map and the G.726 description are copied into members before their addresses go out with
    // the events, because the parser is a local of handleDescribeReply and is gone when that
    // returns.
    payloadMap_ = sdp.payloadMap();
    raiseEvent(eRTSPEventPayloadMap, reinterpret_cast<std::uintptr_t>(&payloadMap_), 0);
    if (const t_RTSPG726Description* g726 = sdp.g726Description(); g726 != nullptr) {
        g726Description_ = *g726;
        raiseEvent(eRTSPEventG726Description, reinterpret_cast<std::uintptr_t>(&g726Description_), 0);
    }
}

bool BaseMode::authenticationRetry(std::string_view reply, const SocketIoHandler& retryHandler) {
    // Composes a DESCRIBE that answers the challenge and sends it. False covers an unsuitable
    // scheme, an account that cannot be split, a failed encoding and a failed send;
    // handleDescribeReply chooses the result code.
    const bool ad = option_->adFlag != 0;
    const WWWAuthenticate challenge(reply, ad);
    const int kind = WWWAuthenticate_SchemeKind(challenge);
    std::string request;
    if (ad) {
        // With the AD account only NTLM and Negotiate will do: a Basic or Digest challenge is
        // turned down here, not answered with the AD password.
        if ((kind != kWWWAuthNTLM && kind != kWWWAuthNegotiate) || !WWWAuthenticate_IsUsable(challenge)) {
            MODE_LOG(QNTR::Log::kError, "Server is not support AD authentication");
            return false;
        }
        char user[kADUserCapacity] = {};
        char domain[kADDomainCapacity] = {};
        if (ADAccount_Split(option_->userName.c_str(), user, sizeof user, domain, sizeof domain) != 0) {
            MODE_LOG(QNTR::Log::kError, "parse AD user name and token fail.");
            return false;
        }
        char encoded[kNTLMEncodedArea];
        int encodedLength = -1;
        // An empty token means the server has only named the scheme, so a type-1 message opens the
        // handshake; a token is the type-2 challenge and is answered with type 3.
        const std::string& token = WWWAuthenticate_FourthValue(challenge);
        if (!token.empty()) {
            // The type-2 message is decoded into libntlm's zeroed challenge record, which is
            // larger than the area: libntlm reads only zeroed or decoded bytes.
            tSmbNtlmAuthChallenge ntlmChallenge;
            std::memset(&ntlmChallenge, 0, sizeof ntlmChallenge);
            static_assert(sizeof ntlmChallenge >= kNTLMChallengeArea);
            Base64_Decode(token, reinterpret_cast<std::uint8_t*>(&ntlmChallenge), kNTLMChallengeArea);
            tSmbNtlmAuthResponse response;
            std::memset(&response, 0, sizeof response);
            // "user@domain" makes libntlm take the domain from the text, never from the challenge.
            const std::string account = std::string(user) + "@" + domain;
            buildSmbNtlmAuthResponse(&ntlmChallenge, &response, account.c_str(), option_->password.c_str());
            // SmbLength gives the length in use, so the unused tail of the record is not sent.
            encodedLength = Base64_Encode(reinterpret_cast<const std::uint8_t*>(&response), SmbLength(&response),
                                          encoded, sizeof encoded);
            // The response is derived from the password, so it is wiped from the stack as soon as
            // its Base64 text exists.
            std::memset(&response, 0, sizeof response);
        } else {
            tSmbNtlmAuthRequest ntlmRequest;
            std::memset(&ntlmRequest, 0, sizeof ntlmRequest);
            buildSmbNtlmAuthRequest(&ntlmRequest, user, domain);
            encodedLength = Base64_Encode(reinterpret_cast<const std::uint8_t*>(&ntlmRequest), SmbLength(&ntlmRequest),
                                          encoded, sizeof encoded);
        }
        if (encodedLength < 0) {
            MODE_LOG(QNTR::Log::kError, "parse AD user name and token fail.");
            return false;
        }
        request = composer_.describeAD(option_->userName, option_->password,
                                       std::string_view(encoded, static_cast<std::size_t>(encodedLength)),
                                       kind == kWWWAuthNegotiate);
    } else if (kind == kWWWAuthDigest && WWWAuthenticate_IsUsable(challenge)) {
        // The challenge's second value goes before its first; keep the arguments in this order
        // when changing the call.
        request = composer_.describeDigest(option_->userName, option_->password, WWWAuthenticate_SecondValue(challenge),
                                           WWWAuthenticate_FirstValue(challenge), WWWAuthenticate_ThirdValue(challenge),
                                           WWWAuthenticate_Opaque(challenge));
    } else if (kind == kWWWAuthBasic && WWWAuthenticate_IsUsable(challenge)) {
        request = composer_.describeBasic(option_->userName, option_->password);
    } else {
        return false;
    }
    if (request.empty()) {
        return false;
    }
    noteDescribeSent();
    // Must be reset before the send, so that the new reply is collected from the start of the
    // area. The old reply lies there too, so the challenge has to be parsed and the request
    // composed by now.
    describeByteCount_ = 0;
    return sendDescribeRetry(std::move(request), retryHandler);
}

int BaseMode::readSession(std::string_view text) {
    // Clears both members, so that no session id from an earlier reply is left to be used;
    // takeSetupReply ends the session on the 0.
    if (text.size() >= kRTSPReceiveBufferSize) {
        sessionId_.clear();
        sessionTimeout_.clear();
        return 0;
    }
    return RTSPReply_Session(text, &sessionId_, &sessionTimeout_) ? 1 : 0;
}

bool BaseMode::readIds(std::string_view text, std::size_t firstId) {
    const IDParser parser(text);
    // Both ids are needed: if one is missing, the channel ids stay as they were and the caller
    // gets false.
    if (parser.rtpId().empty() || parser.rtcpId().empty()) {
        return false;
    }
    // The ids lie in pairs, RTP then RTCP, starting at 0 for video, 2 for audio and 4 for
    // metadata. An audio reply with ids 2 and 3 fills entries 2 and 3, and routeFrame and
    // sendInterleavedReport rely on this layout.
    channelIds_[firstId] = channelId(parser.rtpId());
    channelIds_[firstId + 1] = channelId(parser.rtcpId());
    return true;
}

int BaseMode::readVideoIds(std::string_view text) { return readIds(text, 0) ? 1 : 0; }
int BaseMode::readAudioIds(std::string_view text) { return readIds(text, 2) ? 1 : 0; }
int BaseMode::readMetadataIds(std::string_view text) { return readIds(text, 4) ? 1 : 0; }

}  // namespace QNTR::Network::RTSP
