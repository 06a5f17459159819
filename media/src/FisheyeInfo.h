// The lens record that fisheye cameras put into the information block of each video frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

// Centre and radius of the fisheye circle in picture pixels (host order once read), a spare
// byte nothing reads, and the mount byte: 0 wall, 1 ceiling, 2 floor, 3 a picture not to be
// dewarped, 0xFF while no record has arrived.
struct _tFisheyeInfo {
  std::uint16_t CenterX = 0;
  std::uint16_t CenterY = 0;
  std::uint16_t Radius = 0;
  std::uint8_t Spare = 0xFF;
  std::uint8_t Mount = 0xFF;
};

// The bytes the record fills in a frame's element list.
inline constexpr std::size_t kFisheyeInfoRecordLength = 8;

} // namespace media
