// The shared key of the P2P tests and benchmarks: random per run, handed to the fixtures and
// the code under test at run time, never built in.
#pragma once

#include <random>
#include <string>

namespace p2ptest {

// A fresh random key per test run: the fixtures and the client get it at run time.
inline const std::string& testKey() {
    static const std::string key = [] {
        std::random_device random;
        std::string hex;
        for (int i = 0; i < 64; ++i) {
            hex.push_back("0123456789ABCDEF"[random() % 16]);
        }
        return hex;
    }();
    return key;
}

}  // namespace p2ptest
