// Helpers of the TLS socket tests: connecting a TLS socket, and reading the server name out of a
// ClientHello that a plain TCP peer received.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ISocket.h"
#include "SocketTestSupport.h"

namespace sockettest {

// Resolves host and port on the socket and connects to the first endpoint; the result of the
// connect (0 or -1), or 1 when a step did not complete.
inline std::intptr_t resolveAndConnect(QNTR::ISocket& socket, const std::string& host, std::uint16_t port) {
    std::atomic<int> resolved{0};
    QNTR::SocketEndpointList list;
    std::intptr_t code = 1;
    if (socket.asyncResolve(host.c_str(), std::to_string(port).c_str(),
                            [&](std::intptr_t result, const QNTR::SocketEndpointList& endpoints) {
                                code = result;
                                list = endpoints;
                                ++resolved;
                            }) != QNTR::kSocketOK ||
        !waitFor([&] { return resolved.load() == 1; })) {
        return 1;
    }
    if (code != QNTR::kSocketOK || list.empty()) {
        return QNTR::kSocketError;
    }
    Recorder connected;
    if (socket.asyncConnectEndpoint(list.front(), connected.resultHandler(), 5) != QNTR::kSocketOK ||
        !connected.waitCount(1)) {
        return 1;
    }
    return connected.at(0).code;
}

// What a ClientHello says about the server name.
struct ClientHelloInfo {
    bool hasServerName = false;
    std::string serverName;
};

// Reads a TLS record holding a ClientHello (as the first bytes a TLS client sends); nothing when
// the bytes are not one. Every length is checked against the bytes there are.
inline std::optional<ClientHelloInfo> parseClientHello(std::span<const std::uint8_t> bytes) {
    std::size_t pos = 0;
    auto need = [&](std::size_t n) { return pos + n <= bytes.size(); };
    auto u8 = [&]() { return bytes[pos++]; };
    auto u16 = [&]() {
        const std::size_t v = (std::size_t{bytes[pos]} << 8) | bytes[pos + 1];
        pos += 2;
        return v;
    };
    if (!need(5) || u8() != 0x16) {
        return std::nullopt;
    }
    pos += 2;  // record version
    const std::size_t recordLength = u16();
    if (!need(recordLength)) {
        return std::nullopt;
    }
    bytes = bytes.first(pos + recordLength);
    if (!need(4) || u8() != 0x01) {
        return std::nullopt;
    }
    pos += 3;         // handshake length
    if (!need(34)) {  // version and random
        return std::nullopt;
    }
    pos += 34;
    if (!need(1)) {
        return std::nullopt;
    }
    const std::size_t session = u8();
    if (!need(session + 2)) {
        return std::nullopt;
    }
    pos += session;
    const std::size_t suites = u16();
    if (!need(suites + 1)) {
        return std::nullopt;
    }
    pos += suites;
    const std::size_t compression = u8();
    if (!need(compression + 2)) {
        return std::nullopt;
    }
    pos += compression;
    const std::size_t extensionsEnd = pos + 2 + (std::size_t{bytes[pos]} << 8 | bytes[pos + 1]);
    pos += 2;
    if (extensionsEnd > bytes.size()) {
        return std::nullopt;
    }
    ClientHelloInfo info;
    while (pos + 4 <= extensionsEnd) {
        const std::size_t type = u16();
        const std::size_t length = u16();
        if (pos + length > extensionsEnd) {
            return std::nullopt;
        }
        if (type == 0 && length >= 5) {  // server_name: list length, name type, name length, name
            const std::size_t nameLength = (std::size_t{bytes[pos + 3]} << 8) | bytes[pos + 4];
            if (5 + nameLength <= length) {
                info.hasServerName = true;
                info.serverName.assign(reinterpret_cast<const char*>(bytes.data() + pos + 5), nameLength);
            }
        }
        pos += length;
    }
    return info;
}

}  // namespace sockettest
