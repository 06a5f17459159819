// Frame headers that start the fuzz target and the mutation test: well-formed headers of every
// kind (video with windows and extension items, audio with each block, metadata, device time
// zones) and hand-made malformed ones at the edges the reader checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frameheader {

struct Seed {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool readable = true;  // DataPacket_Parse accepts it
};

std::vector<Seed> seedTable();

}  // namespace frameheader
