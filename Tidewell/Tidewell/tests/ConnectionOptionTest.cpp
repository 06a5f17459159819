/*
 * Exercises ConnectionOption against fakes, so no test here opens a connection. A test feeds it a
 * TConnectionOption record and parameters, runs translate, and compares the streamer options and
 * creation record that come out. For the device probe, requestSysInfo goes through a client made
 * by a factory the test installs. The fake client stores the request, and the test plays the
 * device by calling the stored callback. A usable reply makes the option call its owner's
 * connectAfterProbe, where the fixture's owner runs translate again. The last part repeats this
 * with replies arriving on a Worker thread.
 */
#include "ConnectionOption.h"

#include "Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using QNTR::ConnectionOption;
using QNTR::t_StreamerCodecEntry;

struct Status {
    std::uint32_t code;
    std::uintptr_t value1;
    std::uintptr_t value2;
    std::string text;  // the model name of status 31
};

// The connection, as far as the option sees it.
class FakeOwner : public QNTR::ConnectionOptionOwner {
public:
    std::intptr_t onStatusCallback(std::uint32_t code, std::uintptr_t value1, std::uintptr_t value2) override {
        Status status{code, value1, value2, {}};
        // For this one code value1 is a pointer to a C string carried as an integer. The text is
        // copied during the call, so a test can compare it later without relying on how long the
        // option keeps that string.
        if (code == kTidewellStatusModelResolved) {
            status.text = reinterpret_cast<const char*>(value1);
        }
        statuses.push_back(status);
        return 0;
    }
    void markProbeError() override { ++probeErrors; }
    int connectAfterProbe() override {
        ++connects;
        // The pointer is null when a test builds its own FakeOwner and does not set it; the
        // connect is then counted but nothing is translated. When set, translate runs from inside
        // the option's own call to its owner, so the option must allow that re-entry.
        if (option != nullptr) {
            translateResult = option->translate();
        }
        return connectResult;
    }
    QNTR::Worker* getWorker() override { return nullptr; }
    QNTR::StreamerStatusCallback streamerStatusCallback() override {
        // The returned callback captures this, so the owner has to outlive every creation record
        // that holds a copy.
        return [this](QNTR::e_streamer_status, std::uintptr_t, std::uintptr_t) { ++streamerEvents; };
    }
    QNTR::OptionInstanceSettings instanceSettings() override { return settings; }

    std::vector<Status> statuses;
    int probeErrors = 0;
    int connects = 0;
    int connectResult = 0;
    // Starts at a value that differs from both the 0 and the -1 the tests expect of translate, so
    // a comparison with 0 also proves that translate was called.
    int translateResult = -99;
    int streamerEvents = 0;
    ConnectionOption* option = nullptr;
    QNTR::OptionInstanceSettings settings;
};

// What the option asked of its HTTP client.
struct ProbeLog {
    // The callback is kept so that a test decides when the reply comes, including after a cancel
    // or a second time.
    struct Request {
        std::string path;
        QNTR::Network::HTTP::t_httprequest_option options;
        QNTR::ProbeClient::ResponseCallback callback;
    };
    // Counts factory calls, not connections. One client may be connected several times, so this
    // stays at 1 while targets grows.
    int created = 0;
    bool tls = false;
    QNTR::t_StreamerProxy proxy{};
    std::vector<std::string> targets;  // "host user password port"
    int disconnects = 0;
    std::vector<Request> requests;
    // Any value other than 0 makes the fake client refuse requests and hand this value back.
    int requestResult = 0;
};

// Shares the log with the test, because the option owns the client through a unique_ptr and may
// destroy it. What was recorded stays readable afterwards.
class FakeProbe : public QNTR::ProbeClient {
public:
    explicit FakeProbe(std::shared_ptr<ProbeLog> log) : log_(std::move(log)) {}
    int connect(const std::string& host, const std::string& user, const std::string& password,
                std::uint16_t port) override {
        log_->targets.push_back(host + " " + user + " " + password + " " + std::to_string(port));
        return 0;
    }
    int disconnect() override {
        ++log_->disconnects;
        return 0;
    }
    int asyncRequest(const std::string& path, ResponseCallback callback,
                     const QNTR::Network::HTTP::t_httprequest_option& options) override {
        // A refused request is neither logged nor given a callback to answer, so the requests list
        // holds accepted ones only.
        if (log_->requestResult != 0) {
            return log_->requestResult;
        }
        log_->requests.push_back({path, options, std::move(callback)});
        return 0;
    }

private:
    std::shared_ptr<ProbeLog> log_;
};

// Builds a valid record for a TCP viewer on port 8080. The flags say which numeric fields count:
// port and media mode here, while a test that wants the channel, size, quality or codec masks read
// must add their flags. The text pointers are stored as given, so the server type string must live
// as long as the record is used.
TConnectionOption makeRecord(const char* serverType, std::int32_t protocol = kTidewellTransportTCP) {
    TConnectionOption record;
    // Zeroing first leaves the fields not set below, such as channel, sizeText and the codec
    // masks, at 0, so a case sees only the values it puts there.
    std::memset(&record, 0, sizeof record);
    record.serverType = serverType;
    record.host = "10.1.2.3";
    record.user = "viewer";
    record.password = "secret";
    record.port = 8080;
    record.protocol = protocol;
    record.mediaMode = 3;
    record.flags = kTidewellOptPort | kTidewellOptMediaMode;
    return record;
}

// Wires one option to one owner and one probe log. Tests that loop over cases either reset the
// owner's counters for each row or build a separate ConnectionOption, so that nothing carries over
// from the row before.
class ConnectionOptionTest : public ::testing::Test {
protected:
    ConnectionOptionTest() {
        owner.option = &option;
        // The lambda holds its own shared reference to the log, and it records the TLS choice and
        // proxy that the option passes at the moment the client is made. The Worker is ignored,
        // since FakeOwner returns null for it.
        option.setProbeClientFactory([log = probe](QNTR::Worker*, bool tls, const QNTR::t_StreamerProxy& proxy) {
            ++log->created;
            log->tls = tls;
            log->proxy = proxy;
            return std::make_unique<FakeProbe>(log);
        });
    }

    // The record is a local that ends with this call, so later calls on the option cannot depend
    // on its address. An ASSERT inside a helper leaves only the helper; the calling test goes on.
    void set(const char* serverType, std::int32_t protocol = kTidewellTransportTCP) {
        TConnectionOption record = makeRecord(serverType, protocol);
        ASSERT_EQ(option.setOption(&record, 0, 0), 0);
    }

    // Answers the last request the option sent.
    void answer(std::uint32_t status, const std::string& body = {}) {
        ASSERT_FALSE(probe->requests.empty());
        // The callback is copied out before it is called. Calling it may make the option send its
        // next request, which appends to the vector and could move the element that is being
        // executed.
        auto callback = probe->requests.back().callback;
        // The client delivers the body followed by a NUL that its length counts.
        std::vector<std::uint8_t> data(body.begin(), body.end());
        data.push_back(0);
        // Only status 200 carries data; for other statuses the body argument is dropped and the
        // callback gets null with length 0. An empty body with 200 still arrives as one byte, the
        // NUL, with length 1.
        callback(status, status == 200 ? data.data() : nullptr,
                 status == 200 ? static_cast<std::uint32_t>(data.size()) : 0, status == 200 ? 1 : 212);
    }

    std::vector<std::uint32_t> codes() const {
        std::vector<std::uint32_t> result;
        for (const Status& s : owner.statuses) {
            result.push_back(s.code);
        }
        return result;
    }

    // Declaration order matters: the option is built from owner, and members are destroyed in
    // reverse, so the option goes first while its owner and the log still exist.
    FakeOwner owner;
    std::shared_ptr<ProbeLog> probe = std::make_shared<ProbeLog>();
    ConnectionOption option{owner};
};

// Collects the codecs that are set, so {1, 4, 0, 0, 0} becomes {1, 4}. The reserved words are
// checked in the empty entries too, which is why callers pass the full length of the array.
std::vector<std::uint32_t> codecs(const t_StreamerCodecEntry* list, std::uint32_t count) {
    std::vector<std::uint32_t> result;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (list[i].codec != 0) {
            result.push_back(list[i].codec);
        }
        EXPECT_EQ(list[i].reserved1, 0u);
        EXPECT_EQ(list[i].reserved2, 0u);
    }
    return result;
}

// ---- The option record ------------------------------------------------------------------------

