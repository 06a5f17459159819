/*
 * Runs tavu_server.py with a scenario of prepared answers and reports what clients asked of it.
 * The answers go to the script as a JSON file, written before the process starts and removed after
 * it stops. Everything coming back is read from the process's standard output: the HTTPS port and
 * certificate once at start, then the request and rename lines, parsed afresh on each call.
 * xmllintAccepts() stands apart and checks a text with the xmllint program.
 */
#include "testpeers/TavuServer.h"

#include <json/json.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace testpeers {
namespace {

std::filesystem::path uniqueTempFile(const std::string& stem, const std::string& extension) {
    static std::mt19937_64 random{std::random_device{}()};
    return std::filesystem::temp_directory_path() /
           (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(random()) + extension);
}

std::filesystem::path writeScenario(const std::map<std::string, TavuAnswer>& scenario) {
    Json::Value root(Json::objectValue);
    for (const auto& [key, answer] : scenario) {
        Json::Value a(Json::objectValue);
        // An answer without a body has no "body" member, which keeps it distinct from one whose
        // body is an empty string.
        if (answer.body)
            a["body"] = *answer.body;
        a["status"] = answer.status;
        a["reset"] = answer.resets;
        a["delay"] = answer.delayMs;
        root[key] = a;
    }
    const auto file = uniqueTempFile("tavu-scenario", ".json");
    std::ofstream out(file, std::ios::binary);
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    out << Json::writeString(writer, root);
    if (!out)
        throw PeerError("cannot write the scenario file " + file.string());
    return file;
}

// Separates a header that was not sent, which is null or missing in the JSON, from one sent with
// an empty value.
std::optional<std::string> optionalString(const Json::Value& v) {
    if (!v.isString())
        return std::nullopt;
    return v.asString();
}

// Reads one output line of the form "REQUEST {...}" and returns false for other lines and for
// broken JSON. Members missing from the object become empty strings or false.
bool parseRequest(const std::string& line, TavuRequest& out) {
    static constexpr std::string_view kPrefix = "REQUEST ";
    if (line.rfind(kPrefix, 0) != 0)
        return false;
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(line.substr(kPrefix.size()));
    if (!Json::parseFromStream(builder, in, &v, &errors) || !v.isObject())
        return false;
    out.method = v["method"].asString();
    out.target = v["target"].asString();
    out.authType = optionalString(v["AuthType"]);
    out.tunnelHeaders = optionalString(v["Tunnel-Headers"]);
    out.cookie = optionalString(v["Cookie"]);
    out.contentType = optionalString(v["Content-Type"]);
    out.auth = v["auth"].asString();
    out.user = v["user"].isString() ? v["user"].asString() : std::string();
    out.authenticated = v["ok"].asBool();
    out.body = v["body"].asString();
    out.xml = v["xml"].asBool();
    return true;
}

std::vector<std::string> command(const TavuServerOptions& options, const std::filesystem::path& scenario) {
    std::vector<std::string> args{python(),     peerScript("tavu_server.py"),
                                  "--auth",     options.auth,
                                  "--user",     options.user,
                                  "--password", options.password,
                                  "--scenario", scenario.string(),
                                  "--lifetime", std::to_string(options.lifetimeSeconds)};
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    return args;
}

}  // namespace

// The scenario file is written in the initialiser list because its path goes into the command
// line.
TavuServer::TavuServer(TavuServerOptions options)
    : options_(std::move(options)), scenarioFile_(writeScenario(options_.scenario)) {
    PeerOptions process = options_.process;
    if (process.name.empty())
        process.name = "tavu_server.py";
    try {
        process_ = std::make_unique<PeerProcess>(command(options_, scenarioFile_), process);
        const std::string output = process_->stdoutText();
        httpsPort_ = outputLinePort(output, "HTTPS", "tavu_server.py");
        certificate_ = outputLineValue(output, "CERT");
        if (certificate_.empty())
            throw PeerError("tavu_server.py did not name its certificate: " + output);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the file has to be removed
        // here. A process already started is ended by its own member.
        std::error_code ignored;
        std::filesystem::remove(scenarioFile_, ignored);
        throw;
    }
}

TavuServer::~TavuServer() {
    // The process goes first, so that the file is there for as long as the script runs.
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove(scenarioFile_, ignored);
}

// Gives the requests since the server started, in the order of its output lines; a call does not
// use them up, so a later one returns them again.
std::vector<TavuRequest> TavuServer::requests() const {
    std::vector<TavuRequest> out;
    std::istringstream in(process_->stdoutText());
    std::string line;
    while (std::getline(in, line)) {
        TavuRequest request;
        if (parseRequest(line, request))
            out.push_back(std::move(request));
    }
    return out;
}

std::vector<TavuRequest> TavuServer::authenticatedRequests() const {
    std::vector<TavuRequest> out;
    for (TavuRequest& r : requests()) {
        if (r.authenticated)
            out.push_back(std::move(r));
    }
    return out;
}

// Looks every 20 ms and returns whatever is there once count is reached or the time is up. The
// result can therefore be longer than count, or shorter after a time-out, and the caller has to
// check its size. Even a limit of zero gets one look.
std::vector<TavuRequest> TavuServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<TavuRequest> now = requests();
        if (now.size() >= count || std::chrono::steady_clock::now() >= end)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> TavuServer::renames() const {
    std::vector<std::string> out;
    std::istringstream in(process_->stdoutText());
    std::string line;
    static constexpr std::string_view kPrefix = "RENAMED ";
    while (std::getline(in, line)) {
        if (line.rfind(kPrefix, 0) != 0)
            continue;
        Json::Value v;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream text(line.substr(kPrefix.size()));
        // The text after the prefix is a bare JSON string, not an object, which the reader's
        // default settings accept as a root.
        if (Json::parseFromStream(builder, text, &v, &errors) && v.isString())
            out.push_back(v.asString());
    }
    return out;
}

// Tests only that the text is well-formed XML, since no schema or DTD validation is asked for.
// When reason is given it receives the messages of xmllint, even on success.
bool xmllintAccepts(const std::string& text, std::string* reason) {
    const auto file = uniqueTempFile("tavu-body", ".xml");
    {
        // The inner block closes the file, and so flushes it, before xmllint reads it.
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    const std::string commandLine = "xmllint --noout '" + file.string() + "' 2>&1";
    std::string output;
    int status = -1;
    if (FILE* pipe = ::popen(commandLine.c_str(), "r")) {
        std::array<char, 512> buffer{};
        // Reads to the end before pclose, so xmllint can write all its messages and finish by
        // itself.
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
            output.append(buffer.data(), n);
        status = ::pclose(pipe);
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    // -1 means the pipe or its wait failed. If the shell does not find xmllint, the status is
    // nonzero instead, and output holds the shell's own message.
    if (reason)
        *reason = status == -1 ? "xmllint could not be run" : output;
    return status == 0;
}

}  // namespace testpeers
