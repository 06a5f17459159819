/*
 * Sends device requests through the shared URL session and hands each outcome to the caller's
 * callback as one DeviceReply. A request goes from send to attempt, and its completion goes to
 * finish, which either reports or schedules another attempt after a pause. The shared state holds
 * the ids of running requests and pending resends together with a generation number. Cancelling
 * raises that number and empties both sets under one lock, so whatever was started earlier finds
 * its generation outdated and stays silent.
 */
#include "DeviceRequester.h"

#include "DeviceClientLog.h"
#include "DeviceTLSPolicy.h"
#include "platform/MainQueue.h"
#include "platform/URLSession.h"

#include <chrono>
#include <mutex>
#include <set>

namespace devices {
namespace {

using namespace std::chrono_literals;

// Pauses before the resends of a server request after a reset or a lost connection.
constexpr std::chrono::milliseconds kResendPauses[] = {250ms, 500ms, 1000ms};

// Any other kind of error is reported at once, without a resend.
bool resendable(platform::URLErrorKind kind) {
    return kind == platform::URLErrorKind::connectionReset || kind == platform::URLErrorKind::connectionLost;
}

}  // namespace

// Owned by the requester through a shared_ptr, while queued callbacks hold only weak pointers. A
// callback that runs after the requester is gone finds nothing to lock and returns.
struct DeviceRequester::State : std::enable_shared_from_this<State> {
    // Set only in the constructor, before anything is sent, so attempt reads it without the mutex.
    bool followRedirects = true;
    std::mutex mutex;
    // Bumped by cancel(): what was sent under an older generation calls nothing.
    std::uint64_t generation = 0;
    std::set<platform::URLSession::RequestId> inFlight;
    std::set<std::uint64_t> resends;  // MainQueue handle ids of pending resends

    bool current(std::uint64_t gen) {
        std::lock_guard lock(mutex);
        return gen == generation;
    }

