// The configuration screen's decisions without a window: port defaults of the HTTPS switch, the
// input check, the duplicate check, typing limits, what a substation locks, the information and
// rename answers and when a server's group is emptied.
#include "DeviceConfigRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace adding;

// ---- HTTPS switch -------------------------------------------------------------------------------

TEST(HttpsPortDefault, FollowsKindReportedPortsAndLoadedState) {
    // `on` is the switch after the flip and `loadedHTTPS` is the scheme the form opened with. When
    // the two agree, the expected port is the one that was loaded. When they differ, a port for
    // the new scheme is proposed.
    struct Case {
        const char* what;
        DeviceKind kind;
        bool on;
        bool loadedHTTPS;
        std::optional<ReportedPorts> camera;
        std::string expected;
    };
    // A port reported by the camera goes before the fixed default: with 8080 and 8443 reported,
    // switching on gives 8443, and without facts it gives 443. A server has defaults of its own,
    // 3443 with HTTPS and 3454 without.
    const std::vector<Case> cases = {
        {"server on", DeviceKind::Server, true, false, std::nullopt, "3443"},
        {"server off from https", DeviceKind::Server, false, true, std::nullopt, "3454"},
        {"server back to loaded", DeviceKind::Server, false, false, std::nullopt, "8000"},
        {"camera reports its https port", DeviceKind::Camera, true, false, ReportedPorts{8080, 8443}, "8443"},
        {"camera reports its http port", DeviceKind::Camera, false, true, ReportedPorts{8080, 8443}, "8080"},
        {"camera without facts on", DeviceKind::Camera, true, false, std::nullopt, "443"},
        {"camera without facts off", DeviceKind::Camera, false, true, std::nullopt, "80"},
        // Back to the loaded state restores the loaded port, not the camera's HTTP port.
        {"camera back to loaded", DeviceKind::Camera, false, false, ReportedPorts{8080, 8443}, "8000"},
    };
    // The loaded port passed in is 8000 for each row. It equals none of the defaults or reported
    // ports in the table, so an answer of 8000 can only mean that the loaded port was restored.
    for (const Case& c : cases) {
        EXPECT_EQ(portForHTTPSSwitch(c.kind, c.on, c.loadedHTTPS, "8000", c.camera), c.expected) << c.what;
    }
}

// ---- Input check --------------------------------------------------------------------------------

TEST(ConfigInputCheck, OneBannerForTheFirstProblemAndEveryBadFieldMarked) {
    // The three flags are judged separately, since several fields can be marked at once, while
    // `banner` holds the single message key shown. An empty banner stands for accepted input.
    struct Case {
        const char* name;
        const char* address;
        const char* port;
        bool nameBad, addressBad, portBad;
        std::string banner;
    };
    // With several faults the banner follows the order name, address, port: "a b" with port 0
    // marks both fields but reports the address. "1.2.3" fails because digits and dots alone are
    // held to the four-part IPv4 form, while "cam-1.example" passes as a host name. Port text must
    // be digits throughout, so " 80" is not trimmed and "80abc" is not cut down to 80.
    const std::vector<Case> cases = {
        {"Cam", "192.168.1.20", "80", false, false, false, ""},
        {"Cam", "cam-1.example", "65535", false, false, false, ""},
        {"", "", "", true, true, true, "device_name_is_empty"},
        {"Cam", "256.1.1.1", "80", false, true, false, "address_format_is_incorrect"},
        {"Cam", "a b", "0", false, true, true, "address_format_is_incorrect"},
        {"Cam", "1.2.3", "80", false, true, false, "address_format_is_incorrect"},
        {"Cam", "cam/x", "80", false, true, false, "address_format_is_incorrect"},
        {"Cam", "10.0.0.1", "0", false, false, true, "please_input_the_port_value_from_1_to_65535"},
        {"Cam", "10.0.0.1", "65536", false, false, true, "please_input_the_port_value_from_1_to_65535"},
        {"Cam", "10.0.0.1", " 80", false, false, true, "please_input_the_port_value_from_1_to_65535"},
        {"Cam", "10.0.0.1", "80abc", false, false, true, "please_input_the_port_value_from_1_to_65535"},
    };
    for (const Case& c : cases) {
        const ConfigInputCheck got = checkInput(c.name, c.address, c.port);
        EXPECT_EQ(got.nameBad, c.nameBad) << c.address;
        EXPECT_EQ(got.addressBad, c.addressBad) << c.address;
        EXPECT_EQ(got.portBad, c.portBad) << c.address << " " << c.port;
        EXPECT_EQ(got.banner, c.banner) << c.address << " " << c.port;
        // `ok()` has to agree with the banner in each row; otherwise an apply could go ahead under
        // an error message, or stop without giving one.
        EXPECT_EQ(got.ok(), c.banner.empty());
    }
}

