// The walk down a video server's substation tree.
//
// A server's topology answer makes the collector store one record per child substation (under a
// new device ID) and fill the server record's childSubstationIDs before it posts. For each child
// the walk then asks the substation's name, its information and its topology, and so goes down
// the tree one level per topology answer. Every request it makes is counted in the screen's
// BatchJob (kinds Name, Information and Topology), so the job ends with the walk's last answer,
// or at the job's bound. A device counts as failed when its topology request failed (or was
// still outstanding at the bound); a child named in a topology answer that no stored record
// holds is skipped with a logged reason.
//
// Main thread only.
#pragma once

#include "BatchJob.h"

#include "platform/NotificationCenter.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace devices {
class BatchServerInfoCollector;
}

namespace adding {

// The server requests the walk makes; the application's are those of the shared collector.
class ServerRequests {
public:
    virtual ~ServerRequests() = default;
    virtual void collectServerName(const std::string& deviceID) = 0;
    virtual void collectServerInfo(const std::string& deviceID) = 0;
    virtual void collectLogicalTreeView(const std::string& deviceID) = 0;
    virtual void collectStationTopology(const std::string& deviceID) = 0;
};

// The requests of a collector (the shared one unless given).
class CollectorServerRequests : public ServerRequests {
public:
    CollectorServerRequests();
    explicit CollectorServerRequests(devices::BatchServerInfoCollector& collector) : collector_(&collector) {}
    void collectServerName(const std::string& deviceID) override;
    void collectServerInfo(const std::string& deviceID) override;
    void collectLogicalTreeView(const std::string& deviceID) override;
    void collectStationTopology(const std::string& deviceID) override;

private:
    devices::BatchServerInfoCollector* collector_;
};

// The shared collector's requests.
ServerRequests& sharedServerRequests();

class SubstationWalk {
public:
    // The job and the requests must outlive the walk.
    explicit SubstationWalk(BatchJob& job, ServerRequests& requests = sharedServerRequests());

    // Starts at a top-level server that has just been stored or changed: asks its name (when
    // `askName`), its logical tree and its topology, and counts the name and topology requests.
    void startAtServer(const std::string& deviceID, bool askName = true);

    // One completion of the walk's own requests; false (nothing changes) when it names no
    // request of the walk that is outstanding.
    bool topologyCompleted(const std::string& deviceID, std::int64_t status);
    bool nameCompleted(const std::string& deviceID, std::int64_t status);
    bool informationCompleted(const std::string& deviceID, std::int64_t status);
    // Routes a server collector notification (topology, name or information completion) to the
    // above; false when it is none of the walk's (a malformed one is logged and ignored).
    bool handle(const platform::Notification& notification);

    // Every device the walk asked about, in the order it asked.
    const std::vector<std::string>& walkedIDs() const { return walked_; }
    // The walked devices whose topology answered 200, and those whose topology failed or never
    // answered before the bound.
    std::vector<std::string> succeededIDs() const;
    std::vector<std::string> failedIDs() const;
    // Topology requests still outstanding (the screens' queued substation count).
    std::int64_t queuedSubstationCount() const;
    // Topology requests that did not answer 200 (the screens' failed substation count).
    std::int64_t failedSubstationCount() const;

    // Forgets the walked devices (for the next job).
    void reset();

private:
    void ask(const std::string& deviceID, bool askName, bool askInformation, bool askTree);
    bool isWalked(const std::string& deviceID) const { return walkedSet_.count(deviceID) != 0; }

    BatchJob& job_;
    ServerRequests& requests_;
    std::vector<std::string> walked_;
    std::set<std::string> walkedSet_;
};

}  // namespace adding
