// What a server is and holds: server information, name, topology, logical tree, channel list,
// channel refresh and the configuration relay, with their reply readers.
#include "BatchServerInfoCollector.h"

#include "CameraCommander.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceClientLog.h"
#include "ParameterParser.h"
#include "ServerDataManager.h"
#include "StringCategories.h"

#include "platform/UserDefaults.h"
#include "platform/XmlReader.h"

#include <QUuid>

#include <algorithm>
#include <set>

namespace devices {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using platform::XmlElement;

namespace {

// The first text between the tags (any case), unescaped; nothing without them.
std::optional<std::string> tagText(std::string_view reply, std::string_view start, std::string_view end) {
    // Unescaping comes after the cut, so an escaped "<" inside the text cannot be taken for a tag.
    auto text = appcore::substringBetweenStartTag(reply, start, end);
    if (!text)
        return std::nullopt;
    return platform::xmlUnescape(*text);
}

// A missing tag gives 0, the same as a written 0. Callers that need a fallback test for a value of
// at least 1.
std::int64_t tagInteger(std::string_view reply, std::string_view start, std::string_view end) {
    const auto text = appcore::substringBetweenStartTag(reply, start, end);
    return text ? appcore::leadingInteger(*text) : 0;
}

// The element between the first start tag and the next end tag (any case), read as XML under
// its own name again; nothing when the tags are missing or the text is no XML.
std::optional<XmlElement> wrappedElement(std::string_view reply, const std::string& name) {
    // The cut leaves out whatever surrounds the element, so the XML reader sees one root with a
    // known spelling, which the child lookups can start from.
    const auto inner = appcore::substringBetweenStartTag(reply, "<" + name + ">", "</" + name + ">");
    if (!inner)
        return std::nullopt;
    platform::XmlReadError error = platform::XmlReadError::none;
    auto root = platform::XmlReader::read("<" + name + ">" + *inner + "</" + name + ">", &error);
    // Missing tags give nothing without a log line, while text that is found but cannot be read is
    // logged with the reader's reason.
    if (!root)
        deviceClientLog("Reply: <" + name + "> unreadable (" + platform::xmlReadErrorName(error) + ")");
    return root;
}

// Two hex digits at pos as a number; nothing when they run past the text or are no hex digits.
std::optional<std::size_t> hexByte(std::string_view text, std::size_t pos) {
    // The position is tested first because the sizes are unsigned: a position past the end would
    // make the subtraction wrap to a huge number.
    if (pos > text.size() || text.size() - pos < 2)
        return std::nullopt;
    std::size_t value = 0;
    for (std::size_t i = pos; i < pos + 2; ++i) {
        const char c = text[i];
        // Shifting by four bits makes room for the next digit: "1F" gives 1, then 1 * 16 + 15 =
        // 31.
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::size_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::size_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<std::size_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

// "S_{id}" -> id; nothing when the braces are missing.
std::optional<std::string> stationIDOf(std::string_view part) {
    // The search is not tied to the start of the part. "S_{42}" gives "42", and "S_{}" gives an
    // empty id, not nothing.
    const auto open = part.find("S_{");
    if (open == std::string_view::npos)
        return std::nullopt;
    const auto close = part.find('}', open + 3);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(part.substr(open + 3, close - open - 3));
}

// The lower bound turns a count that is missing, and so read as 0, into 1. A channel record thus
// has at least one channel and one stream.
std::int64_t clampCount(std::int64_t value, std::int64_t limit) { return std::clamp<std::int64_t>(value, 1, limit); }

// Builds a channel record from one Cam element. Optional texts that are absent stay unset and most
// absent numbers become 0, but the ports, the extended model and the lens names keep the defaults
// of CameraInfo. The MAC it leaves in the record is a combined key, not the bare address.
std::shared_ptr<CameraInfo> cameraFromElement(const XmlElement& cam) {
    auto info = std::make_shared<CameraInfo>();
    auto text = [&](std::string_view name) { return cam.childText(name); };
    // Tells an absent element from a written 0, so that each field below can choose its own
    // fallback.
    auto integer = [&](std::string_view name) -> std::optional<std::int64_t> {
        const auto t = text(name);
        if (!t)
            return std::nullopt;
        return appcore::leadingInteger(*t);
    };
    info->Name = text("Name");
    if (const auto ref = text("RefName"))
        info->RefName = ref->size() >= 2 ? ref->substr(2) : std::string();
    else
        info->RefName = std::nullopt;
    info->Model = text("Model");
    // An empty text and "0" both mean that there is no extended model, so the field is left alone.
    if (const auto ext = text("ExtModel"); ext && !ext->empty() && *ext != "0")
        info->ExtModel = *ext;
    info->QNTRModel = text("QNTRModel");
    info->MAC = text("MAC");
    info->Protocol = text("Protocol");
    // The port is set only when the server names one. Falling back to 0 would overwrite the
    // record's default.
    if (const auto port = integer("Port"))
        info->Port = *port;
    if (const auto port = integer("HTTPSPort"))
        info->HTTPSPort = *port;
    // Channel and stream counts size tables made from them: bounded like a camera's.
    info->NCh = clampCount(integer("NCh").value_or(0), ParameterLimits::kMaxChannels);
    info->NDo = integer("NDo").value_or(0);
    info->NStream = clampCount(integer("NStream").value_or(0), ParameterLimits::kMaxStreams);
    info->NVideoSet = integer("NVideoSet").value_or(0);
    info->NAudioSet = integer("NAudioSet").value_or(0);
    info->PTZCap = integer("PTZCap").value_or(0);
    info->CapVersion = text("CapVersion");
    // Present means talk, unless the server wrote a number that is 0.
    if (const auto twoWay = text("TwoWay"))
        info->TwoWay = twoWay->empty() || appcore::leadingInteger(*twoWay) != 0;
    else
        info->TwoWay = false;
    info->Channel = integer("Channel").value_or(0);
    info->ePTZCap = integer("ePTZCap").value_or(0);
    if (const auto lens = text("LensModel"))
        info->LensModelNames = CameraInfo::Strings{*lens};
    CameraInfo::Strings resolutions;
    if (const XmlElement* settings = cam.child("VideoSettings")) {
        for (const XmlElement* video : settings->childList("Video")) {
            if (auto r = video->childText("Resolution"))
                resolutions.push_back(std::move(*r));
        }
    }
    if (resolutions.empty()) {
        // No sizes named: placeholders, so the stream driver asks the camera through the relay.
        CameraInfo::StringTable table;
        // One row per channel and one entry per stream: NCh 2 and NStream 2 give two rows of
        // "Stream 1" and "Stream 2". The counts were clamped above, so a server's huge number
        // cannot blow up the table.
        for (std::int64_t ch = 0; ch < info->NCh; ++ch) {
            CameraInfo::Strings streams;
            for (std::int64_t s = 1; s <= info->NStream; ++s)
                streams.push_back("Stream " + std::to_string(s));
            table.push_back(std::move(streams));
        }
        info->Resolutions = std::move(table);
    } else {
        // The sizes found are put into a single row, whatever NCh says.
        info->Resolutions = CameraInfo::StringTable{std::move(resolutions)};
    }
    // Channels of one camera can share a MAC, so the name is added to tell them apart: "AA01" and
    // "C_1" give "AA01+C_1". The field is set even when both parts are missing, then as "+", and
    // parseCameraInfosFromXMLData relies on that when it dereferences it.
    info->MAC = info->MAC.value_or("") + "+" + info->Name.value_or("");
    return info;
}

}  // namespace

// --- Reply readers ------------------------------------------------------------------------------

std::optional<std::string> BatchServerInfoCollector::parseServerVersion(std::string_view reply) {
    return tagText(reply, "<Version>", "</Version>");
}

std::int64_t BatchServerInfoCollector::parseServerHTTPPort(std::string_view reply) {
    return tagInteger(reply, "<HTTPPort>", "</HTTPPort>");
}

std::int64_t BatchServerInfoCollector::parseServerHTTPSPort(std::string_view reply) {
    return tagInteger(reply, "<HTTPSPort>", "</HTTPSPort>");
}

std::int64_t BatchServerInfoCollector::parseServerCMSPort(std::string_view reply) {
    return tagInteger(reply, "<CMSPort>", "</CMSPort>");
}

// Reads a hex string of tag, length and value, with two digits each for tag and length. From
// "30040102ABCD" the header "30" "04" announces 4 bytes, which are the 8 digits "0102ABCD". In
// them tag "01" has length 2 and value "ABCD", so the list becomes "00", "ABCD".
platform::Array BatchServerInfoCollector::parsServerCapArray(std::string_view reply) {
    const auto caps = appcore::substringBetweenStartTag(reply, "<CapArray>", "</CapArray>");
    if (!caps || caps->empty())
        return {};
    // The list starts with a fixed "00" entry, so the first value read is at index 1. A missing or
    // empty CapArray gives a list without even this entry.
    Array list{Value("00")};
    const std::string_view text(*caps);
    // Success here also proves that the text has at least four characters, which the substr calls
    // below need.
    const auto headerLength = hexByte(text, 2);
    if (!headerLength) {
        deviceClientLog("CapArray: header unreadable");
        return list;
    }
    deviceClientLog("Tag:" + std::string(text.substr(0, 2)) + " Length:" + std::string(text.substr(2, 2)));
    // The header's length counts bytes, and a byte takes two hex digits, hence the factor of 2.
    parseTagFromString(text.substr(4), 2 * *headerLength, 0, list);
    return list;
}

// Walks the elements one after another and appends their values to the array. The tags go to the
// log but not into the array, so a value is known by its position. Both length and tagLocation
// count hex digits, not bytes.
void BatchServerInfoCollector::parseTagFromString(std::string_view text, std::size_t length, std::size_t tagLocation,
                                                  platform::Array& array) {
    // A header may announce more than was sent, so the walk stops at the shorter of the two.
    const std::size_t end = std::min(length, text.size());
    std::size_t offset = tagLocation;
    while (offset < end) {
        const auto n = hexByte(text, offset + 2);
        // The order of the tests matters: offset + 4 must lie within end before it is subtracted,
        // or the unsigned difference would wrap and let a bad element through. Values read before
        // a broken element stay in the array.
        if (!n || offset + 4 > end || end - (offset + 4) < 2 * *n) {
            deviceClientLog("CapArray: element at " + std::to_string(offset) + " runs past the end");
            return;
        }
        const std::string value(text.substr(offset + 4, 2 * *n));
        deviceClientLog("Tag:" + std::string(text.substr(offset, 2)) +
                        " Length:" + std::string(text.substr(offset + 2, 2)) + " Value:" + value);
        array.push_back(Value(value));
        // The step covers the tag and length digits as well, so it is at least 4 and the loop
        // advances even past an element of length 0.
        offset += 4 + 2 * *n;
    }
}

// The name counts only with its lower-case "s_" prefix, the one updateServerName writes. "s_Lobby"
// gives "Lobby", a bare "s_" gives an empty name, and a missing tag or another prefix gives
// "Server".
std::string BatchServerInfoCollector::parseServerName(std::string_view reply) {
    const auto ref = appcore::substringBetweenStartTag(reply, "<RefName>", "</RefName>");
    if (!ref || ref->size() < 2 || ref->compare(0, 2, "s_") != 0)
        return "Server";
    return platform::xmlUnescape(std::string_view(*ref).substr(2));
}

std::optional<std::string> BatchServerInfoCollector::parseServerModel(std::string_view reply) {
    // The search is narrowed to what lies between the end of RefName and the end of Station, so a
    // Model tag earlier in the reply is not picked up.
    const auto station = appcore::substringBetweenStartTag(reply, "</RefName>", "</Station>");
    if (!station)
        return std::nullopt;
    return tagText(*station, "<Model>", "</Model>");
}

std::optional<std::string> BatchServerInfoCollector::parseServerQNTRModel(std::string_view reply) {
    return tagText(reply, "<QNTRModel>", "</QNTRModel>");
}

// The two empty outcomes differ: nothing means that the reply was unreadable, an empty list that
// it was read but names no station. handleTopology keeps the stored topology in the first case and
// overwrites it in the second.
std::optional<std::vector<std::string>> BatchServerInfoCollector::parseStationTopologyFromXMLData(
    std::string_view reply) {
    const auto topology = wrappedElement(reply, "Topology");
    if (!topology)
        return std::nullopt;
    std::vector<std::string> ids;
    const XmlElement* node = topology->child("Node");
    if (!node)
        return ids;
    for (const XmlElement* entry : node->childList("Entry")) {
        const auto name = entry->childText("Name");
        if (!name)
            continue;
        // A name in the "S_{id}" form gives the id between the braces, and is dropped if the
        // braces are missing. A name without the "S_" prefix is taken whole as the id.
        if (name->rfind("S_", 0) == 0) {
            if (auto id = stationIDOf(*name))
                ids.push_back(std::move(*id));
        } else {
            ids.push_back(*name);
        }
    }
    return ids;
}

// Gives a table from station id to an array of camera names. Cameras without a station path are
// filed under the deviceID passed in, which is the key handleAllCameras looks up later.
std::optional<platform::Dictionary> BatchServerInfoCollector::parseLogicalTreeViewFromXMLData(
    std::string_view reply, const std::string& deviceID) {
    const auto treeList = wrappedElement(reply, "TreeList");
    if (!treeList)
        return std::nullopt;
    Dictionary out;
    // Adds a camera to its station's array, creating the array on first use. The pointer can be
    // used as an Array without a test because this lambda is what puts values into the table, and
    // it puts in nothing else.
    auto append = [&](const std::string& station, std::string camera) {
        Value* list = out.find(std::string_view(station));
        if (!list) {
            out.set(station, Value(Array{}));
            list = out.find(std::string_view(station));
        }
        list->get_if<Array>()->push_back(Value(std::move(camera)));
    };
    for (const XmlElement* tree : treeList->childList("Tree")) {
        const XmlElement* nodes = tree->child("NodeList");
        if (!nodes)
            continue;
        for (const XmlElement* node : nodes->childList("Node")) {
            const auto type = node->childText("Type");
            const auto name = node->childText("Name");
            // Nodes of other types are passed over, as is a node without a name.
            if (!type || appcore::leadingInteger(*type) != 2 || !name)
                continue;
            std::optional<std::string> station;
            std::optional<std::string> camera;
            // The name is a path through nested stations. "S_{1}/S_{2}/C_3" splits into three
            // parts, the last station is "S_{2}", and so camera "C_3" is filed under station "2".
            if (name->rfind("S_", 0) == 0) {
                std::vector<std::string_view> parts;
                std::string_view rest(*name);
                for (;;) {
                    const auto slash = rest.find('/');
                    parts.push_back(rest.substr(0, slash));
                    // When no slash is left, the substr above has already taken the whole rest, so
                    // the last part is in the list before the loop ends.
                    if (slash == std::string_view::npos)
                        break;
                    rest.remove_prefix(slash + 1);
                }
                // The number of parts serves as the mark for "no station found", since it is no
                // valid index.
                std::size_t lastStation = parts.size();
                for (std::size_t i = 0; i < parts.size(); ++i) {
                    if (parts[i].rfind("S_", 0) == 0)
                        lastStation = i;
                }
                if (lastStation < parts.size()) {
                    station = stationIDOf(parts[lastStation]);
                    // The camera is looked for behind the last station, and the first "C_" part
                    // wins. The part is kept with its prefix.
                    for (std::size_t i = lastStation + 1; i < parts.size(); ++i) {
                        if (parts[i].rfind("C_", 0) == 0) {
                            camera = std::string(parts[i]);
                            break;
                        }
                    }
                }
            } else {
                // A name without a station in front belongs to the server that was asked, and is
                // kept whole.
                station = deviceID;
                camera = *name;
            }
            // A path that lacks a readable station id or a camera part adds nothing.
            if (station && camera)
                append(*station, std::move(*camera));
        }
    }
    return out;
}

// As with the topology, an unreadable reply gives nothing, while a readable one without channels
// gives an empty list. Callers use this to decide whether stored channels may be touched.
std::optional<std::vector<std::shared_ptr<CameraInfo>>> BatchServerInfoCollector::parseCameraInfoListFromXMLData(
    std::string_view reply) {
    const auto cameras = wrappedElement(reply, "Cameras");
    if (!cameras)
        return std::nullopt;
    std::vector<std::shared_ptr<CameraInfo>> out;
    for (const XmlElement* cam : cameras->childList("Cam")) {
        // The number of channels from one reply is bounded, and the first ones in document order
        // are kept.
        if (out.size() == kMaxServerChannels) {
            deviceClientLog("Reply: channels past " + std::to_string(kMaxServerChannels) + " left out");
            break;
        }
        out.push_back(cameraFromElement(*cam));
    }
    return out;
}

std::optional<platform::Dictionary> BatchServerInfoCollector::parseCameraInfosFromXMLData(std::string_view reply) {
    auto list = parseCameraInfoListFromXMLData(reply);
    if (!list)
        return std::nullopt;
    Dictionary out;
    for (auto& info : *list) {
        // The key is copied out first, because the record is moved away in the next statement. The
        // dereference holds since cameraFromElement sets the MAC on every record.
        const std::string key = *info->MAC;
        out.set(key, Value(std::move(info)));
    }
    return out;
}

// Needs a major number above 0 and a minor number above 4: "5.10.2" passes with 5 and 10, "5.4"
// does not. The parts are compared as numbers, as "10" would sort before "4" as text. A version
// without a dot fails.
bool BatchServerInfoCollector::checkServerVersion(std::string_view version) {
    const auto dot = version.find('.');
    if (version.empty() || dot == std::string_view::npos)
        return false;
    const std::string_view second = version.substr(dot + 1);
    const std::int64_t major = appcore::leadingInteger(version.substr(0, dot));
    // Without a second dot, find gives npos and substr takes the whole rest, so "5.6" works like
    // "5.6.1".
    const std::int64_t minor = appcore::leadingInteger(second.substr(0, second.find('.')));
    return major > 0 && minor > 4;
}

// --- Queries and their handlers -----------------------------------------------------------------

void BatchServerInfoCollector::collectServerInfoWithIP(const std::string& IP, std::int64_t port, bool useHTTPS,
                                                       const std::string& username, const std::string& password,
                                                       bool useNTLM, const std::string& deviceID) {
    ServerRequest request =
        requestWithURL(messageURLOfIP(IP, port, useHTTPS), "<GetServerInfo></GetServerInfo>", useNTLM);
    request.username = username;
    request.password = password;
    performSessionTaskForRequest(std::move(request), deviceID, std::nullopt, kServerInfoCollectCompleted,
                                 [this, deviceID](const ServerReply& reply) { handleServerInfo(deviceID, reply.body); },
                                 {});
}

void BatchServerInfoCollector::collectServerInfoWithDeviceID(const std::string& deviceID) {
    sendMessage(deviceID, "<GetServerInfo></GetServerInfo>", std::nullopt, kServerInfoCollectCompleted,
                [this, deviceID](const ServerReply& reply) { handleServerInfo(deviceID, reply.body); });
}

// Shared by both queries for server information, so that their answers are stored alike.
void BatchServerInfoCollector::handleServerInfo(const std::string& deviceID, const std::string& body) {
    const std::int64_t cmsPort = parseServerCMSPort(body);
    ServerDataManager::addVersion(parseServerVersion(body), deviceID);
    // The CMS port takes precedence over the HTTP port when it is at least 1. With CMSPort 8081
    // and HTTPPort 80, 8081 is stored; without a CMSPort it reads as 0 and 80 is stored.
    ServerDataManager::addHTTPPort(cmsPort >= 1 ? cmsPort : parseServerHTTPPort(body), parseServerHTTPSPort(body),
                                   deviceID);
    ServerDataManager::addCapArray(parsServerCapArray(body), deviceID);
}

void BatchServerInfoCollector::collectServerNameWithDeviceID(const std::string& deviceID) {
    sendMessage(deviceID, "<GetNodeInfo><Node>__self__</Node></GetNodeInfo>", std::nullopt, kServerNameCollectCompleted,
                [this, deviceID](const ServerReply& reply) { handleServerName(deviceID, reply.body); });
}

void BatchServerInfoCollector::handleServerName(const std::string& deviceID, const std::string& body) {
    // The three readers work on the same body independently, so a missing model does not keep the
    // name from being stored.
    ServerDataManager::addRefName(parseServerName(body), parseServerModel(body), parseServerQNTRModel(body), deviceID);
}

void BatchServerInfoCollector::collectStationTopologyWithDeviceID(const std::string& deviceID) {
    sendMessage(deviceID, "<GetTopology><Type>Station</Type></GetTopology>", std::nullopt,
                kServerTopologyCollectCompleted,
                [this, deviceID](const ServerReply& reply) { handleTopology(deviceID, reply.body); });
}

void BatchServerInfoCollector::handleTopology(const std::string& deviceID, const std::string& body) {
    const auto ids = parseStationTopologyFromXMLData(body);
    if (!ids)
        return;  // nothing readable: the stored topology stays as it was
    auto owner = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    if (!owner)
        return;
    // The owner is saved with its new child list before the substations are added. If that fails,
    // none are added, so there are no substations whose owner does not list them.
    owner->childSubstationIDs = *ids;
    if (!ConnectionInfoManager::addConnectionInfo(*owner, deviceID))
        return;
    // A substation has no address or login of its own here: it takes the owner's connection data
    // and is told apart by its substationID.
    for (const std::string& id : *ids) {
        ConnectionInfo sub;
        sub.IP = owner->IP;
        sub.port = owner->port;
        sub.useHTTPS = owner->useHTTPS;
        sub.username = owner->username;
        sub.password = owner->password;
        sub.deviceType = owner->deviceType;
        sub.useNTLM = owner->useNTLM;
        sub.isSubstation = true;
        sub.substationID = id;
        sub.ownerDeviceID = owner->ownerDeviceID;
        // For nested stations the path of parents is carried on. An owner with id "2" and parents
        // {"1"} gives its substations the parents {"1", "2"}. Below a top-level server the list
        // stays unset.
        if (owner->isSubstation) {
            ConnectionInfo::Strings parents = owner->parentSubstationIDs.value_or(ConnectionInfo::Strings{});
            parents.push_back(owner->substationID.value_or(""));
            sub.parentSubstationIDs = std::move(parents);
        }
        // The substation's id is unique only within its server, so the new connection gets a fresh
        // UUID as its device id.
        ConnectionInfoManager::addConnectionInfo(sub, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    }
}

void BatchServerInfoCollector::collectLogicalTreeViewWithDeviceID(const std::string& deviceID) {
    sendMessage(deviceID, "<GetLogicalTreeView><Name>__all__</Name></GetLogicalTreeView>", std::nullopt,
                kServerLogicalTreeViewCollectCompleted,
                [this, deviceID](const ServerReply& reply) { handleLogicalTree(deviceID, reply.body); });
}

void BatchServerInfoCollector::handleLogicalTree(const std::string& deviceID, const std::string& body) {
    // The deviceID is passed along because cameras without a station path are filed under it.
    const auto tree = parseLogicalTreeViewFromXMLData(body, deviceID);
    if (!tree)
        return;
    auto& defaults = platform::UserDefaults::standard();
    // The setting holds the lists of several stations, so the new ones are merged in. Stations in
    // this reply get their list replaced, and the others keep theirs.
    Dictionary merged = defaults.dictionary(kLogicalTreeCollection).value_or(Dictionary{});
    for (const auto& [key, value] : *tree)
        merged.set(key, value);
    defaults.set(kLogicalTreeCollection, Value(std::move(merged)));
}

void BatchServerInfoCollector::collectAllCameraNodeInfoWithDeviceID(const std::string& deviceID) {
    sendMessage(deviceID, "<GetNodeInfo><Node>__allcams__</Node></GetNodeInfo>", std::nullopt,
                kServerNodeInfoCollectCompleted,
                [this, deviceID](const ServerReply& reply) { handleAllCameras(deviceID, reply.body); });
}

// Stores the channels of a full listing, narrowed to the cameras that the logical tree names for
// this server. The filter reads what handleLogicalTree saved, so the tree has to be fetched before
// this for it to take effect.
void BatchServerInfoCollector::handleAllCameras(const std::string& deviceID, const std::string& body) {
    auto channels = parseCameraInfosFromXMLData(body);
    if (!channels)
        return;  // unreadable: the server's channels stay as they were
    const auto tree = platform::UserDefaults::standard().dictionary(kLogicalTreeCollection);
    const Value* listed = tree ? tree->find(std::string_view(deviceID)) : nullptr;
    // Without a stored list for this server there is nothing to filter by, and the channels are
    // kept as they came.
    if (listed && listed->array()) {
        std::set<std::string> names;
        for (const Value& v : *listed->array()) {
            if (const std::string* s = v.string())
                names.insert(*s);
        }
        Dictionary kept;
        for (const auto& [key, value] : *channels) {
            const auto info = value.object<CameraInfo>();
            // The tree lists cameras by name, while the channels are keyed by MAC and name, so the
            // comparison uses the record's Name. A channel without a name cannot be matched and
            // drops out.
            if (info && info->Name && names.count(*info->Name))
                kept.set(key, value);
        }
        channels = std::move(kept);
    }
    replaceServerChannels(deviceID, std::move(*channels));
}

// Asks the server to refresh one channel. If that request fails, the camera's configuration is
// asked for through the relay instead, and both ways complete under the same notification name.
void BatchServerInfoCollector::refreshCameraNodeInfoWithDeviceID(const std::string& deviceID, const std::string& MAC) {
    const auto channel = CameraInfo::cameraInfoOfDeviceID(deviceID, MAC);
    const std::string name = channel && channel->Name ? *channel->Name : std::string();
    sendMessage(
        deviceID, "<GetNodeInfo><Node>" + platform::xmlEscape(name) + "</Node><Refresh>true</Refresh></GetNodeInfo>",
        MAC, kRefreshServerNodeCompleted,
        [this, deviceID, MAC](const ServerReply& reply) { handleRefresh(deviceID, MAC, reply.body); },
        [this, deviceID, MAC](const ServerReply&) { relayCameraNodeWithDeviceID(deviceID, MAC); });
}

void BatchServerInfoCollector::handleRefresh(const std::string& deviceID, const std::string& MAC,
                                             const std::string& body) {
    if (body.empty())
        return;
    const auto list = parseCameraInfoListFromXMLData(body);
    if (!list || list->empty())
        return;
    // The request named one node, so the first record of the answer is taken.
    std::shared_ptr<CameraInfo> record = list->front();
    // The node reader fills in no presets. Without carrying them over from the stored record, each
    // refresh would lose what collectCameraPresetInfoWithDeviceID had fetched.
    if (const auto previous = CameraInfo::cameraInfoOfDeviceID(deviceID, MAC); previous && previous->PTZPresets)
        record->PTZPresets = previous->PTZPresets;
    storeServerChannelRecord(deviceID, std::move(record));
}

void BatchServerInfoCollector::relayCameraNodeWithDeviceID(const std::string& deviceID, const std::string& MAC) {
    relay(deviceID, MAC, false);
}

void BatchServerInfoCollector::relayOldModelCameraNodeWithDeviceID(const std::string& deviceID,
                                                                   const std::string& MAC) {
    relay(deviceID, MAC, true);
}

// Sends a GET for the camera's configuration through the server. The newer form goes to the viewer
// path with a query, the older one to the admin path without.
void BatchServerInfoCollector::relay(const std::string& deviceID, const std::string& MAC, bool olderForm) {
    const auto info = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    const std::string command = olderForm ? "getparam.cgi" : std::string("getparam.cgi?") + kRelayQuery;
    const std::string path = CameraCommander::commandPath(command, olderForm ? "admin" : "viewer", deviceID, MAC);
    const std::string base = CameraCommander::baseURLofDeviceID(deviceID);
    ServerRequest request;
    request.method = "GET";
    // Without a record or a channel name there is nowhere to send: the request fails at once.
    request.url = base.empty() || path.empty() ? std::string() : base + path;
    // Without a connection record the login fields stay at their defaults.
    if (info) {
        request.username = info->username.value_or("");
        request.password = info->password.value_or("");
        request.useNTLM = info->useNTLM;
    }
    Handler failure;
    // A 404 to the newer form leads to one more try with the older form. The older form gets no
    // failure handler, so the chain ends after two requests at most. Other failures are not
    // retried.
    if (!olderForm) {
        failure = [this, deviceID, MAC](const ServerReply& reply) {
            if (reply.status == 404)
                relayOldModelCameraNodeWithDeviceID(deviceID, MAC);
        };
    }
    performSessionTaskForRequest(
        std::move(request), deviceID, MAC, kRefreshServerNodeCompleted,
        [this, deviceID, MAC](const ServerReply& reply) { fileRelayAnswer(deviceID, MAC, reply.body); },
        std::move(failure));
}

// Takes the stream sizes from a relayed configuration into the stored channel. An empty,
// unreadable or mismatched answer leaves the channel as it was.
void BatchServerInfoCollector::fileRelayAnswer(const std::string& deviceID, const std::string& MAC,
                                               const std::string& body) {
    if (body.empty())
        return;
    const auto parsed = CameraInfoParser::parseCameraInfoFromResponse(body);
    // The channel key starts with the camera's MAC, as built in cameraFromElement, so the answer's
    // MAC must be a prefix of it: "AA01" fits "AA01+C_1". An empty MAC is refused first, because
    // it would be a prefix of every key.
    if (!parsed || !parsed->MAC || parsed->MAC->empty() || MAC.rfind(*parsed->MAC, 0) != 0)
        return;
    const auto stored = CameraInfo::cameraInfoOfDeviceID(deviceID, MAC);
    if (!stored)
        return;
    // The change is made on a copy, as for the presets, since the stored record may be read
    // elsewhere meanwhile. Only the sizes are taken over, so the name, key and presets from the
    // server stay.
    auto changed = stored->copy();
    changed->Resolutions = parsed->Resolutions;
    storeServerChannelRecord(deviceID, std::move(changed));
}

}  // namespace devices