TEST(ConfigInputCheck, AddressLengthAndShapeLimits) {
    // The limit lies between 253 and 254 characters. The letter "a" keeps the text valid as a host
    // name, so length is the one thing that differs between these two checks.
    EXPECT_FALSE(checkInput("Cam", std::string(253, 'a'), "80").addressBad);
    EXPECT_TRUE(checkInput("Cam", std::string(254, 'a'), "80").addressBad);
    EXPECT_TRUE(checkInput("Cam", std::string(2000, '9'), "80").addressBad);  // digits only: an IPv4 check
    // A trailing dot, which a host name may carry, is refused here because the text consists of
    // digits and dots and is therefore measured as an IPv4 address.
    EXPECT_TRUE(checkInput("Cam", "1.2.3.4.", "80").addressBad);
    // The two escaped bytes are one accented letter in UTF-8. A letter outside ASCII makes the
    // address bad.
    EXPECT_TRUE(checkInput("Cam", "caf\xc3\xa9.example", "80").addressBad);
    EXPECT_EQ(parsePort("65535"), 65535);
    // Twenty digits exceed what 64 bits can hold, so the parser must report no value; a wrapped
    // number could otherwise land in the range 1 to 65535.
    EXPECT_EQ(parsePort("99999999999999999999"), std::nullopt);
}

// ---- Duplicate check ----------------------------------------------------------------------------

TEST(ConfigDuplicateCheck, FindsAnotherDeviceByOwnOrReportedPortInAnyLetterCase) {
    // The fields are ID, address, the record's own port and the ports the device reported. The
    // device being edited is compared with the others both by its own port and by reported ones.
    const StoredDevice self{"self", "cam.example", 80, {80, 443}};
    // `self` is in the list too, as it would be in the store, so the check has to pass over it.
    // "sub-of-self" has the same address and port in other letters and must not count as a clash
    // either, or a device with substations could not be saved unchanged.
    const std::vector<StoredDevice> stored = {
        self,
        {"sub-of-self", "CAM.example", 80, {}},  // shares the configured device's address
        {"https-reported", "other.example", 9000, {9000, 9443}},
        {"unloaded", "bare.example", 8081, {}},  // facts not loaded: own port only
    };
    struct Case {
        const char* address;
        std::int64_t port;
        std::optional<std::string> expected;
    };
    // A clash needs both the address and a port to match: "bare.example" is taken on 8081 but free
    // on 8082. The expected value is the ID of the device that was found, and no value means the
    // address may be used.
    const std::vector<Case> cases = {
        {"cam.example", 80, std::nullopt},          // unchanged
        {"CAM.Example", 80, std::nullopt},          // only the letter case changed
        {"other.example", 9443, "https-reported"},  // through the reported HTTPS port
        {"OTHER.example", 9000, "https-reported"},  // another letter case
        {"bare.example", 8081, "unloaded"},         // through the record's own port
        {"bare.example", 8082, std::nullopt},      {"free.example", 80, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deviceAlreadyInUse(self, c.address, c.port, stored), c.expected) << c.address << ":" << c.port;
    }
}

// ---- Typing -------------------------------------------------------------------------------------

