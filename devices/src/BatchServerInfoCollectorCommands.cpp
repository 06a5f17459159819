// What acts on a server channel or fetches other lists: presets, PTZ actions and preset moves,
// digital outputs, renaming, recording locations and recorded intervals, with their readers.
#include "BatchServerInfoCollector.h"

#include "CameraInfo.h"
#include "DeviceClientLog.h"
#include "ParameterParser.h"
#include "QNTRRecordingClip.h"
#include "ServerDataManager.h"
#include "StringCategories.h"

#include "platform/MainQueue.h"
#include "platform/XmlReader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <limits>

namespace devices {

using platform::Dictionary;
using platform::Value;
using platform::XmlElement;

namespace {

// Position of needle in text from `from` on, ASCII letters compared without regard to case.
std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    // An empty needle counts as not found, since std::search would otherwise report a match at
    // once. A start past the end is refused here because the iterator arithmetic below would leave
    // the text.
    if (needle.empty() || from > text.size())
        return std::string_view::npos;
    const auto it = std::search(
        text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(), needle.end(), [](char a, char b) {
            // The casts matter: std::tolower is undefined for a negative char, which a byte above
            // 0x7F can be.
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

// Numbers may come as text or as a numeric value. Text goes through leadingInteger, and a value
// with no integer form counts as 0.
std::int64_t integerValueOf(const Value& value) {
    if (const std::string* s = value.string())
        return appcore::leadingInteger(*s);
    return value.asInt64().value_or(0);
}

// The length in bytes of the UTF-8 character that starts the text (1 for a stray byte).
std::size_t firstCharacterLength(std::string_view text) {
    if (text.empty())
        return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    // The lead byte gives the length by its top bits: 0xC3 gives 2, 0xE4 gives 3, 0xF0 gives 4. A
    // continuation byte in first place, such as 0x80, falls through to 1.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A character cut off by the end of the text counts as what is left, so the result can be
    // passed to substr without running past the end.
    if (n > text.size())
        return text.size();
    // A lead byte without its continuation bytes is treated as a stray byte, so that the valid
    // characters after it are not swallowed.
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 1;
    }
    return n;
}

// "yyyy-MM-dd" of the day in the local time zone.
std::string localDayText(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    // localtime_r fills a struct of the caller's own, whereas localtime shares one static buffer
    // between threads.
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return buffer;
}

// The command words controlPTZWithDeviceID sends as camera actions. The comparison is exact, case
// included, and other text is taken as a preset name.
const std::array<const char*, 7> kPTZActions = {"Left", "Right", "Up", "Down", "Home", "ZoomIn", "ZoomOut"};

}  // namespace

// --- Readers ------------------------------------------------------------------------------------

std::vector<std::string> BatchServerInfoCollector::parsePresetLocList(std::string_view reply) {
    // The reply is scanned as text, not read as XML. For <Pos id="1">Gate</Pos> the tag opens at 0
    // and its '>' is at 11, so the name is the four characters from 12, and the next search starts
    // at 22. Empty names are kept here and dropped by the caller.
    std::vector<std::string> names;
    std::size_t at = 0;
    while (names.size() < static_cast<std::size_t>(ParameterLimits::kMaxPresets)) {
        // The search leaves out the closing bracket so that a tag with attributes is found too.
        // The end of the tag is looked up separately.
        const std::size_t open = findNoCase(reply, "<Pos", at);
        if (open == std::string_view::npos)
            break;
        const std::size_t gt = reply.find('>', open + 4);
        if (gt == std::string_view::npos)
            break;
        const std::size_t close = findNoCase(reply, "</Pos>", gt + 1);
        if (close == std::string_view::npos)
            break;  // an unfinished last element gives no name
        names.push_back(platform::xmlUnescape(reply.substr(gt + 1, close - gt - 1)));
        at = close + 6;
    }
    return names;
}

// Builds a table from channel name to location name. The key is the alias with its first character
// replaced by "C": alias "L_01" with name "Gate" gives "C_01" -> "Gate". The tags are matched with
// their exact case here, unlike those of the presets.
platform::Dictionary BatchServerInfoCollector::parseQueryLocation(std::string_view reply) {
    static constexpr std::string_view kName = "<Name>", kNameEnd = "</Name>", kAlias = "<Alias>",
                                      kAliasEnd = "</Alias>";
    Dictionary out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t name = reply.find(kName, at);
        if (name == std::string_view::npos)
            break;
        const std::size_t nameStart = name + kName.size();
        const std::size_t nameEnd = reply.find(kNameEnd, nameStart);
        if (nameEnd == std::string_view::npos)
            break;
        const std::size_t alias = reply.find(kAlias, nameEnd + kNameEnd.size());
        if (alias == std::string_view::npos)
            break;
        const std::size_t aliasStart = alias + kAlias.size();
        const std::size_t aliasEnd = reply.find(kAliasEnd, aliasStart);
        if (aliasEnd == std::string_view::npos)
            break;
        const std::string locationName = platform::xmlUnescape(reply.substr(nameStart, nameEnd - nameStart));
        const std::string aliasText = platform::xmlUnescape(reply.substr(aliasStart, aliasEnd - aliasStart));
        // An empty alias can give no key. The first character is removed whole, as one byte of a
        // multi-byte character would leave broken UTF-8 in the key.
        if (!aliasText.empty())
            out.set("C" + aliasText.substr(firstCharacterLength(aliasText)), Value(locationName));
        // Going on behind the alias makes the loop advance on each turn, so it ends when no
        // complete pair is left.
        at = aliasEnd + kAliasEnd.size();
    }
    return out;
}

// The fallback when the server gives no usable location names. It is keyed by the full channel
// name, and the value is "Loc" plus the name without its first two bytes: "C_01" gives "Loc01",
// and a name of two bytes or fewer gives plain "Loc".
platform::Dictionary BatchServerInfoCollector::generateDefaultLocationNamesForServer(const std::string& deviceID) {
    Dictionary out;
    const auto channels = CameraInfo::cameraInfosOfDeviceID(deviceID);
    if (!channels)
        return out;
    for (const auto& [key, value] : *channels) {
        const auto info = value.object<CameraInfo>();
        // A record without a name is skipped, as the name is the key.
        if (!info || !info->Name)
            continue;
        const std::string& name = *info->Name;
        out.set(name, Value("Loc" + (name.size() > 2 ? name.substr(2) : std::string())));
    }
    return out;
}

std::optional<std::chrono::system_clock::time_point> BatchServerInfoCollector::parseRecordingTime(
    std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss.SSS
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddd";
    // Text longer than the 23 characters of the shape is accepted and the rest ignored, so a
    // trailing "Z" does no harm.
    if (text.size() < kShape.size())
        return std::nullopt;
    // In the shape a 'd' stands for a digit, and other characters must match exactly. This check
    // has to come before number(), which subtracts '0' without looking at the character.
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char c = text[i];
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i])
            return std::nullopt;
    }
    auto number = [&](std::size_t from, std::size_t count) {
        int v = 0;
        for (std::size_t i = from; i < from + count; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2), millis = number(20, 3);
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                          std::chrono::day(static_cast<unsigned>(day))};
    // ok() refuses days the calendar lacks, such as 30 February. Second 60 is let through for leap
    // seconds and rolls over in the sum below: 23:59:60.500 becomes 00:00:00.500 of the next day.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // sys_days counts from the Unix epoch in UTC, so the fields are read as UTC whatever zone text
    // follows them. The sum is in milliseconds, which can hold four-digit years that the clock
    // cannot.
    const auto time = std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                      std::chrono::seconds(second) + std::chrono::milliseconds(millis);
    // The system clock counts nanoseconds in 64 bits, from the year 1677 to 2262: a time outside
    // that span has no value of the clock, and a server's year 9999 is no recording time.
    using Clock = std::chrono::system_clock;
    // The clock's limits are cast down to milliseconds for this test. Comparing with the limits in
    // the clock's finer ticks would first convert the parsed time, and overflow on the very values
    // to be refused.
    if (time < std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::time_point::min()) ||
        time > std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::time_point::max()))
        return std::nullopt;
    return Clock::time_point(time);
}

