// How many datagrams the kernel dropped on this process's open UDP sockets because their receive
// buffers were full (the "drops" column of /proc/net/udp and udp6, matched to the process's own
// sockets by inode). On a busy machine a receiver held off the CPU loses datagrams there before
// any code of ours sees them: a test that counts datagrams counts these as sent but never
// delivered, rather than as a loss of the code under test. Read it while the sockets are open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace testsupport {

inline std::uint64_t udpDropsOfThisProcess() {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        constexpr std::string_view kPrefix = "socket:[";
        if (!linkError && target.size() > kPrefix.size() + 1 && target.compare(0, kPrefix.size(), kPrefix) == 0)
            inodes.insert(target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1));
    }
    std::uint64_t drops = 0;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
            std::istringstream fields(line);
            std::string field[13];
            for (auto& f : field)
                fields >> f;
            if (fields && inodes.count(field[9]) != 0)
                drops += std::stoull(field[12]);
        }
    }
    return drops;
}

}  // namespace testsupport
