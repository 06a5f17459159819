/*
 * Starts sipp_peer.py in two roles, a camera playing a chosen scenario and a stranger placing a
 * single call, and judges how such a process ended. The caller owns the returned PeerProcess.
 */
#include "testpeers/SippCamera.h"

#include <sys/wait.h>

#include <vector>

namespace testpeers {

PeerProcess startSippCamera(const std::string& scenario, std::uint16_t rtpPort, const SippCameraOptions& options) {
    std::vector<std::string> argv{python(),     peerScript("sipp_peer.py"),
                                  "--scenario", peersDir() + "/sip/" + scenario,
                                  "--calls",    std::to_string(options.calls),
                                  "--rtp-port", std::to_string(rtpPort),
                                  "--timeout",  "90"};
    if (!options.trace.empty()) {
        argv.push_back("--trace");
        argv.push_back(options.trace);
    }
    // Each "-key" takes a name and a value, which SIPp puts in place of [direction] and [camip] in
    // the scenario.
    for (const std::string& extra : {std::string("--"), std::string("-key"), std::string("direction"),
                                     options.direction, std::string("-key"), std::string("camip"), options.camip}) {
        argv.push_back(extra);
    }
    return PeerProcess(argv, PeerOptions{.name = "sipp camera"});
}

PeerProcess startSippStranger(const std::string& target) {
    return PeerProcess({python(), peerScript("sipp_peer.py"), "--scenario", peersDir() + "/sip/stranger_uac.xml",
                        "--calls", "1", "--timeout", "30", "--", target, "-s", "talk"},
                       PeerOptions{.name = "sipp stranger"});
}

// Takes a raw wait status, not an exit code: exit code 1 arrives as 256, and death by a signal
// fails the first test.
bool sippPassed(int waitStatus) { return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0; }

}  // namespace testpeers
