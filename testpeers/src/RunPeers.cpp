/*
 * Starts a set of peers through run_peers.py in a fresh temporary folder and loads the peers.json
 * it writes there. The folder is made first, because the command line names it, and it lives as
 * long as the object. The script must have written peers.json by the time process_ is constructed,
 * since the file is read straight afterwards.
 */
#include "testpeers/RunPeers.h"

#include <json/reader.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace testpeers {

namespace {

std::string joined(const std::vector<std::string>& groups) {
    std::string out;
    for (const auto& g : groups)
        out += (out.empty() ? "" : ",") + g;
    return out;
}

std::vector<std::string> command(const std::filesystem::path& folder, const std::vector<std::string>& groups) {
    std::vector<std::string> argv{
        python(), peerScript("run_peers.py"), "--dir", (folder / "peers").string(), "--lifetime", "900"};
    // No groups means no "--only" at all, not an empty list; "a" and "b" are passed as "a,b".
    if (!groups.empty()) {
        argv.push_back("--only");
        argv.push_back(joined(groups));
    }
    return argv;
}

PeerOptions options() {
    PeerOptions o;
    o.name = "run_peers.py";
    // The first run encodes the recording clip, and a loaded machine starts a dozen peers slowly.
    o.readyTimeout = std::chrono::seconds(240);
    o.stopGrace = std::chrono::seconds(15);
    return o;
}

}  // namespace

std::filesystem::path RunPeers::makeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "runpeers-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw PeerError("cannot make a folder for run_peers.py: " +
                        std::error_code(errno, std::generic_category()).message());
    return pattern;
}

RunPeers::RunPeers(std::vector<std::string> groups)
    : folder_(makeFolder()), process_(command(folder_, groups), options()) {
    std::ifstream in(folder_ / "peers" / "peers.json");
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &peers_, &errors) || !peers_.isObject())
        throw PeerError("run_peers.py wrote no readable peers.json: " + errors);
}

RunPeers::~RunPeers() {
    // Stopped by hand because members are destroyed only after this body, when the folder would
    // already be gone.
    process_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string RunPeers::file(const std::string& name) const {
    std::ifstream in(folder_ / "peers" / name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testpeers