TEST(ConfigTyping, LimitsByTagAndLineFeedActsAsReturn) {
    // `newLength` is the length the field would have after the edit, which is what the limits
    // apply to, not the length of the inserted text.
    struct Case {
        int tag;
        int newLength;
        std::u16string replacement;
        EditVerdict expected;
    };
    // The pairs of rows sit on either side of each limit: 128 for the address, 5 for the port and
    // 64 for the user name, while the name has none up to the 5000 tried here. The port also takes
    // digits only, so "a" is refused at length 2, well under its limit. Line feeds are looked at
    // before length: the password row of 300 gives Return, not Refuse.
    const std::vector<Case> cases = {
        {kAddressTag, 128, u"a", EditVerdict::Accept},
        {kAddressTag, 129, u"a", EditVerdict::Refuse},
        {kPortTag, 5, u"9", EditVerdict::Accept},
        {kPortTag, 6, u"9", EditVerdict::Refuse},
        {kPortTag, 2, u"a", EditVerdict::Refuse},
        {kPortTag, 0, u"", EditVerdict::Accept},  // emptied
        {kUsernameTag, 64, u"x", EditVerdict::Accept},
        {kUsernameTag, 65, u"x", EditVerdict::Refuse},
        {kPasswordTag, 65, u"x", EditVerdict::Refuse},
        {kNameTag, 5000, u"x", EditVerdict::Accept},
        {kLockedNameTag, 5000, u"x", EditVerdict::Accept},
        // A pasted line feed is never inserted, whatever the length.
        {kPasswordTag, 300, u"secret\nmore", EditVerdict::Return},
        {kAddressTag, 3, u"\n", EditVerdict::Return},
        {kNameTag, 3, u"a\r\n", EditVerdict::Return},
    };
    for (const Case& c : cases) {
        // Typed at the end of a text that leaves `newLength` with the replacement.
        const int current = c.newLength - static_cast<int>(c.replacement.size());
        // The current length is worked back from the wanted result. For the address row of 129
        // with one letter it is 128; for the password row of 300 with its 11 characters it is 289.
        EXPECT_EQ(editVerdict(c.tag, current, 0, c.replacement), c.expected) << c.tag << " " << c.newLength;
    }
}

// ---- Locks --------------------------------------------------------------------------------------

TEST(ConfigLocks, SubstationLocksAllButTheNameAndOnlyATopServerUpdates) {
    // The substation is asked with `true`, the value that gives a server its update button, so the
    // missing button below comes from the kind and not from the flag.
    const FieldLocks sub = fieldLocks(DeviceKind::Substation, true);
    EXPECT_FALSE(sub.connectionEditable);
    EXPECT_EQ(sub.nameTag, kLockedNameTag);
    EXPECT_TRUE(sub.nameReturnIsDone);
    EXPECT_FALSE(sub.showsUpdate);

    // For a server the second argument alone decides whether the update button shows. The camera
    // further down gets `true` as well and still has none.
    EXPECT_TRUE(fieldLocks(DeviceKind::Server, true).showsUpdate);
    EXPECT_FALSE(fieldLocks(DeviceKind::Server, false).showsUpdate);
    const FieldLocks camera = fieldLocks(DeviceKind::Camera, true);
    EXPECT_TRUE(camera.connectionEditable);
    EXPECT_EQ(camera.nameTag, kNameTag);
    EXPECT_FALSE(camera.showsUpdate);
}

// ---- Information answer ---------------------------------------------------------------------------

TEST(ConfigInformationAnswer, ServerRetriesOnceWithTheOtherAuthentication) {
    // Stored with digest: the first 401 retries with NTLM.
    InfoDecision first = infoDecision(DeviceKind::Server, false, false, 401);
    // The two flags passed are the stored authentication and the one just tried. While they are
    // equal no retry has happened yet, so a 401 flips `tryNTLM` from false to true and asks for
    // one more request.
    EXPECT_EQ(first.step, InfoStep::RetryOtherAuth);
    EXPECT_TRUE(first.tryNTLM);
    // The retry accepted: NTLM is what gets stored.
    EXPECT_EQ(infoDecision(DeviceKind::Server, false, true, 200).step, InfoStep::Accepted);
    // An accepted answer must hand the tried flag back unchanged, because that value goes into the
    // record. Returning the stored one would save digest for a server that had just accepted NTLM.
    EXPECT_TRUE(infoDecision(DeviceKind::Server, false, true, 200).tryNTLM);
    // Refused again: the credential alert, and the next apply starts with digest again.
    const InfoDecision second = infoDecision(DeviceKind::Server, false, true, 401);
    // Stored false and tried true differ, which shows that the retry has been spent. A further 401
    // therefore ends the exchange, and the two methods cannot alternate without end.
    EXPECT_EQ(second.step, InfoStep::CredentialsRefused);
    EXPECT_FALSE(second.tryNTLM);
    // Stored with NTLM: the retry is digest.
    EXPECT_FALSE(infoDecision(DeviceKind::Server, true, true, 401).tryNTLM);
    // A substation follows the server's rule and gets the second attempt.
    EXPECT_EQ(infoDecision(DeviceKind::Substation, false, false, 401).step, InfoStep::RetryOtherAuth);
}

