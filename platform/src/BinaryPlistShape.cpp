/*
 * Reads the object table's place and sizes from the trailer, then walks the references from the
 * top object and returns the first fault as text, or an empty string. The trailer checks must come
 * first, since later reads of the table rely on them. One helper turns an object into the range of
 * its references, and a loop follows these with a stack of frames. A visit state per object finds
 * cycles, and a node count tells how large it grows once shared objects are repeated.
 */
#include "BinaryPlistShape.h"

#include <cstring>
#include <vector>

namespace platform::archive {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

// The bytes 01 02 give 0x0102, or 258. The caller keeps n to at most 8, as a ninth byte would push
// the first out of the result.
std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The trailer's numbers, checked against the file: every offset-table slot lies inside it.
struct Layout {
    std::span<const std::uint8_t> data;
    std::size_t offsetSize = 0;
    std::size_t refSize = 0;
    std::uint64_t objects = 0;
    std::uint64_t top = 0;
    std::uint64_t table = 0;

    // Where an object starts; 0 when the table points outside the objects' area.
    std::uint64_t offsetOf(std::uint64_t object) const {
        const std::uint64_t at = readBigEndian(data.data() + table + object * offsetSize, offsetSize);
        return at >= kHeaderSize && at < table ? at : 0;
    }
};

// A container's references: where they start and how many there are.
struct Container {
    std::uint64_t refsAt = 0;
    std::uint64_t refs = 0;
};

enum class Visit : std::uint8_t { New, Open, Done };

}  // namespace

std::string checkBinaryPlistShape(std::span<const std::uint8_t> data) {
    // The least size is 41 bytes: header, one byte, trailer. Testing it first keeps the memcmp and
    // the trailer pointer inside the data.
    if (data.size() < kHeaderSize + 1 + kTrailerSize || std::memcmp(data.data(), "bplist00", kHeaderSize) != 0)
        return "not a binary property list";
    Layout l{data};
    const std::uint8_t* trailer = data.data() + data.size() - kTrailerSize;
    l.offsetSize = trailer[6];
    l.refSize = trailer[7];
    l.objects = readBigEndian(trailer + 8, 8);
    l.top = readBigEndian(trailer + 16, 8);
    l.table = readBigEndian(trailer + 24, 8);
    const std::uint64_t tableEnd = data.size() - kTrailerSize;
    if (l.offsetSize < 1 || l.offsetSize > 8 || l.refSize < 1 || l.refSize > 8)
        return "property list trailer: bad offset or reference size";
    // The order matters: table < tableEnd keeps the subtraction from wrapping, and dividing avoids
    // an overflow of objects * offsetSize. With 10 bytes of table and 2-byte offsets, at most 5
    // objects pass. This also bounds the vectors below by the file's size.
    if (l.table <= kHeaderSize || l.table >= tableEnd || l.objects == 0 ||
        l.objects > (tableEnd - l.table) / l.offsetSize || l.top >= l.objects)
        return "property list trailer: object table out of bounds";

    // The container's reference list, or an error; leaves have no references.
    std::string error;
    auto container = [&](std::uint64_t object, Container& out) -> bool {
        const std::uint64_t at = l.offsetOf(object);
        if (at == 0) {
            error = "property list object " + std::to_string(object) + ": offset out of bounds";
            return false;
        }
        const std::uint8_t marker = data[at];
        const int type = marker >> 4;
        out = {};
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        std::uint64_t pos = at + 1;
        std::uint64_t count = marker & 0x0F;
        // A low nibble of 15 means that the count follows as an integer object, whose marker 0x1k
        // announces 2^k bytes. So AF 11 01 00 starts an array of 256 entries: n is 2, and pos
        // moves on 3 bytes to the first reference.
        if (count == 0x0F) {
            if (pos >= l.table || (data[pos] >> 4) != 0x1 || (data[pos] & 0x0F) > 3) {
                error = "property list object " + std::to_string(object) + ": bad count";
                return false;
            }
            const std::size_t n = std::size_t{1} << (data[pos] & 0x0F);
            if (pos + 1 + n > l.table) {
                error = "property list object " + std::to_string(object) + ": count past the objects";
                return false;
            }
            count = readBigEndian(data.data() + pos + 1, n);
            pos += 1 + n;
        }
        // A dictionary entry takes two references, key and value: three entries with 1-byte
        // references need 6 bytes and give refs = 6. Dividing keeps a huge count from overflowing
        // the comparison.
        const std::uint64_t perEntry = (type == 0xD ? 2 : 1) * l.refSize;
        if (count > (l.table - pos) / perEntry) {
            error = "property list object " + std::to_string(object) + ": " + std::to_string(count) +
                    " entries past the objects";
            return false;
        }
        out = {pos, count * (type == 0xD ? 2 : 1)};
        return true;
    };

    // Depth-first from the top object with an explicit stack: the parse that follows visits the
    // same references, so this finds every cycle, depth and expansion that it would meet.
    struct Frame {
        std::uint64_t object;
        Container c;
        std::uint64_t next = 0;
    };
    std::vector<Visit> state(l.objects, Visit::New);
    std::vector<std::uint64_t> nodes(l.objects, 0);
    const std::uint64_t limit = maxPlistNodes(data.size());
    // Stops at limit + 1, so that counts doubling at each level cannot overflow and still read as
    // over the limit.
    auto add = [limit](std::uint64_t& total, std::uint64_t more) {
        total = total + more > limit ? limit + 1 : total + more;
    };

    std::vector<Frame> stack;
    Container top;
    if (!container(l.top, top))
        return error;
    stack.push_back({l.top, top});
    state[l.top] = Visit::Open;
    nodes[l.top] = 1;
    while (!stack.empty()) {
        // push_back and pop_back may invalidate this reference, so f must not be used after
        // either.
        Frame& f = stack.back();
        if (f.next == f.c.refs) {
            state[f.object] = Visit::Done;
            const std::uint64_t done = nodes[f.object];
            stack.pop_back();
            if (!stack.empty())
                add(nodes[stack.back().object], done);
            continue;
        }
        const std::uint64_t child = readBigEndian(data.data() + f.c.refsAt + f.next * l.refSize, l.refSize);
        ++f.next;
        if (child >= l.objects)
            return "property list object " + std::to_string(f.object) + ": reference " + std::to_string(child) +
                   " out of range";
        if (state[child] == Visit::Open)
            return "property list object " + std::to_string(f.object) + ": reference cycle";
        // A shared object is walked once but counted at each reference: if A holds two leaves it
        // counts 3, and B holding A twice counts 1 + 3 + 3 = 7.
        if (state[child] == Visit::Done) {
            add(nodes[f.object], nodes[child]);
        } else {
            Container c;
            if (!container(child, c))
                return error;
            if (c.refs == 0) {
                state[child] = Visit::Done;
                nodes[child] = 1;
                add(nodes[f.object], 1);
            } else {
                if (stack.size() >= static_cast<std::size_t>(kMaxPlistNesting))
                    return "property list nested deeper than " + std::to_string(kMaxPlistNesting);
                state[child] = Visit::Open;
                nodes[child] = 1;
                stack.push_back({child, c});
            }
        }
        if (nodes[stack.front().object] > limit || (!stack.empty() && nodes[stack.back().object] > limit))
            return "property list expands to more than " + std::to_string(limit) + " values";
    }
    // Popping a frame skips the check in the loop, so a total that reaches the top object with its
    // last child is tested here.
    if (nodes[l.top] > limit)
        return "property list expands to more than " + std::to_string(limit) + " values";
    return {};
}

}  // namespace platform::archive