// Gives one clip per Intev element, in document order, with the clips of the different LocIntev
// elements in one flat list. Missing tags and unreadable XML both give an empty list, so the
// caller has to look for server errors in the reply itself.
std::vector<std::shared_ptr<QNTRRecordingClip>> BatchServerInfoCollector::parseRecordingClipsFromXMLData(
    std::string_view reply) {
    std::vector<std::shared_ptr<QNTRRecordingClip>> clips;
    const auto inner = appcore::substringBetweenStartTag(reply, "<TimeIntevRecs>", "</TimeIntevRecs>");
    if (!inner)
        return clips;
    const auto root = platform::XmlReader::read("<TimeIntevRecs>" + *inner + "</TimeIntevRecs>");
    if (!root)
        return clips;
    for (const XmlElement* loc : root->childList("LocIntev")) {
        for (const XmlElement* intev : loc->childList("Intev")) {
            auto clip = std::make_shared<QNTRRecordingClip>();
            // A clip is added even if a time is missing or malformed. That date is then left
            // unset, so readers of the clips must test both dates.
            const XmlElement* sta = intev->child("StaTm");
            const auto start = sta ? sta->childText("StartTm") : std::nullopt;
            const auto end = sta ? sta->childText("EndTm") : std::nullopt;
            clip->startDate = start ? parseRecordingTime(*start) : std::nullopt;
            clip->endDate = end ? parseRecordingTime(*end) : std::nullopt;
            clips.push_back(std::move(clip));
        }
    }
    return clips;
}

