/*
 * Sorts the RTP packets of one connection onto video, audio and metadata components, each created
 * when its first packet arrives. inputPacket finds the payload type, gets the component, reads the
 * maker's RTP header extension for a device frame header, configuration and text, sets the
 * packet's time and passes the record on. Callbacks, SDP text and options are kept here, because
 * componentFor has to replay them to components made later. An extension split over several
 * packets is gathered in fragments_ and parsed once its end arrives, so packets must be fed in
 * stream order.
 */
#include "PacketParserJask.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "DataPacket.h"
#include "PacketParserH264.h"
#include "PacketParserHEVC.h"
#include "PacketParserJaskComponent.h"
#include "PacketParserMetaData.h"
#include "PacketParserRTPOverJPG.h"
#include "RTPVideoEncoding.h"
#include "TextCompare.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

// Bytes passed over after the tag and length of a kJaskTagSkip10 item, whatever its length says.
constexpr std::size_t kTag4Skip = 10;
constexpr std::size_t kAPPLongSegment = 14;  // FF Ex and the 12 bytes after it

// The caller must make sure that two bytes can be read.
std::uint16_t readBE16(const std::uint8_t* from) { return static_cast<std::uint16_t>((from[0] << 8) | from[1]); }

bool isMakerProfile(std::uint16_t profile) {
    return std::find(std::begin(kJaskProfiles), std::end(kJaskProfiles), profile) != std::end(kJaskProfiles);
}

// Where an extension's configuration bytes start: after FF C0 segments, fill bytes (00, and FF
// before another FF) and at most one FF Ex marker with its 12 bytes.
std::size_t configStart(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size();
    std::size_t at = 0;
    // The length field counts itself but not the marker: FF C0 00 08 moves on by 10 bytes. A
    // length beyond the data ends the loop and is cut back at the return.
    while (at + 4 <= n && data[at] == 0xFF && data[at + 1] == 0xC0) {
        at += 2 + std::size_t{readBE16(data.data() + at + 2)};
    }
    while (at < n) {
        // In 00 FF FF E2 the zero and the first FF are fill; the second FF then begins the marker,
        // which is skipped with its 12 bytes.
        if (data[at] == 0x00 || (data[at] == 0xFF && at + 1 < n && data[at + 1] == 0xFF)) {
            ++at;
            continue;
        }
        if (data[at] == 0xFF && at + 1 < n && (data[at + 1] & 0xF0) == 0xE0) {
            at += kAPPLongSegment;
        }
        break;
    }
    // A segment cut short would leave the offset past the end; clamped to n, it yields an empty
    // configuration instead of an invalid subspan.
    return std::min(at, n);
}

bool allZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// What one pass over an extension found. The header pointer refers to the packet or to fragments_
// and owns nothing, so it must be used before the packet is released or the buffer changes.
struct PacketParserJask::ExtensionResult {
    std::uint8_t* header = nullptr;  // the frame header item's value
    std::uint32_t headerLength = 0;
    std::size_t headerItemStart = 0;  // offset of its tag in the parsed data
    bool headerInFragments = false;   // header points into the fragment buffer
    bool textSeen = false;
};

PacketParserJask::PacketParserJask(const t_PacketParserCreateInfo* info)
    : PacketParser(eParserKind_Container, nullptr) {
    if (info != nullptr) {
        info_ = *info;
    }
    // Points at this object's copy rather than the caller's struct. The components receive the
    // same address, so info_ has to live as long as they do.
    createInfo_ = &info_;
    syncs_[0].clockRate = kJaskVideoClock;
    syncs_[1].clockRate = kJaskAudioClock;
    syncs_[2].clockRate = kJaskMetadataClock;
    // Seconds east of UTC: 1970-01-02 00:00 local is 86400 - offset seconds after the epoch.
    std::tm day{};
    // Two hours east of UTC, local midnight of 2 January is 79200, which gives an offset of 7200.
    // The second day is used because midnight of the first lies before the epoch in eastern zones.
    day.tm_year = 70;
    day.tm_mday = 2;
    day.tm_isdst = -1;
    const std::time_t local = std::mktime(&day);
    // If mktime fails the offset is 0, so sender report times are then left in UTC.
    localOffset_ = local == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int32_t>(86400 - local);
}

PacketParserJask::~PacketParserJask() = default;

// Only remembers the value; componentFor hands it to each component it creates.
int PacketParserJask::initialize(std::uint32_t value) {
    initializeValue_ = value;
    return 0;
}

