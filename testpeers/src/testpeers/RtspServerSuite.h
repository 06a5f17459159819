// A GoogleTest fixture base whose test suite shares one RTSP test peer.
#pragma once

#include "testpeers/RtspServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testpeers {

// Derive a fixture from it; the peer starts once per suite with default options, or with
// others when the fixture declares its own SetUpTestSuite:
//
//   class DigestDescribe : public testpeers::RtspServerSuite {
//   protected:
//       static void SetUpTestSuite() { startServer({.auth = testpeers::RtspAuth::digest}); }
//   };
//   TEST_F(DigestDescribe, AsksForCredentials) { const auto url = server().url("/h264"); ... }
//
// A peer that cannot start fails every test of the suite with the peer's explanation (a
// package missing...); no test passes without its peer. A fixture that overrides SetUp()
// calls RtspServerSuite::SetUp() first.
class RtspServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startServer({}); }
    static void TearDownTestSuite() { stopServer(); }

    void SetUp() override {
        if (!server_)
            GTEST_FAIL() << "the RTSP test peer did not start: " << startError_;
    }

    // Never throws: a failure is kept and reported by each test's SetUp.
    static void startServer(RtspServerOptions options) {
        stopServer();
        try {
            server_ = std::make_unique<RtspServer>(std::move(options));
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }

    static void stopServer() {
        server_.reset();
        startError_.clear();
    }

    // The suite's peer; throws PeerError (a test failure) when it did not start.
    static RtspServer& server() {
        if (!server_)
            throw PeerError("the RTSP test peer did not start: " + startError_);
        return *server_;
    }

private:
    static inline std::unique_ptr<RtspServer> server_;
    static inline std::string startError_;
};

}  // namespace testpeers
