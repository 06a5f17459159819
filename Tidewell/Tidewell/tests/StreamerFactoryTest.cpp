/*
 * Exercises the factory that turns a creation record into a streamer. Creation validates the
 * record, then picks by stream type between a registered builder and the built-in streamers; the
 * caller gets a result code and a pointer, and gives the object back through destroy, which also
 * nulls the pointer. Some tests use a fake device whose streamers are counted, others create the
 * real classes without connecting them. Builders are registered through static calls, so a
 * registration outlives the streamer it built.
 */
#include "IStreamer.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "ConnectionTestSupport.h"
#include "PacketParser.h"
#include "StreamerDrox.h"
#include "StreamerMJPEG.h"
#include "StreamerQNTRRTSP.h"
#include "StreamerVelk.h"
#include "Worker.h"

namespace QNTR {
namespace {

// Gives a record that passes validation for types 1 to 6, so that a test can spoil one field and
// know that this field caused the refusal. Parser and worker are left for the tests that need
// them.
t_StreamerCreateInfo validInfo(std::uint32_t type) {
    t_StreamerCreateInfo info;
    info.size = kStreamerCreateInfoSize;
    info.streamType = type;
    info.host = "192.0.2.7";
    info.port = 80;
    return info;
}

TEST(StreamerFactory, RefusesRecordsThatAreNotValid) {
    TestSupport::FakeDevice device;
    struct Case {
        const char* name;
        std::uint16_t size;
        std::uint32_t type;
        const char* host;
    } cases[] = {
        {"size tag 135", 135, 4, "192.0.2.7"},
        {"size tag 872", 872, 4, "192.0.2.7"},
        {"empty host", kStreamerCreateInfoSize, 4, ""},
        {"type 0", kStreamerCreateInfoSize, 0, "192.0.2.7"},
        {"type 7", kStreamerCreateInfoSize, 7, "192.0.2.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_StreamerCreateInfo info = validInfo(c.type);
        info.size = c.size;
        info.host = c.host;
        // A non-null start value proves that create itself writes null on refusal; the address is
        // never dereferenced.
        IStreamer* streamer = reinterpret_cast<IStreamer*>(0x1);
        EXPECT_EQ(IStreamer::create(&streamer, info), -1);
        EXPECT_EQ(streamer, nullptr);
    }
    // Not one of the refused records got as far as building a streamer.
    EXPECT_EQ(device.streamerCount(), 0u);
}

TEST(StreamerFactory, TypesWithoutAStreamerGiveNullAndSuccess) {
    // No builder registered: types 5 and 6 never have a streamer.
    for (std::uint32_t type : {5u, 6u}) {
        SCOPED_TRACE(type);
        IStreamer* streamer = reinterpret_cast<IStreamer*>(0x1);
        // Success does not imply an object here: a caller has to test the pointer as well as the
        // result.
        EXPECT_EQ(IStreamer::create(&streamer, validInfo(type)), 0);
        EXPECT_EQ(streamer, nullptr);
    }
}

TEST(StreamerFactory, EachDeviceProtocolHasItsStreamer) {
    // The numbers are the stream types of the creation record, and each cast confirms the concrete
    // class behind the base pointer.
    const std::vector<std::pair<std::uint32_t, std::function<bool(IStreamer*)>>> cases = {
        {1, [](IStreamer* s) { return dynamic_cast<StreamerMJPEG*>(s) != nullptr; }},
        {2, [](IStreamer* s) { return dynamic_cast<StreamerVelk*>(s) != nullptr; }},
        {3, [](IStreamer* s) { return dynamic_cast<StreamerDrox*>(s) != nullptr; }},
        {4, [](IStreamer* s) { return dynamic_cast<StreamerQNTRRTSP*>(s) != nullptr; }},
    };
    // The record holds plain pointers to the worker and parser, so both must outlive the streamer.
    // The worker spans the whole test; each parser lasts one pass, and destroy runs before that
    // pass ends.
    Worker worker(true);
    for (const auto& [type, isExpected] : cases) {
        SCOPED_TRACE(type);
        t_StreamerCreateInfo info = validInfo(type);
        TestSupport::FakeParser parser{t_PacketParserCreateInfo{}};
        info.parser = &parser;
        info.worker = &worker;
        IStreamer* streamer = nullptr;
        ASSERT_EQ(IStreamer::create(&streamer, info), 0);
        ASSERT_NE(streamer, nullptr);
        EXPECT_TRUE(isExpected(streamer));
        EXPECT_EQ(IStreamer::destroy(&streamer), 0);
        EXPECT_EQ(streamer, nullptr);
    }
    IStreamer* rtsp = nullptr;
    t_StreamerCreateInfo info = validInfo(4);
    info.worker = &worker;
    ASSERT_EQ(IStreamer::create(&rtsp, info), 0);
    // Creation alone opens no RTSP session, so an operation that needs one fails cleanly instead
    // of reaching for a client.
    EXPECT_EQ(rtsp->customPlay(t_StreamerCustomPlay{}), -1) << "no RTSP client before connect";
    IStreamer::destroy(&rtsp);
}

TEST(StreamerFactory, RegisteredBuilderBuildsAndDestroyNullsThePointer) {
    TestSupport::FakeDevice device;
    IStreamer* streamer = nullptr;
    ASSERT_EQ(IStreamer::create(&streamer, validInfo(4)), 0);
    ASSERT_NE(streamer, nullptr);
    // The host arriving in the fake streamer shows that the builder received the caller's record.
    EXPECT_EQ(device.streamer()->info.host, "192.0.2.7");
    EXPECT_EQ(IStreamer::destroy(&streamer), 0);
    EXPECT_EQ(streamer, nullptr);
    EXPECT_EQ(device.destroyedStreamers.load(), 1);
    EXPECT_EQ(IStreamer::destroy(&streamer), 0);  // null: nothing to do
    // 0 and 7 lie just outside the types 1 to 6 that creation accepts, and registration refuses
    // them too.
    EXPECT_EQ(IStreamer::registerBuilder(0, nullptr), -1);
    EXPECT_EQ(IStreamer::registerBuilder(7, nullptr), -1);
}

TEST(StreamerFactory, BuilderFailureLeavesNothingBehind) {
    // This builder sets the output pointer and still reports failure, the case in which a caller
    // could be handed a half-built streamer. Creation has to pass on the -1 and return null.
    IStreamer::registerBuilder(3, [](IStreamer** out, const t_StreamerCreateInfo& info) {
        *out = new TestSupport::FakeStreamer(info);
        return -1;
    });
    IStreamer* streamer = nullptr;
    EXPECT_EQ(IStreamer::create(&streamer, validInfo(3)), -1);
    EXPECT_EQ(streamer, nullptr);
    // The registration is shared by the whole process; left in place, the failing builder would
    // also serve type 3 in other tests.
    IStreamer::registerBuilder(3, nullptr);
}

// The base operations answer "not supported".
TEST(StreamerFactory, BaseOperationsReturnMinusOne) {
    // Overrides nothing, so each call below lands in the base class's own implementation.
    class Bare final : public IStreamer {};
    Bare bare;
    t_StreamerOption options;
    float bitrate = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    t_StreamerSocketInfo socketInfo{};
    EXPECT_EQ(bare.setOptions(options), -1);
    EXPECT_EQ(bare.updateOptions(options), -1);
    EXPECT_EQ(bare.connect(), -1);
    EXPECT_EQ(bare.pause(), -1);
    EXPECT_EQ(bare.setScale(2.0f), -1);
    EXPECT_EQ(bare.disconnect(1), -1);
    EXPECT_EQ(bare.pauseReceive(), -1);
    EXPECT_EQ(bare.setFrameRate(15), -1);
    EXPECT_EQ(bare.getBitrate(&bitrate), -1);
    EXPECT_EQ(bare.getTrafficCounters(&a, &b), -1);
    EXPECT_EQ(bare.getSocketInfo(&socketInfo), -1);
    EXPECT_EQ(bare.customPlay(t_StreamerCustomPlay{}), -1);
    // The exception among these calls: the base class accepts a status callback and answers 0.
    EXPECT_EQ(bare.setStatusCallback([](e_streamer_status, std::uintptr_t, std::uintptr_t) {}), 0);
}

}  // namespace
}  // namespace QNTR
