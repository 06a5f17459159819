// Peer-to-peer access through a register server: its blocking queries over the P2P layer's
// register exchange, and the P2P layer's viewer proxy behind the interface device rolling uses.
// It lives beside the rolling engine so that devices/ never links the P2P layer.
#pragma once

#include "P2PAccess.h"
#include "P2PProtocol.h"

#include <memory>
#include <string>

namespace approlling {

// The access of a configured register server. sharedKeyHex (64 hex digits, the usage log key)
// seals the register and P2P frames; without a valid one every query fails and the proxy sends
// nothing. Making one also hands the P2P layer the usage log as the sender of its usage records.
// Every member may be called from any thread.
std::shared_ptr<devices::P2PAccess> makeRegisterServerAccess(const std::string& sharedKeyHex,
                                                             P2PExchangeTimeouts timeouts = {});

}  // namespace approlling
