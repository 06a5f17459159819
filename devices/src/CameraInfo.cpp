/*
 * Builds camera records, carries them to and from keyed archives, and works out which stream of a
 * channel has the most or fewest pixels. The stream choice turns each resolution text into a pixel
 * count, collects the counts by stream number and compares them in numeric order. Archiving relies
 * on decode and encodeWithCoder using the same key and number type for each property. The
 * registration at the end lets the unarchiver find the decoders of both device record types.
 */
#include "CameraInfo.h"

#include "ConnectionInfo.h"
#include "RecordCoding.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace devices {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The casts to unsigned char are needed because std::tolower is undefined for negative values,
// which a plain char may hold for bytes above 127.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The leading decimal integer of a text: blanks skipped, an optional sign, then digits; no
// digits read as 0, and a value beyond the 64-bit range is held at its limit.
std::int64_t leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            // Negative numbers are built downwards, since the lower limit has no positive
            // counterpart in 64 bits. The test comes before the multiplication, so the step itself
            // cannot overflow. With digit 8 the bound is -922337203685477580, and that value still
            // passes and gives exactly kMin; with digit 9 the bound is one higher, so the same
            // value returns kMin here.
            if (value < (kMin + digit) / 10)
                return kMin;
            value = value * 10 - digit;
        } else {
            if (value > (kMax - digit) / 10)
                return kMax;
            value = value * 10 + digit;
        }
    }
    return value;
}

// On overflow the operands' signs pick the limit: different signs give kMin, equal signs kMax.
// Zero needs no case of its own, as a product with zero cannot overflow.
std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return ((a < 0) != (b < 0)) ? kMin : kMax;
    return product;
}

// The channel's resolutions, or null when the channel is not in the table (channel 0 included).
const CameraInfo::Strings* resolutionsOf(const std::optional<CameraInfo::StringTable>& table, std::int64_t channel) {
    // Rejecting channels below 1 first keeps the unsigned cast and the later channel - 1 from
    // wrapping round to a huge index. The pointer returned points into the table itself, so it
    // holds only while the record's Resolutions stay unchanged.
    if (!table || channel < 1 || static_cast<std::uint64_t>(channel) > table->size())
        return nullptr;
    return &(*table)[static_cast<std::size_t>(channel - 1)];
}

// Streams of one channel in stream-number order, with their pixel counts.
std::vector<std::pair<std::int64_t, std::int64_t>> countsInStreamOrder(const CameraInfo::PixelCounts& counts) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ordered;
    ordered.reserve(counts.size());
    for (const auto& [key, pixels] : counts)
        ordered.emplace_back(leadingInteger(key), pixels);
    // The map orders its keys as text, which puts "10" before "2". Sorting the converted numbers
    // restores 2 before 10, and the tie rule of the stream choice depends on that order.
    std::sort(ordered.begin(), ordered.end());
    return ordered;
}

}  // namespace

// Sets only the strings and arrays; the numbers and flags take their defaults from the member
// initialisers in the class.
CameraInfo::CameraInfo()
    : Name("Unknown"),
      RefName("Unknown"),
      Model("Unknown"),
      ExtModel("Unknown"),
      QNTRModel("Unknown"),
      MAC("Unknown"),
      FirmwareVersion("Unknown"),
      Protocol("Unknown"),
      LensModelNames(Strings()),
      Resolutions(StringTable()),
      HTTPAccessName(Strings()),
      RTSPAccessName(Strings()),
      CapVersion("0100"),
      LocalStorageModVersion("Unknown"),
      PTZPresets(StringTable()) {}

// Clears the numbers whose member initialisers are not zero and leaves strings and arrays unset. A
// new number with a non-zero default has to be added here too, or decoding would not start from
// nothing.
CameraInfo::CameraInfo(Empty) : Port(0), HTTPSPort(0), SIPPort(0), NCh(0), NStream(0), NVideoSet(0), NAudioSet(0) {}

