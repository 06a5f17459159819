// Network utilities of the SIP stack, some shared with other parts of the system: IPv4 text
// checks and classes, a minimal DNS resolver (RFC 1035 sections 4.1 and 4.1.4: one A query over
// UDP), the resolver configuration reader, and the local clock.
#pragma once

#include <cstdint>

// The resolver's answer for a name that does not exist (response code 3, and 7, 11, 15).
constexpr int NETUTILITY_DNS_NAME_ERROR = static_cast<int>(0x810e0003u);
// The largest reply read, and so the largest query built.
constexpr int NETUTILITY_DNS_MAX_MESSAGE = 524;

// 1 when text holds exactly four dot-separated decimal parts of one to three digits, each below
// 256 (leading zeros allowed), in 7 to 15 characters; else 0.
int NetUtility_IsValidIP(const char* text, int length);
// 0 not a valid address or 0.0.0.0; 1 private (10/8, 172.16/12, 192.168/16); 2 public;
// 3 link-local (169.254/16).
int NetUtility_ClassifyIP(const char* text, int length);

// Settings of the resolver, process-wide: the name-server port (53) and the resolver
// configuration file ("/etc/resolv.conf"). Tests point them at a server of their own.
void NetUtility_SetNameServerPort(std::uint16_t port);
void NetUtility_SetResolverConfPath(const char* path);

// The first two IPv4 name servers of the resolver configuration, each into 16 bytes (secondary
// may be null); 0 when at least one was found, else -1.
int NetUtility_GetDNSServer(char* primary, char* secondary);
// 1 when the name resolves through the configured primary name server within 2 s, else 0;
// result gets the resolver's result (-1 before any attempt).
int NetUtility_IsValidDomainName(const char* text, int* result);
// Resolves name (or converts a dotted address) through the name server at server; address is
// in network byte order. 0, -1, or NETUTILITY_DNS_NAME_ERROR. Only a reply from the server's
// address and port, with the QR bit and the query's ID, counts; others are ignored until the
// time-out (whole seconds).
int NetUtility_DNSResolve(const char* server, const char* name, int timeoutSeconds, std::uint32_t* address);
// Reads the first A record of a reply to the query with this ID; every name, pointer and record
// is bounded by length. 0, -1 or NETUTILITY_DNS_NAME_ERROR; address is written only from an A
// record.
int NetUtility_ParseDNSAnswer(std::uint16_t id, const unsigned char* response, int length, std::uint32_t* address);
// Adds O_NONBLOCK; 0, or -1 for a descriptor of -1 or a refused call.
int NetUtility_SetNonBlocking(int fd);

// Local standard time: seconds = wall-clock seconds minus the time-zone offset west of UTC (no
// daylight-saving correction, truncated to 32 bits); subSecond = microseconds >> 10 (0 to 976).
// Either pointer may be null. Refreshes the process's time-zone setting first.
void NetUtility_GetLocalTime(std::int32_t* seconds, std::int32_t* subSecond);
