/*
 * Runs rtsp_script_server.py with a command line built from the options and reads back the record
 * it keeps. The record goes through a temporary file, not through standard output: the constructor
 * creates the file and passes its path to the script, and the destructor deletes it. records()
 * parses the whole file on each call, and requests() filters that result by method. Both can be
 * called while the script is running and then show what it has written so far.
 */
#include "testpeers/RtspScriptServer.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testpeers {
namespace {

// A new empty file for the peer's record.
std::string makeRecordFile() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one; otherwise the file would land in the root
    // folder.
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/rtsp_script_XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X characters, so `path` holds
    // the real name only after this call.
    const int fd = mkstemp(path.data());
    if (fd < 0)
        throw PeerError("rtsp_script_server.py: cannot create a record file in " + path);
    // The descriptor was needed only to create the file; the script gets the path and opens it
    // itself.
    close(fd);
    return path;
}

PeerOptions processOptions(const RtspScriptOptions& options) {
    PeerOptions process = options.process;
    if (process.name.empty())
        process.name = "rtsp_script_server.py";
    return process;
}

}  // namespace

// The options in this first list are passed on every run. Those added below appear only when they
// are set, so otherwise the script falls back on its own behaviour.
std::vector<std::string> RtspScriptServer::command(const RtspScriptOptions& options, const std::string& recordPath) {
    std::vector<std::string> argv = {python(),
                                     peerScript("rtsp_script_server.py"),
                                     "--record",
                                     recordPath,
                                     "--packet-interval-ms",
                                     std::to_string(options.packetIntervalMs),
                                     "--sender-report-every",
                                     std::to_string(options.senderReportEvery),
                                     "--bye-after",
                                     std::to_string(options.byeAfter),
                                     "--bye-medium",
                                     options.byeMedium,
                                     "--action-status",
                                     std::to_string(options.actionStatus),
                                     "--keepalive-status",
                                     std::to_string(options.keepAliveStatus),
                                     "--huge-after",
                                     std::to_string(options.hugeAfter),
                                     "--session-timeout",
                                     std::to_string(options.sessionTimeoutSeconds),
                                     "--lifetime",
                                     std::to_string(options.lifetimeSeconds)};
    if (!options.strayBeforeDescribe.empty()) {
        // The flag and its value are separate arguments, so a value with spaces needs no quoting.
        argv.emplace_back("--stray-before-describe");
        argv.push_back(options.strayBeforeDescribe);
    }
    if (!options.unusableChallenge.empty()) {
        argv.emplace_back("--unusable-challenge");
        argv.push_back(options.unusableChallenge);
    }
    if (options.floodSenderReports)
        argv.emplace_back("--flood-sender-reports");
    if (options.readNothingAfterPlay)
        argv.emplace_back("--read-nothing-after-play");
    if (options.teardownUnanswered)
        argv.emplace_back("--teardown-unanswered");
    // 200 counts as the ordinary case and is not passed on; 404 would add "--setup-status 404".
    if (options.setupStatus != 200) {
        argv.emplace_back("--setup-status");
        argv.push_back(std::to_string(options.setupStatus));
    }
    if (options.byeAlone)
        argv.emplace_back("--bye-alone");
    if (!options.actionBody.empty()) {
        argv.emplace_back("--action-body");
        argv.push_back(options.actionBody);
    }
    if (options.holdKeepAliveReply)
        argv.emplace_back("--hold-keepalive-reply");
    if (!options.hugeReply.empty()) {
        argv.emplace_back("--huge-reply");
        argv.push_back(options.hugeReply);
    }
    if (!options.serverHeader.empty()) {
        argv.emplace_back("--server-header");
        argv.push_back(options.serverHeader);
    }
    // The flag is repeated for each encoding, in the order of the list.
    for (const std::string& encoding : options.videoRtpmaps) {
        argv.emplace_back("--video-rtpmap");
        argv.push_back(encoding);
    }
    for (const std::string& sei : options.svcSeis) {
        argv.emplace_back("--svc-sei");
        argv.push_back(sei);
    }
    // The key interval goes along only when there is at least one SEI, so svcKeyEvery has no
    // effect on its own.
    if (!options.svcSeis.empty()) {
        argv.emplace_back("--svc-key-every");
        argv.push_back(std::to_string(options.svcKeyEvery));
    }
    return argv;
}

// process_ is built from the other two members, so options_ and recordPath_ must be declared
// before it in the class. The file therefore exists before the script starts.
RtspScriptServer::RtspScriptServer(RtspScriptOptions options)
    : options_(std::move(options)),
      recordPath_(makeRecordFile()),
      process_(command(options_, recordPath_), processOptions(options_)) {}

RtspScriptServer::~RtspScriptServer() {
    // The script is stopped before its file is removed, so it does not lose the record while it is
    // still running.
    process_.stop();
    unlink(recordPath_.c_str());
}

std::vector<RtspScriptRecord> RtspScriptServer::records() const {
    std::vector<RtspScriptRecord> out;
    std::ifstream file(recordPath_);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        RtspScriptRecord record;
        // Every record needs these three leading fields; a line that lacks one is skipped and can
        // be picked up whole by a later call.
        if (!(fields >> record.connection >> record.milliseconds >> record.what))
            continue;  // a line being written
        // What follows depends on the kind: "1 250 REQUEST PLAY 4" gives connection 1, 250
        // milliseconds, method PLAY and number 4, while "1 300 FRAME 7" has only the number 7.
        // Other kinds leave both members at their defaults.
        if (record.what == "REQUEST")
            fields >> record.method >> record.number;
        else if (record.what == "FRAME" || record.what == "BYE")
            fields >> record.number;
        out.push_back(std::move(record));
    }
    return out;
}

std::vector<RtspScriptRecord> RtspScriptServer::requests(std::string_view method) const {
    std::vector<RtspScriptRecord> out;
    for (RtspScriptRecord& record : records()) {
        // An empty method matches every request. The order of the file is kept, and records can be
        // moved out because records() returned a fresh vector.
        if (record.what == "REQUEST" && (method.empty() || record.method == method))
            out.push_back(std::move(record));
    }
    return out;
}

}  // namespace testpeers
