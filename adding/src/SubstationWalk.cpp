/*
 * Walks a server's substations by letting each topology answer trigger the requests for the next
 * level. An accepted answer looks up the answering device's stored record, asks for the children
 * not walked yet, and only then is counted in the job. The walk keeps just the set and the ordered
 * list of devices it asked about; what is outstanding, succeeded or failed lives in the job, which
 * it shares with its owner. A completion therefore has to pass two tests, that the device is
 * walked and that the job still waits for that request.
 */
#include "SubstationWalk.h"

#include "AddingLog.h"
#include "BatchServerInfoCollector.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"

#include <algorithm>

namespace adding {

using devices::BatchServerInfoCollector;

CollectorServerRequests::CollectorServerRequests() : collector_(&BatchServerInfoCollector::sharedObject()) {}

void CollectorServerRequests::collectServerName(const std::string& deviceID) {
    collector_->collectServerNameWithDeviceID(deviceID);
}

void CollectorServerRequests::collectServerInfo(const std::string& deviceID) {
    collector_->collectServerInfoWithDeviceID(deviceID);
}

void CollectorServerRequests::collectLogicalTreeView(const std::string& deviceID) {
    collector_->collectLogicalTreeViewWithDeviceID(deviceID);
}

void CollectorServerRequests::collectStationTopology(const std::string& deviceID) {
    collector_->collectStationTopologyWithDeviceID(deviceID);
}

// Built on the first call, so the shared collector is not fetched during static initialisation.
// Each caller gets the same object, which outlives a walk that holds a reference to it.
ServerRequests& sharedServerRequests() {
    static CollectorServerRequests requests;
    return requests;
}

SubstationWalk::SubstationWalk(BatchJob& job, ServerRequests& requests) : job_(job), requests_(requests) {}

// Each call counts one topology request, whatever the flags say, which is why the topology results
// can stand for the device itself in the counts and ID lists below.
void SubstationWalk::ask(const std::string& deviceID, bool askName, bool askInformation, bool askTree) {
    if (walkedSet_.insert(deviceID).second) {
        walked_.push_back(deviceID);
    }
    // Counted before they are sent: a collector that answers at once still finds them waited for.
    if (askName) {
        job_.expect(RequestKind::Name, deviceID);
    }
    if (askInformation) {
        job_.expect(RequestKind::Information, deviceID);
    }
    job_.expect(RequestKind::Topology, deviceID);
    if (askName) {
        requests_.collectServerName(deviceID);
    }
    if (askInformation) {
        requests_.collectServerInfo(deviceID);
    }
    // The tree request is not counted in the job, so the job can end before the logical tree has
    // arrived.
    if (askTree) {
        requests_.collectLogicalTreeView(deviceID);
    }
    requests_.collectStationTopology(deviceID);
}

void SubstationWalk::startAtServer(const std::string& deviceID, bool askName) { ask(deviceID, askName, false, true); }

bool SubstationWalk::topologyCompleted(const std::string& deviceID, std::int64_t status) {
    // The second test makes a repeated answer harmless: the first one took the request off the
    // job, so the children are not gone through again.
    if (!isWalked(deviceID) || !job_.isOutstanding(RequestKind::Topology, deviceID)) {
        return false;
    }
    addingLog("serverTopologyCollectComplete DeviceID:" + deviceID + " Status:" + std::to_string(status));
    // With another status no child is asked for, so this branch ends here while its siblings go
    // on.
    if (status == 200) {
        // The children are asked for before this answer is counted, so the job cannot end
        // between the two.
        const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
        if (record == nullptr) {
            addingLog("substation walk: no stored record for " + deviceID + "; its children are not walked");
        } else if (record->childSubstationIDs) {
            const std::string owner = record->ownerDeviceID.value_or(std::string());
            for (const std::string& child : *record->childSubstationIDs) {
                const auto childID = devices::ConnectionInfoManager::deviceIDForSubstationID(child, owner);
                if (!childID || childID->empty()) {
                    addingLog("substation walk: substation " + child + " of " + deviceID +
                              " has no stored record; skipped");
                    continue;
                }
                // This also stops a cycle: a child that names one of its ancestors finds it in the
                // set already.
                if (isWalked(*childID)) {
                    // A tree that names a substation twice is walked once.
                    addingLog("substation walk: substation " + child + " already walked; skipped");
                    continue;
                }
                // With two new children the outstanding topology requests go from 1 to 3 here,
                // then to 2 once this device's own answer is counted below.
                ask(*childID, true, true, false);
            }
        }
    }
    // Success depends on the status alone: a 200 whose record or children were not found still
    // counts as succeeded.
    job_.complete(RequestKind::Topology, deviceID, status == 200);
    return true;
}

bool SubstationWalk::nameCompleted(const std::string& deviceID, std::int64_t status) {
    // The walked test comes first, so a completion for a device the walk never asked about does
    // not reach the shared job and use up a request its owner counted there.
    return isWalked(deviceID) && job_.complete(RequestKind::Name, deviceID, status == 200);
}

bool SubstationWalk::informationCompleted(const std::string& deviceID, std::int64_t status) {
    return isWalked(deviceID) && job_.complete(RequestKind::Information, deviceID, status == 200);
}

bool SubstationWalk::handle(const platform::Notification& notification) {
    const bool topology = notification.name == BatchServerInfoCollector::kServerTopologyCollectCompleted;
    const bool name = notification.name == BatchServerInfoCollector::kServerNameCollectCompleted;
    const bool information = notification.name == BatchServerInfoCollector::kServerInfoCollectCompleted;
    // Other notifications leave before they are parsed, so they are not logged as malformed.
    if (!topology && !name && !information) {
        return false;
    }
    std::string why;
    const std::optional<Completion> completion = completionOf(notification, &why);
    if (!completion) {
        addingLog("substation walk: " + notification.name + " ignored: " + why);
        return false;
    }
    if (topology) {
        return topologyCompleted(completion->deviceID, completion->status);
    }
    if (name) {
        return nameCompleted(completion->deviceID, completion->status);
    }
    return informationCompleted(completion->deviceID, completion->status);
}

std::vector<std::string> SubstationWalk::succeededIDs() const {
    std::vector<std::string> ids;
    // The job may also hold topology requests made outside the walk, hence the filter. The IDs
    // come in the job's order, which need not be that of walkedIDs().
    for (const std::string& id : job_.succeededIDs(RequestKind::Topology)) {
        if (isWalked(id)) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::vector<std::string> SubstationWalk::failedIDs() const {
    std::vector<std::string> ids;
    for (const std::string& id : job_.failedIDs(RequestKind::Topology)) {
        if (isWalked(id)) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::int64_t SubstationWalk::queuedSubstationCount() const {
    std::int64_t count = 0;
    for (const std::string& id : job_.outstandingIDs(RequestKind::Topology)) {
        count += isWalked(id) ? 1 : 0;
    }
    return count;
}

std::int64_t SubstationWalk::failedSubstationCount() const { return static_cast<std::int64_t>(failedIDs().size()); }

// The set and the list go together, since a device left in the set would never be listed again.
// The job is not touched; answers that arrive before the next start fail the walked test.
void SubstationWalk::reset() {
    walked_.clear();
    walkedSet_.clear();
}

}  // namespace adding
