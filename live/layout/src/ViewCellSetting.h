// One tile of a layout group: which device, which camera of it, which stream, and the fisheye
// view last chosen for it. The one record of a tile for the whole application.
#pragma once

#include "platform/KeyedArchiver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace livelayout {

class ViewCellSetting : public platform::Coding {
public:
    static constexpr const char* kClassName = "ViewCellSetting";

    // A new tile: "null", "null", channel 1, stream 1, fisheye view 0. "null" is the text, not
    // a missing value.
    ViewCellSetting();
    // A copy of all five fields.
    ViewCellSetting(const ViewCellSetting& other) = default;
    ViewCellSetting& operator=(const ViewCellSetting& other) = default;
    static std::shared_ptr<ViewCellSetting> initWithViewCellSetting(const ViewCellSetting& other);

    // Reads the coder keys below, starting from nothing: a missing key leaves a missing string
    // or 0, not the defaults of a new tile.
    static std::shared_ptr<ViewCellSetting> decode(platform::KeyedUnarchiver& coder);
    std::string archiveClassName() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;

    // The same tile: equal device IDs, MACs and channels. The stream and the fisheye view take
    // no part. Missing strings equal only missing strings.
    bool isEqualToViewCellSetting(const ViewCellSetting& other) const;

    std::optional<std::string> deviceID;   // "DeviceID"
    std::optional<std::string> MAC;        // "MAC"
    std::int64_t channel = 0;              // "Channel", counted from 1
    std::int64_t preferedStreamIndex = 0;  // "PreferedStreamIndex", counted from 1
    std::int64_t fishEyeViewType = 0;      // "FishEyeViewType": 0, 1 or 2

private:
    struct Empty {};
    explicit ViewCellSetting(Empty) {}
};

// Registers the tile's decoder with the unarchiver; calling again is harmless.
void registerLayoutRecordClasses();

}  // namespace livelayout
