// The camera record: what the system knows about one camera or one channel of a video server
// (names, model, firmware, streams and their resolutions, ports, capabilities, presets). Lives in
// the in-memory collection and in the favourites file as a keyed archive under "CameraInfo".
#pragma once

#include "platform/KeyedArchiver.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devices {

// Registers the decoders of "CameraInfo" and "ConnectionInfo" with the keyed unarchiver. Every
// reader of archives that may hold device records calls it first; it is cheap to call again.
void registerDeviceRecordClasses();

// A plain value object shared by reference (std::shared_ptr): a change made through one holder
// is seen by all. Carries no lock.
//
// String and array properties can be unset (std::nullopt): a record decoded from an archive that
// lacks the key has nothing there, which differs from an empty value. Arrays hold strings (or
// arrays of strings) only. Channel and stream numbers are 1-based; channel n is element n - 1.
class CameraInfo : public platform::Coding {
public:
    using Strings = std::vector<std::string>;
    using StringTable = std::vector<Strings>;

    // Pixel counts of one channel's streams, keyed by the decimal text of the 1-based stream
    // number ("1", "2" ...).
    using PixelCounts = std::map<std::string, std::int64_t>;

    static constexpr const char* kClassName = "CameraInfo";

    // A record with the defaults: "Unknown" names, ports 80/443/5060, one channel and stream.
    CameraInfo();
    // The copy takes every property; arrays are copied, so changing one record's arrays leaves
    // the other's alone.
    CameraInfo(const CameraInfo&) = default;
    CameraInfo& operator=(const CameraInfo&) = default;

    std::shared_ptr<CameraInfo> copy() const { return std::make_shared<CameraInfo>(*this); }

    // Decodes a record: starts from nothing (not from the defaults), so a missing string or array
    // key leaves the property unset and a missing number reads as 0. Elements of the wrong type
    // keep their place (an empty string, an empty inner array), so channel indices stay right.
    static std::shared_ptr<CameraInfo> decode(platform::KeyedUnarchiver& coder);

    std::string archiveClassName() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;

    // The record of a camera, or of one channel of a video server (`cameraMAC` is its channel
    // key), after the device's connection record: the live collection's entry when there is
    // one, else the favourites store's. A cloud device (one with credentials from the portal's
    // camera list) has no connection record: its ID tells camera from server, and its record is
    // the one device rolling filled from the camera's own answer. Null for any other device
    // without a connection record, for a device type other than camera or video server, or for
    // a server channel the chosen source lacks (the favourites are not asked when the live
    // collection has the server at all).
    static std::shared_ptr<CameraInfo> cameraInfoOfDeviceID(const std::optional<std::string>& deviceID,
                                                            const std::optional<std::string>& cameraMAC);
    // A video server's dictionary of channels, live first, then from the favourites; nothing for
    // a camera or a device that is neither stored nor a cloud device.
    static std::optional<platform::Dictionary> cameraInfosOfDeviceID(const std::optional<std::string>& deviceID);

    // Equal when both MACs are set and equal exactly (case-sensitive); nothing else counts.
    bool isEqualToCameraInfo(const CameraInfo& other) const;

    // The pixel count of each stream of `channel`: empty when the channel is not in Resolutions;
    // nothing (std::nullopt) when one of its resolutions is a placeholder "Stream n", since the
    // device then named no sizes at all. Products saturate at the 64-bit range.
    std::optional<PixelCounts> numbericResolutionsOfChannel(std::int64_t channel) const;
    // The 1-based stream with the most pixels (1 when nothing is known). Among streams with the
    // same count, the lowest-numbered wins.
    std::int64_t streamWithLargestResolutionOfChannel(std::int64_t channel) const;
    // The 1-based stream with the fewest pixels. Among streams with the same count, the
    // lowest-numbered wins. Without counts: the next-to-last stream of the channel when it has
    // two or more, else 1.
    std::int64_t streamWithSmallestResolutionOfChannel(std::int64_t channel) const;

    // The pixel count of one resolution text, or nothing when it adds no count; `placeholder`
    // is set for a "Stream n" text.
    static std::optional<std::int64_t> pixelCountOf(const std::string& resolution, bool* placeholder = nullptr);

    std::optional<std::string> Name;
    std::optional<std::string> RefName;
    std::optional<std::string> Model;
    std::optional<std::string> ExtModel;
    std::optional<std::string> QNTRModel;
    std::optional<std::string> MAC;
    std::optional<std::string> FirmwareVersion;
    std::optional<std::string> Protocol;
    std::optional<Strings> LensModelNames;
    std::optional<StringTable> Resolutions;
    std::optional<Strings> HTTPAccessName;
    std::optional<Strings> RTSPAccessName;
    std::int64_t Port = 80;
    std::int64_t HTTPSPort = 443;
    std::int64_t SIPPort = 5060;
    std::int64_t NCh = 1;
    std::int64_t NStream = 1;
    std::int64_t NVideoSet = 1;
    std::int64_t NAudioSet = 1;
    std::int64_t NDo = 0;
    std::int64_t Channel = 0;
    std::int64_t PTZCap = 0;
    std::optional<std::string> CapVersion;
    bool TwoWay = false;
    std::int64_t ePTZCap = 0;
    std::optional<std::string> LocalStorageModVersion;
    std::int64_t LocalStorageModNum = 0;
    std::optional<StringTable> PTZPresets;
    std::int64_t IsPTZ = 0;
    std::int64_t IsVideoServer = 0;

private:
    struct Empty {};
    explicit CameraInfo(Empty);
};

}  // namespace devices
