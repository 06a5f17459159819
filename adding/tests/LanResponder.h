// Starts testpeers/lan_camera.py with a scenario of devices and reads its probe log; for the LAN
// search's tests and benchmark.
#pragma once

#include "testpeers/PeerProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace drmtest {

struct LanDevice {
    std::string from;             // the address the reply is sent from
    std::string names{};          // the address element 3 names: from when empty
    bool withoutAddress = false;  // no element 3
    std::string mac = "000000000001";
    int http = 80;
    int https = 0;
    int override = 0;
    std::string model = "LC-1";
    int padTo = 0;
    int truncate = -1;
    std::string raw{};  // hex: the whole reply instead
    int copies = 1;
    std::string firmware{};  // the firmware text: the responder's default when empty
    std::string id{};        // the device ID: none when empty
};

inline std::string scenarioJson(const std::vector<LanDevice>& devices) {
    std::ostringstream out;
    out << "{\"devices\": [";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const LanDevice& d = devices[i];
        out << (i == 0 ? "" : ",") << "{\"from\": \"" << d.from << "\"";
        if (d.withoutAddress) {
            out << ", \"names\": null";
        } else if (!d.names.empty()) {
            out << ", \"names\": \"" << d.names << "\"";
        }
        out << ", \"mac\": \"" << d.mac << "\", \"http\": " << d.http << ", \"https\": " << d.https
            << ", \"override\": " << d.override << ", \"model\": \"" << d.model << "\", \"pad_to\": " << d.padTo
            << ", \"copies\": " << d.copies;
        if (!d.firmware.empty()) {
            out << ", \"firmware\": \"" << d.firmware << "\"";
        }
        if (!d.id.empty()) {
            out << ", \"id\": \"" << d.id << "\"";
        }
        if (d.truncate >= 0) {
            out << ", \"truncate\": " << d.truncate;
        }
        if (!d.raw.empty()) {
            out << ", \"raw\": \"" << d.raw << "\"";
        }
        out << "}";
    }
    out << "]}";
    return out.str();
}

// The scenario file lives as long as this object.
class ScenarioFile {
public:
    explicit ScenarioFile(const std::vector<LanDevice>& devices)
        : path_(std::filesystem::temp_directory_path() /
                ("lan-camera-" + std::to_string(::getpid()) + "-" + std::to_string(next()) + ".json")) {
        std::ofstream(path_) << scenarioJson(devices);
    }
    ~ScenarioFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScenarioFile(const ScenarioFile&) = delete;
    ScenarioFile& operator=(const ScenarioFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    static int next() {
        static int counter = 0;
        return ++counter;
    }
    std::filesystem::path path_;
};

// A running responder; listens on 127.0.0.1 and a free port unless told otherwise.
class LanResponder {
public:
    explicit LanResponder(const std::vector<LanDevice>& devices, const std::string& listen = "127.0.0.1", int port = 0)
        : scenario_(devices),
          process_({testpeers::python(), testpeers::peerScript("lan_camera.py"), "--scenario", scenario_.path(),
                    "--listen", listen, "--port", std::to_string(port), "--lifetime", "90"},
                   testpeers::PeerOptions{.name = "lan_camera"}) {}

    std::uint16_t port() const { return process_.port(); }
    int probes() const { return countLines("PROBE "); }
    std::string output() const { return process_.stdoutText(); }

    // Waits until the responder logged at least count probes; returns how many it logged.
    int waitForProbes(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (probes() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return probes();
    }

private:
    int countLines(const std::string& prefix) const {
        std::istringstream in(process_.stdoutText());
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            count += line.rfind(prefix, 0) == 0;
        }
        return count;
    }

    ScenarioFile scenario_;
    testpeers::PeerProcess process_;
};

}  // namespace drmtest
