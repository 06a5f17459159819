// A minimal transport mode for the tests of the session base: it connects, sends DESCRIBE,
// collects the reply (answering 401 through the base), then optionally sends one SETUP for the
// video track and reads its Session and interleaved ids. Results are kept for the test.
#pragma once

#include "BaseMode.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace rtsptest {

using namespace QNTR::Network::RTSP;

// Each completed network step starts the next: connect leads to onConnect, which sends DESCRIBE,
// onDescribe collects and judges the reply, and onSetup follows only when setupVideo_ is set.
// These callbacks fill result_ under mutex_, and finish marks it done and wakes the test blocked
// in wait. A partial reply or an answered 401 leads back to onDescribe, so one session can pass
// through it several times.
class DescribeDriver : public BaseMode {
public:
    DescribeDriver(t_RTSPClientOption* option, RTSPEventFunction events, bool setupVideo = false)
        : BaseMode(option, std::move(events)), setupVideo_(setupVideo) {}
    // Closes the socket while mutex_, condition_ and result_ still exist, since the callbacks
    // capture this and use them; the base destructor runs only after they are gone.
    ~DescribeDriver() override { closeAndDestroySocket(); }

    // A return of 0 does not mean connected: the outcome reaches onConnect as a code.
    int connect() override {
        return connectSocket([this](std::intptr_t code) { onConnect(code); }) == 0 ? 0 : -1;
    }

    // Results, read under the lock (the Worker thread writes them).
    struct Result {
        bool done = false;
        int describeResult = -1;  // handleDescribeReply's result, or -2 for a reply that could not be read
        int status = 0;
        int describeReplies = 0;
        std::string sdp;
        int setupStatus = 0;
        int sessionFound = 0;
        int idsFound = 0;
        std::string failure;
        std::string authScheme;  // "Basic", "Digest" ... of the last Authorization line
    };
    // On a time-out this still returns a copy of what was gathered so far, so check done first.
    // The predicate also covers a finish that came before the wait.
    Result wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        condition_.wait_for(lock, timeout, [this] { return result_.done; });
        return result_;
    }
    Result result() {
        std::lock_guard lock(mutex_);
        return result_;
    }

    using BaseMode::customPlay_;
    using BaseMode::receiveArea;
    using BaseMode::socket_;

private:
    void finish(const std::string& failure = {}) {
        const std::string& line = composer().authorizationLine();
        const std::size_t start = line.find(' ');
        std::lock_guard lock(mutex_);
        // The scheme is the word between the first two spaces: in "Authorization: Digest
        // username=..." they are at 14 and 21, giving 6 characters from 15. Without any space
        // authScheme stays as it was.
        if (start != std::string::npos) {
            result_.authScheme = line.substr(start + 1, line.find(' ', start + 1) - start - 1);
        }
        result_.failure = failure;
        result_.done = true;
        condition_.notify_all();
    }

    void onConnect(std::intptr_t code) {
        if (code != 0) {
            return finish("connect failed");
        }
        startDescribe([this](std::intptr_t c, std::size_t n) { onDescribe(c, n); });
    }

    void onDescribe(std::intptr_t code, std::size_t count) {
        if (code != 0) {
            return finish("DESCRIBE read failed: " + std::to_string(code));
        }
        std::size_t length = 0;
        switch (collectDescribeReply(count, &length)) {
        case DescribeProgress::NeedMore:
            if (readMoreDescribe([this](std::intptr_t c, std::size_t n) { onDescribe(c, n); }) != 0) {
                finish("read not armed");
            }
            return;
        case DescribeProgress::TooLong:
        case DescribeProgress::Malformed: {
            // The break leaves this block and so releases the lock before result() takes the same
            // mutex below.
            std::lock_guard lock(mutex_);
            result_.describeResult = -2;
            break;
        }
        case DescribeProgress::Complete:
            break;
        }
        if (result().describeResult == -2) {
            return finish();
        }
        int status = 0;
        const int r = handleDescribeReply(
            length, [this](std::intptr_t c, std::size_t n) { onDescribe(c, n); }, &status);
        {
            std::lock_guard lock(mutex_);
            // Counts complete replies, while status and describeResult keep only the latest: a 401
            // that is retried and then a 200 leave 2 and 200.
            ++result_.describeReplies;
            result_.describeResult = r;
            result_.status = status;
            if (r == kDescribeSDPRead) {
                result_.sdp = std::string(received(length));
            }
        }
        // done stays false here, so wait keeps blocking through the retry.
        if (r == kDescribeRetrySent) {
            return;  // the new reply comes to onDescribe
        }
        if (r != kDescribeSDPRead || !setupVideo_) {
            return finish();
        }
        applyAggregateURL();
        sendAndRead(composer().setup(videoControl(), kRTSPSetupTCP, 0),
                    [this](std::intptr_t c, std::size_t n) { onSetup(c, n); });
    }

    void onSetup(std::intptr_t code, std::size_t count) {
        if (code != 0) {
            return finish("SETUP read failed");
        }
        const std::string_view reply = received(count);
        {
            // This scope must close before finish, which locks mutex_ again.
            std::lock_guard lock(mutex_);
            result_.setupStatus = readStatus(reply);
            result_.sessionFound = readSession(reply);
            result_.idsFound = readVideoIds(reply);
        }
        // The composer needs the session id before it builds the TEARDOWN.
        composer().setSession(sessionId());
        write(composer().teardown());
        finish();
    }

    bool setupVideo_;
    // Guards result_ and is not recursive, so finish, wait and result must be called without
    // holding it.
    std::mutex mutex_;
    std::condition_variable condition_;
    Result result_;
};

}  // namespace rtsptest
