// PTZ commands against the CGI test camera and the TAVU test server: which requests arrive in
// which order and under which folder, the video server's camera-ID query, and when the caller's
// failure block runs.
#include "PTZController.h"

#include "BatchServerInfoCollector.h"
#include "CameraCommander.h"
#include "DeviceClientTestSupport.h"
#include "ViewCellSetting.h"
#include "testpeers/CgiCamera.h"
#include "testpeers/TavuServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace liveptz {
namespace {

using namespace devicestest;
using testpeers::CgiCamera;
using testpeers::CgiCameraOptions;
using Strings = std::vector<std::string>;

// Shared by the stored connection record and the tiles, so that the controller's lookup finds the
// test device.
constexpr const char* kCameraID = "cam";

// The stream index shows up only on the server road; CGI requests do not carry it, so the camera
// tests leave the default.
livelayout::ViewCellSetting tile(std::int64_t channel, std::int64_t stream = 1) {
    livelayout::ViewCellSetting cell;
    cell.deviceID = kCameraID;
    cell.MAC = "0002D1000001";
    cell.channel = channel;
    cell.preferedStreamIndex = stream;
    return cell;
}

// Judges each command by two witnesses: the requests the test camera read and the lines written to
// the log. Blocks made by counting() add the third figure, how often a failure was reported.
class PTZCommandTest : public DeviceClientTest {
protected:
    void TearDown() override {
        // The shared clients outlive the test, so their work is cancelled first; a late answer
        // could otherwise reach a block that points to a destroyed fixture.
        devices::CameraCommander::sharedObject().cancel();
        devices::BatchServerInfoCollector::sharedObject().cancel();
        // Blocks already posted run now, while the failures counter they increment still exists.
        platform::MainQueue::main().runPending();
        DeviceClientTest::TearDown();
    }

