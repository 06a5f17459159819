// Checks the shape of a binary property list before libplist parses it: libplist follows
// references recursively and builds a fresh node for every reference, so a damaged file whose
// containers nest thousands deep overflows the stack, and one whose containers share each other
// expands exponentially. This walk reads only the trailer, the offset table and the containers'
// reference lists, without recursion, and allocates nothing before their sizes are checked
// against the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform::archive {

// A keyed archive nests four deep (top dictionary, "$objects", an entry, its list of
// references); anything far deeper is not one.
inline constexpr int kMaxPlistNesting = 32;

// The nodes the parse may build: as many as the file has references, with room to spare.
inline constexpr std::uint64_t maxPlistNodes(std::size_t size) { return 4 * static_cast<std::uint64_t>(size) + 4096; }

// Empty when libplist may parse `data`; otherwise why not, with the byte offset or the object
// where the fault is.
std::string checkBinaryPlistShape(std::span<const std::uint8_t> data);

}  // namespace platform::archive