std::shared_ptr<CameraInfo> CameraInfo::decode(platform::KeyedUnarchiver& coder) {
    using namespace coding;
    // The constructor taking Empty is private, so std::make_shared cannot call it and the record
    // is created with new.
    std::shared_ptr<CameraInfo> info(new CameraInfo(Empty{}));
    info->Name = decodeString(coder, "Name");
    info->RefName = decodeString(coder, "RefName");
    info->Model = decodeString(coder, "Model");
    info->ExtModel = decodeString(coder, "ExtModel");
    info->QNTRModel = decodeString(coder, "QNTRModel");
    info->MAC = decodeString(coder, "MAC");
    info->FirmwareVersion = decodeString(coder, "FirmwareVersion");
    info->Protocol = decodeString(coder, "Protocol");
    info->LensModelNames = decodeStrings(coder, "LensModelNames");
    info->Resolutions = decodeStringTable(coder, "Resolutions");
    info->HTTPAccessName = decodeStrings(coder, "HTTPAccessName");
    info->RTSPAccessName = decodeStrings(coder, "RTSPAccessName");
    info->Port = coder.decodeInt64("Port");
    info->HTTPSPort = coder.decodeInt64("HTTPSPort");
    info->SIPPort = coder.decodeInt64("SIPPort");
    info->NCh = coder.decodeInt64("NCh");
    info->NStream = coder.decodeInt64("NStream");
    info->NVideoSet = coder.decodeInt64("NVideoSet");
    info->NAudioSet = coder.decodeInt64("NAudioSet");
    info->NDo = coder.decodeInt64("NDo");
    info->Channel = coder.decodeInt64("Channel");
    info->PTZCap = coder.decodeInt64("PTZCap");
    info->CapVersion = decodeString(coder, "CapVersion");
    // The flag is archived as a 32-bit 0 or 1, unlike the 64-bit numbers around it; any non-zero
    // value reads as true.
    info->TwoWay = coder.decodeInt32("TwoWay") != 0;
    info->ePTZCap = coder.decodeInt64("ePTZCap");
    info->LocalStorageModVersion = decodeString(coder, "LocalStorageModVersion");
    info->LocalStorageModNum = coder.decodeInt64("LocalStorageModNum");
    info->PTZPresets = decodeStringTable(coder, "PTZPresets");
    info->IsPTZ = coder.decodeInt64("IsPTZ");
    info->IsVideoServer = coder.decodeInt64("IsVideoServer");
    return info;
}

void CameraInfo::encodeWithCoder(platform::KeyedArchiver& coder) const {
    using coding::toValue;
    coder.encodeObject(Name, "Name");
    coder.encodeObject(RefName, "RefName");
    coder.encodeObject(Model, "Model");
    coder.encodeObject(ExtModel, "ExtModel");
    coder.encodeObject(QNTRModel, "QNTRModel");
    coder.encodeObject(MAC, "MAC");
    coder.encodeObject(FirmwareVersion, "FirmwareVersion");
    coder.encodeObject(Protocol, "Protocol");
    coder.encodeObject(toValue(LensModelNames), "LensModelNames");
    coder.encodeObject(toValue(Resolutions), "Resolutions");
    coder.encodeObject(toValue(HTTPAccessName), "HTTPAccessName");
    coder.encodeObject(toValue(RTSPAccessName), "RTSPAccessName");
    coder.encodeInt64(Port, "Port");
    coder.encodeInt64(HTTPSPort, "HTTPSPort");
    coder.encodeInt64(SIPPort, "SIPPort");
    coder.encodeInt64(NCh, "NCh");
    coder.encodeInt64(NStream, "NStream");
    coder.encodeInt64(NVideoSet, "NVideoSet");
    coder.encodeInt64(NAudioSet, "NAudioSet");
    coder.encodeInt64(NDo, "NDo");
    coder.encodeInt64(Channel, "Channel");
    coder.encodeInt64(PTZCap, "PTZCap");
    coder.encodeObject(CapVersion, "CapVersion");
    coder.encodeInt32(TwoWay ? 1 : 0, "TwoWay");
    coder.encodeInt64(ePTZCap, "ePTZCap");
    coder.encodeObject(LocalStorageModVersion, "LocalStorageModVersion");
    coder.encodeInt64(LocalStorageModNum, "LocalStorageModNum");
    coder.encodeObject(toValue(PTZPresets), "PTZPresets");
    coder.encodeInt64(IsPTZ, "IsPTZ");
    coder.encodeInt64(IsVideoServer, "IsVideoServer");
}

// A record without a MAC equals no record, not even itself.
bool CameraInfo::isEqualToCameraInfo(const CameraInfo& other) const { return MAC && other.MAC && *MAC == *other.MAC; }

