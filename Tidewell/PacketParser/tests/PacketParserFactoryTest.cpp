// The parser factory: the built-in parser of each family, unknown families, and registered
// builders that throw or build a parser that refuses to initialise.
#include "PacketParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "PacketParserDrox.h"
#include "PacketParserH264.h"
#include "PacketParserJask.h"
#include "PacketParserMJPG.h"
#include "PacketParserVelk.h"

namespace QNTR {
namespace {

TEST(PacketParserFactory, EachFamilyHasItsParser) {
    t_PacketParserCreateInfo info;
    PacketParser* parser = nullptr;
    // The result alone proves little, since a family without a parser also returns 0; the cast
    // shows both that something was built and that it has the right type.
    ASSERT_EQ(PacketParserFactory_create(ePacketParser_Jask, 1, info, &parser), 0);
    ASSERT_NE(dynamic_cast<PacketParserJask*>(parser), nullptr);
    EXPECT_EQ(parser->kind(), eParserKind_Container);
    delete parser;
    // Cleared before reuse, so a factory that reported 0 without storing a parser could not pass
    // on the address just deleted.
    parser = nullptr;
    ASSERT_EQ(PacketParserFactory_create(ePacketParser_H264, 1, info, &parser), 0);
    ASSERT_NE(dynamic_cast<PacketParserH264*>(parser), nullptr);
    EXPECT_EQ(parser->kind(), eParserKind_Container);
    delete parser;
    const std::vector<std::pair<std::int32_t, std::function<bool(PacketParser*)>>> families = {
        {ePacketParser_MJPG, [](PacketParser* p) { return dynamic_cast<PacketParserMJPG*>(p) != nullptr; }},
        {ePacketParser_Velk, [](PacketParser* p) { return dynamic_cast<PacketParserVelk*>(p) != nullptr; }},
        {ePacketParser_Drox, [](PacketParser* p) { return dynamic_cast<PacketParserDrox*>(p) != nullptr; }},
    };
    for (const auto& [family, isExpected] : families) {
        SCOPED_TRACE(family);
        parser = nullptr;
        ASSERT_EQ(PacketParserFactory_create(family, 1, info, &parser), 0);
        ASSERT_NE(parser, nullptr);
        EXPECT_TRUE(isExpected(parser));
        delete parser;
    }
}

TEST(PacketParserFactory, UnknownFamilyGivesNullAndRefusalsAreHandled) {
    t_PacketParserCreateInfo info;
    // Starts at a junk non-null address, so the null below can only have been written by the
    // factory; nothing may dereference or delete it.
    PacketParser* parser = reinterpret_cast<PacketParser*>(0x1);
    EXPECT_EQ(PacketParserFactory_create(5, 0, info, &parser), 0);
    EXPECT_EQ(parser, nullptr);
    EXPECT_EQ(PacketParserFactory_create(-1, 0, info, &parser), 0);
    EXPECT_EQ(parser, nullptr);

    // Registration goes through a free function and outlasts this test's locals, so family 1 keeps
    // the throwing builder until the next register call replaces it.
    PacketParserFactory_register(
        1, [](const t_PacketParserCreateInfo&) -> PacketParser* { throw std::runtime_error("construction failed"); });
    // A throwing builder gives -1, a parser that refuses initialize gives 0. In both cases the
    // pointer is null, so a caller has to test the pointer and not just the result.
    EXPECT_EQ(PacketParserFactory_create(1, 0, info, &parser), -1);
    EXPECT_EQ(parser, nullptr);

    // Only initialize refuses; the other overrides report 0, so the null pointer below is down to
    // that one answer.
    class Refusing final : public PacketParser {
    public:
        int initialize(std::uint32_t) override { return -1; }
        int setAppData(const char*, std::uint32_t) override { return 0; }
        int getVideoFrameCount(std::int32_t*) override { return 0; }
        int getAudioFrameCount(std::int32_t*) override { return 0; }
    };
    PacketParserFactory_register(1, [](const t_PacketParserCreateInfo&) -> PacketParser* { return new Refusing; });
    EXPECT_EQ(PacketParserFactory_create(1, 0, info, &parser), 0);
    EXPECT_EQ(parser, nullptr);
    PacketParserFactory_register(1, nullptr);
    EXPECT_EQ(PacketParserFactory_register(5, nullptr), -1);
}

}  // namespace
}  // namespace QNTR
