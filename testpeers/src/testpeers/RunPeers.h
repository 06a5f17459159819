// The peers of a demonstration run (testpeers/run_peers.py), started as scripts/run starts
// them, for tests that check the run's configuration as the program uses it.
#pragma once

#include "testpeers/PeerProcess.h"

#include <json/value.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testpeers {

class RunPeers {
public:
    // Starts the groups named (all when empty) in a private folder of its own and reads
    // peers.json once they answer. Throws PeerError when they do not start.
    explicit RunPeers(std::vector<std::string> groups = {});
    ~RunPeers();
    RunPeers(const RunPeers&) = delete;
    RunPeers& operator=(const RunPeers&) = delete;

    // What each peer is and where it listens (peers.json), by group-given names.
    const Json::Value& peers() const { return peers_; }
    // The files run_peers.py wrote: seed.json, config.ini, table.txt, and each peer's output.
    const std::filesystem::path& folder() const { return folder_; }
    std::string file(const std::string& name) const;
    PeerProcess& process() { return process_; }

private:
    static std::filesystem::path makeFolder();

    std::filesystem::path folder_;
    PeerProcess process_;
    Json::Value peers_;
};

}  // namespace testpeers