// Kept for components made later and copied to those that exist, so the callback may be set before
// or after the first packet.
void PacketParserJask::setMediaCallback(MediaCallback callback) {
    mediaCallback_ = std::move(callback);
    for (auto* component : {video_.get(), audio_.get(), metadata_.get()}) {
        if (component != nullptr) {
            component->setMediaCallback(mediaCallback_);
        }
    }
}

void PacketParserJask::setMediaCCallback(void* context, MediaCCallback callback) {
    mediaCContext_ = context;
    mediaCCallback_ = callback;
    for (auto* component : {video_.get(), audio_.get(), metadata_.get()}) {
        if (component != nullptr) {
            component->setMediaCCallback(context, callback);
        }
    }
}

void PacketParserJask::setEventCallback(EventCallback callback) {
    eventCallback_ = std::move(callback);
    for (auto* component : {video_.get(), audio_.get(), metadata_.get()}) {
        if (component != nullptr) {
            component->setEventCallback(eventCallback_);
        }
    }
}

// Until a video component exists the error value is returned and *count is left untouched.
int PacketParserJask::getVideoFrameCount(std::int32_t* count) {
    return video_ ? video_->getVideoFrameCount(count) : static_cast<int>(0x80000001u);
}

int PacketParserJask::getAudioFrameCount(std::int32_t* count) {
    return audio_ ? audio_->getAudioFrameCount(count) : static_cast<int>(0x80000001u);
}

// Adds the components' counters to this parser's own, which cover the copies made when a header
// and payload are joined.
t_PacketParserCopyCounters PacketParserJask::copyCounters() const {
    t_PacketParserCopyCounters sum = copies_;
    for (const auto* component : {video_.get(), audio_.get(), metadata_.get()}) {
        if (component != nullptr) {
            const t_PacketParserCopyCounters own = component->copyCounters();
            sum.payloadBytes += own.payloadBytes;
            sum.copiedBytes += own.copiedBytes;
        }
    }
    return sum;
}

// A kind other than audio or metadata gets the video clock.
const t_JaskSync& PacketParserJask::sync(std::int32_t mediaKind) const {
    switch (mediaKind) {
    case eJaskMedia_Audio:
        return syncs_[1];
    case eJaskMedia_Metadata:
        return syncs_[2];
    default:
        return syncs_[0];
    }
}

// The meaning of the pointer depends on the option: text, a struct to copy, or, for the clock
// rates, the number itself in place of an address.
void PacketParserJask::setSDP(std::uint32_t type, const void* textOrValue, std::uint32_t length) {
    switch (type) {
    case kJaskOptionSDP:
        if (textOrValue == nullptr) {
            // Clears the text for components made later; an existing video component is not told.
            sdp_.clear();
        } else {
            const char* text = static_cast<const char*>(textOrValue);
            sdp_.assign(text, length != 0 ? length : std::strlen(text));
            // A new session description (a new attempt on this parser): its stream starts
            // afresh, so the video component reads the codec configuration again.
            if (video_) {
                video_->setSDP(kJaskOptionSDP, sdp_.c_str(), static_cast<std::uint32_t>(sdp_.size()));
            }
        }
        return;
    case kJaskOptionVideoSenderReport:
    case kJaskOptionAudioSenderReport:
    case kJaskOptionMetadataSenderReport: {
        if (textOrValue == nullptr) {
            return;
        }
        t_JaskSenderReport report;
        std::memcpy(&report, textOrValue, sizeof(report));
        // The subtraction yields the index for video, audio or metadata, so the three option
        // values must follow one another in that order. The clock rate options below depend on the
        // same rule.
        t_JaskSync& sync = syncs_[type - kJaskOptionVideoSenderReport];
        // Moves the count from 1900 to 1970 and then to local time. The arithmetic is unsigned, so
        // a negative offset works by wrapping round.
        sync.seconds = report.ntpSeconds - kJaskNTPUnixOffset + static_cast<std::uint32_t>(localOffset_);
        // The top ten bits of the fraction are 1024ths of a second: 0x80000000 gives 512, and 512
        // * 1000 / 1024 is 500 ms. The largest result is 999, and the product fits in 32 bits.
        sync.milliseconds = static_cast<std::uint32_t>(((report.ntpFraction >> 22) * 1000u) >> 10);
        sync.rtpTimestamp = report.rtpTimestamp;
        // Ticks are counted from the report's timestamp, so the old sum must go or it would be
        // added to the new time.
        sync.elapsedTicks = 0;
        sync.valid = true;
        return;
    }
    case kJaskOptionVideoClockRate:
    case kJaskOptionAudioClockRate:
    case kJaskOptionMetadataClockRate:
        syncs_[type - kJaskOptionVideoClockRate].clockRate =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(textOrValue));
        return;
    case kJaskOptionPayloadMap:
        if (textOrValue != nullptr) {
            const auto* map = static_cast<const JaskPayloadMap*>(textOrValue);
            // Setting the same map again must not clear the reported set, or the application would
            // be told of the same payload types once more.
            if (*map != payloadMap_) {
                payloadMap_ = *map;
                unusableReported_.reset();  // a new description: its payload types are new
            }
        }
        return;
    case kJaskOptionAudioParameters:
        if (textOrValue != nullptr) {
            // Copies a fixed number of bytes without reading length, so the caller must supply at
            // least that many.
            std::memcpy(audioParameters_, textOrValue, sizeof(audioParameters_));
            if (audio_) {
                audio_->setSDP(kJaskOptionAudioParameters, audioParameters_, sizeof(audioParameters_));
            }
        }
        return;
    default:
        TDWL_LOG(Log::kError, "TDWL2::PacketParserJask setOption error type");
        return;
    }
}

