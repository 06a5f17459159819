// Which devices take PTZ and zoom, and how the pieces of a PTZ request are read and written:
// the CGI requests per command, the camera-ID query and its answer, the unauthorised answer.
#include "PTZController.h"

#include "CameraInfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace liveptz {
namespace {

// Sets just the two fields the support checks are tested on; the rest of the record keeps its
// defaults, so a result that changes can only come from the arguments.
devices::CameraInfo cameraWith(std::int64_t ptzCap, std::int64_t isPTZ) {
    devices::CameraInfo camera;
    camera.PTZCap = ptzCap;
    camera.IsPTZ = isPTZ;
    return camera;
}

// The rows pin down which field decides. Without 0x80, either 0x4 or 0x8 is enough. With 0x80,
// device type 0 goes by IsPTZ and ignores the low bits, so 0x8C with IsPTZ 0 is refused. Device
// type 1 then needs 0x8000 as well and ignores IsPTZ, and type 2 is refused although both bits and
// IsPTZ are set. A capability of -1 has every bit set, so it passes on type 1.
TEST(PTZSupport, CapabilityBitsAndDeviceKind) {
    struct Case {
        const char* name;
        std::int64_t ptzCap;
        std::int64_t isPTZ;
        std::int64_t deviceType;
        bool expected;
    } cases[] = {
        {"no bits", 0x0, 1, 0, false},
        {"0x4 alone", 0x4, 0, 0, true},
        {"0x8 alone", 0x8, 0, 1, true},
        {"0x0C without 0x80", 0x0C, 0, 0, true},
        {"zoom bit only", 0x10, 1, 0, false},
        {"0x80 with IsPTZ on a camera", 0x80, 1, 0, true},
        {"0x80 without IsPTZ on a camera", 0x80, 0, 0, false},
        {"0x80 hides 0x0C on a camera", 0x8C, 0, 0, false},
        {"0x8080 on a server", 0x8080, 0, 1, true},
        {"0x80 alone on a server", 0x80, 1, 1, false},
        {"0x8000 without 0x80 on a server", 0x8000, 0, 1, false},
        {"0x8080 on a camera reads IsPTZ", 0x8080, 0, 0, false},
        {"0x80 on an unknown device type", 0x8080, 1, 2, false},
        {"negative capabilities keep their bits", -1, 0, 1, true},
    };
    // EXPECT lets the loop go on after a failed row, and the trace names the row that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PTZController::isSupportPTZ(cameraWith(c.ptzCap, c.isPTZ), c.deviceType), c.expected);
    }
}

// Only 0x10 counts: 0x9C is 0x8C plus that bit and passes, while 0x8C fails even with IsPTZ set.
TEST(PTZSupport, ZoomIsItsOwnBit) {
    EXPECT_TRUE(PTZController::isSupportZoom(cameraWith(0x10, 0)));
    EXPECT_TRUE(PTZController::isSupportZoom(cameraWith(0x9C, 0)));
    EXPECT_FALSE(PTZController::isSupportZoom(cameraWith(0x8C, 1)));
    EXPECT_FALSE(PTZController::isSupportZoom(cameraWith(0, 0)));
}