// A camera gets no second attempt: its first 401 is already the refusal, although the flags passed
// are the same as in the server's first try.
TEST(ConfigInformationAnswer, CameraRefusalAndOtherStatuses) {
    struct Case {
        DeviceKind kind;
        std::int64_t status;
        InfoStep expected;
    };
    // Zero and -1 are no HTTP statuses, yet they end as `Failed` just as 404 and 500 do. Only 401
    // may blame the credentials, so a lost connection does not send the user off to correct a
    // password.
    const std::vector<Case> cases = {
        {DeviceKind::Camera, 401, InfoStep::CredentialsRefused},
        {DeviceKind::Camera, 200, InfoStep::Accepted},
        {DeviceKind::Camera, 0, InfoStep::Failed},
        {DeviceKind::Camera, 500, InfoStep::Failed},
        {DeviceKind::Server, 404, InfoStep::Failed},
        {DeviceKind::Server, -1, InfoStep::Failed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(infoDecision(c.kind, false, false, c.status).step, c.expected) << c.status;
    }
}

// The old address and port come first, then the new ones. The server's group goes when either
// differs; letter case in the address does not count as a change, and a camera keeps its group
// even when both differ.
TEST(ConfigServerGroup, ClearedOnlyWhenAddressOrPortChanged) {
    EXPECT_FALSE(clearsServerGroup(DeviceKind::Server, "nvr.example", 3454, "nvr.example", 3454));
    EXPECT_FALSE(clearsServerGroup(DeviceKind::Server, "nvr.example", 3454, "NVR.example", 3454));
    EXPECT_TRUE(clearsServerGroup(DeviceKind::Server, "nvr.example", 3454, "nvr.example", 3455));
    EXPECT_TRUE(clearsServerGroup(DeviceKind::Server, "nvr.example", 3454, "10.0.0.9", 3454));
    EXPECT_FALSE(clearsServerGroup(DeviceKind::Camera, "cam.example", 80, "10.0.0.9", 81));
}

// The second argument says whether a rename is wanted, and it wins for the camera and the server.
// Without one, a camera or a substation is finished, while a server still has its substations to
// rebuild.
TEST(ConfigAfterStore, RenameFirstThenSuccessOrRebuild) {
    EXPECT_EQ(afterStore(DeviceKind::Camera, true), AfterStore::Rename);
    EXPECT_EQ(afterStore(DeviceKind::Camera, false), AfterStore::Success);
    EXPECT_EQ(afterStore(DeviceKind::Substation, false), AfterStore::Success);
    EXPECT_EQ(afterStore(DeviceKind::Server, false), AfterStore::Rebuild);
    EXPECT_EQ(afterStore(DeviceKind::Server, true), AfterStore::Rename);
}

// ---- Rename answer --------------------------------------------------------------------------------

TEST(ConfigRenameAnswer, MessagesByStatus) {
    // `next` and `message` exclude each other: a success names the following step and has no text,
    // a failure has a message key and no next step.
    struct Case {
        DeviceKind kind;
        std::int64_t status;
        std::optional<AfterStore> next;
        std::string message;
    };
    // After status 200 a server goes on to the rebuild that the rename had put off, while the
    // other kinds are done. The value 80260004 passes through the same status argument as the HTTP
    // codes and has to give the same message as 401.
    const std::vector<Case> cases = {
        {DeviceKind::Camera, 200, AfterStore::Success, ""},
        {DeviceKind::Substation, 200, AfterStore::Success, ""},
        {DeviceKind::Server, 200, AfterStore::Rebuild, ""},
        {DeviceKind::Camera, 400, std::nullopt, "this_device_doesnt_support_renaming"},
        {DeviceKind::Server, 401, std::nullopt, "obtain_authorization_before_editing_device_name"},
        {DeviceKind::Server, 80260004, std::nullopt, "obtain_authorization_before_editing_device_name"},
        {DeviceKind::Server, 500, std::nullopt, "failed_connecting_to_device"},
        {DeviceKind::Camera, 0, std::nullopt, "failed_connecting_to_device"},
    };
    for (const Case& c : cases) {
        const RenameDecision got = renameDecision(c.kind, c.status);
        EXPECT_EQ(got.next, c.next) << c.status;
        EXPECT_EQ(got.failureMessage, c.message) << c.status;
    }
}

}  // namespace