// Reads a number in the style of BER lengths. A byte below 0x80 is the value itself; otherwise its
// low bits say how many big-endian bytes follow. 05 gives 5, and 82 01 2C gives 300 and moves *at
// by 3. On failure neither *at nor *value has changed.
bool PacketParserJask::readNumber(std::span<const std::uint8_t> data, std::size_t* at, std::uint32_t* value) {
    if (*at >= data.size()) {
        return false;
    }
    const std::uint8_t first = data[*at];
    if (first < 0x80) {
        *value = first;
        ++*at;
        return true;
    }
    const std::size_t n = first - 0x80u;
    // More than four bytes would not fit the result. The subtraction cannot wrap, because *at is
    // already known to lie inside the data.
    if (n > 4 || n > data.size() - *at - 1) {
        return false;
    }
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < n; ++i) {
        number = (number << 8) | data[*at + 1 + i];
    }
    *value = number;
    *at += 1 + n;
    return true;
}

// Gives local time by adding the phone's UTC offset to the seconds, matching the sender report
// times, which are also shifted to local time.
void PacketParserJask::clockTime(std::uint32_t* seconds, std::uint32_t* milliseconds) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const std::time_t utc = static_cast<std::time_t>(ms / 1000);
    // The zone is read at most once a second: this runs for every video frame and audio packet.
    const std::int64_t offset = DataPacket_PhoneZone().utcOffset;
    *seconds = static_cast<std::uint32_t>(static_cast<std::int64_t>(utc) + offset);
    *milliseconds = static_cast<std::uint32_t>(ms % 1000);
}

// With a 90000 Hz clock, a report of 10 s 500 ms at timestamp 1000 and a packet at 46000, 45000
// ticks add 500 ms and the packet gets 11 s 0 ms. Without a valid report or a clock rate the
// view's time is left as it was.
void PacketParserJask::syncTime(t_RTPView* view, t_JaskSync* sync) {
    if (view == nullptr || sync == nullptr || sync->clockRate == 0 || !sync->valid) {
        return;
    }
    // Ticks since the sender report, counted across timestamp wrap; a packet older than the
    // last one steps back. 64-bit throughout, so any clock rate (also below 1000) is exact.
    sync->elapsedTicks += static_cast<std::int32_t>(view->timestamp - sync->rtpTimestamp);
    // The reference moves along with the packets, so each difference stays small enough for a
    // signed 32-bit value: from FFFFFFF0 to 00000010 it is +32.
    sync->rtpTimestamp = view->timestamp;
    std::int64_t total = std::int64_t{sync->seconds} * 1000 + sync->milliseconds +
                         sync->elapsedTicks * 1000 / static_cast<std::int64_t>(sync->clockRate);
    // Stepping back before the epoch would turn into a huge unsigned time, so it stops at 0.
    if (total < 0) {
        total = 0;
    }
    view->seconds = static_cast<std::uint32_t>(total / 1000);
    view->milliseconds = static_cast<std::uint32_t>(total % 1000);
}

