// libFuzzer target: the support service's reply, "<callback>(<JSON>)", which is whatever the
// network delivers. The input's first byte chooses the HTTP status from a table of statuses
// inside and around 200..299; the rest is the body, in a buffer of exactly its size so a read past
// it is caught. The verdict must follow the status and the body's shape.
#include "SupportForm.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

int SupportReplyFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static constexpr int kStatuses[] = {200, 201, 204, 299, 0, 199, 300, 302, 404, 500};
    const int status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const appsupport::SupportReply verdict = appsupport::readSupportReply(status, body);
    if (status < 200 || status > 299) {
        require(verdict == appsupport::SupportReply::HTTPError);
    } else if (body.size() < 6) {
        require(verdict == appsupport::SupportReply::Unreadable);
    } else {
        require(verdict != appsupport::SupportReply::HTTPError);
        // A reply read as sent names the result, unless escapes spell the name out (Qt's JSON
        // reader also takes a backslash before a plain letter as that letter).
        require(verdict != appsupport::SupportReply::Sent || body.contains("Result") || body.contains('\\'));
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return SupportReplyFuzzOne(data, size);
}
#endif
