/*
 * Decodes a search reply, a short header followed by type-length-value elements, into a
 * TDRMMessageInfo. The outer walk handles types 1 to 5 and passes the value of a type 4 element to
 * walkInnerList, which reads a second list of the same layout with its own type numbers. Fields
 * are written as they are met, so a parse that returns -1 can leave the record partly filled. The
 * last two functions derive the port to use and the map key from a record.
 */
#include "DRMSearchMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// The low byte comes first: 0x90 0x1F gives 0x1F90, port 8080.
std::uint16_t littleEndianPort(const std::uint8_t* value) {
    return static_cast<std::uint16_t>(value[0] | (value[1] << 8));
}

// Does no bounds check itself: the caller must have limited length so that the target also has
// room for the closing zero.
void copyText(char* target, const std::uint8_t* value, std::size_t length) {
    std::memcpy(target, value, length);
    target[length] = '\0';
}

enum class Walk { next, stop };

// One type-4 element's value. A malformed element ends the walk of this list only; a broken
// type 17 stops the whole parse. Fewer than 2 bytes left (a stray byte) end the walk before a
// type and a length would be read past the list.
Walk walkInnerList(const std::uint8_t* list, std::size_t size, TDRMMessageInfo& info) {
    std::size_t at = 0;
    // Each step checks that the value fits before moving on, so at never passes size and the
    // unsigned subtraction cannot wrap.
    while (size - at >= 2) {
        const std::uint8_t type = list[at];
        const std::size_t length = list[at + 1];
        const std::size_t left = size - at - 2;
        if (length > left) {
            return type == 17 ? Walk::stop : Walk::next;
        }
        const std::uint8_t* value = list + at + 2;
        switch (type) {
        case 6:
        case 7:
        case 22:
            if (length != 2) {
                return Walk::next;
            }
            (type == 6 ? info.httpPort : type == 7 ? info.secondPort : info.httpsPort) = littleEndianPort(value);
            break;
        case 8:
            if (length > kDRMShortTextMax) {
                return Walk::next;
            }
            copyText(info.shortText, value, length);
            break;
        case 9:
            if (length > kDRMModelMax) {
                return Walk::next;
            }
            copyText(info.modelName, value, length);
            break;
        case 16:
            if (length != 4) {
                return Walk::next;
            }
            // Copied as sent, without changing the byte order.
            std::memcpy(&info.element16Value, value, 4);
            break;
        case 17:
            if (length > kDRMLongTextMax) {
                return Walk::stop;
            }
            copyText(info.longText, value, length);
            break;
        case 18:
            // The length selects the meaning: 12 bytes are a device ID, 2 bytes a port that
            // DRM_EffectiveHttpPort prefers to httpPort.
            if (length == 12) {
                copyText(info.deviceID, value, 12);
            } else if (length == 2) {
                info.httpPortOverride = littleEndianPort(value);
            } else {
                return Walk::next;
            }
            break;
        case 19:
            // An empty element is accepted and leaves deviceID as it was. Types 18 and 19 write
            // the same field, so the later one in the list wins.
            if (length == 16) {
                copyText(info.deviceID, value, 16);
            } else if (length != 0) {
                return Walk::next;
            }
            break;
        default:
            break;  // skipped by its length
        }
        // The 2 covers the type and length bytes: a port element with 2 value bytes advances by 4.
        at += 2 + length;
    }
    return Walk::next;
}

}  // namespace

int DRM_ParseMessageInfo(const unsigned char* buffer, std::int32_t length, TDRMMessageInfo* info) {
    if (buffer == nullptr || info == nullptr || length <= 0) {
        return -1;
    }
    const std::size_t size = static_cast<std::size_t>(length);
    info->headerType = buffer[0];
    if (size < kDRMHeaderSize) {
        return -1;
    }
    std::memcpy(&info->headerWord, buffer + 1, 4);
    std::size_t at = kDRMHeaderSize;
    // One or two bytes left over end the loop with at short of size, so the final check returns
    // -1; even an empty element in the last two bytes fails the parse.
    while (size - at > 2) {
        const std::uint8_t type = buffer[at];
        const std::size_t elementLength = buffer[at + 1];
        if (type < 1 || type > 5 || 2 + elementLength > size - at) {
            return -1;
        }
        const std::uint8_t* value = buffer + at + 2;
        switch (type) {
        case 1:
            if (elementLength < 1) {
                return -1;
            }
            // Only the kept part is copied, but the walk still advances by the full element
            // length, so a long version text does not upset the elements after it.
            copyText(info->firmwareVersion, value, std::min(elementLength, kDRMFirmwareKept));
            break;
        case 2:
            if (elementLength != 6) {
                return -1;
            }
            std::memcpy(info->mac, value, 6);
            break;
        case 3:
        case 5:
            if (elementLength != 4) {
                return -1;
            }
            // The address stays in network order, which the search client relies on when it
            // compares the address with the sender's.
            std::memcpy(type == 3 ? static_cast<void*>(&info->ipAddress) : static_cast<void*>(&info->element5Value),
                        value, 4);
            break;
        default:  // 4: the inner list
            if (elementLength < 1 || walkInnerList(value, elementLength, *info) == Walk::stop) {
                return -1;
            }
            break;
        }
        at += 2 + elementLength;
    }
    // Success needs every byte consumed and a type 6 port other than 0; the override port alone
    // does not satisfy it.
    return at == size && info->httpPort != 0 ? 0 : -1;
}

int DRM_ParseMessageInfo(std::span<const std::uint8_t> reply, TDRMMessageInfo* info) {
    // A larger size would not fit the signed length of the other overload.
    if (reply.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return -1;
    }
    return DRM_ParseMessageInfo(reply.data(), static_cast<std::int32_t>(reply.size()), info);
}

std::uint16_t DRM_EffectiveHttpPort(const TDRMMessageInfo& info) {
    return info.httpPortOverride != 0 ? info.httpPortOverride : info.httpPort;
}

std::string DRM_DeviceKey(const TDRMMessageInfo& info) {
    char key[32];
    // Uses httpPort even when an override exists. MAC 00 1a 2b 3c 4d 5e with port 80 gives
    // "001a2b3c4d5e:80"; the longest key has 12 + 1 + 5 = 18 characters and fits the buffer.
    std::snprintf(key, sizeof key, "%02x%02x%02x%02x%02x%02x:%d", info.mac[0], info.mac[1], info.mac[2], info.mac[3],
                  info.mac[4], info.mac[5], static_cast<int>(info.httpPort));
    return key;
}