TEST_F(ConnectionOptionTest, LocalhostSpellingsBecomeTheLoopbackAddress) {
    // Three spellings are replaced and "localHost" is not, so a general comparison without case
    // would break this test. Other host names pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"localhost", "127.0.0.1"}, {"LOCALHOST", "127.0.0.1"},     {"LocalHost", "127.0.0.1"},
        {"localHost", "localHost"}, {"cam.example", "cam.example"},
    };
    for (const auto& [host, expected] : cases) {
        SCOPED_TRACE(host);
        TConnectionOption record = makeRecord("Darwin");
        record.host = host;
        option.setOption(&record, 0, 0);
        ASSERT_EQ(option.translate(), 0);
        EXPECT_EQ(option.createInfo().host, expected);
    }
}

TEST_F(ConnectionOptionTest, NullTextsAreReadAsEmptyAndWrittenBack) {
    TConnectionOption record = makeRecord(nullptr);
    record.host = nullptr;
    record.user = nullptr;
    record.password = nullptr;
    ASSERT_EQ(option.setOption(&record, 0, 0), 0);
    // setOption writes into the caller's record: the null pointers are replaced by pointers to
    // real text. The missing server type comes back as "auto", not as an empty string, and that in
    // turn makes needSysInfo ask for a probe.
    ASSERT_NE(record.host, nullptr);
    EXPECT_STREQ(record.host, "");
    ASSERT_NE(record.serverType, nullptr);
    EXPECT_STREQ(record.serverType, "auto");
    EXPECT_EQ(option.modelName(), "auto");
    EXPECT_EQ(option.needSysInfo(), 1);
}

TEST_F(ConnectionOptionTest, LongTextsAreCut) {
    const std::string host(300, 'h');
    const std::string user(100, 'u');
    TConnectionOption record = makeRecord("Darwin");
    record.host = host.c_str();
    record.user = user.c_str();
    // Eleven bytes are the ten digits and their terminator.
    std::memcpy(record.sizeText, "1234567890", 11);
    option.setOption(&record, 0, 0);
    ASSERT_EQ(option.translate(), 0);
    // The cut is silent and translate still succeeds: 300 characters of host become 255, and 100
    // of user become 64.
    EXPECT_EQ(option.createInfo().host, host.substr(0, 255));
    EXPECT_EQ(option.createInfo().user, user.substr(0, 64));
}