// Creates the component without setting it up. A null result means that nothing here takes the
// codec, and inputPacket then reports the payload type.
std::unique_ptr<PacketParser> PacketParserJask::makeComponent(std::int32_t mediaKind, const std::string& name,
                                                              std::int32_t payloadType) {
    switch (mediaKind) {
    case eJaskMedia_Audio:
        if (Text_EqualsNoCase(name, "MP4A-LATM")) {
            // AAC in LATM goes on as AAC only where its SDP configuration can be read; otherwise no
            // parser takes it (reported once), rather than its bytes under another codec's name.
            t_LATMConfig latm;
            // The parsed configuration serves only as a test here; the component receives the SDP
            // text itself from componentFor.
            if (!LATM_ParseSDP(sdp_, &latm)) {
                TDWL_LOG(Log::kError, "TDWL2::PacketParserJask MP4A-LATM payload type %d not carried: %s", payloadType,
                         latm.refusal);
                return nullptr;
            }
        }
        // Other audio codecs share this one class, whatever their name.
        return std::make_unique<PacketParserJaskComponent>(eParserKind_Audio, &info_);
    case eJaskMedia_Video:
        switch (RTPVideoEncoding_FromName(name)) {
        case e_RTPVideoEncoding::H264:
            return std::make_unique<PacketParserH264>(&info_, eParserKind_Video);
        case e_RTPVideoEncoding::H265:
            return std::make_unique<PacketParserHEVC>(&info_, eParserKind_Video);
        case e_RTPVideoEncoding::Quentar:
        case e_RTPVideoEncoding::MP4V:
            return std::make_unique<PacketParserJaskComponent>(eParserKind_Video, &info_);
        case e_RTPVideoEncoding::JPEG:
            return std::make_unique<PacketParserRTPOverJPG>(&info_);
        case e_RTPVideoEncoding::Unknown:
            break;
        }
        TDWL_LOG(Log::kError, "TDWL2::PacketParserJask inputPacket unknown video payload type = %d %s", payloadType,
                 name.c_str());
        return nullptr;
    case eJaskMedia_Metadata:
        return std::make_unique<PacketParserMetaData>(&info_);
    default:
        return nullptr;
    }
}

// There is one component per medium: once its slot is filled, the entry and payload type are no
// longer looked at.
PacketParser* PacketParserJask::componentFor(std::int32_t mediaKind, const t_JaskPayloadEntry& entry,
                                             std::int32_t payloadType) {
    std::unique_ptr<PacketParser>& slot =
        mediaKind == eJaskMedia_Audio ? audio_ : (mediaKind == eJaskMedia_Video ? video_ : metadata_);
    if (slot) {
        return slot.get();
    }
    std::unique_ptr<PacketParser> component = makeComponent(mediaKind, entry.name, payloadType);
    if (!component) {
        return nullptr;
    }
    // On failure the slot stays empty, so the next packet of this medium tries again.
    if (component->initialize(initializeValue_) != 0) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserJask component initialize fail, payload type = %d", payloadType);
        return nullptr;
    }
    component->setMediaCallback(mediaCallback_);
    component->setMediaCCallback(mediaCContext_, mediaCCallback_);
    component->setEventCallback(eventCallback_);
    if (mediaKind == eJaskMedia_Video) {
        component->setBufferProvider(bufferProvider_);
        if (!sdp_.empty()) {
            component->setSDP(kJaskOptionSDP, sdp_.c_str(), static_cast<std::uint32_t>(sdp_.size()));
        }
    } else if (mediaKind == eJaskMedia_Audio) {
        // The same class is built for different audio codecs, so the component has to be told
        // which one it receives.
        component->setSDP(kJaskOptionAudioCodecName, entry.name.c_str(), static_cast<std::uint32_t>(entry.name.size()));
        if (!sdp_.empty()) {
            component->setSDP(kJaskOptionSDP, sdp_.c_str(), static_cast<std::uint32_t>(sdp_.size()));
        }
        component->setSDP(kJaskOptionAudioParameters, audioParameters_, sizeof(audioParameters_));
    }
    // Stored last, so a slot never holds a component that is only partly set up.
    slot = std::move(component);
    return slot.get();
}

// An unknown medium gives 0, which reportUnusable can still index.
std::int32_t PacketParserJask::mediumKind(std::uint32_t medium) {
    switch (medium) {
    case kJaskComponentAudio:
        return eJaskMedia_Audio;
    case kJaskComponentVideo:
        return eJaskMedia_Video;
    case kJaskComponentMetadata:
        return eJaskMedia_Metadata;
    default:
        return 0;
    }
}

void PacketParserJask::reportUnusable(std::int32_t mediaKind, std::int32_t payloadType) {
    // Each kind has 128 places: kind 2 with payload type 96 is place 352. The masks keep the index
    // between 0 and 511 even for odd input.
    const auto index = static_cast<std::size_t>(mediaKind & 3) * 128 + (static_cast<std::size_t>(payloadType) & 0x7F);
    if (unusableReported_.test(index)) {
        return;
    }
    // Marked before the event goes out, so a packet fed in from the application's handler would
    // not raise it a second time.
    unusableReported_.set(index);
    // Once per payload type: the stream goes on, and the application learns why it shows nothing.
    TDWL_LOG(Log::kError, "TDWL2::PacketParserJask no parser takes payload type %d, IP = %s", payloadType, hostName());
    raiseEvent(eOnOtherError, kTidewellErrorUnsupportedCodec, static_cast<std::uintptr_t>(payloadType));
}