// Channels come in counted from 1 and go out counted from 0, so channel 3 is sent as channel=2. On
// a video server a movement or zoom carries camid, even when it is 0. A command outside the fixed
// names is a preset to recall, and its name is percent-encoded so that an ampersand in it cannot
// start a second parameter.
TEST(PTZRequests, CommandsToCGIRequests) {
    struct Case {
        const char* command;
        std::int64_t channel;
        bool videoServer;
        std::int64_t camID;
        const char* expected;
    } cases[] = {
        {"Left", 1, false, 0, "camctrl.cgi?channel=0&move=left"},
        {"Right", 2, false, 0, "camctrl.cgi?channel=1&move=right"},
        {"Up", 1, false, 0, "camctrl.cgi?channel=0&move=up"},
        {"Down", 1, false, 0, "camctrl.cgi?channel=0&move=down"},
        {"Home", 1, false, 0, "camctrl.cgi?channel=0&move=home"},
        {"ZoomIn", 3, true, 2, "camctrl.cgi?channel=2&camid=2&zoom=tele"},
        {"ZoomOut", 1, true, 0, "camctrl.cgi?channel=0&camid=0&zoom=wide"},
        {"Gate", 1, false, 0, "recall.cgi?channel=0&recall=Gate"},
        // A recall never carries the camera ID, also on a video server.
        {"Gate", 4, true, 7, "recall.cgi?channel=3&recall=Gate"},
        // Movement names are compared exactly: another case is a preset.
        {"left", 1, false, 0, "recall.cgi?channel=0&recall=left"},
        {"x&move=home", 1, false, 0, "recall.cgi?channel=0&recall=x%26move%3Dhome"},
        {"A & B #1?", 1, false, 0, "recall.cgi?channel=0&recall=A%20%26%20B%20%231%3F"},
        {"", 1, false, 0, "recall.cgi?channel=0&recall="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(PTZController::cgiRequest(c.command, c.channel, c.videoServer, c.camID), c.expected);
    }
}

// The channel number inside the parameter name is shifted in the same way: channel 4 asks for c3.
TEST(PTZRequests, CameraIDQueryNamesTheChannelFromZero) {
    EXPECT_EQ(PTZController::cameraIDQuery(4), "getparam.cgi?camctrl_c3_cameraid=");
    EXPECT_EQ(PTZController::cameraIDQuery(1), "getparam.cgi?camctrl_c0_cameraid=");
}

// Two kinds of failure are kept apart. A missing tag or closing quote reads as camera ID 0, while
// a quoted value that is empty, negative, not a number or too large gives no ID at all. The
// channel in the tag is not compared with anything, so c0 and c3 are both accepted.
TEST(PTZRequests, CameraIDAnswers) {
    struct Case {
        const char* name;
        const char* answer;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"plain", "camctrl_c3_cameraid='2'\r\n", 2},
        {"tag in another case", "CAMCTRL_C3_CAMERAID='15'", 15},
        {"among other lines", "a='1'\r\ncamctrl_c0_cameraid='4'\r\nb='x'\r\n", 4},
        {"missing tag", "camctrl_c3_isptz='1'", 0},
        {"no closing quote", "camctrl_c3_cameraid='2", 0},
        {"empty value", "camctrl_c3_cameraid=''", std::nullopt},
        {"not a number", "camctrl_c3_cameraid='abc'", std::nullopt},
        {"negative", "camctrl_c3_cameraid='-3'", std::nullopt},
        {"beyond 64 bits", "camctrl_c3_cameraid='99999999999999999999'", std::nullopt},
        {"leading number is taken", "camctrl_c3_cameraid='7 (ptz)'", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PTZController::cameraIDFromAnswer(c.answer), c.expected);
    }
}

// The two accepted texts share 401 and the letters "authoriz", in different case and in either
// order. One of the two without the other is not enough.
TEST(PTZRequests, UnauthorisedAnswerNeedsBothWords) {
    EXPECT_TRUE(PTZController::answerSaysUnauthorized("401 Authorization Required"));
    EXPECT_TRUE(PTZController::answerSaysUnauthorized("<h1>UNAUTHORIZED</h1> code 401"));
    EXPECT_FALSE(PTZController::answerSaysUnauthorized("error 401"));
    EXPECT_FALSE(PTZController::answerSaysUnauthorized("authorization ok"));
    EXPECT_FALSE(PTZController::answerSaysUnauthorized(""));
}

TEST(PTZRequests, OlderModelsTakeNoFolder) {
    // The model is streamed into the message because the loop has no trace to tell which entry
    // failed.
    for (const char* model : PTZController::kFolderlessModels)
        EXPECT_EQ(PTZController::permissionForModel(std::string(model)), "") << model;
    // A name that is not matched, no model and an empty model all get the "viewer" folder; the
    // empty answer is kept for the listed models.
    EXPECT_EQ(PTZController::permissionForModel(std::string("oldptz-a")), "viewer");
    EXPECT_EQ(PTZController::permissionForModel(std::nullopt), "viewer");
    EXPECT_EQ(PTZController::permissionForModel(std::string("")), "viewer");
}

}  // namespace
}  // namespace liveptz