TEST_F(ConnectionOptionTest, PortOfTheCreationRecord) {
    struct Case {
        const char* name;
        bool httpsBefore;
        bool httpsAfter;
        std::uint32_t flags;
        std::uint32_t port;
    };
    // The HTTPS parameter affects the port only if it is set before the record: then 443 wins even
    // over a flagged 8080. Set afterwards it turns HTTPS on but leaves 8080 alone. A caller that
    // wants the default HTTPS port must therefore keep this order.
    const Case cases[] = {
        {"the record's port with flag 0x8", false, false, kTidewellOptPort, 8080},
        {"80 without flag 0x8", false, false, 0, 80},
        {"HTTPS set before the record gives 443", true, false, kTidewellOptPort, 443},
        {"HTTPS set after the record keeps the port", false, true, kTidewellOptPort, 8080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionOption fresh(owner);
        fresh.setParameter(kTidewellParamHTTPS, c.httpsBefore ? 1 : 0, 0);
        TConnectionOption record = makeRecord("Darwin");
        record.flags = c.flags;
        fresh.setOption(&record, 0, 0);
        // Sets the final state again, so a row with HTTPS on before the record keeps it on.
        // Passing httpsAfter alone would switch it off and fail the https check below.
        fresh.setParameter(kTidewellParamHTTPS, (c.httpsBefore || c.httpsAfter) ? 1 : 0, 0);
        ASSERT_EQ(fresh.translate(), 0);
        EXPECT_EQ(fresh.createInfo().port, c.port);
        // The record's own port is kept apart from the one used to connect. It stays 8080 even in
        // the rows where the connection uses 80 or 443.
        EXPECT_EQ(fresh.createInfo().recordPort, 8080);
        EXPECT_EQ(fresh.streamerOption().https, (c.httpsBefore || c.httpsAfter) ? 1 : 0);
    }
}

TEST_F(ConnectionOptionTest, SetURLKeepsThePathOnlyUpTo2048Characters) {
    // The limit includes 2048: that length is stored, one more is refused with
    // kTidewellInvalidArgument. A refused path and a null path both leave the previous one in
    // place, but null counts as success.
    const std::string longest(2048, 'p');
    const std::string tooLong(2049, 'p');
    EXPECT_EQ(option.setURL("/first", "a=1"), 0);
    EXPECT_EQ(option.setURL(tooLong.c_str(), "b=2"), kTidewellInvalidArgument);
    EXPECT_EQ(option.mediaPath(), "/first");
    EXPECT_EQ(option.setURL(longest.c_str(), nullptr), 0);
    EXPECT_EQ(option.mediaPath(), longest);
    EXPECT_EQ(option.setURL(nullptr, "c=3"), 0);
    EXPECT_EQ(option.mediaPath(), longest);
}

TEST_F(ConnectionOptionTest, ScaleParametersDivideInFloatingPoint) {
    struct Case {
        std::uint32_t id;
        std::uintptr_t value;
        std::uintptr_t extra;
        int result;
        float scale;
    };
    // 3/2 must give 1.5, where integer division would give 1, and the backward parameter negates
    // the quotient. The rows share one option and depend on their order: the last two divide by 0,
    // return -1 and must leave the -0.25 that the row before them stored.
    const Case cases[] = {
        {kTidewellParamForwardScale, 3, 2, 0, 1.5f},    {kTidewellParamBackwardScale, 3, 2, 0, -1.5f},
        {kTidewellParamForwardScale, 8, 1, 0, 8.0f},    {kTidewellParamBackwardScale, 1, 4, 0, -0.25f},
        {kTidewellParamForwardScale, 3, 0, -1, -0.25f}, {kTidewellParamBackwardScale, 3, 0, -1, -0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + ": " + std::to_string(c.value) + "/" + std::to_string(c.extra));
        EXPECT_EQ(option.setParameter(c.id, c.value, c.extra), c.result);
        EXPECT_FLOAT_EQ(option.customPlay().scale(), c.scale);
    }
}

TEST_F(ConnectionOptionTest, ParametersReachTheStreamerOptions) {
    set("Darwin");
    const std::string text(200, 't');
    EXPECT_EQ(option.setParameter(kTidewellParamRTSPFlag, 1, 0), 0);
    // The pointer travels as an integer and the extra argument is stored as rtspValue. The 200
    // characters come back as the first 128.
    EXPECT_EQ(option.setParameter(kTidewellParamRTSPText, reinterpret_cast<std::uintptr_t>(text.c_str()), 77), 0);
    // The two arguments do not land in separate fields: (1, 1) reads back as lastWord 2, and (1,
    // 0) further down as 1.
    EXPECT_EQ(option.setParameter(kTidewellParamRTSPLastWord, 1, 1), 0);
    EXPECT_EQ(option.setParameter(kTidewellParamNTLM, 1, 0), 0);
    EXPECT_EQ(option.setParameter(kTidewellParamProxyCredentials, reinterpret_cast<std::uintptr_t>("pu"),
                                  reinterpret_cast<std::uintptr_t>("pp")),
              0);
    EXPECT_EQ(option.setParameter(99, 1, 1), 0);  // accepted, no effect
    // The second member holds the bits of a float, not a number to convert. 0x40000000 is 2.0 in
    // IEEE 754: sign 0, exponent field 128, so 2 to the power 128 - 127. That is why scale() is
    // expected to return 2.0.
    TPlaybackControl control{"clip", 0x40000000, 2.0f};
    option.setPlaybackControl(control);
    ASSERT_EQ(option.translate(), 0);
    QNTR::t_StreamerOption so = option.streamerOption();
    EXPECT_EQ(so.rtspFlag, 1);
    EXPECT_EQ(std::string(so.rtspText), text.substr(0, 128));
    EXPECT_EQ(so.rtspValue, 77u);
    EXPECT_EQ(so.lastWord, 2u);
    EXPECT_EQ(so.ntlm, 1);
    EXPECT_STREQ(so.proxy.user, "pu");
    EXPECT_STREQ(so.proxy.password, "pp");
    EXPECT_STREQ(so.customPlay.name, "clip");
    EXPECT_FLOAT_EQ(so.customPlay.scale(), 2.0f);
    EXPECT_FLOAT_EQ(so.customPlay.speed, 2.0f);

    // A null text keeps the old one; null credentials clear their half; 13 keeps what says 0xFFFFFFFF.
    option.setParameter(kTidewellParamRTSPText, 0, 5);
    option.setParameter(kTidewellParamRTSPLastWord, 1, 0);
    option.setParameter(kTidewellParamProxyCredentials, reinterpret_cast<std::uintptr_t>("pu2"), 0);
    option.setParameter(kTidewellParamTransport, 0xFFFFFFFF, 0xFFFFFFFF);
    ASSERT_EQ(option.translate(), 0);
    so = option.streamerOption();
    EXPECT_EQ(std::string(so.rtspText), text.substr(0, 128));
    EXPECT_EQ(so.lastWord, 1u);
    EXPECT_STREQ(so.proxy.user, "pu2");
    EXPECT_STREQ(so.proxy.password, "");
    // Both values still come from the record, TCP from set and media mode 3 from makeRecord,
    // because 0xFFFFFFFF was passed in each place.
    EXPECT_EQ(option.transport(), kTidewellTransportTCP);
    EXPECT_EQ(so.mediaMode, 3u);
    // With real values the same parameter changes both settings in one call, the transport from
    // its first argument and the media mode from its second.
    option.setParameter(kTidewellParamTransport, kTidewellTransportUDP, 1);
    ASSERT_EQ(option.translate(), 0);
    EXPECT_EQ(option.streamerOption().transport, static_cast<std::uint32_t>(kTidewellTransportUDP));
    EXPECT_EQ(option.streamerOption().mediaMode, 1u);
}

// ---- Probe decision ---------------------------------------------------------------------------

TEST_F(ConnectionOptionTest, NeedSysInfoDecidesFromModelTransportPathAndPort) {
    struct Case {
        const char* name;
        const char* serverType;
        std::int32_t protocol;
        const char* path;
        std::uint32_t rtspPort;
        int needed;
        bool useProbed;
    };
    // For the generation 7 model the transport decides what must be known. TCP needs both a path
    // and an RTSP port, so "/live.sdp" alone still probes and adding 554 stops it. The tunnel, UDP
    // and multicast need only the path; a port without a path does not help the tunnel. The
    // special names match without regard to case, and a model outside the table is probed.
    const Case cases[] = {
        {"auto", "auto", 1, nullptr, 0, 1, true},
        {"Auto in other case", "AUTO", 1, nullptr, 0, 1, true},
        {"empty model", "", 1, nullptr, 0, 1, true},
        {"Darwin", "Darwin", 1, nullptr, 0, 0, false},
        {"MJPEG", "MJPEG", 1, nullptr, 0, 0, false},
        {"AxisH264", "AxisH264", 1, nullptr, 0, 0, false},
        {"ONVIF in other case", "onvif", 1, nullptr, 0, 0, false},
        {"RTSP-only family", "Dunmore-QAK-7", 1, nullptr, 0, 0, false},
        {"generation 2 in the table", "NQ2111-ABCD", 1, nullptr, 0, 0, false},
        {"generation 4 in the table", "KR4111-ABCD", 1, nullptr, 0, 0, false},
        {"generation 4 but QW", "QW4111-ABCD", 1, nullptr, 0, 1, true},
        {"unknown model", "ZZ9111-ABCD", 1, nullptr, 0, 1, true},
        {"generation 7, TCP, nothing known", "NQ7111-ABCD", 1, nullptr, 0, 1, true},
        {"generation 7, TCP, path but no port", "NQ7111-ABCD", 1, "/live.sdp", 0, 1, true},
        {"generation 7, TCP, path and port", "NQ7111-ABCD", 1, "/live.sdp", 554, 0, false},
        {"generation 7, UDP, full URL", "NQ7111-ABCD", 2, "rtsp://10.1.2.3/live.sdp", 0, 0, false},
        {"generation 7, tunnel, path", "NQ7111-ABCD", 0, "/live.sdp", 0, 0, false},
        {"generation 7, tunnel, no path", "NQ7111-ABCD", 0, nullptr, 554, 1, true},
        {"generation 7, multicast, path", "NQ7111-ABCD", 3, "/live.sdp", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new option for each row, because setURL with a null path keeps an earlier path, and a
        // row that expects nothing to be known would then inherit one. The shared owner still
        // points at the fixture's option, which does not matter as no probe is sent here.
        ConnectionOption fresh(owner);
        TConnectionOption record = makeRecord(c.serverType, c.protocol);
        fresh.setOption(&record, 0, 0);
        fresh.setURL(c.path, nullptr);
        fresh.setParameter(kTidewellParamRTSPPort, c.rtspPort, 0);
        EXPECT_EQ(fresh.needSysInfo(), c.needed);
        EXPECT_EQ(fresh.useProbedTarget(), c.useProbed);
    }
}

// ---- Translation ------------------------------------------------------------------------------

TEST_F(ConnectionOptionTest, TranslateChoosesTheStreamerFromTheModel) {
    struct Case {
        const char* name;
        const char* serverType;
        std::int32_t protocol;
        std::int32_t mediaMode;
        int result;
        std::int32_t kind;
        std::uint32_t streamType;
        std::int32_t talkType;
        std::uint32_t transport;
        std::uint32_t mode;
        const char* path;
    };
    // The rows of kind 1 and 2 end at transport 0 and mode 2, whatever the record asked for. In
    // the Drox rows, bit 3 of the media mode is removed: 0xA (8 + 2) leaves 2, 0x8 leaves nothing
    // and falls back to 2, and 0x5 has no bit 3 and stays. For generation 3 with audio, mode 7
    // becomes 2 over the tunnel and 3 over UDP.
    const Case cases[] = {
        {"Darwin server", "Darwin", 1, 3, 0, 5, 4, 4, 1, 3, "/live.sdp"},
        {"MJPEG server", "MJPEG", 1, 3, 0, 1, 1, 1, 0, 2, "/cgi-bin/video.jpg"},
        {"generation 2", "NQ2111-ABCD", 2, 3, 0, 1, 1, 1, 0, 2, "/cgi-bin/video.jpg"},
        {"generation 3 with audio over the tunnel", "NQ3111-ABCD", 0, 7, 0, 3, 2, 2, 0, 2, "/cgi-bin/video.jpg"},
        {"generation 3 with audio over UDP", "NQ3111-ABCD", 2, 7, 0, 3, 2, 2, 2, 3, "/cgi-bin/video.jpg"},
        {"generation 3 without audio", "NQ3161-ABCD", 2, 7, 0, 2, 2, 2, 0, 2, "/cgi-bin/video.jpg"},
        {"Drox: TCP becomes the tunnel, bit 3 leaves the mode", "KR4111-ABCD", 1, 0xA, 0, 4, 3, 3, 0, 2,
         "/cgi-bin/viewer/video.jpg"},
        {"Drox: mode 8 alone becomes 2", "KR5111-ABCD", 2, 0x8, 0, 4, 3, 3, 2, 2, "/cgi-bin/viewer/video.jpg"},
        {"Drox: mode without bit 3 stays", "KR6111-ABCD", 2, 0x5, 0, 4, 3, 3, 2, 5, "/cgi-bin/viewer/video.jpg"},
        {"RTSP-only family", "Dunmore-QAK-7", 2, 3, 0, 5, 4, 4, 2, 3, "/live.sdp"},
        {"AxisH264 builds no streamer type of its own", "AxisH264", 1, 3, 0, 6, 5, 0, 1, 3, ""},
        {"ONVIF", "ONVIF", 2, 3, 0, 7, 6, 0, 2, 3, ""},
        {"unknown model: no kind, no streamer", "ZZ9111-ABCD", 1, 3, -1, 0, 0, 0, 0, 0, ""},
        {"transport outside 0 to 4", "Darwin", 7, 3, -1, 5, 4, 4, 0, 0, ""},
        {"transport 4 is accepted", "Darwin", 4, 3, 0, 5, 4, 4, 4, 3, "/live.sdp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner fakeOwner;
        ConnectionOption fresh(fakeOwner);
        TConnectionOption record = makeRecord(c.serverType, c.protocol);
        record.mediaMode = c.mediaMode;
        fresh.setOption(&record, 0, 0);
        ASSERT_EQ(fresh.translate(), c.result);
        EXPECT_EQ(fresh.modelKind(), c.kind);
        // The resolved model is announced exactly once, and also in the rows where translate then
        // returns -1.
        ASSERT_EQ(fakeOwner.statuses.size(), 1u);
        EXPECT_EQ(fakeOwner.statuses[0].code, kTidewellStatusModelResolved);
        // After a failure only the return value, the kind and the status are checked. The
        // remaining columns of those rows are placeholders.
        if (c.result != 0) {
            continue;
        }
        const QNTR::t_StreamerCreateInfo info = fresh.createInfo();
        const QNTR::t_StreamerOption so = fresh.streamerOption();
        EXPECT_EQ(info.size, QNTR::kStreamerCreateInfoSize);
        EXPECT_EQ(info.streamType, c.streamType);
        EXPECT_EQ(info.user, "viewer");
        EXPECT_EQ(info.password, "secret");
        EXPECT_TRUE(static_cast<bool>(info.statusCallback));
        EXPECT_EQ(fresh.talkStreamerType(), c.talkType);
        EXPECT_EQ(so.size, QNTR::kStreamerOptionSize);
        EXPECT_EQ(so.transport, c.transport);
        EXPECT_EQ(so.mediaMode, c.mode);
        EXPECT_EQ(so.mediaPath, c.path);
        // The counts give the length of the arrays, not the number of codecs chosen; unused
        // entries hold codec 0.
        EXPECT_EQ(so.videoCount, 5u);
        EXPECT_EQ(so.audioCount, 5u);
    }
}

TEST_F(ConnectionOptionTest, DarwinSkipsTheProbeAndUsesPort554) {
    set("Darwin");
    option.setURL("/recording/ch01", "t=100");
    EXPECT_EQ(option.needSysInfo(), 0);
    ASSERT_EQ(option.translate(), 0);
    EXPECT_EQ(probe->created, 0);
    const QNTR::t_StreamerOption so = option.streamerOption();
    // 554 is used although the record carries port 8080: that one is the HTTP port, and the stream
    // port is a separate setting.
    EXPECT_EQ(so.streamPort, 554u);
    EXPECT_EQ(so.mediaPath, "/recording/ch01");
    // The query was given without a question mark, and the option puts one in front.
    EXPECT_EQ(so.query, "?t=100");
    // The Darwin server type is reported under another model name. The streamer options and the
    // status text must agree on it.
    EXPECT_STREQ(so.modelName, "Hamvex");
    ASSERT_EQ(owner.statuses.size(), 1u);
    EXPECT_EQ(owner.statuses[0].text, "Hamvex");
    EXPECT_EQ(owner.statuses[0].value2, 0u);
    EXPECT_TRUE(option.serverFlag());

    // Parameter 6 after the record wins over 554.
    option.setParameter(kTidewellParamRTSPPort, 8554, 0);
    ASSERT_EQ(option.translate(), 0);
    EXPECT_EQ(option.streamerOption().streamPort, 8554u);
}

TEST_F(ConnectionOptionTest, MJPEGQueries) {
    struct Case {
        const char* name;
        const char* serverType;
        std::uint32_t flags;
        const char* setURLQuery;
        std::uintptr_t frameInterval;
        const char* query;
    };
    const std::uint32_t all = kTidewellOptChannel | kTidewellOptSize | kTidewellOptQuality;
    // The record holds channel 3, size 640x480 and quality 5 in each row, but without their flags
    // the model defaults 1, 320x240 and 3 are used. Keys are completed one by one: a query with
    // only size=800x600 keeps its size and gains cam, camera and quality at the end. The separator
    // depends on what is there already, so a lone "?" is followed directly by cam=1 without an
    // ampersand.
    const Case cases[] = {
        {"model defaults", "NQ2111-ABCD", 0, nullptr, 0, "?cam=1&camera=1&size=320x240&quality=3"},
        {"the record's values", "NQ2111-ABCD", all, nullptr, 0, "?cam=3&camera=3&size=640x480&quality=5"},
        {"frame interval", "NQ2111-ABCD", 0, nullptr, 200, "?cam=1&camera=1&size=320x240&quality=3&frameinterval=200"},
        {"frame interval over 60000 is left out", "NQ2111-ABCD", 0, nullptr, 60001,
         "?cam=1&camera=1&size=320x240&quality=3"},
        {"a query that holds a size keeps it and gains the rest", "NQ2111-ABCD", 0, "size=800x600", 0,
         "?size=800x600&cam=1&camera=1&quality=3"},
        {"a query with its question mark", "NQ2111-ABCD", 0, "?camera=2&cam=2", 0,
         "?camera=2&cam=2&size=320x240&quality=3"},
        {"a lone question mark gets no extra separator", "NQ2111-ABCD", 0, "?", 0,
         "?cam=1&camera=1&size=320x240&quality=3"},
        {"nothing for the MJPEG server type", "MJPEG", all, "size=800x600", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionOption fresh(owner);
        TConnectionOption record = makeRecord(c.serverType);
        // Adds to the flags of makeRecord instead of replacing them, so port and media mode stay
        // valid.
        record.flags |= c.flags;
        record.channel = 3;
        std::memcpy(record.sizeText, "640x480", 8);
        record.quality = 5;
        fresh.setOption(&record, 0, 0);
        fresh.setURL(nullptr, c.setURLQuery);
        fresh.setParameter(kTidewellParamFrameInterval, c.frameInterval, 0);
        ASSERT_EQ(fresh.translate(), 0);
        EXPECT_EQ(fresh.streamerOption().query, c.query);
    }
}

TEST_F(ConnectionOptionTest, MJPEGQueryFromSetURLIsCutTo1998Characters) {
    set("NQ2111-ABCD");
    const std::string query = "x=" + std::string(3000, 'q');
    option.setURL(nullptr, query.c_str());
    ASSERT_EQ(option.translate(), 0);
    // The limit counts the question mark: of the 3003 characters in "?x=qqq..." the first 1998
    // remain, which is "?x=" and 1995 times q. The defaults are appended after the cut, so they
    // are still complete.
    const std::string expected = ("?" + query).substr(0, 1998) + "&cam=1&camera=1&size=320x240&quality=3";
    EXPECT_EQ(option.streamerOption().query, expected);
}

TEST_F(ConnectionOptionTest, RTSPQueryFromFrameMarkingLevel) {
    // Levels 1 to 9 are sent as one less, so 1 gives markframelevel0 and 9 gives markframelevel8.
    // 0 and 10 lie outside the range and add no query, but translate still succeeds.
    const std::pair<std::uintptr_t, const char*> cases[] = {
        {0, ""}, {1, "?svcmode=markframelevel0"}, {9, "?svcmode=markframelevel8"}, {10, ""}};
    for (const auto& [level, query] : cases) {
        SCOPED_TRACE(level);
        // Set before the record on purpose: the level has to survive the setOption that follows.
        option.setParameter(kTidewellParamFrameMarking, level, 0);
        set("Darwin");
        ASSERT_EQ(option.translate(), 0);
        EXPECT_EQ(option.streamerOption().query, query);
    }
    // A query set by SetURL wins.
    option.setURL(nullptr, "svcmode=custom");
    ASSERT_EQ(option.translate(), 0);
    EXPECT_EQ(option.streamerOption().query, "?svcmode=custom");
}

TEST(ConnectionOptionCodecList, BuildsInPreferenceOrderThenLowestBitFirst) {
    struct Case {
        const char* name;
        std::uint32_t mask;
        std::uint32_t order[5];
        std::vector<std::uint32_t> list;
    };
    // An entry of the order array is used only as far as its bits are in the mask, and those bits
    // are then taken. With mask 0xF and order 8, 0, 1 the list starts 8, 1, and the remaining 2
    // and 4 follow from the lowest. Order value 3 with mask 0x3 takes both bits as one entry, so
    // the later 1 and 2 find nothing left. Mask 0x3F has six bits, and 32 is dropped because the
    // list holds five.
    const Case cases[] = {
        {"order decides", 0x5, {1, 4, 2, 8, 0}, {1, 4}},
        {"zeros skipped, leftovers lowest first", 0xF, {8, 0, 1, 0, 0}, {8, 1, 2, 4}},
        {"empty mask", 0, {1, 4, 2, 8, 0}, {}},
        {"at most five entries", 0x3F, {0, 0, 0, 0, 0}, {1, 2, 4, 8, 16}},
        {"audio", 0x900, {0x100, 0x200, 0x400, 0x800, 0}, {0x100, 0x800}},
        {"an order value of several bits takes them all", 0x3, {3, 1, 2, 0, 0}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_StreamerCodecEntry list[5];
        EXPECT_EQ(QNTR::ConnectionOption_buildCodecList(c.mask, c.order, list), c.list.size());
        // Reads all five entries and not just the returned count, so it also checks that the
        // entries behind the count hold codec 0.
        EXPECT_EQ(codecs(list, 5), c.list);
    }
}

// The parameters a newer camera answers for its first channel.
const std::string kViewerReply =
    "system_info_modelname='NQ8111-ABCD'\r\n"
    "system_hostname='Front Door'\r\n"
    "videoin_c0_s0_codectype='h264'\r\n"
    "videoin_c0_s1_codectype='mjpeg'\r\n"
    "network_rtsp_s0_accessname='live.sdp'\r\n"
    "network_rtsp_s1_accessname='live2.sdp'\r\n"
    "network_http_s1_accessname='video2.mjpg'\r\n"
    "network_rtsp_port='8554'\r\n"
    "network_sip_port='5061'\r\n"
    "system_info_serialnumber='0002D1ABCDEF'\r\n"
    "capability_protocol_rtsp='1'\r\n"
    "capability_localstorage_seamless='0'\r\n";

// The video and audio lists from the model's codecs, limited by the instance's media-type mask and
// the record's overrides. The model's codecs come from the model table, or, for a newer device
// the table does not know, from the stream codec its parameters report (`probedCodec`).
TEST_F(ConnectionOptionTest, CodecListsFollowModelInstanceAndOverrides) {
    // The media-type mask the application's stream driver starts the library with.
    constexpr std::uint32_t kApplicationMask = 0xF07 | kTidewellMediaH264 | kTidewellMediaH265;
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::uint32_t videoOverride;
        std::uint32_t audioOverride;
        std::uint32_t instanceMask;
        std::vector<std::uint32_t> video;
        std::vector<std::uint32_t> audio;
        const char* probedCodec = nullptr;  // the device's videoin codectype; null: the table's model
    };
    // The masks are combined by AND. The table's model offers 0x5 and 0x900, so an instance mask
    // of 0x104 leaves 4 and 0x100. Overrides are trimmed first: video 0xF becomes 0x7 and with 0x5
    // gives 1 and 4, audio 0x900 becomes 0x100. An empty list is a valid result and translate does
    // not fail because of it.
    const Case cases[] = {
        {"model masks 0x5 and 0x900", 0, 0, 0, 0xF07, {1, 4}, {0x100, 0x800}},
        {"the instance mask limits", 0, 0, 0, 0x104, {4}, {0x100}},
        {"a video override of 0x8 with model mask 0x5 leaves nothing",
         kTidewellOptVideoCodec,
         0x8,
         0,
         0xF07,
         {},
         {0x100, 0x800}},
        {"a video override keeps only its low 3 bits", kTidewellOptVideoCodec, 0xF, 0, 0xF07, {1, 4}, {0x100, 0x800}},
        {"an audio override keeps only 0x700", kTidewellOptAudioCodec, 0, 0x900, 0xF07, {1, 4}, {0x100}},
        {"an H.265 device is asked for H.265", 0, 0, 0, kApplicationMask, {kTidewellMediaH265}, {}, "h265"},
        {"an H.264 device is asked for H.264", 0, 0, 0, kApplicationMask, {kTidewellMediaH264}, {}, "h264"},
        {"an MPEG-4 device is asked for MPEG-4", 0, 0, 0, kApplicationMask, {kTidewellMediaMPEG4}, {}, "mpeg4"},
        {"an instance without H.265 gets no H.265", 0, 0, 0, 0xF0F, {}, {}, "h265"},
        {"the video override cannot name H.265",
         kTidewellOptVideoCodec,
         kTidewellMediaH265,
         0,
         kApplicationMask,
         {},
         {},
         "h265"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner fakeOwner;
        // Set before the option exists, so the mask is in force whenever the option asks its owner
        // for the settings.
        fakeOwner.settings.mediaTypeMask = c.instanceMask;
        ConnectionOption fresh(fakeOwner);
        TConnectionOption record = makeRecord(c.probedCodec != nullptr ? "auto" : "KR4111-ABCD");
        record.flags |= c.flags;
        record.videoCodecMask = c.videoOverride;
        record.audioCodecMask = c.audioOverride;
        fresh.setOption(&record, 0, 0);
        if (c.probedCodec == nullptr) {
            ASSERT_EQ(fresh.translate(), 0);
        } else {
            // A newer device of a model the table does not know: its parameters name the codec.
            fakeOwner.option = &fresh;
            auto log = std::make_shared<ProbeLog>();
            fresh.setProbeClientFactory(
                [log](QNTR::Worker*, bool, const QNTR::t_StreamerProxy&) { return std::make_unique<FakeProbe>(log); });
            ASSERT_EQ(fresh.requestSysInfo(), 0);
            // Passing size + 1 includes the terminator that std::string keeps behind its text,
            // which matches the delivery form used by answer. The lambda returns void because
            // ASSERT_FALSE needs that.
            const auto reply = [&log](const std::string& body) {
                ASSERT_FALSE(log->requests.empty());
                log->requests.back().callback(200, reinterpret_cast<const std::uint8_t*>(body.c_str()),
                                              static_cast<std::uint32_t>(body.size() + 1), 1);
            };
            // The reply names no model, only a CapVersion of 0200, and that is enough for the
            // option to send the second request, for the parameters.
            reply("CapVersion=0200\r\n");
            std::string parameters = kViewerReply;
            // Both model names have 11 characters. The text searched for must be present in
            // kViewerReply: if find returned npos, replace would throw out_of_range.
            parameters.replace(parameters.find("NQ8111-ABCD"), 11, "TX9111-ABCD");
            // The pattern is 16 characters long with its quotes. It matches the s0 line, the
            // stream used when no stream index is set.
            parameters.replace(parameters.find("codectype='h264'"), 16,
                               std::string("codectype='") + c.probedCodec + "'");
            reply(parameters);
            ASSERT_EQ(fakeOwner.connects, 1);
            ASSERT_EQ(fakeOwner.translateResult, 0);
            ASSERT_FALSE(fakeOwner.statuses.empty());
            ASSERT_EQ(fakeOwner.statuses.back().text, "TX9111-ABCD");
        }
        const QNTR::t_StreamerOption so = fresh.streamerOption();
        EXPECT_EQ(codecs(so.videoCodecs, so.videoCount), c.video);
        EXPECT_EQ(codecs(so.audioCodecs, so.audioCount), c.audio);
        EXPECT_EQ(fresh.firstVideoEntry().codec, c.video.empty() ? 0u : c.video[0]);
        EXPECT_EQ(fresh.firstAudioEntry().codec, c.audio.empty() ? 0u : c.audio[0]);
    }
}

TEST_F(ConnectionOptionTest, SetTransportAlsoMarksTheMediaModeValid) {
    TConnectionOption record = makeRecord("Darwin", kTidewellTransportUDP);
    record.flags = 0;  // media mode not valid: 2 is used
    record.mediaMode = 3;
    option.setOption(&record, 0, 0);
    ASSERT_EQ(option.translate(), 0);
    EXPECT_EQ(option.streamerOption().mediaMode, 2u);
    // The transport shows in the streamer options at once, but the media mode does not follow
    // until the next translate. From then on the record's 3 counts, although its flag was never
    // set in the record.
    option.setTransport(kTidewellTransportTCP);
    EXPECT_EQ(option.transport(), kTidewellTransportTCP);
    EXPECT_EQ(option.streamerOption().transport, 1u);
    ASSERT_EQ(option.translate(), 0);
    EXPECT_EQ(option.streamerOption().mediaMode, 3u);
}

// ---- Device probe -----------------------------------------------------------------------------

TEST_F(ConnectionOptionTest, RequestSysInfoSendsTheSysInfoGet) {
    // HTTPS is set before the record, so the probe goes to port 443 and not to the record's 8080.
    // The proxy credentials must also be in place before the probe, since the client receives them
    // when it is created.
    option.setParameter(kTidewellParamHTTPS, 1, 0);
    option.setParameter(kTidewellParamProxyCredentials, reinterpret_cast<std::uintptr_t>("pu"),
                        reinterpret_cast<std::uintptr_t>("pp"));
    set("auto");
    // The setting is in milliseconds while the request option is in seconds, so 20000 must arrive
    // as 20.
    owner.settings.connectingTimeoutMs = 20000;
    ASSERT_EQ(option.needSysInfo(), 1);
    ASSERT_EQ(option.requestSysInfo(), 0);
    EXPECT_EQ(probe->created, 1);
    EXPECT_TRUE(probe->tls);
    EXPECT_EQ(probe->proxy.size, QNTR::kStreamerProxySize);
    EXPECT_STREQ(probe->proxy.user, "pu");
    EXPECT_STREQ(probe->proxy.password, "pp");
    ASSERT_EQ(probe->targets.size(), 1u);
    EXPECT_EQ(probe->targets[0], "10.1.2.3 viewer secret 443");
    ASSERT_EQ(probe->requests.size(), 1u);
    const auto& request = probe->requests[0];
    EXPECT_EQ(request.path, "/cgi-bin/sysinfo.cgi");
    EXPECT_EQ(request.options.size, 16);
    EXPECT_EQ(request.options.flags[0], 1);
    EXPECT_EQ(request.options.flags[1], 0);
    EXPECT_EQ(request.options.flags[2], 1);
    EXPECT_EQ(request.options.streamMode, 0);
    EXPECT_EQ(request.options.useHTTP10, 0u);
    EXPECT_EQ(request.options.timeoutSeconds, 20u);

    // A second probe reuses the client: the pending request is cancelled first.
    ASSERT_EQ(option.requestSysInfo(), 0);
    EXPECT_EQ(probe->created, 1);
    EXPECT_EQ(probe->targets.size(), 2u);
    EXPECT_GE(probe->disconnects, 1);
    EXPECT_EQ(probe->requests.size(), 2u);
}

TEST_F(ConnectionOptionTest, RequestSysInfoFailures) {
    set("auto");
    // The option must cope with a factory that yields no client: requestSysInfo then returns -1.
    option.setProbeClientFactory([](QNTR::Worker*, bool, const QNTR::t_StreamerProxy&) { return nullptr; });
    EXPECT_EQ(option.requestSysInfo(), -1);

    ConnectionOption other(owner);
    other.setProbeClientFactory(
        [log = probe](QNTR::Worker*, bool, const QNTR::t_StreamerProxy&) { return std::make_unique<FakeProbe>(log); });
    probe->requestResult = static_cast<int>(0x81010003);
    EXPECT_EQ(other.requestSysInfo(), static_cast<int>(0x81010003));
    // A probe that cannot be sent is reported through the return value alone, and the client's
    // error code is passed on unchanged. The owner gets no status, so the caller has to check the
    // result.
    EXPECT_TRUE(owner.statuses.empty());
}

TEST_F(ConnectionOptionTest, SysInfoFailuresGiveOneStatusAndTheProbeErrorMark) {
    struct Case {
        std::uint32_t httpStatus;
        std::uint32_t code;
        std::uintptr_t value1;
    };
    // 401 and 407 share a status and differ in value1, 0 for the device and 1 for the proxy. 404
    // and 500 count as the page not being there. Statuses without a meaning of their own, such as
    // 503, report the plain error with value1 0.
    const Case cases[] = {
        {401, kTidewellStatusAuthFailed, 0},
        {407, kTidewellStatusAuthFailed, 1},
        {404, kTidewellStatusError, kTidewellErrorSysInfoNotFound},
        {500, kTidewellStatusError, kTidewellErrorSysInfoNotFound},
        {999, kTidewellStatusError, kTidewellErrorSysInfoIncomplete},
        {503, kTidewellStatusError, 0},
        {1001, kTidewellStatusError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.httpStatus);
        // The owner and the option are reused by the next row, so the counters are cleared to let
        // "exactly one status" hold for each row on its own.
        owner.statuses.clear();
        owner.probeErrors = 0;
        set("auto");
        ASSERT_EQ(option.requestSysInfo(), 0);
        answer(c.httpStatus);
        ASSERT_EQ(owner.statuses.size(), 1u);
        EXPECT_EQ(owner.statuses[0].code, c.code);
        EXPECT_EQ(owner.statuses[0].value1, c.value1);
        EXPECT_EQ(owner.statuses[0].value2, 0u);
        EXPECT_EQ(owner.probeErrors, 1);
        // A failed probe must not reach connectAfterProbe; the status and the error mark are the
        // whole outcome.
        EXPECT_EQ(owner.connects, 0);
    }
}

TEST_F(ConnectionOptionTest, EmptySysInfoReplyIsUnreadable) {
    set("auto");
    ASSERT_EQ(option.requestSysInfo(), 0);
    // The reply has status 200 and length 1, the NUL alone. It is reported as unreadable, a code
    // apart from the one used for HTTP failures.
    answer(200, "");
    EXPECT_EQ(codes(), std::vector<std::uint32_t>{kTidewellStatusSysInfoUnreadable});
    EXPECT_EQ(owner.probeErrors, 1);
}

TEST_F(ConnectionOptionTest, OldDeviceOfAnUnknownModelFailsTheProbe) {
    set("auto");
    ASSERT_EQ(option.requestSysInfo(), 0);
    // No CapVersion is given, so the device is not asked for its parameters, and the model is not
    // one the table knows. That leaves nothing to connect with, and the probe ends in the plain
    // error.
    answer(200, "Model=ZZ2111-ABCD\r\n");
    EXPECT_EQ(codes(), std::vector<std::uint32_t>{kTidewellStatusError});
    EXPECT_EQ(owner.statuses[0].value1, 0u);
    EXPECT_EQ(owner.probeErrors, 1);
    EXPECT_EQ(owner.connects, 0);
}

TEST_F(ConnectionOptionTest, OldJPEGDeviceConnectsAfterTheSysInfo) {
    set("auto");
    ASSERT_EQ(option.requestSysInfo(), 0);
    // The model is in the table and streams MJPEG, so neither an RTSP port nor a path is missing.
    // The option goes straight to connectAfterProbe without a second request, and the one status
    // seen comes from the translate made there.
    answer(200, "Model=NQ2111-ABCD\r\nHostName=door\r\nVideoCodec=JPEG\r\n");
    EXPECT_EQ(owner.connects, 1);
    EXPECT_EQ(owner.translateResult, 0);
    EXPECT_EQ(owner.probeErrors, 0);
    EXPECT_EQ(option.modelKind(), QNTR::kModelKindMJPEG);
    EXPECT_EQ(option.createInfo().streamType, 1u);
    EXPECT_EQ(option.streamerOption().mediaPath, "/cgi-bin/video.jpg");
    EXPECT_EQ(codes(), std::vector<std::uint32_t>{kTidewellStatusModelResolved});
    EXPECT_EQ(probe->requests.size(), 1u);
}

TEST_F(ConnectionOptionTest, OldRTSPDeviceWithoutPortAsksTheAdminPage) {
    set("auto");
    ASSERT_EQ(option.requestSysInfo(), 0);
    // The reply names an RTSP model but neither its port nor its access name, so the option asks a
    // second page for exactly these two before it connects. CapVersion 0100 does not lead to the
    // parameter request that 0200 does.
    answer(200, "Model=NQ7111-ABCD\r\nCapVersion=0100\r\nVideoCodec=JPEG,MP4V\r\n");
    ASSERT_EQ(probe->requests.size(), 2u);
    EXPECT_EQ(probe->requests[1].path, "/cgi-bin/admin/getparam.cgi?network.accessname&network.rtspport");
    EXPECT_EQ(probe->requests[1].options.timeoutSeconds, 20u);
    EXPECT_EQ(owner.connects, 0);
    // The device already counts as probed after the first reply, while the connect still waits for
    // the second. Code that needs the path or port cannot rely on probed() alone.
    EXPECT_TRUE(option.probed());
    answer(200, "network.accessname='stream1'\r\nnetwork.rtspport='8554'\r\n");
    EXPECT_EQ(owner.connects, 1);
    EXPECT_EQ(owner.translateResult, 0);
    // The device gives the access name without a leading slash, and the option adds it: stream1
    // becomes /stream1.
    EXPECT_EQ(option.probedMediaPath(), "/stream1");
    EXPECT_EQ(option.probedRTSPPort(), 8554u);
    const QNTR::t_StreamerOption so = option.streamerOption();
    EXPECT_EQ(so.mediaPath, "/stream1");
    EXPECT_EQ(so.streamPort, 8554u);
    EXPECT_EQ(option.createInfo().streamType, 4u);
    EXPECT_EQ(option.probedVariant(), 1);  // the device lists more than JPEG
}

TEST_F(ConnectionOptionTest, OldRTSPDeviceThatNamesItsStreamConnectsAtOnce) {
    set("auto");
    ASSERT_EQ(option.requestSysInfo(), 0);
    // Here port and access name both stand in the first reply, so the second request is skipped.
    answer(200, "Model=NQ7111-ABCD\r\nRTSPPort=554\r\nRTSPAccessName=live.sdp\r\n");
    EXPECT_EQ(probe->requests.size(), 1u);
    EXPECT_EQ(owner.connects, 1);
    EXPECT_EQ(owner.translateResult, 0);
    EXPECT_EQ(option.streamerOption().mediaPath, "/live.sdp");
    EXPECT_EQ(option.streamerOption().streamPort, 554u);
}

TEST_F(ConnectionOptionTest, OldDeviceWhoseNameHoldsQWStreamsOverRTSP) {
    set("auto");
    ASSERT_EQ(option.requestSysInfo(), 0);
    answer(200, "Model=QW4111-ABCD\r\nRTSPPort=554\r\nRTSPAccessName=live.sdp\r\nVideoCodec=MP4V\r\n");
    EXPECT_EQ(owner.connects, 1);
    EXPECT_EQ(owner.translateResult, 0);
    // KR4111, also generation 4, is a Drox model that streams without RTSP. A name with QW is kept
    // out of that rule: it is always worth a probe in the decision table above, and the reply
    // leads to the RTSP kind.
    EXPECT_EQ(option.modelKind(), QNTR::kModelKindRTSP);
    EXPECT_EQ(option.talkStreamerType(), QNTR::kTalkStreamerRTSP);
}

TEST_F(ConnectionOptionTest, NewerDeviceIsAskedForItsParameters) {
    set("auto");
    ASSERT_EQ(option.requestSysInfo(), 0);
    answer(200, "Model=NQ8111-ABCD\r\nCapVersion=0200\r\n");
    ASSERT_EQ(probe->requests.size(), 2u);
    EXPECT_EQ(probe->requests[1].path, QNTR::kViewerParamPath);
    EXPECT_TRUE(option.probed());
    EXPECT_EQ(owner.connects, 0);
    answer(200, kViewerReply);
    EXPECT_EQ(owner.connects, 1);
    EXPECT_EQ(owner.translateResult, 0);
    EXPECT_EQ(owner.probeErrors, 0);
    EXPECT_EQ(option.modelKind(), QNTR::kModelKindRTSP);
    EXPECT_EQ(option.probedVariant(), 1);
    const QNTR::t_StreamerOption so = option.streamerOption();
    EXPECT_EQ(so.mediaPath, "/live.sdp");
    EXPECT_EQ(so.streamPort, 8554u);
    // Once the model is known, the family's capabilities (JPEG and H.264) stand behind the lists,
    // limited by the instance's media-type mask 0xF07, which leaves JPEG.
    EXPECT_EQ(codecs(so.videoCodecs, so.videoCount), std::vector<std::uint32_t>{1});
    // The talk data joins two sources: host, user and password are those of the record, while the
    // serial number and SIP port come from the parameter reply.
    const QNTR::t_TalkBlock talk = option.talkBlock();
    EXPECT_STREQ(talk.host, "10.1.2.3");
    EXPECT_STREQ(talk.serialNumber, "0002D1ABCDEF");
    EXPECT_EQ(talk.sipPort, 5061u);
    EXPECT_STREQ(talk.user, "viewer");
    EXPECT_STREQ(talk.password, "secret");
    ASSERT_EQ(owner.statuses.size(), 1u);
    EXPECT_EQ(owner.statuses[0].text, "NQ8111-ABCD");
}

TEST_F(ConnectionOptionTest, NewerDeviceJPEGStreamWithoutSeamlessIsMJPEG) {
    set("auto");
    // Must come before the probe, since setting the stream index discards an earlier probe result.
    option.setParameter(kTidewellParamStreamIndex, 1, 0);  // the device's s1
    ASSERT_EQ(option.requestSysInfo(), 0);
    answer(200, "CapVersion=0200\r\n");
    answer(200, kViewerReply);
    EXPECT_EQ(owner.connects, 1);
    EXPECT_EQ(owner.translateResult, 0);
    EXPECT_EQ(option.probedVariant(), 2);
    EXPECT_EQ(option.modelKind(), QNTR::kModelKindMJPEG);
    EXPECT_EQ(option.createInfo().streamType, 1u);
    // Stream s1 has both an RTSP and an HTTP access name in the reply. Because its codec is mjpeg
    // and the seamless flag is 0, the HTTP name video2.mjpg is taken and not live2.sdp.
    EXPECT_EQ(option.streamerOption().mediaPath, "/video2.mjpg");
}

TEST_F(ConnectionOptionTest, StoredSeamlessFlagReplacesTheDevicesWhenAsked) {
    // With parameter 31 the device's "1" is not read: the stored flag (0) stays, the JPEG stream
    // takes its http access name.
    std::string seamlessReply = kViewerReply;
    // The pattern seamless='0' has 12 characters, and so has its replacement, so the rest of the
    // reply stays as it was.
    seamlessReply.replace(seamlessReply.find("seamless='0'"), 12, "seamless='1'");
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        // This owner has no option set, so connectAfterProbe does not translate. The path and the
        // kind compared below are therefore already settled while the reply is handled.
        FakeOwner fakeOwner;
        ConnectionOption fresh(fakeOwner);
        auto log = std::make_shared<ProbeLog>();
        fresh.setProbeClientFactory(
            [log](QNTR::Worker*, bool, const QNTR::t_StreamerProxy&) { return std::make_unique<FakeProbe>(log); });
        TConnectionOption record = makeRecord("auto");
        fresh.setOption(&record, 0, 0);
        fresh.setParameter(kTidewellParamStreamIndex, 1, 0);
        fresh.setParameter(kTidewellParamSkipSeamless, skip ? 1 : 0, 0);
        ASSERT_EQ(fresh.requestSysInfo(), 0);
        std::string body = "CapVersion=0200\r\n";
        log->requests.back().callback(200, reinterpret_cast<const std::uint8_t*>(body.c_str()),
                                      static_cast<std::uint32_t>(body.size() + 1), 1);
        log->requests.back().callback(200, reinterpret_cast<const std::uint8_t*>(seamlessReply.c_str()),
                                      static_cast<std::uint32_t>(seamlessReply.size() + 1), 1);
        EXPECT_EQ(fresh.probedMediaPath(), skip ? "/video2.mjpg" : "/live2.sdp");
        EXPECT_EQ(fresh.modelKind(), skip ? QNTR::kModelKindMJPEG : QNTR::kModelKindRTSP);
    }
}

TEST_F(ConnectionOptionTest, ParamFailuresGiveOneStatusAndTheProbeErrorMark) {
    struct Case {
        const char* name;
        std::uint32_t httpStatus;
        std::string body;
        std::uint32_t code;
        std::uintptr_t value1;
    };
    // In this second step a 404 gives value1 0, unlike the first step, where it has an error value
    // of its own. The last row answers 200 with a readable line, but one that is not enough to
    // count as a parameter reply.
    const Case cases[] = {
        {"401", 401, "", kTidewellStatusAuthFailed, 0},
        {"407", 407, "", kTidewellStatusAuthFailed, 1},
        {"404", 404, "", kTidewellStatusError, 0},
        {"a reply that does not parse", 200, "system_hostname='x'\r\n", kTidewellStatusError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.statuses.clear();
        owner.probeErrors = 0;
        set("auto");
        ASSERT_EQ(option.requestSysInfo(), 0);
        answer(200, "CapVersion=0200\r\n");
        // Taken between the two answers, so the comparison at the end shows a disconnect caused by
        // the failed parameter request and not by the sysinfo step.
        const int disconnects = probe->disconnects;
        answer(c.httpStatus, c.body);
        ASSERT_EQ(owner.statuses.size(), 1u);
        EXPECT_EQ(owner.statuses[0].code, c.code);
        EXPECT_EQ(owner.statuses[0].value1, c.value1);
        EXPECT_EQ(owner.probeErrors, 1);
        EXPECT_EQ(owner.connects, 0);
        EXPECT_GT(probe->disconnects, disconnects);
    }
}

TEST_F(ConnectionOptionTest, FailedStartAfterTheProbeIsAProbeFailure) {
    // Makes the owner refuse to start after a good reply. The translation has run by then, so the
    // owner first sees the resolved model and then the error, in that order.
    owner.connectResult = -1;
    set("auto");
    ASSERT_EQ(option.requestSysInfo(), 0);
    answer(200, "Model=NQ2111-ABCD\r\n");
    EXPECT_EQ(owner.connects, 1);
    EXPECT_EQ(codes(), (std::vector<std::uint32_t>{kTidewellStatusModelResolved, kTidewellStatusError}));
    EXPECT_EQ(owner.probeErrors, 1);
}

// A request that was cancelled (by a disconnect, or a new connect) reports nothing, even when its
// completion still arrives: the attempt it belonged to is over.
TEST_F(ConnectionOptionTest, CancelledRequestReportsNothing) {
    set("auto");
    ASSERT_EQ(option.requestSysInfo(), 0);
    // A copy of the callback stands in for a completion that was already on its way when the
    // request was cancelled.
    auto late = probe->requests.back().callback;
    option.cancelRequest();
    late(999, nullptr, 0, 201);
    EXPECT_TRUE(owner.statuses.empty());
    EXPECT_EQ(owner.probeErrors, 0);

    // The same for the reply of an earlier request once a new one is pending.
    ASSERT_EQ(option.requestSysInfo(), 0);
    // Knowing that some request is pending is not enough to accept a reply: the old callback must
    // be told apart from the new one, or this 401 would end the new probe. The answer below shows
    // that the new request still works.
    late(401, nullptr, 0, 210);
    EXPECT_TRUE(owner.statuses.empty());
    answer(401);
    EXPECT_EQ(codes(), std::vector<std::uint32_t>{kTidewellStatusAuthFailed});
    // And a second report for a request that was already answered is ignored too.
    answer(999);
    EXPECT_EQ(owner.statuses.size(), 1u);
}

TEST_F(ConnectionOptionTest, ProbeResultSurvivesUntilStreamIndexOrServerTypeChange) {
    set("auto");
    ASSERT_EQ(option.requestSysInfo(), 0);
    answer(200, "CapVersion=0200\r\n");
    answer(200, kViewerReply);
    ASSERT_EQ(owner.translateResult, 0);
    // The device's model now stands in the options; the probed target serves the next connect.
    EXPECT_EQ(option.needSysInfo(), 0);
    EXPECT_TRUE(option.useProbedTarget());
    // Choosing a stream drops the probed path even though 0 is the stream the probe used, so the
    // next connect must probe again.
    option.setParameter(kTidewellParamStreamIndex, 0, 0);
    EXPECT_EQ(option.probedMediaPath(), "");
    EXPECT_EQ(option.needSysInfo(), 1);
}

TEST_F(ConnectionOptionTest, DeviceInfoParameterPresetsTheRecord) {
    QNTR::DeviceInfoRecord preset{};
    std::memset(&preset, 'x', sizeof preset);  // no terminators at all
    option.setParameter(kTidewellParamDeviceInfo, reinterpret_cast<std::uintptr_t>(&preset), 0);
    // The texts come back as 40 and 32 characters although the source has no NUL anywhere. The
    // copy has to be terminated by the option, otherwise building a std::string from it would read
    // past the array.
    const QNTR::DeviceInfoRecord copy = option.deviceInfo();
    EXPECT_EQ(std::string(copy.model), std::string(40, 'x'));
    EXPECT_EQ(std::string(copy.hostName), std::string(32, 'x'));
    // A null record pointer is accepted and returns 0.
    EXPECT_EQ(option.setParameter(kTidewellParamDeviceInfo, 0, 0), 0);
}

// ---- Threads ----------------------------------------------------------------------------------

// A client that answers every request on a Worker thread, as the library's client does, and
// makes sure no answer runs once it is destroyed.
class WorkerProbe : public QNTR::ProbeClient {
public:
    // Keeps references to the Worker and the counter, so both must outlive the client.
    WorkerProbe(QNTR::Worker& worker, std::atomic<int>& requests)
        : worker_(worker), requests_(requests), state_(std::make_shared<State>()) {}
    ~WorkerProbe() override {
        // Taking the lock waits for an answer that is just running; answers that start later see
        // alive as false and do nothing. The mutex is not recursive, so the client must not be
        // destroyed from inside its own callback.
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
    }
    int connect(const std::string&, const std::string&, const std::string&, std::uint16_t) override { return 0; }
    // Cancels nothing on purpose of the protocol: an answer already posted still arrives, and the
    // option has to recognise and ignore it.
    int disconnect() override { return 0; }
    int asyncRequest(const std::string& path, ResponseCallback callback,
                     const QNTR::Network::HTTP::t_httprequest_option&) override {
        // Runs without taking the state's mutex. The option sends its second request from inside
        // the first callback, which is called with that mutex held, so locking here would block
        // the Worker on itself.
        ++requests_;
        const std::string body =
            path == QNTR::kSysInfoPath ? "Model=NQ8111-ABCD\r\nCapVersion=0200\r\n" : std::string(kViewerReply);
        // State, callback and body are captured by value, because the task may run after this call
        // has returned and even after the client is gone.
        worker_.post([state = state_, callback = std::move(callback), body] {
            std::lock_guard lock(state->mutex);
            if (state->alive) {
                callback(200, reinterpret_cast<const std::uint8_t*>(body.c_str()),
                         static_cast<std::uint32_t>(body.size() + 1), 1);
            }
        });
        return 0;
    }

private:
    struct State {
        std::mutex mutex;
        bool alive = true;
    };
    QNTR::Worker& worker_;
    std::atomic<int>& requests_;
    std::shared_ptr<State> state_;
};

class ThreadedOwner : public QNTR::ConnectionOptionOwner {
public:
    std::intptr_t onStatusCallback(std::uint32_t code, std::uintptr_t, std::uintptr_t) override {
        if (code != kTidewellStatusModelResolved) {
            ++otherStatuses;
        }
        return 0;
    }
    void markProbeError() override { ++probeErrors; }
    int connectAfterProbe() override {
        // The failure is counted before connects goes up. The test thread waits for connects, so
        // once it sees the new value the outcome of that translation is already recorded.
        if (option->translate() != 0) {
            ++failedTranslations;
        }
        ++connects;
        return 0;
    }
    QNTR::Worker* getWorker() override { return nullptr; }
    QNTR::StreamerStatusCallback streamerStatusCallback() override { return {}; }
    QNTR::OptionInstanceSettings instanceSettings() override { return {}; }

    ConnectionOption* option = nullptr;
    // The counters are atomic because the Worker raises them while the test thread reads them. The
    // option pointer is plain: it is set once, before the first request is sent.
    std::atomic<int> otherStatuses{0};
    std::atomic<int> probeErrors{0};
    std::atomic<int> connects{0};
    std::atomic<int> failedTranslations{0};
};

// Probes answered on a Worker thread while the caller's thread changes parameters, reads the
// records and cancels: nothing races, and every answered probe translates.
TEST(ConnectionOptionThreads, ProbeAnswersOnTheWorkerWhileTheCallerWorks) {
    QNTR::Worker worker(true);
    std::atomic<int> requests{0};
    ThreadedOwner owner;
    {
        // The option lives in an inner block, so it is gone before the counters are compared,
        // while the Worker, the request counter and the owner it uses all outlive it.
        ConnectionOption option(owner);
        owner.option = &option;
        option.setProbeClientFactory([&](QNTR::Worker*, bool, const QNTR::t_StreamerProxy&) {
            return std::make_unique<WorkerProbe>(worker, requests);
        });
        TConnectionOption record = makeRecord("auto");
        option.setOption(&record, 0, 0);
        for (int round = 0; round < 200; ++round) {
            // Read before the request is sent, since the Worker may finish the whole probe before
            // the next line runs.
            const int before = owner.connects.load();
            ASSERT_EQ(option.requestSysInfo(), 0);
            option.setParameter(kTidewellParamForwardScale, round + 1, 2);
            option.setParameter(kTidewellParamRTSPFlag, round % 2, 0);
            const QNTR::t_StreamerOption so = option.streamerOption();
            // The value just set must be visible at once, even if the Worker is translating the
            // same option at that moment.
            EXPECT_EQ(so.rtspFlag, round % 2);
            (void)option.createInfo();
            (void)option.talkBlock();
            (void)option.needSysInfo();
            // Rounds take turns: the first kind cancels its probe, the second waits for it, and
            // the third leaves it pending, so that the next requestSysInfo has to replace it.
            if (round % 3 == 0) {
                option.cancelRequest();
            } else if (round % 3 == 1) {
                // Let this probe run to its end on the Worker.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (owner.connects.load() == before && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
                ASSERT_GT(owner.connects.load(), before);
            }
            if (round % 50 == 0) {
                // Drops the client in rounds 0, 50, 100 and 150, after which the next request has
                // to create a new one. Round 50 is of the kind that leaves its probe pending, so a
                // client is also destroyed with an answer possibly still queued.
                option.resetProbeClient();
            }
        }
        option.resetProbeClient();
    }
    EXPECT_EQ(owner.otherStatuses.load(), 0);
    EXPECT_EQ(owner.probeErrors.load(), 0);
    EXPECT_EQ(owner.failedTranslations.load(), 0);
    // Rounds 1, 4, ... 199 wait for their connect, which makes 67, so 60 is reached even if no
    // other probe completes. Each of the 200 rounds sends a first request and those 67 also send a
    // second, at least 267 in all, above the 260 asked for.
    EXPECT_GE(owner.connects.load(), 60);
    EXPECT_GE(requests.load(), 260);
}

}  // namespace
