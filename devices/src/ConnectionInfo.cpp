/*
 * Builds connection records and carries them to and from keyed archives. Decoding starts from an
 * empty record and fills it key by key, so what the archive lacks stays unset or zero instead of
 * taking a new record's defaults. Both directions must keep the same keys and number types.
 */
#include "ConnectionInfo.h"

#include "RecordCoding.h"

namespace devices {

ConnectionInfo::ConnectionInfo()
    : IP(""),
      username(""),
      password(""),
      ownerDeviceID(""),
      substationID(""),
      parentSubstationIDs(Strings()),
      childSubstationIDs(Strings()),
      certificateSHA256("") {}

// Only the port has a non-zero member initialiser, so it alone needs clearing here.
ConnectionInfo::ConnectionInfo(Empty) : port(0) {}

std::shared_ptr<ConnectionInfo> ConnectionInfo::decode(platform::KeyedUnarchiver& coder) {
    using namespace coding;
    std::shared_ptr<ConnectionInfo> info(new ConnectionInfo(Empty{}));
    info->IP = decodeString(coder, "IP");
    info->port = coder.decodeInt64("Port");
    info->useHTTPS = coder.decodeBool("UseHTTPS");
    info->username = decodeString(coder, "Username");
    info->password = decodeString(coder, "Password");
    // Folds the stored number into the two known types, so code that compares deviceType with
    // kCamera or kVideoServer meets no third value from an archive.
    info->deviceType = coder.decodeInt64("DeviceType") != 0 ? kVideoServer : kCamera;
    info->useNTLM = coder.decodeBool("UseNTLM");
    info->isSubstation = coder.decodeBool("IsSubstation");
    info->ownerDeviceID = decodeString(coder, "OwnerDeviceID");
    info->substationID = decodeString(coder, "SubstationID");
    info->parentSubstationIDs = decodeStrings(coder, "ParentSubstationIDs");
    info->childSubstationIDs = decodeStrings(coder, "ChildSubstationIDs");
    info->certificateSHA256 = decodeString(coder, "CertificateSHA256");
    return info;
}

void ConnectionInfo::encodeWithCoder(platform::KeyedArchiver& coder) const {
    using coding::toValue;
    coder.encodeObject(IP, "IP");
    coder.encodeInt64(port, "Port");
    coder.encodeBool(useHTTPS, "UseHTTPS");
    coder.encodeObject(username, "Username");
    coder.encodeObject(password, "Password");
    coder.encodeInt64(deviceType, "DeviceType");
    coder.encodeBool(useNTLM, "UseNTLM");
    coder.encodeBool(isSubstation, "IsSubstation");
    coder.encodeObject(ownerDeviceID, "OwnerDeviceID");
    coder.encodeObject(substationID, "SubstationID");
    coder.encodeObject(toValue(parentSubstationIDs), "ParentSubstationIDs");
    coder.encodeObject(toValue(childSubstationIDs), "ChildSubstationIDs");
    // Leaving the key out keeps an unset pin unset after a round trip; an empty pin is set, so it
    // is written and comes back as "".
    if (certificateSHA256)
        coder.encodeObject(*certificateSHA256, "CertificateSHA256");
}

}  // namespace devices