void PacketParserJask::passText() {
    const std::uint32_t videoFlag = 1;
    if (video_) {
        video_->setAppData(appText_.c_str(), videoFlag);
    }
    if (audio_) {
        // Audio gets the flag 1 only while there is no video component, so at most one of the two
        // has it.
        audio_->setAppData(appText_.c_str(), video_ ? 0 : 1);
    }
}

void PacketParserJask::setText(std::string_view text) {
    // Cuts at the first NUL or at the limit, whichever comes first. Without a NUL, find returns
    // the largest size and the limit applies.
    text = text.substr(0, std::min(text.find('\0'), kJaskMaxAppText));
    if (text == appText_) {
        // The text may come with many packets; the components are told only when it changes.
        return;
    }
    appText_.assign(text);
    passText();
}

// The configuration may be empty, in which case the component is called with a length of 0.
void PacketParserJask::passConfig(PacketParser* component, std::int32_t mediaKind,
                                  std::span<const std::uint8_t> config) {
    const auto length = static_cast<std::uint32_t>(config.size());
    switch (mediaKind) {
    case eJaskMedia_Audio:
        component->setAudioConfig(config.data(), length);
        break;
    case eJaskMedia_Metadata:
        component->setMetadataConfig(config.data(), length);
        break;
    default:
        component->setVideoConfig(config.data(), length);
        break;
    }
}

void PacketParserJask::noteHeader(PacketParser* component, std::int32_t mediaKind,
                                  std::span<const std::uint8_t> header) {
    const auto length = static_cast<std::uint32_t>(header.size());
    switch (mediaKind) {
    case eJaskMedia_Audio:
        component->setDeviceHeaderLengths(0, length, 0);
        break;
    case eJaskMedia_Metadata:
        component->setDeviceHeaderLengths(0, 0, length);
        break;
    default: {
        // Each medium sets its own length and passes 0 for the other two.
        component->setDeviceHeaderLengths(length, 0, 0);
        // Starts at 0 because the return value of the count is not looked at.
        std::uint32_t records = 0;
        DataPacket_CountExtRecords(header.data(), header.size(), &records);
        component->setExtensionRecordCount(records);
        break;
    }
    }
}

// Collects one piece of a split extension and, at the end piece, parses the whole. Returns 0 while
// pieces are outstanding and also for a piece without its start, so the packet still goes on; -1
// means that the series is too large or its content malformed.
int PacketParserJask::handleFragment(std::uint32_t tag, std::span<std::uint8_t> value, std::int32_t mediaKind,
                                     PacketParser* component, ExtensionResult* result) {
    if (tag == kJaskTagFragmentStart) {
        // A new start discards a series that never reached its end.
        fragments_.clear();
        fragmentOpen_ = true;
    } else if (!fragmentOpen_) {
        // The series' start was lost: its other pieces would assemble into garbage.
        TDWL_LOG(Log::kInfo, "TDWL2::PacketParserJask fragment %u without its start dropped", tag);
        return 0;
    }
    // Compared with the room left, not as a sum, so the test cannot overflow; the buffer itself
    // never exceeds the limit.
    if (value.size() > kJaskMaxFragmentBuffer - fragments_.size()) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserJask fragmented extension larger than %u bytes, IP = %s",
                 kJaskMaxFragmentBuffer, hostName());
        fragments_.clear();
        fragmentOpen_ = false;
        return -1;
    }
    const std::size_t needed = fragments_.size() + value.size();
    if (needed > fragments_.capacity()) {
        // Reserves twice what is needed, up to the limit, so a long series does not reallocate at
        // each piece: 3000 bytes needed reserves 6000.
        fragments_.reserve(std::min<std::size_t>(2 * needed, kJaskMaxFragmentBuffer));
    }
    fragments_.insert(fragments_.end(), value.begin(), value.end());
    if (tag != kJaskTagFragmentEnd) {
        return 0;
    }
    fragmentOpen_ = false;
    std::size_t skip = 0;
    // Zero bytes in front of the assembled data are fill; the offsets below count from the first
    // byte that is not zero.
    while (skip < fragments_.size() && fragments_[skip] == 0) {
        ++skip;
    }
    const std::span<std::uint8_t> whole = std::span<std::uint8_t>(fragments_).subspan(skip);
    bool unfragmented = true;
    ExtensionResult inner;
    // Passing true makes a fragment tag inside the assembled data an error. Otherwise a nested
    // start would clear fragments_ while this span still points into it.
    if (parseQNTRExtension(whole, &unfragmented, mediaKind, component, &inner, true) != 0) {
        return -1;
    }
    const std::size_t start = configStart(whole);
    // The configuration ends where the header's item begins, or at the end of the data when there
    // is no header.
    const std::size_t end = inner.header != nullptr ? inner.headerItemStart : whole.size();
    passConfig(component, mediaKind, whole.subspan(start, end > start ? end - start : 0));
    result->textSeen = inner.textSeen;
    if (inner.header != nullptr) {
        result->header = inner.header;
        result->headerLength = inner.headerLength;
        result->headerInFragments = true;
        // A header that arrived whole in this packet's own piece is used where it lies.
        std::uint8_t* own = fragments_.data() + fragments_.size() - value.size();
        // A header that began in an earlier piece fails this test and stays in fragments_;
        // inputPacket then joins it to the payload.
        if (inner.header >= own && inner.header + inner.headerLength <= fragments_.data() + fragments_.size()) {
            result->header = value.data() + (inner.header - own);
            result->headerInFragments = false;
        }
    }
    return 0;
}

