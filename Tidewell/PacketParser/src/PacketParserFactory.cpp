// The parser factory: the built-in parser of each family and the builders tests register. It
// needs only the parsers of this module, so it lives here, below every streamer and transport.
#include "PacketParser.h"

#include <array>
#include <mutex>
#include <utility>

#include "PacketParserDrox.h"
#include "PacketParserH264.h"
#include "PacketParserJask.h"
#include "PacketParserMJPG.h"
#include "PacketParserVelk.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

// Builders registered for the parser families 0 to 4, by tests. A registered builder takes
// precedence over the built-in parser of its family.
struct ParserBuilderTable {
    std::mutex lock;
    std::array<PacketParserBuilder, 5> builders;
};

ParserBuilderTable& parserBuilders() {
    static ParserBuilderTable table;
    return table;
}

// The parser of each family: MJPEG server push (0), the Velk (1) and Drox (2) containers, the
// RTSP container (3) and the H.264 parser as a container of its own (4).
PacketParser* builtInParser(std::int32_t type, const t_PacketParserCreateInfo& info) {
    switch (type) {
    case ePacketParser_MJPG:
        return new PacketParserMJPG(&info);
    case ePacketParser_Velk:
        return new PacketParserVelk(&info);
    case ePacketParser_Drox:
        return new PacketParserDrox(&info);
    case ePacketParser_Jask:
        return new PacketParserJask(&info);
    case ePacketParser_H264:
        return new PacketParserH264(&info, eParserKind_Container);
    default:
        return nullptr;
    }
}

}  // namespace

int PacketParserFactory_create(std::int32_t type, std::uint32_t value, const t_PacketParserCreateInfo& info,
                               PacketParser** out) {
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (type < ePacketParser_MJPG || type > ePacketParser_H264) {
        return 0;
    }
    PacketParserBuilder builder;
    {
        ParserBuilderTable& table = parserBuilders();
        std::lock_guard<std::mutex> lock(table.lock);
        builder = table.builders[static_cast<std::size_t>(type)];
    }
    PacketParser* parser = nullptr;
    try {
        parser = builder ? builder(info) : builtInParser(type, info);
    } catch (...) {
        return -1;
    }
    if (parser == nullptr) {
        return 0;
    }
    if (parser->initialize(value) != 0) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::PacketParserFactory initialize fail, type=%d", type);
        delete parser;
        return 0;
    }
    *out = parser;
    return 0;
}

int PacketParserFactory_register(std::int32_t type, PacketParserBuilder builder) {
    if (type < ePacketParser_MJPG || type > ePacketParser_H264) {
        return -1;
    }
    ParserBuilderTable& table = parserBuilders();
    std::lock_guard<std::mutex> lock(table.lock);
    table.builders[static_cast<std::size_t>(type)] = std::move(builder);
    return 0;
}

}  // namespace QNTR
