/*
 * Runs a timed UDP search on a background thread and hands its result over once. DRMSearch::run
 * makes a private I/O context and a DRMSearchClient, whose constructor arms the timer and sends
 * the probe; each reply is parsed, checked, put into the map and followed by the next receive.
 * When the deadline has passed the timer closes the socket, which leaves the context without work
 * and lets io.run() return. The running_ flag admits one search at a time, and ioMutex_ guards
 * what the destructor needs to stop it.
 */
#include "DRMSearchClient.h"

#include "MonotonicClock.h"
#include "TidewellLog.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>

#include <arpa/inet.h>

#include <cstdio>
#include <exception>
#include <utility>

namespace asio = boost::asio;

namespace {

// inet_ntop reads the address bytes in memory order, so the value must stay in network order and
// is not swapped first.
std::string ipv4Text(std::uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &networkOrder, text, sizeof text);
    return text;
}

// The search's console lines go to the process's one log under the tag "search".
void writeLine(const std::string& line) { TidewellLog_Print("search", QNTR::Log::kInfo, "%s", line.c_str()); }

}  // namespace

DRMSearchClient::DRMSearchClient(asio::io_context& io, const asio::ip::address& destination, DRMDeviceMap* devicemap,
                                 const DRMSearchSettings& settings)
    : destination_(destination, settings.port),
      socket_(io),
      timer_(io),
      deadlineMs_(QNTR::MonotonicClock::nowMs() + static_cast<std::uint64_t>(settings.duration.count())),
      tick_(settings.tick),
      onReply_(settings.onReply),
      devicemap_(devicemap) {
    socket_.open(destination_.protocol());
    startWait();
    // Without this option the system refuses to send to a broadcast address, so it has to be set
    // before the probe goes out.
    socket_.set_option(asio::socket_base::broadcast(true));
    socket_.async_send_to(
        asio::buffer(kDRMProbe), destination_,
        [this](const boost::system::error_code& error, std::size_t bytes) { handleSend(error, bytes); });
}

void DRMSearchClient::startWait() {
    timer_.expires_after(tick_);
    timer_.async_wait([this](const boost::system::error_code& error) { handleTimeout(error); });
}

void DRMSearchClient::handleTimeout(const boost::system::error_code& error) {
    if (error) {
        return;
    }
    // The timer only polls; the monotonic clock decides. With the default settings it looks about
    // every 20 ms until 5000 ms have passed.
    if (QNTR::MonotonicClock::nowMs() < deadlineMs_) {
        startWait();
        return;
    }
    boost::system::error_code ignored;
    // The pending receive completes with an error, handleReceive does not start another, and the
    // context runs out of work.
    socket_.cancel(ignored);
    socket_.close(ignored);
}

void DRMSearchClient::handleSend(const boost::system::error_code& error, std::size_t) {
    if (error) {
        return;  // nothing to collect; the search waits for its timer
    }
    startReceive();
}

void DRMSearchClient::startReceive() {
    socket_.async_receive_from(
        asio::buffer(buffer_), sender_,
        [this](const boost::system::error_code& error, std::size_t bytes) { handleReceive(error, bytes); });
}

void DRMSearchClient::handleReceive(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        return;  // ends the collection
    }
    ++stats_.replies;
    // The buffer holds one byte more than the limit, so a count above the limit means a longer
    // datagram; the extra byte is not parsed.
    if (bytes > kDRMReceiveBufferSize) {
        ++stats_.cut;
        bytes = kDRMReceiveBufferSize;
    }
    // Zeroed first because the parser's result is not consulted: a reply that breaks off midway
    // keeps the fields read so far, and the others must read as 0 or empty.
    TDRMMessageInfo info{};
    DRM_ParseMessageInfo(std::span<const std::uint8_t>(buffer_.data(), bytes), &info);
    // A reply may only speak for the host that sent it: the screens send credentials to the
    // address a record names.
    const asio::ip::address from = sender_.address();
    const bool fromV4 = from.is_v4() || (from.is_v6() && from.to_v6().is_v4_mapped());
    if (info.ipAddress != 0 && fromV4) {
        const asio::ip::address_v4 v4 =
            from.is_v4() ? from.to_v4() : asio::ip::make_address_v4(asio::ip::v4_mapped, from.to_v6());
        // to_uint() gives host order while the record holds the bytes as they came off the wire,
        // so one side must be converted before comparing.
        const std::uint32_t senderAddress = htonl(v4.to_uint());
        if (senderAddress != info.ipAddress) {
            ++stats_.foreign;
            writeLine("DRM reply from " + v4.to_string() + " names " + ipv4Text(info.ipAddress) + ": left out");
            replyTaken();
            return;
        }
    }
    if (devicemap_ != nullptr) {
        devicemap_->try_emplace(DRM_DeviceKey(info), info);  // the first reply per key wins
    }
    replyTaken();
}

void DRMSearchClient::replyTaken() {
    if (onReply_) {
        onReply_(stats_.replies);
    }
    // Comes last because the next receive overwrites buffer_ and sender_; it also runs for replies
    // left out, or one of them would end the collection.
    startReceive();
}

DRMSearch::DRMSearch(DRMSearchSettings settings, Post post) : settings_(std::move(settings)), post_(std::move(post)) {}

DRMSearch::~DRMSearch() {
    {
        // Setting the flag and stopping under one lock covers both cases: a thread that has not
        // published its context sees cancelled_ later, and one that has is stopped now. The lock
        // is released before the join because run() takes it again on its way out.
        const std::lock_guard lock(ioMutex_);
        cancelled_ = true;
        if (io_ != nullptr) {
            io_->stop();
        }
    }
    const std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool DRMSearch::searchStart(SearchEnd searchEnd) {
    const std::lock_guard lock(mutex_);
    // The exchange tests and claims in one step, so of two simultaneous callers only one starts a
    // thread.
    if (running_.exchange(true)) {
        return false;
    }
    if (thread_.joinable()) {
        thread_.join();  // the previous search has handed over already
    }
    thread_ = std::thread([this, end = std::move(searchEnd)] { run(end); });
    return true;
}

void DRMSearch::run(const SearchEnd& searchEnd) {
    DRMSearchResult result;
    try {
        asio::io_context io;
        {
            const std::lock_guard lock(ioMutex_);
            // A context stopped before run() makes run() return at once without calling a handler.
            if (cancelled_) {
                io.stop();
            }
            io_ = &io;
        }
        // Declared after io and so destroyed before it, also when an exception leaves the block:
        // the destructor of DRMSearch can never stop a context that is gone.
        struct Forget {
            DRMSearch& search;
            ~Forget() {
                const std::lock_guard lock(search.ioMutex_);
                search.io_ = nullptr;
            }
        } forget{*this};
        DRMSearchClient client(io, asio::ip::make_address(settings_.address), &result.devicemap, settings_);
        io.run();
        // Reached only when nothing threw. After an exception the counts stay 0, while the map
        // keeps its entries because the client writes into it directly.
        result.stats = client.stats();
    } catch (const std::exception&) {
        result.failed = true;
        writeLine("DRM fail");
    }
    running_.store(false);
    bool cancelled = false;
    {
        const std::lock_guard lock(ioMutex_);
        cancelled = cancelled_;
    }
    if (!searchEnd || cancelled) {
        return;
    }
    if (post_) {
        post_([searchEnd, result = std::move(result)]() mutable { searchEnd(std::move(result)); });
    } else {
        searchEnd(std::move(result));
    }
}