    void attempt(DeviceRequest request, std::shared_ptr<Done> done, std::size_t resent, std::uint64_t gen);
    void finish(const DeviceRequest& request, const platform::URLResponse& response, std::shared_ptr<Done> done,
                std::size_t resent, std::uint64_t gen);
};

void DeviceRequester::State::attempt(DeviceRequest request, std::shared_ptr<Done> done, std::size_t resent,
                                     std::uint64_t gen) {
    platform::URLRequest r;
    r.method = request.method;
    r.url = request.url;
    r.headers = request.headers;
    r.body = request.body;
    r.credentials = platform::URLCredentials{request.username, request.password};
    // Servers log in with Digest only, or NTLM only for a Windows login; a camera may ask for
    // Basic. Each is answered once.
    if (request.server && request.ntlm)
        r.challenges = {.basic = false, .digest = false, .ntlm = true};
    else
        r.challenges = {.basic = !request.server, .digest = true, .ntlm = false};
    r.redirects = followRedirects ? platform::URLRedirectPolicy::followSafe : platform::URLRedirectPolicy::none;
    r.tls = deviceTLSPolicy();
    r.maxBodyBytes = static_cast<std::size_t>(kMaxBody);
    // Held from the generation test until the id is filed. A cancel therefore comes either before,
    // and nothing is sent, or after, and finds the id in the set.
    std::lock_guard lock(mutex);
    if (gen != generation)
        return;
    auto self = weak_from_this();
    // The id is known once send returns; the completion runs later on the main queue and takes
    // this lock first, so it always finds the id filed.
    auto id = std::make_shared<platform::URLSession::RequestId>(0);
    *id = platform::URLSession::shared().send(
        std::move(r), [self, request, done, resent, gen, id](const platform::URLResponse& response) {
            if (auto state = self.lock()) {
                {
                    // After a cancel the id is already gone from the set and the erase does
                    // nothing. The lock is released before finish, which takes it again itself.
                    std::lock_guard lock(state->mutex);
                    state->inFlight.erase(*id);
                }
                state->finish(request, response, done, resent, gen);
            }
        });
    inFlight.insert(*id);
}

void DeviceRequester::State::finish(const DeviceRequest& request, const platform::URLResponse& response,
                                    std::shared_ptr<Done> done, std::size_t resent, std::uint64_t gen) {
    {
        std::lock_guard lock(mutex);
        if (gen != generation)
            return;
    }
    const bool failedOnTheWire = response.error != platform::URLErrorKind::none;
    // A refused certificate was said by the trust decision, once for each certificate: a device
    // asked again and again while it shows it adds no line here.
    if (failedOnTheWire && response.error != platform::URLErrorKind::certificateChanged) {
        deviceClientLog(std::string("Error: ") + platform::urlErrorName(response.error));
        deviceClientLog("statusCode " + std::to_string(response.status));
    }
    // `resent` counts the resends already made and picks the next pause: 0 waits 250 ms, 1 waits
    // 500 ms, 2 waits 1000 ms, and 3 falls through to the error reply. A server request is thus
    // sent at most four times, and a camera request once.
    if (failedOnTheWire && request.server && resendable(response.error) && resent < std::size(kResendPauses)) {
        // Keeps the posted callback, which takes the same lock first, from reading the handle
        // before it is assigned and filed.
        std::lock_guard lock(mutex);
        auto self = weak_from_this();
        auto handle = std::make_shared<platform::MainQueue::Handle>();
        *handle =
            platform::MainQueue::main().postAfter(kResendPauses[resent], [self, request, done, resent, gen, handle] {
                auto state = self.lock();
                if (!state)
                    return;
                {
                    std::lock_guard lock(state->mutex);
                    state->resends.erase(handle->id);
                }
                // Carries the original generation, so attempt sends nothing if a cancel came
                // during the pause.
                state->attempt(request, done, resent + 1, gen);
            });
        resends.insert(handle->id);
        return;
    }
    DeviceReply reply;
    reply.status = response.status;
    if (failedOnTheWire) {
        // The reply keeps whatever status came with the failure, and its body stays empty.
        reply.error = platform::urlErrorName(response.error);
    } else if (response.status < 200 || response.status > 299) {
        // Covers everything outside 200 to 299, so an answer of 304 gives the error "HTTP 304".
        // The answer's body is not passed on.
        reply.error = "HTTP " + std::to_string(response.status);
        deviceClientLog("Error: " + reply.error);
        deviceClientLog("statusCode " + std::to_string(response.status));
    } else {
        reply.body.assign(response.body.begin(), response.body.end());
        deviceClientLog("Response: status " + std::to_string(response.status) + ", " +
                        std::to_string(reply.body.size()) + " bytes");
    }
    // Called with no lock held, so the callback may itself call send or cancel. An empty callback
    // is allowed and skipped.
    if (*done)
        (*done)(std::move(reply));
}

DeviceRequester::DeviceRequester(bool followRedirects) : state_(std::make_shared<State>()) {
    state_->followRedirects = followRedirects;
}

DeviceRequester::~DeviceRequester() { cancel(); }

void DeviceRequester::send(DeviceRequest request, Done done) {
    // Logged once for each call, not again for resends.
    deviceClientLog(maskedURL(request.url));
    std::uint64_t gen;
    {
        std::lock_guard lock(state_->mutex);
        // Taken at the time of the call, so a request sent after a cancel belongs to the new
        // generation and proceeds normally.
        gen = state_->generation;
    }
    // Shared because the completion and any resends pass the same callback along.
    auto shared = std::make_shared<Done>(std::move(done));
    if (request.url.empty()) {
        deviceClientLog(std::string("Error: ") + kUnknownDevice);
        std::weak_ptr<State> self = state_;
        // Posted rather than called directly, so the callback does not run inside send and a
        // cancel made before its turn still silences it.
        platform::MainQueue::main().post([self, shared, gen] {
            auto state = self.lock();
            if (!state || !state->current(gen) || !*shared)
                return;
            (*shared)(DeviceReply{0, {}, kUnknownDevice});
        });
        return;
    }
    state_->attempt(std::move(request), std::move(shared), 0, gen);
}

void DeviceRequester::cancel() {
    std::set<platform::URLSession::RequestId> inFlight;
    std::set<std::uint64_t> resends;
    {
        std::lock_guard lock(state_->mutex);
        // Stops completions that are already queued, which cancelling by id might come too late
        // for.
        ++state_->generation;
        // Swapped out so that the cancel calls below run without the lock.
        inFlight.swap(state_->inFlight);
        resends.swap(state_->resends);
    }
    for (const auto id : inFlight)
        platform::URLSession::shared().cancel(id);
    for (const auto id : resends)
        platform::MainQueue::main().cancel(platform::MainQueue::Handle{id});
}

}  // namespace devices
