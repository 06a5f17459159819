// The server client's queries and commands against the TAVU test server, one scenario per case:
// what goes out, what comes back, and what ends up in the stores and the live collection.
#include "BatchServerInfoCollector.h"

#include "FavoriteCameraInfoManager.h"
#include "QNTRRecordingClip.h"
#include "ServerClientTestSupport.h"
#include "ServerDataManager.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>

namespace devices {
namespace {

using namespace devicestest;
using platform::Dictionary;
using platform::Value;
using testpeers::TavuAnswer;
using testpeers::TavuRequest;
using testpeers::TavuServer;
using testpeers::TavuServerOptions;
using Strings = std::vector<std::string>;

// The reference name is the name with "c_" in front, which the client strips again: C_1 is sent as
// c_C_1 and stored as C_1. Both name and extra go in unescaped, so extra can carry whole elements.
std::string cam(const std::string& mac, const std::string& name, const std::string& extra = "") {
    return "<Cam><Name>" + name + "</Name><MAC>" + mac + "</MAC><RefName>c_" + name + "</RefName>" + extra + "</Cam>";
}
// Only the body is given; the answer keeps its default status. Failures are written out as
// TavuAnswer{std::nullopt, status} in the cases.
TavuAnswer reply(const std::string& body) { return TavuAnswer{body}; }
TavuAnswer cameras(const std::string& cams) {
    return reply("<GetNodeInfoR><Cameras>" + cams + "</Cameras></GetNodeInfoR>");
}

// The live collection's channels of a server (empty when it has no entry).
Dictionary liveChannels(const std::string& deviceID) {
    // The callback works on the live collection itself, so a copy is returned and the checks can
    // read it after the callback has ended.
    return appcore::AppState::shared().withCameraInfoCollection([&](Dictionary& live) {
        const Value* entry = live.find(std::string_view(deviceID));
        // A missing entry and an entry without channels both give an empty dictionary here;
        // hasLiveEntry() tells the two apart.
        return entry && entry->dictionary() ? *entry->dictionary() : Dictionary{};
    });
}
bool hasLiveEntry(const std::string& deviceID) {
    return appcore::AppState::shared().withCameraInfoCollection(
        [&](Dictionary& live) { return live.find(std::string_view(deviceID)) != nullptr; });
}
// Gives null for an unknown key, so the cases assert the pointer before they read several fields.
// The record remains valid after the copied dictionary is gone, because the shared pointer holds
// it.
std::shared_ptr<CameraInfo> channel(const std::string& deviceID, const std::string& key) {
    const Dictionary d = liveChannels(deviceID);
    const Value* v = d.find(std::string_view(key));
    return v ? v->object<CameraInfo>() : nullptr;
}
Strings keysOf(const Dictionary& d) {
    Strings out;
    // The keys come out in the dictionary's own order, and the expected lists are written in that
    // order. std::get throws if a key is not a string.
    for (const auto& [key, value] : d)
        out.push_back(std::get<std::string>(key));
    return out;
}
Strings posts(const TavuServer& server) {
    Strings out;
    // Only authenticated requests are counted, so the attempts that merely fetch a login challenge
    // do not disturb the expected lists.
    for (const TavuRequest& r : server.authenticatedRequests()) {
        // The XML declaration is cut off by its length, without comparing it. A body shorter than
        // the declaration would make substr throw.
        if (r.method == "POST")
            out.push_back(r.body.substr(std::string(BatchServerInfoCollector::kXMLDeclaration).size()));
    }
    return out;
}
Strings gets(const TavuServer& server) {
    Strings out;
    for (const TavuRequest& r : server.authenticatedRequests()) {
        // The target includes the query string, which is what distinguishes the two relay forms
        // beyond their paths.
        if (r.method == "GET")
            out.push_back(r.target);
    }
    return out;
}
void setLogicalTree(const std::string& deviceID, const Strings& names) {
    platform::Array list;
    for (const auto& n : names)
        list.push_back(Value(n));
    // The collection is one stored dictionary for all stations, so it is read, changed and written
    // back whole. Writing only the new entry would drop the stations set earlier.
    auto tree = platform::UserDefaults::standard()
                    .dictionary(BatchServerInfoCollector::kLogicalTreeCollection)
                    .value_or(Dictionary{});
    tree.set(deviceID, Value(std::move(list)));
    platform::UserDefaults::standard().set(BatchServerInfoCollector::kLogicalTreeCollection, Value(tree));
}
// The day is taken in local time because the recording query names the user's local day; near
// midnight the UTC day would differ. The text needs 11 bytes with its terminator, so the buffer of
// 16 is enough.
std::string localDay(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&tt, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return buffer;
}

// Adds nothing to the shared fixture except a suite name of its own; collector, completions and
// the helpers for servers and channels come from the base class.
class ServerScenarioTest : public ServerClientTest {};

struct Case {
    const char* name;
    // Keys name a command ("CamAct"), a command with its node ("GetNodeInfo/C_1") or a GET with
    // its path. Anything not listed gets the test server's standard answer, which is why some
    // cases leave the map empty and still expect a name or a picture size.
    std::map<std::string, TavuAnswer> scenario;
    // Stores what the case starts from (the server record "srv" is stored already).
    std::function<void()> setup;
    // Starts the work and returns at once; the results arrive as completion notices, which the
    // loop at the end of the test waits for.
    std::function<void(BatchServerInfoCollector&)> act;
    // Used twice: as the number of notices to wait for and as the exact number that must have
    // come. A request that leads to a follow-up request adds one notice for each.
    std::size_t notifications;
    // Runs after the notices are in. An ASSERT inside it leaves only this function, so the loop
    // still cleans up and goes on to the next case.
    std::function<void(const TavuServer&, const std::vector<Completion>&)> check;
};

const std::string kMac = "0002D1000001";

TEST_F(ServerScenarioTest, QueriesAndCommands) {
    // Taken once and captured by value, so that the query and the expected day text agree even if
    // midnight passes during the run.
    const auto now = std::chrono::system_clock::now();
    // Declared before the cases because their lambdas hold a reference to it; it has to outlive
    // both the table and the failure blocks.
    int ptzFailures = 0;
    const Case cases[] = {
        {"a single Cam is a list of one",
         {{"GetNodeInfo/__allcams__", cameras(cam(kMac, "C_1", "<Port>8080</Port><NCh>2</NCh>"))}},
         {},
         [](auto& c) { c.collectAllCameraNodeInfoWithDeviceID("srv"); },
         1,
         [](const TavuServer& s, const auto& n) {
             EXPECT_EQ(posts(s), Strings{"<GetNodeInfo><Node>__allcams__</Node></GetNodeInfo>"});
             EXPECT_EQ(n[0].name, BatchServerInfoCollector::kServerNodeInfoCollectCompleted);
             // A channel is stored under its MAC address, a plus sign and its name, here
             // 0002D1000001+C_1. The commands further down take this key and send only the name to
             // the server.
             EXPECT_EQ(keysOf(liveChannels("srv")), Strings{kMac + "+C_1"});
             const auto c1 = channel("srv", kMac + "+C_1");
             ASSERT_TRUE(c1);
             EXPECT_EQ(c1->Name, "C_1");
             EXPECT_EQ(c1->RefName, "C_1");
             EXPECT_EQ(c1->Port, 8080);
             EXPECT_EQ(c1->NCh, 2);
             // No sizes named: one placeholder list per channel, so the relay is asked later.
             EXPECT_EQ(c1->Resolutions, (CameraInfo::StringTable{{"Stream 1"}, {"Stream 1"}}));
         }},
        {"two Cams with one MAC and different names, and the field rules",
         {{"GetNodeInfo/__allcams__",
           cameras(cam(kMac, "C_1",
                       "<NCh>0</NCh><TwoWay>0</TwoWay><ExtModel>0</ExtModel><NStream>2</NStream>"
                       "<VideoSettings><Video><Resolution>1920x1080</Resolution></Video>"
                       "<Video><Resolution>640x360</Resolution></Video></VideoSettings>") +
                   cam(kMac, "C_2", "<TwoWay/><ExtModel>IP-X</ExtModel><LensModel>fish</LensModel>") +
                   cam(kMac, "C_3", "<TwoWay>1</TwoWay><HTTPSPort>8443</HTTPSPort><NCh>100000</NCh>"))}},
         {},
         [](auto& c) { c.collectAllCameraNodeInfoWithDeviceID("srv"); },
         1,
         [](const TavuServer&, const auto&) {
             // All three cameras share one MAC, so the name part of the key is what keeps them
             // from overwriting each other.
             EXPECT_EQ(keysOf(liveChannels("srv")), (Strings{kMac + "+C_1", kMac + "+C_2", kMac + "+C_3"}));
             const auto c1 = channel("srv", kMac + "+C_1");
             const auto c2 = channel("srv", kMac + "+C_2");
             const auto c3 = channel("srv", kMac + "+C_3");
             ASSERT_TRUE(c1 && c2 && c3);
             // A count of 0 would leave the record without any channel, so it is raised to 1. That
             // is also why the sizes below form a single list.
             EXPECT_EQ(c1->NCh, 1) << "NCh 0 reads 1";
             EXPECT_FALSE(c1->TwoWay) << "TwoWay 0 is no talk";
             // The presence of the element decides, not its text; only an explicit 0 switches talk
             // off.
             EXPECT_TRUE(c2->TwoWay) << "an empty TwoWay is talk";
             EXPECT_TRUE(c3->TwoWay);
             EXPECT_EQ(c1->Port, 80) << "no Port keeps 80";
             EXPECT_EQ(c1->ExtModel, "Unknown") << "ExtModel 0 leaves the record's own";
             EXPECT_EQ(c2->ExtModel, "IP-X");
             EXPECT_EQ(c2->LensModelNames, Strings{"fish"});
             EXPECT_EQ(c3->HTTPSPort, 8443);
             EXPECT_EQ(c3->NCh, ParameterLimits::kMaxChannels) << "a channel count is bounded";
             // Each Video element adds one size to the channel's list, in the order of the reply:
             // the first is stream 1, the second stream 2.
             EXPECT_EQ(c1->Resolutions, (CameraInfo::StringTable{{"1920x1080", "640x360"}}));
         }},
        {"the logical tree: stations, the server's own cameras, Type 1 ignored",
         {{"GetLogicalTreeView",
           reply("<R><TreeList><Tree><NodeList>"
                 "<Node><Name>S_{12}/C_3</Name><Type>2</Type></Node>"
                 "<Node><Name>C_3</Name><Type>2</Type></Node>"
                 "<Node><Name>C_9</Name><Type>1</Type></Node>"
                 "<Node><Name>S_{4}/X/S_{5}/D_1/C_6/C_7</Name><Type>2</Type></Node>"
                 "<Node><Name>S_{4}</Name><Type>2</Type></Node>"
                 "</NodeList></Tree><Tree><NodeList><Node><Name>C_4</Name><Type>2</Type></Node></NodeList></Tree>"
                 "</TreeList></R>")}},
         [] { setLogicalTree("old station", {"C_1"}); },
         [](auto& c) { c.collectLogicalTreeViewWithDeviceID("srv"); },
         1,
         [](const TavuServer& s, const auto&) {
             EXPECT_EQ(posts(s), Strings{"<GetLogicalTreeView><Name>__all__</Name></GetLogicalTreeView>"});
             const auto tree =
                 platform::UserDefaults::standard().dictionary(BatchServerInfoCollector::kLogicalTreeCollection);
             ASSERT_TRUE(tree);
             // An unknown station and a station with an empty list both read as an empty list, so
             // these checks say what a station contains, not whether its key exists.
             auto listOf = [&](const std::string& k) {
                 Strings out;
                 if (const Value* v = tree->find(std::string_view(k)); v && v->array()) {
                     for (const Value& e : *v->array())
                         out.push_back(e.asString().value_or("?"));
                 }
                 return out;
             };
             // The braces are removed from the station part of the path: S_{12}/C_3 files C_3
             // under "12".
             EXPECT_EQ(listOf("12"), Strings{"C_3"});
             // Paths without a station belong to the server that was asked. C_3 comes from the
             // first Tree and C_4 from the second, so all trees are read, and C_9 is left out
             // because its Type is 1.
             EXPECT_EQ(listOf("srv"), (Strings{"C_3", "C_4"}));
             // In S_{4}/X/S_{5}/D_1/C_6/C_7 the last station wins, and the first camera behind it
             // is taken. X and D_1 are passed over and C_7 is not added.
             EXPECT_EQ(listOf("5"), Strings{"C_6"});
             EXPECT_EQ(listOf("4"), Strings{}) << "a station path without a camera adds nothing";
             EXPECT_EQ(listOf("old station"), Strings{"C_1"}) << "earlier stations stay";
         }},
        {"channels outside the logical tree are dropped",
         {{"GetNodeInfo/__allcams__", cameras(cam(kMac, "C_1") + cam(kMac, "C_3"))}},
         [] { setLogicalTree("srv", {"C_3"}); },
         [](auto& c) { c.collectAllCameraNodeInfoWithDeviceID("srv"); },
         1,
         [](const TavuServer&, const auto&) { EXPECT_EQ(keysOf(liveChannels("srv")), Strings{kMac + "+C_3"}); }},
        {"an unreadable channel list keeps the channels, also with a logical tree",
         {{"GetNodeInfo/__allcams__", reply("<R><Cameras><Cam><Name>C_9</Name></Cameras></R>")}},
         [] {
             // The logical tree lists C_1 as well, so the filter has no reason to remove the
             // channel. If it disappears, the unreadable reply was taken for an empty list.
             setLogicalTree("srv", {"C_1"});
             ServerClientTest::addChannel("srv", kMac, "C_1");
         },
         [](auto& c) { c.collectAllCameraNodeInfoWithDeviceID("srv"); },
         1,
         [](const TavuServer&, const auto& n) {
             // The transfer itself succeeded, so the notice carries 200 although the body could
             // not be read. Listeners cannot learn from the status whether the channels were
             // renewed.
             EXPECT_EQ(n[0].status, 200);
             EXPECT_EQ(keysOf(liveChannels("srv")), Strings{kMac + "+C_1"});
         }},
        {"a channel list without Cam empties the server's channels",
         {{"GetNodeInfo/__allcams__", reply("<R><Cameras></Cameras></R>")}},
         [] { ServerClientTest::addChannel("srv", kMac, "C_1"); },
         [](auto& c) { c.collectAllCameraNodeInfoWithDeviceID("srv"); },
         1,
         [](const TavuServer&, const auto&) {
             // The entry has to remain with no channels in it. Checking emptiness alone would not
             // do, since liveChannels() gives the same answer for a missing entry.
             EXPECT_TRUE(hasLiveEntry("srv"));
             EXPECT_TRUE(liveChannels("srv").empty());
         }},
        {"the topology of substation 5 with S_{7} and S_{8}",
         {{"GetTopology", reply("<R><Topology><Node><Entry><Name>S_{7}</Name></Entry><Entry><Name>S_{8}</Name></Entry>"
                                "<Entry><Name>S_broken</Name></Entry></Node></Topology></R>")}},
         [] { ServerClientTest::addSubstation("sub5", "srv", {}, "5"); },
         [](auto& c) { c.collectStationTopologyWithDeviceID("sub5"); },
         1,
         [](const TavuServer& s, const auto& n) {
             EXPECT_EQ(n[0].deviceID, "sub5");
             // A substation is reached through its owner's connection: the request goes to the
             // server of "srv", and this header names substation 5 as the target.
             EXPECT_EQ(s.authenticatedRequests().at(0).tunnelHeaders, "{\"target\":\"S_{5}\"}");
             const auto owner = ConnectionInfoManager::connectionInfoForDeviceID("sub5");
             ASSERT_TRUE(owner);
             // The children are recorded at the substation that was asked, not at the owner.
             // S_broken has no number in braces and is left out without spoiling the other two.
             EXPECT_EQ(owner->childSubstationIDs, (Strings{"7", "8"}));
             for (const std::string id : {"7", "8"}) {
                 SCOPED_TRACE(id);
                 // Records for newly found substations get device identifiers of their own, so
                 // they are looked up by substation number together with the owner.
                 const auto device = ConnectionInfoManager::deviceIDForSubstationID(id, "srv");
                 ASSERT_TRUE(device);
                 const auto rec = ConnectionInfoManager::connectionInfoForDeviceID(*device);
                 ASSERT_TRUE(rec);
                 EXPECT_TRUE(rec->isSubstation);
                 EXPECT_EQ(rec->parentSubstationIDs, Strings{"5"});
                 // Parent and owner differ on purpose. Substation 5 is the parent in the tree,
                 // while "srv" stays the owner because the connection runs through it; the port is
                 // taken over for the same reason.
                 EXPECT_EQ(rec->ownerDeviceID, "srv");
                 EXPECT_EQ(rec->port, owner->port);
                 EXPECT_EQ(rec->deviceType, ConnectionInfo::kVideoServer);
             }
         }},
        {"an unreadable topology changes nothing",
         {{"GetTopology", reply("<R><Topology><Node><Entry></Node></Topology></R>")}},
         [] {},
         [](auto& c) { c.collectStationTopologyWithDeviceID("srv"); },
         1,
         [](const TavuServer&, const auto&) {
             // The Entry element is never closed, so the whole reply is refused. Neither the list
             // of children nor the stored substations may change on the strength of half a reply.
             const auto owner = ConnectionInfoManager::connectionInfoForDeviceID("srv");
             ASSERT_TRUE(owner);
             EXPECT_EQ(owner->childSubstationIDs, Strings{});
             EXPECT_TRUE(ConnectionInfoManager::allDeviceIDsOfSubstationForOwner("srv").empty());
         }},
        {"RefName s_Lobby reads Lobby, and the models",
         {},
         [] {},
         [](auto& c) { c.collectServerNameWithDeviceID("srv"); },
         1,
         [](const TavuServer&, const auto&) {
             // The name and both models come from a single reply of the test server, so one notice
             // is enough for all three.
             EXPECT_EQ(ServerDataManager::refNameForDeviceID("srv"), "Lobby");
             EXPECT_EQ(ServerDataManager::modelForDeviceID("srv"), "TV-Station");
             EXPECT_EQ(ServerDataManager::qntrModelForDeviceID("srv"), "QT100");
         }},
        {"RefName Lobby reads Server",
         {{"GetNodeInfo/__self__", reply("<R><Station><RefName>Lobby</RefName></Station></R>")}},
         [] {},
         [](auto& c) { c.collectServerNameWithDeviceID("srv"); },
         1,
         [](const TavuServer&, const auto&) {
             EXPECT_EQ(ServerDataManager::refNameForDeviceID("srv"), "Server");
             // The name and the model have different fallbacks: a name without its prefix reads
             // "Server", a missing model reads "Unknown".
             EXPECT_EQ(ServerDataManager::modelForDeviceID("srv"), "Unknown");
         }},
        {"server information: CMS port 0 stores the HTTP port, and the capability list",
         {{"GetServerInfo", reply("<R><Version>2.5.1</Version><HTTPPort>8080</HTTPPort><HTTPSPort>8443</HTTPSPort>"
                                  "<CMSPort>0</CMSPort><CapArray>0006010101020102</CapArray></R>")}},
         [] {},
         [](auto& c) { c.collectServerInfoWithDeviceID("srv"); },
         1,
         [](const TavuServer&, const auto&) {
             EXPECT_EQ(ServerDataManager::versionForDeviceID("srv"), "2.5.1");
             // There is one stored port for both values. A CMS port of 0 means that none is set,
             // so the HTTP port 8080 is kept.
             EXPECT_EQ(ServerDataManager::httpPortForDeviceID("srv"), 8080);
             EXPECT_EQ(ServerDataManager::httpsPortForDeviceID("srv"), 8443);
             EXPECT_EQ(ServerDataManager::capArrayForDeviceID("srv"),
                       (platform::Array{Value("00"), Value("01"), Value("02")}));
         }},
        {"server information: CMS port 9000 is stored",
         {{"GetServerInfo", reply("<R><HTTPPort>8080</HTTPPort><CMSPort>9000</CMSPort></R>")}},
         [] {},
         [](auto& c) {
             // The address form, as the adding screens use it before the record exists.
             c.collectServerInfoWithIP(
                 "127.0.0.1", static_cast<std::int64_t>(ConnectionInfoManager::connectionInfoForDeviceID("srv")->port),
                 false, "admin", "tavu secret", false, "new server");
         },
         1,
         [](const TavuServer& s, const auto& n) {
             // No record exists under this identifier; the caller supplies it, and it serves only
             // as the key for the notice and the stored facts.
             EXPECT_EQ(n[0].deviceID, "new server");
             // A CMS port other than 0 takes precedence, so 9000 is stored and the HTTP port 8080
             // from the same reply is not.
             EXPECT_EQ(ServerDataManager::httpPortForDeviceID("new server"), 9000);
             EXPECT_EQ(ServerDataManager::versionForDeviceID("new server"), "Unknown");
             EXPECT_EQ(ServerDataManager::capArrayForDeviceID("new server"), platform::Array{});
             // The address form speaks to the server directly, so no header may redirect the
             // request to a substation.
             EXPECT_FALSE(s.authenticatedRequests().at(0).tunnelHeaders);
         }},
        {"a refresh replaces the channel and keeps its presets",
         {{"GetNodeInfo/C_1", cameras(cam(kMac, "C_1", "<Model>IP9</Model><NCh>2</NCh>"))}},
         [] {
             // The presets are set on a copy, which then replaces the stored record, so the record
             // already shared with others is not changed under them. C_2 is added to show that
             // refreshing one channel leaves its neighbours alone.
             auto c1 = ServerClientTest::addChannel("srv", kMac, "C_1");
             auto changed = c1->copy();
             changed->PTZPresets = CameraInfo::StringTable{{"Gate"}};
             storeServerChannelRecord("srv", changed);
             ServerClientTest::addChannel("srv", kMac, "C_2");
         },
         [](auto& c) { c.refreshCameraNodeInfoWithDeviceID("srv", kMac + "+C_1"); },
         1,
         [](const TavuServer& s, const auto& n) {
             EXPECT_EQ(posts(s), Strings{"<GetNodeInfo><Node>C_1</Node><Refresh>true</Refresh></GetNodeInfo>"});
             EXPECT_EQ(n[0].MAC, kMac + "+C_1");
             const auto c1 = channel("srv", kMac + "+C_1");
             ASSERT_TRUE(c1);
             EXPECT_EQ(c1->Model, "IP9");
             // The reply says nothing about presets. They are carried over from the old record,
             // because a plain replacement would lose them until they were queried again.
             EXPECT_EQ(c1->PTZPresets, CameraInfo::StringTable{{"Gate"}});
             EXPECT_TRUE(channel("srv", kMac + "+C_2")) << "the other channels stay";
         }},
        {"a failed refresh asks the relay; its 404 leads to one older-form request",
         {{"GetNodeInfo/C_1", TavuAnswer{std::nullopt, 500}},
          {"GET /CamConfig/C_1/cgi-bin/viewer/getparam.cgi", TavuAnswer{std::nullopt, 404}}},
         [] { ServerClientTest::addChannel("srv", kMac, "C_1"); },
         [](auto& c) { c.refreshCameraNodeInfoWithDeviceID("srv", kMac + "+C_1"); },
         3,
         [](const TavuServer& s, const auto& n) {
             // Three requests are made: the node query fails with 500, the first relay request
             // gets 404, and the older form succeeds. Each one reports under the refresh name, so
             // a listener sees several notices for one refresh.
             for (const auto& c : n)
                 EXPECT_EQ(c.name, BatchServerInfoCollector::kRefreshServerNodeCompleted);
             const Strings targets = gets(s);
             // Asserted before the two targets are indexed, since a missing follow-up request
             // would otherwise read past the end of the list.
             ASSERT_EQ(targets.size(), 2u);
             EXPECT_EQ(targets[0], std::string("/CamConfig/C_1/cgi-bin/viewer/getparam.cgi?") +
                                       BatchServerInfoCollector::kRelayQuery);
             // The older form uses the admin path and carries no query string.
             EXPECT_EQ(targets[1], "/CamConfig/C_1/cgi-bin/admin/getparam.cgi");
             const auto c1 = channel("srv", kMac + "+C_1");
             ASSERT_TRUE(c1);
             // The sizes come from the standard answer to the older form; the record created by
             // the setup had none.
             EXPECT_EQ(c1->Resolutions, (CameraInfo::StringTable{{"1920x1080", "640x360"}}));
         }},
        {"a 404 on the older form ends there",
         {{"GET /CamConfig/C_1/cgi-bin/viewer/getparam.cgi", TavuAnswer{std::nullopt, 404}},
          {"GET /CamConfig/C_1/cgi-bin/admin/getparam.cgi", TavuAnswer{std::nullopt, 404}}},
         [] { ServerClientTest::addChannel("srv", kMac, "C_1"); },
         [](auto& c) { c.relayCameraNodeWithDeviceID("srv", kMac + "+C_1"); },
         2,
         [](const TavuServer& s, const auto& n) {
             // The 404 that leads from the first form to the older one must not do so again, or a
             // camera without either page would be asked without end.
             EXPECT_EQ(gets(s).size(), 2u);
             EXPECT_EQ(n.back().status, 404);
         }},
        {"a relay answer for another camera is ignored",
         {},
         [] { ServerClientTest::addChannel("srv", "0002D1FFFFFF", "C_1"); },
         [](auto& c) { c.relayCameraNodeWithDeviceID("srv", "0002D1FFFFFF+C_1"); },
         1,
         [](const TavuServer&, const auto&) {
             // The channel was stored under a MAC address other than the one in the relay's
             // answer, so the sizes in that answer are not written to it.
             EXPECT_EQ(channel("srv", "0002D1FFFFFF+C_1")->Resolutions, CameraInfo::StringTable{});
         }},
        {"presets: an attribute, an empty one and capitals",
         {{"PresetLocList", reply("<R><PresetLocList><Pos id=\"1\">Gate</Pos><Pos></Pos><POS>Door</POS>"
                                  "<Pos>A &amp; B</Pos><Pos>unfinished</R>")}},
         [] { ServerClientTest::addChannel("srv", kMac, "C_1", 2); },
         [](auto& c) { c.collectCameraPresetInfoWithDeviceID("srv", kMac + "+C_1"); },
         1,
         [](const TavuServer& s, const auto& n) {
             EXPECT_EQ(posts(s), Strings{"<PresetLocList><Name>C_1</Name></PresetLocList>"});
             EXPECT_EQ(n[0].MAC, kMac + "+C_1");
             const auto c1 = channel("srv", kMac + "+C_1");
             ASSERT_TRUE(c1);
             // The text scanner keeps empty names, but they are removed before storing, as is the
             // entry without an end tag. The server gives one list per camera, so both channels of
             // this record receive the same three names.
             EXPECT_EQ(c1->PTZPresets, (CameraInfo::StringTable{{"Gate", "Door", "A & B"}, {"Gate", "Door", "A & B"}}));
         }},
        {"a preset reply without names changes nothing",
         {{"PresetLocList", reply("<R><PresetLocList><Pos></Pos></PresetLocList></R>")}},
         [] { ServerClientTest::addChannel("srv", kMac, "C_1", 2); },
         [](auto& c) { c.collectCameraPresetInfoWithDeviceID("srv", kMac + "+C_1"); },
         1,
         [](const TavuServer&, const auto&) {
             // The table stays empty rather than gaining a row without names for each of the two
             // channels.
             EXPECT_EQ(channel("srv", kMac + "+C_1")->PTZPresets, CameraInfo::StringTable{});
         }},
        {"CamAct against PresetLocMove",
         {},
         [] {},
         [](auto& c) {
             // The action text decides the command, and case matters: "Left" is a movement and
             // goes out as CamAct, while "left" and "Entrance" are taken as preset names and go
             // out as PresetLocMove. The numbers are the channel and the stream.
             c.controlPTZWithDeviceID("srv", "C_1", 1, 2, "Left", {});
             c.controlPTZWithDeviceID("srv", "C_1", 1, 2, "left", {});
             c.controlPTZWithDeviceID("srv", "C_1", 3, 1, "Entrance", {});
         },
         3,
         [](const TavuServer& s, const auto& n) {
             for (const auto& c : n)
                 EXPECT_EQ(c.name, BatchServerInfoCollector::kPTZControlCompleted);
             // The three commands run independently and may reach the server in any order, so the
             // bodies are sorted before they are compared.
             Strings got = posts(s);
             std::sort(got.begin(), got.end());
             EXPECT_EQ(got, (Strings{
                                "<CamAct><Entry><Name>C_1</Name><Channel>1</Channel><PTZType>0</PTZType><Stream>2"
                                "</Stream><Cmd><CmdName>Left</CmdName></Cmd></Entry></CamAct>",
                                "<PresetLocMove><Entry><Name>C_1</Name><Channel>1</Channel><PTZType>0</PTZType>"
                                "<Stream>2</Stream><Pos>left</Pos></Entry></PresetLocMove>",
                                "<PresetLocMove><Entry><Name>C_1</Name><Channel>3</Channel><PTZType>0</PTZType>"
                                "<Stream>1</Stream><Pos>Entrance</Pos></Entry></PresetLocMove>",
                            }));
         }},
        {"a refused PTZ action calls the caller's failure block on the main queue",
         {{"CamAct", reply("<R><Code>80260004</Code></R>")}, {"PresetLocMove", TavuAnswer{std::nullopt, 503}}},
         [&ptzFailures] { ptzFailures = 0; },
         [&ptzFailures](auto& c) {
             // Two kinds of refusal are covered: a reply that arrives normally but carries an
             // error code, and a plain HTTP 503. The third call passes no failure block, so the
             // client has to check for one before calling it.
             c.controlPTZWithDeviceID("srv", "C_1", 1, 1, "Up", [&ptzFailures] { ++ptzFailures; });
             c.controlPTZWithDeviceID("srv", "C_1", 1, 1, "Gate", [&ptzFailures] { ++ptzFailures; });
             c.controlPTZWithDeviceID("srv", "C_1", 1, 1, "Down", {});
         },
         3,
         [&ptzFailures](const TavuServer&, const auto& n) {
             // Three actions fail but only two blocks were given. The counter is read here without
             // a lock, which relies on the blocks having run on the main queue.
             EXPECT_EQ(ptzFailures, 2);
             std::vector<std::int64_t> statuses;
             for (const auto& c : n)
                 statuses.push_back(c.status);
             // Notices may come in any order. In sorted order 503 stands first because the value
             // for a refused permission is larger.
             std::sort(statuses.begin(), statuses.end());
             EXPECT_EQ(statuses, (std::vector<std::int64_t>{503, BatchServerInfoCollector::kPermissionRefused,
                                                            BatchServerInfoCollector::kPermissionRefused}));
         }},
        {"a refused recording query gives no result",
         {{"QryTmInterval", reply("<R><Code>80260004</Code><TimeIntevRecs><LocIntev><Intev/></LocIntev>"
                                  "</TimeIntevRecs></R>")}},
         {},
         [now](auto& c) { c.queryRecordingTimeIntervalWithDeviceID("srv", "Loc1", now, now); },
         1,
         [](const TavuServer&, const auto& n) {
             // The error code takes precedence over the rest of the reply: the Intev next to it
             // would otherwise give a clip. The notice then carries an empty string where a
             // successful query has an array.
             EXPECT_EQ(n[0].status, BatchServerInfoCollector::kPermissionRefused);
             EXPECT_EQ(n[0].userInfo.asString(), "");
         }},
        {"SetDO's Idx and Val",
         {},
         [] { ServerClientTest::addChannel("srv", kMac, "C_2"); },
         [](auto& c) {
             // The index counts from 0 in the app and from 1 in the command, so 0 is sent as 1 and
             // "1" as 2. A value of 1 becomes H and 0 becomes L, and both arguments may be numbers
             // or strings.
             c.setServerDO(Value(0), Value(1), "srv", kMac + "+C_2");
             c.setServerDO(Value("1"), Value("0"), "srv", kMac + "+C_2");
         },
         2,
         [](const TavuServer& s, const auto& n) {
             EXPECT_EQ(n[0].name, BatchServerInfoCollector::kSetServerDOCompleted);
             Strings got = posts(s);
             std::sort(got.begin(), got.end());
             EXPECT_EQ(got, (Strings{
                                "<SetDO><Entry><Name>C_2</Name><DO><Idx>1</Idx><Val>H</Val></DO></Entry></SetDO>",
                                "<SetDO><Entry><Name>C_2</Name><DO><Idx>2</Idx><Val>L</Val></DO></Entry></SetDO>",
                            }));
         }},
        {"locations: alias c_7 gives C_7",
         {{"QryLocs", reply("<R><Loc><Name>Loc7</Name><Alias>c_7</Alias></Loc>"
                            "<Loc><Name>A name well over thirty-one bytes long</Name><Alias>x_long alias</Alias></Loc>"
                            "<Loc><Name>no alias</Name><Alias></Alias></Loc></R>")}},
         [] {},
         [](auto& c) { c.collectLocationNameWithDeviceID("srv"); },
         1,
         [](const TavuServer& s, const auto&) {
             EXPECT_EQ(posts(s), Strings{"<QryLocs><LiveOnly>false</LiveOnly><MaxRec>200</MaxRec></QryLocs>"});
             // The first character of the alias is replaced whatever it is, so x_long alias
             // becomes C_long alias. The location with an empty alias has no key to be stored
             // under and is left out.
             EXPECT_EQ(ServerDataManager::locationNamesForDeviceID("srv"),
                       (Dictionary{{"C_7", Value("Loc7")},
                                   {"C_long alias", Value("A name well over thirty-one bytes long")}}));
         }},
        {"a failed location query gives Loc1, Loc2 and so on",
         {{"QryLocs", TavuAnswer{std::nullopt, 500}}},
         [] {
             // The substitute names are built from the channels already known, so the setup needs
             // some; without them there would be nothing to number.
             ServerClientTest::addChannel("srv", kMac, "C_1");
             ServerClientTest::addChannel("srv", kMac, "C_2");
         },
         [](auto& c) { c.collectLocationNameWithDeviceID("srv"); },
         1,
         [](const TavuServer&, const auto& n) {
             // The notice still reports the failure, even though usable names have been stored.
             EXPECT_EQ(n[0].status, 500);
             EXPECT_EQ(ServerDataManager::locationNamesForDeviceID("srv"),
                       (Dictionary{{"C_1", Value("Loc1")}, {"C_2", Value("Loc2")}}));
         }},
        {"a rename round trip",
         {},
         [] {},
         [](auto& c) { c.updateServerName("Lobby East", "srv"); },
         1,
         [](const TavuServer& s, const auto&) {
             // The "s_" prefix is added on sending and is not part of the name kept on the device.
             // It has to be there, because a name without it would be read back as "Server".
             EXPECT_EQ(posts(s), Strings{"<UpdStationName><RefName>s_Lobby East</RefName></UpdStationName>"});
             EXPECT_EQ(s.renames(), Strings{"s_Lobby East"});
             EXPECT_EQ(ServerDataManager::refNameForDeviceID("srv"), "Lobby East");
         }},
        {"a recording query's day texts and a single Intev",
         {{"QryTmInterval",
           reply("<R><TimeIntevRecs><LocIntev><Intev><StaTm><StartTm>2026-12-01T08:30:00.250Z</StartTm>"
                 "<EndTm>2026-12-01T09:00:00.000+01:00</EndTm></StaTm></Intev></LocIntev></TimeIntevRecs></R>")}},
         [] {},
         [now](auto& c) { c.queryRecordingTimeIntervalWithDeviceID("srv", "Loc & 1", now, now); },
         1,
         [now](const TavuServer& s, const auto& n) {
             const std::string day = localDay(now);
             // The time of day is dropped: the query covers the whole local day from 00:00:00.000
             // to 23:59:59.999, even though start and end are the same instant here. The ampersand
             // in the location name has to arrive as an entity for the body to stay valid XML.
             EXPECT_EQ(posts(s), Strings{"<QryTmInterval><LocList><Loc>Loc &amp; 1</Loc></LocList><TmBound><TZ>+0:0"
                                         "</TZ><StartTm>" +
                                         day + "T00:00:00.000Z</StartTm><EndTm>" + day +
                                         "T23:59:59.999Z</EndTm></TmBound><MaxRec>1000</MaxRec></QryTmInterval>"});
             EXPECT_EQ(n[0].name, BatchServerInfoCollector::kQueryServerRecordingTimeIntervalCompleted);
             const platform::Array* clips = n[0].userInfo.array();
             ASSERT_TRUE(clips);
             // A single Intev still gives an array of one, so listeners need no special form for
             // one recording.
             ASSERT_EQ(clips->size(), 1u);
             const auto clip = (*clips)[0].template object<QNTRRecordingClip>();
             ASSERT_TRUE(clip);
             using namespace std::chrono;
             EXPECT_EQ(clip->startDate, sys_days(2026y / 12 / 1) + 8h + 30min + 250ms);
             // Only the text up to the milliseconds is read, so the offset +01:00 behind it is not
             // applied and the end is stored as 09:00.
             EXPECT_EQ(clip->endDate, sys_days(2026y / 12 / 1) + 9h);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a server of its own, so neither the recorded requests nor a rename from
        // one case can show up in the next.
        TavuServerOptions options;
        options.scenario = c.scenario;
        TavuServer server(options);
        completions.clear();
        // The live collection and the stored records belong to the whole process, not to the
        // fixture, so leftovers of the previous case have to go before the setup runs. The server
        // record is then stored anew for the server just started.
        appcore::AppState::shared().withCameraInfoCollection([](Dictionary& d) { d = Dictionary(); });
        ConnectionInfoManager::removeConnectionInfosOfSubstationForOwner("srv");
        addServer("srv", server);
        // Cases without a setup leave an empty function here, and calling one would throw.
        if (c.setup)
            c.setup();
        c.act(collector);
        // A missing notice ends the whole test, not just this case, because the following checks
        // index the notices without looking at their number.
        ASSERT_TRUE(waitForCompletions(c.notifications));
        EXPECT_EQ(completions.size(), c.notifications);
        c.check(server, completions);
        expectBodiesAreXML(server);
        // These two stores would otherwise carry names, ports and the logical tree into the next
        // case, where a leftover tree would filter out channels.
        ServerDataManager::removeForDeviceID("srv");
        platform::UserDefaults::standard().remove(BatchServerInfoCollector::kLogicalTreeCollection);
    }
}

TEST_F(ServerScenarioTest, HostileNamesReachTheServerAsTheirText) {
    // The text combines an end tag, a complete element, an ampersand, both kinds of quotes and an
    // opened CDATA section. Leaving out the escaping of any one place would break the body or add
    // an element to it.
    const std::string hostile = "x</RefName><Evil/> & \"q\" 'a' <![CDATA[";
    TavuServer server;
    addServer("srv", server);
    addChannel("srv", kMac, hostile);
    // The rename has to be finished before the name query starts. Sent together, the query might
    // be answered first and bring back the old name.
    collector.updateServerName(hostile, "srv");
    ASSERT_TRUE(waitForCompletions(1));
    collector.collectServerNameWithDeviceID("srv");
    collector.collectCameraPresetInfoWithDeviceID("srv", kMac + "+" + hostile);
    // The same text serves as camera name and as action. It is no movement word, so it travels as
    // a preset name and both positions in the body are covered.
    collector.controlPTZWithDeviceID("srv", hostile, 1, 1, hostile, {});
    collector.setServerDO(Value(0), Value(1), "srv", kMac + "+" + hostile);
    collector.refreshCameraNodeInfoWithDeviceID("srv", kMac + "+" + hostile);
    collector.queryRecordingTimeIntervalWithDeviceID("srv", hostile, std::chrono::system_clock::now(),
                                                     std::chrono::system_clock::now());
    // The notices are not cleared after the rename, so the seven are that one plus the six
    // requests just sent.
    ASSERT_TRUE(waitForCompletions(7));
    // The server read the name back exactly, and the name query reads it back from the server.
    EXPECT_EQ(server.renames(), Strings{"s_" + hostile});
    // Comparing the stored name with the original text covers the full round trip: prefix and
    // escaping added on sending, both removed again on reading.
    EXPECT_EQ(ServerDataManager::refNameForDeviceID("srv"), hostile);
    expectBodiesAreXML(server);
    EXPECT_GE(posts(server).size(), 7u);
}

}  // namespace
}  // namespace devices
