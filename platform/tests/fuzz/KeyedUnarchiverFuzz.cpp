// Fuzz entry of the keyed unarchiver: reads the input as an archive with the test record class
// registered, as the store reads a file ("Key") and an item ("root"). A failed read must give nil
// everywhere and say why; what reads cleanly must archive again and read back cleanly.
#include "platform/KeyedArchiver.h"

#include "../ArchiveTestRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace platform;

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "keyed unarchiver: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (archivetest::TestRecord::registerClass(), true);
    (void)registered;

    KeyedUnarchiver coder(std::span<const std::uint8_t>(data, size));
    const Value root = coder.decodeObject("root");
    const Value key = coder.decodeObject("Key");
    const std::int64_t number = coder.decodeInt64("root") + coder.decodeInt32("Key");
    const bool flag = coder.decodeBool("root");
    if (coder.failed()) {
        if (!root.isNil() || !key.isNil() || number != 0 || flag || coder.error().empty() ||
            coder.errorCode() == ArchiveError::None)
            broken("a failed read gave a value or no reason");
        return 0;
    }
    coder.finishDecoding();
    for (const Value* v : {&root, &key}) {
        KeyedArchiver archiver;
        archiver.encodeObject(*v, "root");
        archiver.finishEncoding();
        // Text read from UTF-16 may hold a NUL, which is written up to it; nothing else fails.
        if (archiver.failed() && archiver.errorCode() != ArchiveError::TextCut)
            broken("a value that was read cannot be written");
        if (!KeyedUnarchiver::unarchiveObjectWithData(archiver.encodedData()))
            broken("an archive written from a value that was read cannot be read");
    }
    return 0;
}