std::optional<std::int64_t> CameraInfo::pixelCountOf(const std::string& resolution, bool* placeholder) {
    if (placeholder)
        *placeholder = false;
    // The NTSC frame sizes: 176x120, 352x240, 704x480, 720x480.
    static constexpr std::pair<const char*, std::int64_t> kNamedSizes[] = {
        {"QCIF", 21120}, {"CIF", 84480}, {"4CIF", 337920}, {"D1", 345600}};
    for (const auto& [name, pixels] : kNamedSizes) {
        if (equalsIgnoringAsciiCase(resolution, name))
            return pixels;
    }
    // This test is case-sensitive, unlike the one for the named sizes. It returns nothing, as an
    // unreadable text does, so only the placeholder flag tells the two apart.
    if (resolution.starts_with("Stream")) {
        if (placeholder)
            *placeholder = true;
        return std::nullopt;
    }
    const std::size_t x = resolution.find_first_of("xX");
    if (x == std::string::npos)
        return std::nullopt;
    const std::string_view text(resolution);
    // "1920x1080" splits at index 4 and gives 1920 * 1080 = 2073600. A side without leading digits
    // reads as 0, so "1280x" yields a count of 0 and not a missing one.
    return saturatingProduct(leadingInteger(text.substr(0, x)), leadingInteger(text.substr(x + 1)));
}

std::optional<CameraInfo::PixelCounts> CameraInfo::numbericResolutionsOfChannel(std::int64_t channel) const {
    PixelCounts counts;
    const Strings* resolutions = resolutionsOf(Resolutions, channel);
    if (!resolutions)
        return counts;
    for (std::size_t i = 0; i < resolutions->size(); ++i) {
        bool placeholder = false;
        const auto pixels = pixelCountOf((*resolutions)[i], &placeholder);
        // One placeholder discards the counts gathered so far: "1920x1080" followed by "Stream 2"
        // gives nothing for the whole channel.
        if (placeholder)
            return std::nullopt;
        // The key is the position in the list, so a text without a count leaves a gap and does not
        // shift later streams: "auto" followed by "CIF" gives only "2" with 84480.
        if (pixels)
            counts[std::to_string(i + 1)] = *pixels;
    }
    return counts;
}

std::int64_t CameraInfo::streamWithLargestResolutionOfChannel(std::int64_t channel) const {
    const auto counts = numbericResolutionsOfChannel(channel);
    if (!counts || counts->empty())
        return 1;
    const auto ordered = countsInStreamOrder(*counts);
    auto best = ordered.front();
    for (const auto& entry : ordered) {
        // The strict comparison keeps the earlier entry on a tie. Counts of 84480, 337920 and
        // 337920 for streams 1 to 3 choose stream 2.
        if (entry.second > best.second)
            best = entry;
    }
    return best.first;
}

std::int64_t CameraInfo::streamWithSmallestResolutionOfChannel(std::int64_t channel) const {
    const auto counts = numbericResolutionsOfChannel(channel);
    if (!counts || counts->empty()) {
        // Reached for a placeholder, for a channel whose texts gave no count, and for an unknown
        // channel. The list's length alone decides then: three entries give stream 2, two give
        // stream 1, and an unknown channel falls through to 1.
        const Strings* resolutions = resolutionsOf(Resolutions, channel);
        if (resolutions && resolutions->size() >= 2)
            return static_cast<std::int64_t>(resolutions->size()) - 1;
        return 1;
    }
    const auto ordered = countsInStreamOrder(*counts);
    auto best = ordered.front();
    for (const auto& entry : ordered) {
        if (entry.second < best.second)
            best = entry;
    }
    return best.first;
}

// Ties each archive class name to a decoder that returns the record as a platform::Object. The
// names come from the same kClassName constants that archiveClassName reports, so written and
// registered names agree.
void registerDeviceRecordClasses() {
    // Registering again replaces the decoders with the same ones, so calling twice is harmless.
    platform::KeyedUnarchiver::registerClass(CameraInfo::kClassName, [](platform::KeyedUnarchiver& coder) {
        return std::shared_ptr<platform::Object>(CameraInfo::decode(coder));
    });
    platform::KeyedUnarchiver::registerClass(ConnectionInfo::kClassName, [](platform::KeyedUnarchiver& coder) {
        return std::shared_ptr<platform::Object>(ConnectionInfo::decode(coder));
    });
}

}  // namespace devices
