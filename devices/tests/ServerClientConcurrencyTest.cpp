// The server client's reply handlers write the live collection while another thread (as the route
// finder does) writes and reads it under the delegate's lock: no race, no lost write. Runs under
// ThreadSanitizer too.
#include "BatchServerInfoCollector.h"

#include "ServerClientTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace devices {
namespace {

using namespace devicestest;
using platform::Dictionary;
using platform::Value;
using testpeers::TavuAnswer;
using testpeers::TavuServer;
using testpeers::TavuServerOptions;

class ServerClientConcurrencyTest : public ServerClientTest {};

TEST_F(ServerClientConcurrencyTest, HandlersAndAnotherThreadShareTheCollectionUnderItsLock) {
    // Both channels report this one MAC. Records are told apart by MAC plus name, such as
    // "0002D1000001+C_1", so equal MACs must not merge them.
    const std::string mac = "0002D1000001";
    TavuServerOptions options;
    options.scenario["GetNodeInfo/__allcams__"] =
        TavuAnswer{"<R><Cameras><Cam><Name>C_1</Name><MAC>" + mac +
                   "</MAC><NCh>2</NCh></Cam><Cam><Name>C_2</Name><MAC>" + mac + "</MAC></Cam></Cameras></R>"};
    options.scenario["PresetLocList"] = TavuAnswer{"<R><Pos>Gate</Pos><Pos>Door</Pos></R>"};
    options.scenario["GetNodeInfo/C_1"] =
        TavuAnswer{"<R><Cameras><Cam><Name>C_1</Name><MAC>" + mac + "</MAC><NCh>2</NCh></Cam></Cameras></R>"};
    TavuServer server(options);
    addServer("srv", server);

    std::atomic<bool> stop{false};
    // Counts finished passes, so that the test can show the other thread really ran beside the
    // handlers.
    std::atomic<long> writes{0};
    // The route finder's part: its own entries written, the server's records read, all under the lock.
    std::thread other([&] {
        long i = 0;
        while (!stop.load()) {
            appcore::AppState::shared().withCameraInfoCollection([&](Dictionary& live) {
                auto record = std::make_shared<CameraInfo>();
                // The remainder keeps the thread to eight keys that it overwrites again and again,
                // so the collection stays small while writes go on.
                record->MAC = "rolling " + std::to_string(i % 8);
                live.set("rolling " + std::to_string(i % 8), Value(record));
                // The server's entry may not exist yet in the first passes, so both the entry and
                // its dictionary are checked.
                if (const Value* entry = live.find("srv"); entry && entry->dictionary()) {
                    for (const auto& [key, value] : *entry->dictionary()) {
                        // Reading the preset table is the point here: the handlers fill the same
                        // field, so an unlocked write would show as a race. The size itself is not
                        // needed.
                        if (auto info = value.object<CameraInfo>())
                            (void)(info->PTZPresets ? info->PTZPresets->size() : 0);
                    }
                }
            });
            ++i;
            writes.store(i);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 3; ++round) {
        // Completions pile up over the rounds, so each wait counts from the number already there.
        const std::size_t before = completions.size();
        collector.collectAllCameraNodeInfoWithDeviceID("srv");
        ASSERT_TRUE(waitForCompletions(before + 1));
        // The two requests start without a wait between them, so their replies can overlap. One
        // completion from the full collection plus these two makes three per round.
        collector.collectCameraPresetInfoWithDeviceID("srv", mac + "+C_1");
        collector.refreshCameraNodeInfoWithDeviceID("srv", mac + "+C_2");
        ASSERT_TRUE(waitForCompletions(before + 3));
    }
    // The thread is stopped and joined before the results are checked, so nothing changes them any
    // more.
    stop.store(true);
    other.join();
    EXPECT_GT(writes.load(), 0);
    for (const Completion& c : completions)
        EXPECT_EQ(c.status, 200) << c.name;
    appcore::AppState::shared().withCameraInfoCollection([&](Dictionary& live) {
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(live.find(std::string_view("rolling " + std::to_string(i))))
                << "the other thread's writes stay";
        const Value* entry = live.find("srv");
        ASSERT_TRUE(entry && entry->dictionary());
        const Value* c1 = entry->dictionary()->find(std::string_view(mac + "+C_1"));
        ASSERT_TRUE(c1);
        // C_1 reports NCh 2, so it has one row per channel, and both rows hold the same scripted
        // answer of Gate and Door.
        EXPECT_EQ(c1->object<CameraInfo>()->PTZPresets, (CameraInfo::StringTable{{"Gate", "Door"}, {"Gate", "Door"}}));
    });
}

}  // namespace
}  // namespace devices
