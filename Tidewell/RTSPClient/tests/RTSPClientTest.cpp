#include "RTSPClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;

// A mode that records how it was made and used.
class RecordingMode : public BaseMode {
public:
    RecordingMode(t_RTSPClientOption* option, RTSPEventFunction events, int connectResult)
        : BaseMode(option, std::move(events)), connectResult_(connectResult) {}
    int connect() override {
        ++connects;
        return connectResult_;
    }
    int streamingAction(const t_RTSPStreamAction& action) override {
        lastAction = action.action;
        return 7;
    }
    int stopStreaming(int reason) override {
        lastStop = reason;
        return 5;  // the handle answers 0 whatever the mode says
    }
    int connects = 0;
    int lastAction = -1;
    int lastStop = -1;

private:
    int connectResult_;
};

struct Factory {
    std::vector<RTSPModeKind> kinds;
    int connectResult = 0;
    bool fail = false;
    bool throwing = false;
    RecordingMode* last = nullptr;
    void* owner = nullptr;
    RTSPMediaCallback callback = nullptr;

    RTSPModeMaker maker() {
        return [this](RTSPModeKind kind, t_RTSPClientOption* option, void* o, RTSPMediaCallback cb,
                      RTSPEventFunction events) -> std::unique_ptr<BaseMode> {
            kinds.push_back(kind);
            owner = o;
            callback = cb;
            if (throwing) {
                throw std::runtime_error("cannot open the client ports");
            }
            if (fail) {
                return nullptr;
            }
            auto mode = std::make_unique<RecordingMode>(option, std::move(events), connectResult);
            last = mode.get();
            return mode;
        };
    }
};

void media(void*, void*, t_RTSPPacket*, std::int32_t, std::int32_t) {}

TEST(RTSPClientImp, ModeKindOfEveryTransport) {
    struct Case {
        std::int32_t transport;
        RTSPModeKind kind;
    } cases[] = {{0, RTSPModeKind::HTTP}, {1, RTSPModeKind::TCP}, {2, RTSPModeKind::UDP}, {3, RTSPModeKind::Multicast},
                 {4, RTSPModeKind::TCP},  {5, RTSPModeKind::TCP}, {-1, RTSPModeKind::TCP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        Factory factory;
        RTSPClientImp client(factory.maker());
        t_RTSPClientOption option;
        option.transport = c.transport;
        ASSERT_EQ(client.setOptions(&option), 0);
        int owner = 0;
        EXPECT_EQ(client.connect("/x", &owner, &media, {}), 0);
        ASSERT_EQ(factory.kinds.size(), 1u);
        EXPECT_EQ(factory.kinds[0], c.kind);
        EXPECT_EQ(factory.owner, &owner);
        EXPECT_EQ(factory.callback, &media);
        EXPECT_EQ(factory.last->connects, 1);
        EXPECT_EQ(client.checkMode(), 0);
    }
}

TEST(RTSPClientImp, ConnectBeforeOptionsCreatesNoMode) {
    Factory factory;
    RTSPClientImp client(factory.maker());
    EXPECT_EQ(client.connect("/x", nullptr, &media, {}), -1);
    EXPECT_TRUE(factory.kinds.empty());
    EXPECT_EQ(client.setOptions(nullptr), kRTSPInvalidState);
    EXPECT_EQ(client.connect("/x", nullptr, &media, {}), -1) << "a null record leaves the client not ready";
    EXPECT_EQ(client.checkMode(), kRTSPInvalidState);
}

TEST(RTSPClientImp, ModeThatCannotBeMadeGivesMinusOne) {
    for (const bool throwing : {false, true}) {
        SCOPED_TRACE(throwing);
        Factory factory;
        factory.throwing = throwing;
        factory.fail = !throwing;
        RTSPClientImp client(factory.maker());
        t_RTSPClientOption option;
        option.transport = eRTSPModeUDP;
        client.setOptions(&option);
        EXPECT_EQ(client.connect("/x", nullptr, &media, {}), -1);
        EXPECT_EQ(client.checkMode(), kRTSPInvalidState);
    }
}

TEST(RTSPClientImp, FailedModeConnectIsReturnedAndTheModeStays) {
    Factory factory;
    factory.connectResult = -1;
    RTSPClientImp client(factory.maker());
    t_RTSPClientOption option;
    client.setOptions(&option);
    EXPECT_EQ(client.connect("/x", nullptr, &media, {}), -1);
    EXPECT_EQ(client.checkMode(), 0);
    t_RTSPStreamAction action;
    action.action = eRTSPActionForceIFrame;
    EXPECT_EQ(client.streamingAction(action), 7);
    EXPECT_EQ(factory.last->lastAction, eRTSPActionForceIFrame);
    EXPECT_EQ(client.stopStreaming(3), 0);
    EXPECT_EQ(factory.last->lastStop, 3);
    // The base's answers for what this mode does not override.
    EXPECT_EQ(client.pauseSocketReceive(), -1);
    EXPECT_EQ(client.resumeSocketReceive(), -1);
    std::int32_t info[2] = {0, 0};
    EXPECT_EQ(client.getSocketInfo(info), -1);
    std::int32_t a = 9, b = 9;
    EXPECT_EQ(client.getTrafficCounters(&a, &b), 0);
    float rate = 1;
    EXPECT_EQ(client.getBitrate(&rate), 0);
    EXPECT_EQ(rate, 0.0f);
}

TEST(RTSPClient, HandleWithoutMode) {
    RTSPClient* client = nullptr;
    ASSERT_EQ(RTSPClient::create(&client), 0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(RTSPClient::create(nullptr), kRTSPInvalidState);
    EXPECT_EQ(client->setOptions(nullptr), -1);
    EXPECT_EQ(client->connect("/x", nullptr, &media, {}), -1);
    EXPECT_EQ(client->checkMode(), kRTSPInvalidState);
    EXPECT_EQ(client->stopStreaming(0), kRTSPInvalidState);
    EXPECT_EQ(client->streamingAction(t_RTSPStreamAction{}), kRTSPInvalidState);
    EXPECT_EQ(client->pauseSocketReceive(), -1);
    EXPECT_EQ(client->resumeSocketReceive(), -1);
    std::int32_t a = 0, b = 0, info[2] = {0, 0};
    float rate = 0;
    EXPECT_EQ(client->getTrafficCounters(&a, &b), -1);
    EXPECT_EQ(client->getBitrate(&rate), -1);
    EXPECT_EQ(client->getSocketInfo(info), -1);
    EXPECT_EQ(RTSPClient::destroy(client), 0);
    EXPECT_EQ(RTSPClient::destroy(nullptr), kRTSPInvalidState);
}

}  // namespace
