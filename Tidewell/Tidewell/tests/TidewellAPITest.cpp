/*
 * Drives the library through its flat Tidewell_ functions, as an application would, and checks
 * return codes, handle values and reported statuses. The first tests cover refused arguments, the
 * version word and the limit on connections. The last one runs a whole connection: a registered
 * builder supplies a PlayingStreamer, whose connect and disconnect post their events to the
 * Worker, and a Recorder collects the statuses and frames that reach the application. Calls follow
 * the order initial, create, options, connect, disconnect, delete. Since events and the final
 * freeing happen on other threads, that test waits for them before checking.
 */
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "ConnectionTestSupport.h"
#include "TidewellImp.h"
#include "Worker.h"

namespace QNTR::TestSupport {
namespace {

using Codes = std::vector<std::uint32_t>;

// Tidewell_Initial makes an instance that lives until the process ends; a test frees it itself.
struct Instance {
    // Deleting a null handle does nothing, so an Instance whose Tidewell_Initial failed can still
    // go out of scope, provided the failed call left null behind. The cast gives delete the real
    // type to destroy.
    ~Instance() { delete static_cast<TidewellImp*>(handle); }
    TTidewellHandle handle = nullptr;
};

TEST(TidewellAPI, InitialChecksItsArgumentsAndTheVersionWord) {
    EXPECT_EQ(Tidewell_Initial(nullptr, 32, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellInvalidArgument);
    // The low 16 bits decide: 0x10206 passes just like 0x206, while 0x306 differs in the second
    // byte and 0x205 in the low byte, and both are refused.
    struct Case {
        std::uint32_t version;
        std::intptr_t expected;
    } cases[] = {{0x206, kTidewellOk},
                 {0x10206, kTidewellOk},
                 {0x306, kTidewellVersionRefused},
                 {0x205, kTidewellVersionRefused}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Instance instance;
        // A non-null start value proves that a refused call writes null itself. If it left 0x1 in
        // place, the check below would fail and the destructor would delete a bogus pointer.
        instance.handle = reinterpret_cast<TTidewellHandle>(0x1);
        EXPECT_EQ(Tidewell_Initial(&instance.handle, 32, nullptr, nullptr, 0xF07, nullptr, c.version), c.expected);
        EXPECT_EQ(instance.handle != nullptr, c.expected == kTidewellOk);
    }
    // The version is a valid 0x206 here, so the failure can only come from the maximum of 0.
    Instance zero;
    EXPECT_EQ(Tidewell_Initial(&zero.handle, 0, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellFail);
    EXPECT_EQ(zero.handle, nullptr);
}

TEST(TidewellAPI, NullHandlesAndRecordsAreInvalidArguments) {
    TTidewellConnection connection = nullptr;
    TConnectionOption option{};
    TPlaybackControl control{};
    EXPECT_EQ(Tidewell_CreateConnection(nullptr, &connection), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_DeleteConnection(nullptr, &connection), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_Connect(nullptr), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_Disconnect(nullptr), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_SetConnectionOption(nullptr, &option), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_SetParameter(nullptr, 6, 554, 0), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_SetURL(nullptr, "/live.sdp", nullptr), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_Pause(nullptr), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_Resume(nullptr), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_SetPlaybackControl(nullptr, &control), kTidewellInvalidArgument);

    // With a live instance and then a live connection, the null output pointer or record is the
    // only bad argument left in the next checks.
    Instance instance;
    ASSERT_EQ(Tidewell_Initial(&instance.handle, 2, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    EXPECT_EQ(Tidewell_CreateConnection(instance.handle, nullptr), kTidewellInvalidArgument);
    ASSERT_EQ(Tidewell_CreateConnection(instance.handle, &connection), kTidewellOk);
    EXPECT_EQ(Tidewell_SetConnectionOption(connection, nullptr), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_SetPlaybackControl(connection, nullptr), kTidewellInvalidArgument);
    EXPECT_EQ(Tidewell_Pause(connection), kTidewellFail);  // no streamer yet
    EXPECT_EQ(Tidewell_DeleteConnection(instance.handle, &connection), kTidewellOk);
    EXPECT_EQ(connection, nullptr);
    // The first delete set the caller's handle to null, so repeating the call is refused as an
    // invalid argument and does not free anything twice.
    EXPECT_EQ(Tidewell_DeleteConnection(instance.handle, &connection), kTidewellInvalidArgument);
}

TEST(TidewellAPI, ThirtyThirdConnectionGivesTableFullAndANullHandle) {
    Instance instance;
    ASSERT_EQ(Tidewell_Initial(&instance.handle, 32, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    std::vector<TTidewellConnection> connections(32, nullptr);
    for (TTidewellConnection& connection : connections) {
        ASSERT_EQ(Tidewell_CreateConnection(instance.handle, &connection), kTidewellOk);
        ASSERT_NE(connection, nullptr);
    }
    // Starts non-null so that the null seen afterwards must have been written by the refused call.
    TTidewellConnection extra = reinterpret_cast<TTidewellConnection>(0x1);
    EXPECT_EQ(Tidewell_CreateConnection(instance.handle, &extra), kTidewellTableFull);
    EXPECT_EQ(extra, nullptr);
    // Deleting gives the table slot back at once, so the next create succeeds without waiting for
    // the monitor to free the deleted connection.
    ASSERT_EQ(Tidewell_DeleteConnection(instance.handle, &connections[0]), kTidewellOk);
    EXPECT_EQ(Tidewell_CreateConnection(instance.handle, &extra), kTidewellOk);
}

// A streamer that plays a short stream on the Worker when it connects, and stops when asked.
class PlayingStreamer final : public IStreamer {
public:
    explicit PlayingStreamer(const t_StreamerCreateInfo& info)
        : info_(info), state_(std::make_shared<State>()), pool_(Buffer::create(1u << 16)) {
        setStatusCallback(info.statusCallback);
    }
    // Takes the same lock that posted work holds while it runs, so destruction waits for work in
    // progress, and work still queued then finds the flag set and does nothing.
    ~PlayingStreamer() override {
        std::lock_guard<std::mutex> lock(state_->lock);
        state_->destroyed = true;
    }
    int setOptions(const t_StreamerOption& options) override {
        options_ = options;
        return 0;
    }
    int setDataCallback(StreamerDataCallback) override { return 0; }
    // The cast yields null for any parser other than a FakeParser, and the work posted by connect
    // uses parser_ unchecked, so a FakeParser has to be set before that work runs.
    int setPacketParser(PacketParser* parser) override {
        parser_ = dynamic_cast<FakeParser*>(parser);
        return 0;
    }
    // Returns before any event is sent. The connected event and the three frames form one work
    // item run under the state lock, so a stop posted by disconnect cannot fall between two
    // frames.
    int connect() override {
        post([this] {
            info_.statusCallback(eOnConnected, reinterpret_cast<std::uintptr_t>(&streamInfo_), 0);
            for (std::uint32_t tag = 1; tag <= 3; ++tag) {
                info_.statusCallback(eOnMediaReceived, 0, 0);
                // Five parts: 40 bytes, the packet info, an empty part, 8 bytes and the 40 bytes
                // of frame data. The allocation size is their sum, so a change to one part must be
                // made in both places.
                const std::uint32_t sizes[] = {40, kTidewellMediaPacketInfoSize, 0, 8, 40};
                Block* block = pool_->allocate(40 + kTidewellMediaPacketInfoSize + 8 + 40, sizes);
                // One memset clears parts 0 and 1 together, which relies on them lying next to
                // each other in the block.
                std::memset(block->getAt(0), 0, 40 + kTidewellMediaPacketInfoSize);
                auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(1));
                info->data = block->getAt(4);
                std::memset(info->data, 0, 40);
                // Header and payload lengths add up to the 40 bytes of part 4: 24 + 16.
                info->headerLength = 24;
                info->payloadLength = 16;
                info->mediaType = kTidewellMediaH264;
                // The tag travels as the frame count, which lets the test recognise the frames as
                // 1, 2, 3 and check their order.
                info->frameCount = tag;
                info->frameType = 1;
                parser_->emitFrame(block);
                block->release();
            }
        });
        return 0;
    }
    int disconnect(int reason) override {
        reasons_.push_back(reason);
        // The stop is posted and not reported from inside this call, so the caller gets its return
        // value without the status callback running on its own stack.
        post([this] { info_.statusCallback(eOnStopped, 0, 0); });
        return 0;
    }

    static std::atomic<int> destroyed;

private:
    // Shared between the streamer and its posted work, so the lock and the flag still exist when
    // work runs after the streamer is gone.
    struct State {
        std::mutex lock;
        bool destroyed = false;
    };
    // Work captures the streamer's raw pointer, so it must go through here: the flag is tested
    // under the lock, and the lock stays held until the work ends.
    void post(std::function<void()> work) {
        auto state = state_;
        info_.worker->post([state, work] {
            std::lock_guard<std::mutex> lock(state->lock);
            if (!state->destroyed) {
                work();
            }
        });
    }

    t_StreamerCreateInfo info_;
    t_StreamerOption options_;
    // The H264 entry is what the test later expects in the video codec word of the connected
    // status.
    t_StreamInformation streamInfo_{0x2, 1, 0, kTidewellMediaH264, 0, 0};
    FakeParser* parser_ = nullptr;
    std::vector<int> reasons_;
    std::shared_ptr<State> state_;
    std::shared_ptr<Buffer> pool_;
};

TEST(TidewellAPI, DrivesAConnectionFromCreationToDeletion) {
    FakeDevice device;  // the parser
    std::atomic<PlayingStreamer*> made{nullptr};
    // The lambda writes to the local variable made through a reference, so the registration must
    // not outlast this test; the last line replaces it with null.
    IStreamer::registerBuilder(eStreamer_QNTRRTSP, [&](IStreamer** out, const t_StreamerCreateInfo& info) {
        auto* streamer = new PlayingStreamer(info);
        made = streamer;
        *out = streamer;
        return 0;
    });

    // Declared before the instance and therefore destroyed after it, so the recorder still exists
    // while the instance is being torn down.
    Recorder app;
    Instance instance;
    ASSERT_EQ(Tidewell_Initial(&instance.handle, 32, &Recorder::statusCallback, &Recorder::mediaCallback, 0xF07,
                               nullptr, kTidewellAPIVersion),
              kTidewellOk);
    TTidewellConnection connection = nullptr;
    ASSERT_EQ(Tidewell_CreateConnection(instance.handle, &connection), kTidewellOk);

    TConnectionOption option = makeOption("Darwin", "LocalHost", &app);
    ASSERT_EQ(Tidewell_SetConnectionOption(connection, &option), kTidewellOk);
    ASSERT_EQ(Tidewell_SetParameter(connection, kTidewellParamRTSPPort, 8554, 0), kTidewellOk);
    ASSERT_EQ(Tidewell_SetParameter(connection, kTidewellParamNTLM, 0, 0), kTidewellOk);
    ASSERT_EQ(Tidewell_SetURL(connection, "/media/recorded.sdp", nullptr), kTidewellOk);
    ASSERT_EQ(Tidewell_Connect(connection), kTidewellOk);

    // Frames arrive from the Worker thread, so the test waits for the third one before comparing
    // the list.
    ASSERT_TRUE(app.waitForFrames(3));
    EXPECT_EQ(app.frames(), (std::vector<std::uint32_t>{1, 2, 3}));
    ASSERT_NE(made.load(), nullptr);
    EXPECT_EQ(Tidewell_SetParameter(connection, kTidewellParamForwardScale, 2, 1), kTidewellOk);
    EXPECT_EQ(Tidewell_Pause(connection), kTidewellFail);  // the streamer keeps the base pause
    EXPECT_EQ(Tidewell_Resume(connection), kTidewellOk);

    ASSERT_EQ(Tidewell_Disconnect(connection), kTidewellOk);
    ASSERT_TRUE(app.waitFor(kTidewellStatusStopped));
    EXPECT_EQ(app.codes(), (Codes{kTidewellStatusModelResolved, kTidewellStatusConnected, kTidewellStatusAfterConnected,
                                  kTidewellStatusStopped}));
    const SeenStatus stop = app.statuses().back();
    EXPECT_EQ(stop.value1, kTidewellStopStreamerStopped);
    EXPECT_EQ(stop.value2, 0u);
    // Index 1 is the connected status, following the order of codes checked above.
    EXPECT_EQ(app.statuses()[1].words[kTidewellConnInfoVideoCodec], kTidewellMediaH264);

    ASSERT_EQ(Tidewell_DeleteConnection(instance.handle, &connection), kTidewellOk);
    EXPECT_EQ(connection, nullptr);
    // Freed by the monitor within a pass or two.
    auto* imp = static_cast<TidewellImp*>(instance.handle);
    // Polls for at most 200 x 10 ms, about two seconds, until the dead list is empty and no parser
    // is left alive. The checks after the loop report a timeout as a failure.
    for (int i = 0; i < 200 && (imp->deadCount() != 0 || FakeParser::live.load() != 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(imp->deadCount(), 0u);
    EXPECT_EQ(FakeParser::live.load(), 0);
    IStreamer::registerBuilder(eStreamer_QNTRRTSP, nullptr);
}

}  // namespace
}  // namespace QNTR::TestSupport
