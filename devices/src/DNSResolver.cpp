/*
 * Runs a blocking name lookup on a detached helper thread while the caller waits for its result or
 * a cancel. The helper gets copies of the name and of the lookup function, plus a shared record it
 * fills under that record's mutex. The waiting side turns the raw socket addresses into text and
 * stores them in the resolver only on success. The resolver's own mutex is held just for short
 * reads and writes, never during the wait, so other threads can read its properties meanwhile.
 */
#include "DNSResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace devices {
namespace {

constexpr const char* kNoHostname = "No hostname provided.";
constexpr const char* kCancelled = "Name look up cancelled.";
constexpr const char* kFailed = "Name look up failed";
constexpr const char* kCannotStart = "CFHostStartInfoResolution failed.";

// What one lookup's helper thread and its waiting thread share. The helper writes the result
// once and sets `finished`; whoever lets go of the record last frees it.
struct LookupState {
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    int status = 0;
    std::vector<std::vector<std::uint8_t>> socketAddresses;
};

std::atomic<int> helpersRunning{0};

std::mutex seamMutex;
// Call with seamMutex held; the reference gives direct access to the shared function.
DNSResolver::SystemLookup& seam() {
    static DNSResolver::SystemLookup lookup;
    return lookup;
}

// Returns a copy, so replacing the function later leaves a lookup that has already started
// unaffected.
DNSResolver::SystemLookup currentSystemLookup() {
    std::lock_guard lock(seamMutex);
    if (seam())
        return seam();
    return &DNSResolver::systemLookup;
}

}  // namespace

std::optional<std::string> DNSResolver::hostname() const {
    std::lock_guard lock(mutex_);
    return hostname_;
}

void DNSResolver::setHostname(std::optional<std::string> hostname) {
    std::lock_guard lock(mutex_);
    hostname_ = std::move(hostname);
}

std::vector<std::string> DNSResolver::addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
}

std::optional<DNSResolverError> DNSResolver::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Takes mutex_, which is not recursive, so the caller must not hold it. Every failure carries the
// same code, and only the message tells them apart.
void DNSResolver::fail(const char* message) {
    std::lock_guard lock(mutex_);
    error_ = DNSResolverError{kErrorDomain, kErrorCode, message};
}

bool DNSResolver::lookup() {
    // Each lookup answers for itself: an earlier failure does not make a later success fail.
    std::optional<std::string> name;
    {
        std::lock_guard lock(mutex_);
        error_.reset();
        name = hostname_;
    }
    done_.store(false);
    if (!name) {
        fail(kNoHostname);
        return false;
    }

    auto state = std::make_shared<LookupState>();
    bool finished = false;
    // A cancel set beforehand starts no helper at all and ends below as a cancelled lookup. The
    // flag is not reset here, so it also stops later lookups until setShouldCancel(false).
    if (!shouldCancel()) {
        // Counted before the thread starts, so the helper's own decrement can never come first;
        // the catch takes it back when no thread was created.
        helpersRunning.fetch_add(1);
        try {
            std::thread([state, name = *name, systemLookup = currentSystemLookup()] {
                std::vector<std::vector<std::uint8_t>> found;
                const int status = systemLookup(name, found);
                {
                    std::lock_guard lock(state->mutex);
                    state->status = status;
                    state->socketAddresses = std::move(found);
                    state->finished = true;
                    state->finishedChanged.notify_all();
                }
                // Runs after the waiting thread has been notified, so lookup may return shortly
                // before the count drops.
                helpersRunning.fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            helpersRunning.fetch_sub(1);
            fail(kCannotStart);
            return false;
        }
        std::unique_lock lock(state->mutex);
        // The helper's notify ends the wait at once, while a cancel notifies nobody and is noticed
        // when the current turn ends, after about 50 ms. Testing `finished` again each time makes
        // spurious wakeups harmless.
        while (!state->finished && !shouldCancel())
            state->finishedChanged.wait_for(lock, kWaitTurn);
        finished = state->finished;
        done_.store(finished);
    }

    // A cancel seen here wins even over a finished lookup, whose addresses are then dropped.
    if (!finished || shouldCancel()) {
        // The helper, if one runs, finishes into `state` alone, which goes when it lets go.
        fail(kCancelled);
        return false;
    }
    // The helper has finished and writes nothing more: the record is read without its lock.
    if (state->status != 0) {
        fail(kFailed);
        return false;
    }
    std::vector<std::string> found;
    for (const auto& socketAddress : state->socketAddresses) {
        // Entries without a textual form are skipped, so a successful lookup can leave an empty
        // list.
        if (auto text = addressWithData(socketAddress))
            found.push_back(std::move(*text));
    }
    std::lock_guard lock(mutex_);
    addresses_ = std::move(found);
    return true;
}

std::optional<std::string> DNSResolver::addressWithData(std::span<const std::uint8_t> socketAddress) {
    sa_family_t family = AF_UNSPEC;
    if (socketAddress.size() < sizeof family)
        return std::nullopt;
    // Copied out rather than cast, because the bytes need not be aligned for a socket address
    // structure.
    std::memcpy(&family, socketAddress.data() + offsetof(sockaddr, sa_family), sizeof family);
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET && socketAddress.size() >= sizeof(sockaddr_in)) {
        sockaddr_in address;
        std::memcpy(&address, socketAddress.data(), sizeof address);
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
            return std::string(text);
    } else if (family == AF_INET6 && socketAddress.size() >= sizeof(sockaddr_in6)) {
        sockaddr_in6 address;
        std::memcpy(&address, socketAddress.data(), sizeof address);
        if (inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text))
            return std::string(text);
    }
    return std::nullopt;
}

int DNSResolver::systemLookup(const std::string& name, std::vector<std::vector<std::uint8_t>>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    const int status = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (status != 0)
        return status;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addr && entry->ai_addrlen > 0) {
            // The bytes are copied because freeaddrinfo releases the whole list below.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
            out.emplace_back(bytes, bytes + entry->ai_addrlen);
        }
    }
    freeaddrinfo(list);
    return 0;
}

int DNSResolver::helpersRunningForTesting() { return helpersRunning.load(); }

void DNSResolver::setSystemLookupForTesting(SystemLookup lookup) {
    std::lock_guard lock(seamMutex);
    seam() = std::move(lookup);
}

}  // namespace devices
