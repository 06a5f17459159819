/*
 * Creates, copies, archives and compares the record of one tile. encodeWithCoder writes the five
 * fields under fixed keys and decode reads them back under the same keys, once
 * registerLayoutRecordClasses has told the unarchiver which function rebuilds the class.
 */
#include "ViewCellSetting.h"

namespace livelayout {

namespace {
// These spellings are part of the stored format: after a change, the field in existing files would
// read as missing.
constexpr const char* kDeviceIDKey = "DeviceID";
constexpr const char* kMACKey = "MAC";
constexpr const char* kChannelKey = "Channel";
constexpr const char* kStreamKey = "PreferedStreamIndex";
constexpr const char* kFishEyeKey = "FishEyeViewType";
}  // namespace

ViewCellSetting::ViewCellSetting()
    : deviceID("null"), MAC("null"), channel(1), preferedStreamIndex(1), fishEyeViewType(0) {}

std::shared_ptr<ViewCellSetting> ViewCellSetting::initWithViewCellSetting(const ViewCellSetting& other) {
    return std::make_shared<ViewCellSetting>(other);
}

std::shared_ptr<ViewCellSetting> ViewCellSetting::decode(platform::KeyedUnarchiver& coder) {
    // The Empty constructor skips the defaults of a new tile, so a key absent from the archive
    // stays visible as missing text or 0. It is private and make_shared could not call it, hence
    // the plain new.
    std::shared_ptr<ViewCellSetting> tile(new ViewCellSetting(Empty{}));
    // A key that holds something other than text reads as missing, as a missing key does.
    if (const platform::Value value = coder.decodeObject(kDeviceIDKey); value.string())
        tile->deviceID = *value.string();
    if (const platform::Value value = coder.decodeObject(kMACKey); value.string())
        tile->MAC = *value.string();
    tile->channel = coder.decodeInt64(kChannelKey);
    tile->preferedStreamIndex = coder.decodeInt64(kStreamKey);
    tile->fishEyeViewType = coder.decodeInt64(kFishEyeKey);
    return tile;
}

void ViewCellSetting::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(platform::Value(deviceID), kDeviceIDKey);
    coder.encodeObject(platform::Value(MAC), kMACKey);
    coder.encodeInt64(channel, kChannelKey);
    coder.encodeInt64(preferedStreamIndex, kStreamKey);
    coder.encodeInt64(fishEyeViewType, kFishEyeKey);
}

bool ViewCellSetting::isEqualToViewCellSetting(const ViewCellSetting& other) const {
    return deviceID == other.deviceID && MAC == other.MAC && channel == other.channel;
}

void registerLayoutRecordClasses() {
    platform::KeyedUnarchiver::registerClass(ViewCellSetting::kClassName, [](platform::KeyedUnarchiver& coder) {
        return std::shared_ptr<platform::Object>(ViewCellSetting::decode(coder));
    });
}

}  // namespace livelayout