// --- Commands -----------------------------------------------------------------------------------

void BatchServerInfoCollector::collectCameraPresetInfoWithDeviceID(const std::string& deviceID,
                                                                   const std::string& MAC) {
    // The record is looked up before sending, because the request names the channel by its Name.
    // For an unknown channel the request still goes out with an empty name, but its answer is not
    // stored.
    const auto channel = CameraInfo::cameraInfoOfDeviceID(deviceID, MAC);
    const std::string name = channel && channel->Name ? *channel->Name : std::string();
    sendMessage(deviceID, "<PresetLocList><Name>" + platform::xmlEscape(name) + "</Name></PresetLocList>", MAC,
                kServerPresetCollectCompleted, [channel, deviceID](const ServerReply& reply) {
                    if (!channel || reply.body.empty())
                        return;
                    CameraInfo::Strings names;
                    for (std::string& n : parsePresetLocList(reply.body)) {
                        if (!n.empty())
                            names.push_back(std::move(n));
                    }
                    // A reply without a usable name leaves the stored presets as they were.
                    if (names.empty())
                        return;
                    // A changed copy: the record in the collection may be read on other threads.
                    auto changed = channel->copy();
                    // The same name list is repeated for each of the camera's channels. The clamp
                    // keeps an NCh of 0 at one row, and a negative one from turning into a huge
                    // size.
                    changed->PTZPresets = CameraInfo::StringTable(static_cast<std::size_t>(std::clamp<std::int64_t>(
                                                                      changed->NCh, 1, ParameterLimits::kMaxChannels)),
                                                                  names);
                    storeServerChannelRecord(deviceID, std::move(changed));
                });
}

void BatchServerInfoCollector::controlPTZWithDeviceID(const std::string& deviceID, const std::string& cameraName,
                                                      std::int64_t channel, std::int64_t stream,
                                                      const std::string& ptzCommand, std::function<void()> failure) {
    // Decides between two messages: "Left" goes out as a CamAct with a CmdName, while "Gate" goes
    // out as a PresetLocMove with a Pos.
    const bool action = std::find(kPTZActions.begin(), kPTZActions.end(), ptzCommand) != kPTZActions.end();
    // The Entry element is left open here. Both branches below add their own part and close it.
    const std::string entry = "<Entry><Name>" + platform::xmlEscape(cameraName) + "</Name><Channel>" +
                              std::to_string(channel) + "</Channel><PTZType>0</PTZType><Stream>" +
                              std::to_string(stream) + "</Stream>";
    const std::string message =
        action
            ? "<CamAct>" + entry + "<Cmd><CmdName>" + ptzCommand + "</CmdName></Cmd></Entry></CamAct>"
            : "<PresetLocMove>" + entry + "<Pos>" + platform::xmlEscape(ptzCommand) + "</Pos></Entry></PresetLocMove>";
    Handler onFailure;
    // Calling an empty std::function throws, so a handler is made only if the caller gave one. It
    // posts the callback to the main queue instead of running it where the reply arrives.
    if (failure) {
        onFailure = [failure = std::move(failure)](const ServerReply&) {
            platform::MainQueue::main().post([failure] { failure(); });
        };
    }
    sendMessage(deviceID, message, std::nullopt, kPTZControlCompleted, {}, std::move(onFailure));
}