    // Starts a camera with the given scripts and stores its record.
    void startCamera(std::vector<std::pair<std::string, std::string>> scripts) {
        CgiCameraOptions options;
        options.scripts = std::move(scripts);
        camera = std::make_unique<CgiCamera>(options);
        // The port can be asked for only once the camera exists, so the record comes last. User
        // and password are the camera's own, which lets the login succeed.
        addDevice(kCameraID, camera->httpPort(), options.user, options.password);
    }
    // The targets the camera read, a challenged request and its resend counted once.
    Strings targets() const {
        Strings merged;
        for (const auto& r : camera->requests()) {
            // A request without credentials always opens a new entry; one with credentials is
            // dropped only if it repeats the target just before it. The same command sent twice
            // therefore stays two entries, provided each begins with a bare request. The empty
            // check guards back().
            if (r.auth == "none" || merged.empty() || merged.back() != r.target)
                merged.push_back(r.target);
        }
        return merged;
    }
    // Waits for `count` log lines starting with `prefix` written since the test began, then
    // runs the main queue a little more so that a failure block dispatched after it has run.
    bool waitForLog(const std::string& prefix, std::size_t count = 1) {
        // Only this wait decides the result. The extra 150 ms afterwards also gives an unwanted
        // block time to run, which is what makes an expected count of 0 meaningful.
        const bool ok = pumpUntil([&] { return logLines(prefix) >= count; });
        pumpFor(std::chrono::milliseconds(150));
        return ok;
    }
    // The capture is shared between tests, so counting starts at logStart_. Searching backwards
    // from position 0 can match only at the start of a line, which makes rfind a prefix test.
    std::size_t logLines(const std::string& prefix) const {
        const auto lines = LogCapture::shared().lines();
        std::size_t n = 0;
        for (std::size_t i = logStart_; i < lines.size(); ++i)
            n += lines[i].rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // The block holds a bare pointer to the fixture and must not run after it is gone; TearDown
    // sees to that.
    PTZController::Failure counting() {
        return [this] { ++failures; };
    }

    std::unique_ptr<CgiCamera> camera;
    int failures = 0;

private:
    // Taken when the fixture is built, and GoogleTest builds a new one for each test, so lines
    // from earlier tests stay out of the count.
    std::size_t logStart_ = LogCapture::shared().lines().size();
};

// One command and the full list of targets it should cause, in order, with a camera-ID query
// listed before the command that depends on it. Each script pairs a request path with the answer
// the camera gives there.
struct CommandCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> scripts;
    std::int64_t isVideoServer;
    const char* model;
    std::int64_t channel;
    const char* command;  // sent through the preset action, which also takes movement names
    Strings expected;
};

// The rows cover the channel shift, the choice of folder, the encoding of preset names and the
// ways a camera ID is obtained or falls back to 0.
TEST_F(PTZCommandTest, RequestsTheCameraReads) {
    const CommandCase cases[] = {
        {"tile channel 1 is channel 0",
         {},
         0,
         "IP8000",
         1,
         "Left",
         {"/cgi-bin/viewer/camctrl.cgi?channel=0&move=left"}},
        {"zoom on channel 3", {}, 0, "IP8000", 3, "ZoomIn", {"/cgi-bin/viewer/camctrl.cgi?channel=2&zoom=tele"}},
        {"a preset named Home moves home",
         {},
         0,
         "IP8000",
         1,
         "Home",
         {"/cgi-bin/viewer/camctrl.cgi?channel=0&move=home"}},
        {"a preset recall", {}, 0, "IP8000", 1, "Gate", {"/cgi-bin/viewer/recall.cgi?channel=0&recall=Gate"}},
        {"a preset name cannot add a parameter",
         {},
         0,
         "IP8000",
         1,
         "x&move=home",
         {"/cgi-bin/viewer/recall.cgi?channel=0&recall=x%26move%3Dhome"}},
        {"an older model takes no folder",
         {},
         0,
         PTZController::kFolderlessModels[1],
         1,
         "Up",
         {"/cgi-bin/camctrl.cgi?channel=0&move=up"}},
        {"a video-server channel asks its camera ID first",
         {{"/cgi-bin/viewer/getparam.cgi", "body:camctrl_c3_cameraid='2'"}},
         1,
         "VS8000",
         4,
         "Left",
         {"/cgi-bin/viewer/getparam.cgi?camctrl_c3_cameraid=",
          "/cgi-bin/viewer/camctrl.cgi?channel=3&camid=2&move=left"}},
        {"a video-server recall carries no camera ID",
         {{"/cgi-bin/viewer/getparam.cgi", "body:camctrl_c3_cameraid='2'"}},
         1,
         "VS8000",
         4,
         "Gate",
         {"/cgi-bin/viewer/getparam.cgi?camctrl_c3_cameraid=", "/cgi-bin/viewer/recall.cgi?channel=3&recall=Gate"}},
        {"an empty camera-ID answer gives ID 0",
         {{"/cgi-bin/viewer/getparam.cgi", "empty"}},
         1,
         "VS8000",
         2,
         "Down",
         {"/cgi-bin/viewer/getparam.cgi?camctrl_c1_cameraid=",
          "/cgi-bin/viewer/camctrl.cgi?channel=1&camid=0&move=down"}},
        {"a camera-ID answer without a number gives ID 0",
         {{"/cgi-bin/viewer/getparam.cgi", "body:camctrl_c1_cameraid='none'"}},
         1,
         "VS8000",
         2,
         "ZoomOut",
         {"/cgi-bin/viewer/getparam.cgi?camctrl_c1_cameraid=",
          "/cgi-bin/viewer/camctrl.cgi?channel=1&camid=0&zoom=wide"}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new camera for each case starts with no recorded requests, so targets() holds this
        // case alone.
        startCamera(c.scripts);
        devices::CameraInfo info;
        info.IsVideoServer = c.isVideoServer;
        info.Model = c.model;
        // The log runs on through the whole table, so the wait has to be relative to the lines
        // already there.
        const std::size_t before = logLines("Response: ");
        PTZController::actionPresetToCamera(info, c.command, tile(c.channel), counting());
        // A camera-ID read is followed by the command it numbers: both reach the camera.
        EXPECT_TRUE(pumpUntil([&] { return targets().size() >= c.expected.size(); }));
        EXPECT_TRUE(waitForLog("Response: ", before + c.expected.size()));
        EXPECT_EQ(targets(), c.expected);
        // The counter is not reset between cases, because no row may run the block.
        EXPECT_EQ(failures, 0);
        // Without this the next startCamera would build its camera while the old one still runs,
        // since the assignment destroys the old one last.
        camera.reset();
    }
}

// One camera serves all the actions, so the awaited number of log lines grows by one per action
// and only the newest target is compared.
TEST_F(PTZCommandTest, EachActionSendsItsMovement) {
    startCamera({});
    // The default record acts as a plain camera without a listed model, hence the viewer folder
    // and no camid in the expected targets.
    devices::CameraInfo info;
    const auto cell = tile(1);
    using Action = void (*)(const devices::CameraInfo&, const livelayout::ViewCellSetting&, PTZController::Failure);
    const std::pair<Action, const char*> actions[] = {
        {&PTZController::actionLeftToCamera, "move=left"},    {&PTZController::actionRightToCamera, "move=right"},
        {&PTZController::actionUpToCamera, "move=up"},        {&PTZController::actionDownToCamera, "move=down"},
        {&PTZController::actionHomeToCamera, "move=home"},    {&PTZController::actionZoomInToCamera, "zoom=tele"},
        {&PTZController::actionZoomOutToCamera, "zoom=wide"},
    };
    std::size_t sent = 0;
    for (const auto& [action, part] : actions) {
        SCOPED_TRACE(part);
        // The braces make an empty block, which is allowed.
        action(info, cell, {});
        // Asserted rather than expected, because back() on an empty list is undefined if no
        // request arrived.
        ASSERT_TRUE(waitForLog("Response: ", ++sent));
        EXPECT_EQ(targets().back(), std::string("/cgi-bin/viewer/camctrl.cgi?channel=0&") + part);
    }
}

// The awaited line depends on which callback ends the command: an HTTP error logs a failed
// request, while a delivered answer logs a response even when its text is a refusal.
struct FailureCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> scripts;
    const char* awaited;  // the log line that ends the command
    int failures;
};

// Two rows must report and two must not: a 401 counts as a status or together with the word in the
// text, but neither the bare number in a body nor a status of 500 does.
TEST_F(PTZCommandTest, AuthorisationFailuresRunTheBlockOnce) {
    const FailureCase cases[] = {
        {"HTTP 401", {{"/cgi-bin/viewer/camctrl.cgi", "status:401"}}, "PTZ request failed: ", 1},
        {"an answer naming authorization and 401",
         {{"/cgi-bin/viewer/camctrl.cgi", "body:Authorization failed (401)"}},
         "Response: ",
         1},
        {"401 alone in the answer", {{"/cgi-bin/viewer/camctrl.cgi", "body:error 401"}}, "Response: ", 0},
        {"another HTTP failure is only logged",
         {{"/cgi-bin/viewer/camctrl.cgi", "status:500"}},
         "PTZ request failed: ",
         0},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        startCamera(c.scripts);
        // The rows expect different counts, so each starts from zero.
        failures = 0;
        // Rows share their awaited prefixes; without this count the third row would be satisfied
        // by the response line the second one left behind.
        const std::size_t before = logLines(c.awaited);
        PTZController::actionLeftToCamera(devices::CameraInfo{}, tile(1), counting());
        // The block runs on a later turn of the main queue, never inside the answer's callback.
        EXPECT_TRUE(waitForLog(c.awaited, before + 1));
        EXPECT_EQ(failures, c.failures);
        camera.reset();
    }
}

// The refusal comes from the login itself and not from a script, so startCamera, which stores the
// right password, is bypassed.
TEST_F(PTZCommandTest, WrongStoredPasswordReportsOnce) {
    CgiCameraOptions options;
    camera = std::make_unique<CgiCamera>(options);
    addDevice(kCameraID, camera->httpPort(), options.user, "not the password");
    PTZController::actionHomeToCamera(devices::CameraInfo{}, tile(1), counting());
    EXPECT_TRUE(waitForLog("PTZ request failed: "));
    EXPECT_EQ(failures, 1);
    // Without a block the same answer is only logged.
    PTZController::actionHomeToCamera(devices::CameraInfo{}, tile(1), {});
    // The first command's line still counts, so the second is awaited as number 2. The counter
    // then stays at 1 because this command had no block to run.
    EXPECT_TRUE(waitForLog("PTZ request failed: ", 2));
    EXPECT_EQ(failures, 1);
}

// A 401 on the command itself would run the block; on the query before it, the same status ends in
// the log.
TEST_F(PTZCommandTest, FailedCameraIDQuerySendsAndReportsNothing) {
    startCamera({{"/cgi-bin/viewer/getparam.cgi", "status:401"}});
    devices::CameraInfo info;
    info.IsVideoServer = 1;
    PTZController::actionLeftToCamera(info, tile(4), counting());
    EXPECT_TRUE(waitForLog("PTZ camera ID query failed: "));
    EXPECT_EQ(targets(), Strings{"/cgi-bin/viewer/getparam.cgi?camctrl_c3_cameraid="});
    EXPECT_EQ(failures, 0);
    // The CGI overload logs this line before it sends, so its absence shows that the overload was
    // never entered.
    EXPECT_EQ(logLines("PTZ command: "), 0u);
}

// Puts a TAVU server under the same device ID in place of the camera. The inherited camera pointer
// stays null here, so targets() must not be called; posts() takes its place.
class PTZServerRoadTest : public PTZCommandTest {
protected:
    void startServer(std::map<std::string, testpeers::TavuAnswer> scenario) {
        testpeers::TavuServerOptions options;
        options.scenario = std::move(scenario);
        server = std::make_unique<testpeers::TavuServer>(options);
        // The connection type at the end is what steers the controller to the server road, since
        // it differs from kCamera.
        addDevice(kCameraID, server->httpPort(), options.user, options.password, false,
                  devices::ConnectionInfo::kVideoServer);
    }
    Strings posts() const {
        Strings out;
        for (const auto& r : server->authenticatedRequests()) {
            // The XML declaration is cut off by its length alone, without a comparison, so the
            // expected texts can begin at the message's root element.
            if (r.method == "POST")
                out.push_back(r.body.substr(std::string(devices::BatchServerInfoCollector::kXMLDeclaration).size()));
        }
        return out;
    }
    std::unique_ptr<testpeers::TavuServer> server;
};

TEST_F(PTZServerRoadTest, ServerChannelsGetTheXMLMessage) {
    startServer({});
    devices::CameraInfo info;
    info.Name = "C_2";
    info.IsVideoServer = 1;  // the server road never asks a camera ID
    PTZController::actionZoomInToCamera(info, tile(2, 3), counting());
    ASSERT_TRUE(pumpUntil([&] { return !posts().empty(); }));
    // Leaves time for a failure block to arrive before the counter is compared with 0.
    pumpFor(std::chrono::milliseconds(150));
    // Tile channel 2 appears unshifted as 2, where a CGI request would say 1. The 3 is the tile's
    // preferred stream, and the command name is passed on as it was given.
    EXPECT_EQ(posts(), Strings{"<CamAct><Entry><Name>C_2</Name><Channel>2</Channel><PTZType>0</PTZType><Stream>3"
                               "</Stream><Cmd><CmdName>ZoomIn</CmdName></Cmd></Entry></CamAct>"});
    EXPECT_EQ(failures, 0);
}

// The scripted answer to the CamAct message carries an error code, and the block must run for it
// although no HTTP 401 is involved.
TEST_F(PTZServerRoadTest, RefusalRunsTheFailureBlock) {
    startServer({{"CamAct", testpeers::TavuAnswer{"<R><Code>80260004</Code></R>"}}});
    devices::CameraInfo info;
    info.Name = "C_1";
    PTZController::actionLeftToCamera(info, tile(1), counting());
    // Waits on the counter itself; the further 150 ms would expose a second run of the block.
    ASSERT_TRUE(pumpUntil([&] { return failures > 0; }));
    pumpFor(std::chrono::milliseconds(150));
    EXPECT_EQ(failures, 1);
}

}  // namespace
}  // namespace liveptz