// Walks the extension's items, each a tag, a length and a value, and acts on them at once. A
// malformed item returns -1, but what earlier items already set, such as text or header lengths,
// remains in force.
int PacketParserJask::parseQNTRExtension(std::span<std::uint8_t> data, bool* unfragmented, std::int32_t mediaKind,
                                         PacketParser* component, ExtensionResult* result, bool reassembled) {
    result->textSeen = false;
    const std::size_t n = data.size();
    std::size_t at = 0;
    if (n > 0 && data[0] == 0xFF) {
        // A run of APP segments, ended by FF E2 and its 12 bytes.
        while (at < n) {
            if (data[at] != 0xFF || n - at < 2) {
                return -1;
            }
            if (data[at + 1] == 0xE2) {
                if (n - at < kAPPLongSegment) {
                    return -1;
                }
                at += kAPPLongSegment;
                break;
            }
            if (n - at < 4) {
                return -1;
            }
            // The length counts its own two bytes, so FF C0 00 06 spans 8. The span is at least 2,
            // which keeps the loop moving.
            const std::size_t span = 2 + std::size_t{readBE16(data.data() + at + 2)};
            if (span > n - at) {
                return -1;
            }
            at += span;
        }
    }
    while (at < n && (data[at] == 0 || (at + 1 < n && data[at + 1] == 0xFF))) {
        ++at;
    }
    while (at < n) {
        if (allZero(data.subspan(at))) {
            break;  // the zero padding that fills the extension's last word
        }
        // Taken before the tag is read, so that the configuration in front of the header does not
        // include the header's tag and length.
        const std::size_t itemStart = at;
        std::uint32_t tag = 0;
        std::uint32_t length = 0;
        if (!readNumber(data, &at, &tag) || !readNumber(data, &at, &length)) {
            return -1;
        }
        // The length of this item has been read but is not used: a fixed number of bytes follows.
        if (tag == kJaskTagSkip10) {
            if (n - at < kTag4Skip) {
                return -1;
            }
            at += kTag4Skip;
            continue;
        }
        // Compared with what is left, which avoids an overflow when a large length is added to the
        // offset.
        if (length > n - at) {
            return -1;
        }
        const std::span<std::uint8_t> value = data.subspan(at, length);
        at += length;
        switch (tag) {
        case kJaskTagHeader:
            if (length < kDataPacketFixedSize) {
                break;  // too short for a frame header: the component writes its own
            }
            // If several headers come in one extension, the last one counts.
            result->header = value.data();
            result->headerLength = length;
            result->headerItemStart = itemStart;
            result->headerInFragments = false;
            noteHeader(component, mediaKind, value);
            break;
        case kJaskTagText:
            result->textSeen = true;
            setText(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
            break;
        case 3:
        case 97:
        case 98:
        case 99:
            break;
        case kJaskTagFragmentStart:
        case kJaskTagFragmentMiddle:
        case kJaskTagFragmentEnd:
            if (reassembled) {
                return -1;  // fragments do not nest
            }
            *unfragmented = false;
            // The flag was cleared even if the series is still incomplete: inputPacket must not
            // pass a raw piece on as configuration, and handleFragment passes it once the whole is
            // there.
            if (handleFragment(tag, value, mediaKind, component, result) != 0) {
                return -1;
            }
            break;
        case kJaskTagPictureSize:
            // Two big-endian 16-bit numbers: 07 80 04 38 raises the event with 1920 and 1080. A
            // shorter value is ignored.
            if (length >= 4) {
                raiseEvent(eOnVideoSize, readBE16(value.data()), readBE16(value.data() + 2));
            }
            break;
        default:
            if (tag > 128) {
                TDWL_LOG(Log::kInfo, "TDWL2::PacketParserJask parseQNTRExtension error type = %d",
                         static_cast<int>(tag));
            }
            break;
        }
    }
    return 0;
}

// The packet's time (unless the device's frame header brings its own) and the kind its component
// takes it as.
std::uint32_t PacketParserJask::stampTime(std::int32_t mediaKind, t_RTPView* view, bool deviceHeader) {
    switch (mediaKind) {
    case eJaskMedia_Audio:
        // Audio takes the phone's clock and does not use its sender report here.
        if (!deviceHeader) {
            clockTime(&view->seconds, &view->milliseconds);
        }
        return kJaskComponentAudio;
    case eJaskMedia_Metadata:
        if (!deviceHeader) {
            // Without a sender report yet, the phone's clock stands in.
            if (syncs_[2].valid && syncs_[2].clockRate != 0) {
                syncTime(view, &syncs_[2]);
            } else {
                clockTime(&view->seconds, &view->milliseconds);
            }
        }
        return kJaskComponentMetadata;
    default:
        // The clock is read at a frame's first packet; every packet of the frame carries
        // that time, as the component may open the frame at a later one (after its
        // parameter sets).
        if (newVideoFrame_) {
            // Read even when this packet has a device header, because a later packet of the same
            // frame may come without one and then needs this time.
            clockTime(&videoFrameSeconds_, &videoFrameMilliseconds_);
        }
        if (!deviceHeader) {
            view->seconds = videoFrameSeconds_;
            view->milliseconds = videoFrameMilliseconds_;
        }
        newVideoFrame_ = false;
        return kJaskComponentVideo;
    }
}

// Returns -1 when the packet reaches no component, with record->error saying why, except when the
// record or its view is null. Once a component has been called the result is 0, even if it refused
// the packet; the reason is then in record->error.
int PacketParserJask::inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                                  std::uint32_t medium) {
    if (record == nullptr || record->rtp == nullptr) {
        return -1;
    }
    t_RTPView* view = record->rtp;
    // A view without a packet takes the record's own received bytes.
    if (view->packet == nullptr) {
        view->packet = record->unit;
        view->packetLength = record->receivedLength;
    }
    if (record->payloadLength >= kJaskMaxInput || view->packetLength >= kJaskMaxInput) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserJask size error when input packet.");
        record->error = e_PacketError::TooLong;
        return -1;
    }
    std::uint8_t* packet = view->packet;
    // A header that was already parsed is not parsed again, but its version is checked in either
    // case.
    if (packet == nullptr || (view->headerParsed == 0 && PacketParser::parseRTPHeader(view) != 0) ||
        view->version != 2) {
        record->error = e_PacketError::BadHeader;
        return -1;
    }
    // Cleared until the view has been filled in below, so a packet refused on the way is not
    // marked as fed by the container.
    view->fromContainer = 0;
    const std::int32_t payloadType = view->payloadType;
    // The type is looked up on the medium the packet came in on: each media section numbers its
    // own payload types.
    const std::int32_t arrivedOn = mediumKind(medium);
    const t_JaskPayloadEntry* found = JaskPayloadMap_Find(payloadMap_, arrivedOn, payloadType);
    if (found == nullptr) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserJask inputPacket unknown payload type = %d on medium %u", payloadType,
                 medium);
        reportUnusable(arrivedOn, payloadType);
        record->error = e_PacketError::UnknownPayloadType;
        return -1;
    }
    // The entry's kind, not the medium the packet came in on, decides which component gets it.
    const std::int32_t mediaKind = found->kind;
    // A range test, which relies on the audio kind being the lowest value and the metadata kind
    // the highest.
    if (mediaKind < eJaskMedia_Audio || mediaKind > eJaskMedia_Metadata) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserJask inputPacket unknown media type = %d", mediaKind);
        reportUnusable(arrivedOn, payloadType);
        record->error = e_PacketError::NoParser;
        return -1;
    }
    PacketParser* component = componentFor(mediaKind, *found, payloadType);
    if (component == nullptr) {
        reportUnusable(arrivedOn, payloadType);
        record->error = e_PacketError::NoParser;
        return -1;
    }
    if (mediaKind == eJaskMedia_Video) {
        // Sequence numbers count modulo 2^16: 0 follows 65535 as 1 follows 0, so every packet,
        // 0 among them, is checked against the one before it. Only a sender that numbers
        // nothing (0 after 0) is not checked.
        const std::uint16_t now = view->sequence;
        // After 65535 the cast turns 65536 into 0, so the wrap passes. A gap is only logged here;
        // the packet still goes on to its component.
        if (lastVideoSequence_.has_value() && !(now == 0 && *lastVideoSequence_ == 0) &&
            now != static_cast<std::uint16_t>(*lastVideoSequence_ + 1)) {
            TDWL_LOG(Log::kError, "TDWL2::PacketParserJask Check RTP sequence fail. Frame Drop!!! Last:%u Now:%u %s",
                     static_cast<unsigned>(*lastVideoSequence_), static_cast<unsigned>(now), hostName());
        }
        lastVideoSequence_ = now;
    }

    // The extension decides what the component gets: the device's frame header in front of
    // the payload, or the payload alone.
    std::uint8_t* payload = view->payload;
    std::uint8_t* payloadEnd = view->payload + view->payloadLength;
    bool deviceHeader = false;
    bool joined = false;
    if (view->extension != 0 && isMakerProfile(view->extensionProfile)) {
        ExtensionResult result;
        bool unfragmented = true;
        const std::span<std::uint8_t> extension(view->extensionData, view->extensionLength);
        // If the extension cannot be read, the component gets the payload alone.
        if (parseQNTRExtension(extension, &unfragmented, mediaKind, component, &result, false) == 0) {
            if (unfragmented) {
                const std::size_t start = configStart(extension);
                const std::size_t end = result.header != nullptr ? result.headerItemStart : extension.size();
                passConfig(component, mediaKind, extension.subspan(start, end > start ? end - start : 0));
                // A complete extension without text means that the text has ended, so the
                // components are told it is empty. For a split extension this is not concluded, as
                // the text may be in another piece.
                if (!result.textSeen && !appText_.empty()) {
                    appText_.clear();
                    passText();
                }
            }
            // The header lies in the packet, so the record's payload simply begins there and
            // nothing is copied.
            if (result.header != nullptr && !result.headerInFragments) {
                payload = result.header;
                deviceHeader = true;
            } else if (result.header != nullptr) {
                // Reassembled: the header goes right in front of the payload. The bytes before
                // the payload (RTP header and extension) may be fewer than the header, and the
                // packet belongs to the transport, so both are joined in a buffer of our own;
                // the view's payload moves there with them.
                joined_.resize(result.headerLength + view->payloadLength);
                std::memcpy(joined_.data(), result.header, result.headerLength);
                // An empty payload may have a null pointer, which memcpy must not be given even
                // for zero bytes.
                if (view->payloadLength != 0) {
                    std::memcpy(joined_.data() + result.headerLength, view->payload, view->payloadLength);
                }
                copies_.copiedBytes += joined_.size();
                payload = joined_.data();
                // The view has to move too: containerOffset below is the difference of the two
                // pointers, which has a meaning only inside one buffer.
                view->payload = joined_.data() + result.headerLength;
                payloadEnd = view->payload + view->payloadLength;
                deviceHeader = true;
                joined = true;
            }
        }
    }
    view->extension = deviceHeader ? 1 : 0;
    // With the header at packet offset 40 and a 500-byte payload at 100, the offset is 60 and the
    // record's payload length is 560. Without a device header the offset is 0.
    view->containerOffset = static_cast<std::uint32_t>(view->payload - payload);
    view->fromContainer = 1;
    record->payload = payload;
    // The offset locates the payload within the packet; a joined payload has none.
    record->payloadOffset = joined ? 0 : static_cast<std::uint32_t>(payload - packet);
    record->payloadLength = static_cast<std::uint32_t>(payloadEnd - payload);

    if (mediaKind == eJaskMedia_Audio && !deviceHeader && !PacketParserJaskComponent::readsAudioNamed(found->name)) {
        // No unpacker reads this codec and no frame header names it: its bytes would reach the
        // application under another codec's name (the unpacker's G.711 default), so the stream
        // is refused and the application told once.
        reportUnusable(arrivedOn, payloadType);
        record->error = e_PacketError::NoParser;
        return -1;
    }
    // Comes after the extension has been read, since a device header decides whether the view's
    // time is set here.
    const std::uint32_t componentKind = stampTime(mediaKind, view, deviceHeader);
    // A more exact error set by the component is kept; the general one is filled in only when it
    // left none.
    if (component->inputPacket(record, extra, value, componentKind) != 0 && record->error == e_PacketError::None) {
        record->error = e_PacketError::BadPayload;
    }
    if (view->marker != 0) {
        newVideoFrame_ = true;
    }
    return 0;
}

}  // namespace QNTR