void BatchServerInfoCollector::setServerDO(const platform::Value& index, const platform::Value& status,
                                           const std::string& deviceID, const std::string& MAC) {
    const std::int64_t i = integerValueOf(index);
    // The caller's index counts from 0 and the message from 1, so index 0 is sent as Idx 1. The
    // largest integer is left as it is, since adding 1 would be signed overflow.
    const std::int64_t idx = i == std::numeric_limits<std::int64_t>::max() ? i : i + 1;
    const auto channel = CameraInfo::cameraInfoOfDeviceID(deviceID, MAC);
    const std::string name = channel && channel->Name ? *channel->Name : std::string();
    // A status other than 0 is sent as "H", and 0 or unreadable text as "L".
    sendMessage(deviceID,
                "<SetDO><Entry><Name>" + platform::xmlEscape(name) + "</Name><DO><Idx>" + std::to_string(idx) +
                    "</Idx><Val>" + (integerValueOf(status) != 0 ? "H" : "L") + "</Val></DO></Entry></SetDO>",
                MAC, kSetServerDOCompleted, {});
}

void BatchServerInfoCollector::updateServerName(const std::string& name, const std::string& deviceID) {
    // The server's name carries an "s_" prefix on the wire, which parseServerName takes off again.
    // The name stored locally has no prefix.
    sendMessage(deviceID, "<UpdStationName><RefName>s_" + platform::xmlEscape(name) + "</RefName></UpdStationName>",
                std::nullopt, kUpdateServerNameCompleted, [name, deviceID](const ServerReply&) {
                    // The local name changes in the success handler, not at the time of sending.
                    // addRefName takes the models along with the name, so the stored ones are read
                    // back and passed on.
                    ServerDataManager::addRefName(name, ServerDataManager::modelForDeviceID(deviceID),
                                                  ServerDataManager::qntrModelForDeviceID(deviceID), deviceID);
                });
}

void BatchServerInfoCollector::collectLocationNameWithDeviceID(const std::string& deviceID) {
    sendMessage(
        deviceID, "<QryLocs><LiveOnly>false</LiveOnly><MaxRec>200</MaxRec></QryLocs>", std::nullopt,
        kServerLocationNameCollectCompleted,
        [deviceID](const ServerReply& reply) {
            Dictionary names = reply.body.empty() ? Dictionary{} : parseQueryLocation(reply.body);
            // An answer without a usable alias is treated like a failed request: both file the
            // default names.
            if (names.empty())
                names = generateDefaultLocationNamesForServer(deviceID);
            ServerDataManager::addLocationNames(names, deviceID);
        },
        [deviceID](const ServerReply&) {
            ServerDataManager::addLocationNames(generateDefaultLocationNamesForServer(deviceID), deviceID);
        });
}

void BatchServerInfoCollector::queryRecordingTimeIntervalWithDeviceID(const std::string& deviceID,
                                                                      const std::string& locationName, Date startTime,
                                                                      Date endTime) {
    // The clock times of both dates are dropped and whole days asked for: a start and end on 5
    // March give 00:00:00.000 to 23:59:59.999 of that day. The day is picked in the local zone,
    // but the bounds are sent with a zero offset.
    const std::string message = "<QryTmInterval><LocList><Loc>" + platform::xmlEscape(locationName) +
                                "</Loc></LocList><TmBound><TZ>+0:0</TZ><StartTm>" + localDayText(startTime) +
                                "T00:00:00.000Z</StartTm><EndTm>" + localDayText(endTime) +
                                "T23:59:59.999Z</EndTm></TmBound><MaxRec>1000</MaxRec></QryTmInterval>";
    const std::string url = messageURLOfDeviceID(deviceID);
    // The result rides in the notification, so this query posts its own instead of the plain one.
    DeviceRequest r = deviceRequestOf(requestWithURL(url, message, deviceID));
    requester_.send(std::move(r), [this, deviceID](DeviceReply reply) {
        const std::string name = kQueryServerRecordingTimeIntervalCompleted;
        // Observers still get a notification here, with the status but no clips.
        if (!reply.ok() || reply.status != 200) {
            notifyCompleteWithStatus(reply.status, deviceID, std::nullopt, name);
            return;
        }
        // A refusal can come in the body of a reply with status 200. It must be caught before
        // parsing, or it would look like a period without recordings.
        if (parseServerErrorCode(reply.body) == kPermissionRefused) {
            notifyCompleteWithStatus(kPermissionRefused, deviceID, std::nullopt, name);
            return;
        }
        platform::Array clips;
        for (auto& clip : parseRecordingClipsFromXMLData(reply.body))
            clips.push_back(Value(std::move(clip)));
        // A period without recordings is reported as 200 with an empty array, which sets it apart
        // from the failures above.
        notifyCompleteWithStatus(200, deviceID, std::nullopt, name, Value(std::move(clips)));
    });
}

}  // namespace devices
