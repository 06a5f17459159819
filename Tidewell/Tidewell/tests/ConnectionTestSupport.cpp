/*
 * Test doubles that let a connection run without a network, together with a recorder of what it
 * reports back. A FakeDevice registers builders that hand out FakeStreamer and FakeParser objects;
 * a test then raises events or emits frames on them, and the Recorder callbacks collect what comes
 * out. The fakes find their device through g_device and report to it under its lock_, so the
 * device has to be created before anything asks for a streamer or parser.
 */
#include "ConnectionTestSupport.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "Worker.h"

namespace QNTR::TestSupport {

// Set by the FakeDevice constructor and cleared by its destructor. The fakes test it for null
// because they may outlive the device.
FakeDevice* g_device = nullptr;
// Raised where FakeDevice creates a parser and lowered in ~FakeParser, so a test can check that
// parsers were released.
std::atomic<int> FakeParser::live{0};

// ---- Recorder ------------------------------------------------------------------------------

std::intptr_t Recorder::statusCallback(void* context, std::uint32_t code, std::uintptr_t value1,
                                       std::uintptr_t value2) {
    auto* self = static_cast<Recorder*>(context);
    SeenStatus seen{code, value1, value2, {}, {}};
    // For this code value1 is the address of an array of words. They are copied, so the record
    // does not depend on that memory after the callback returns.
    if (code == kTidewellStatusConnected && value1 != 0) {
        const auto* words = reinterpret_cast<const std::uint32_t*>(value1);
        seen.words.assign(words, words + kTidewellConnInfoWords);
    }
    if (code == kTidewellStatusModelResolved && value1 != 0) {
        seen.text = reinterpret_cast<const char*>(value1);
    }
    // Stored before the hook runs, so a hook that reads statuses() already finds this event.
    self->statuses_.add(std::move(seen));
    if (self->onStatus) {
        self->onStatus(code);
    }
    if (code == kTidewellStatusChangeTransport) {
        return self->transportAnswer.load();
    }
    if (code == kTidewellStatusMediaTypeChanged) {
        return self->mediaTypeAnswer.load();
    }
    return 0;
}

std::intptr_t Recorder::mediaCallback(void* context, TMediaDataPacketInfo* info) {
    auto* self = static_cast<Recorder*>(context);
    // FramePool::make puts the test's tag in frameCount, which is how a frame is recognised here.
    const std::uint32_t tag = info->frameCount;
    // Runs before the busy and throw checks, so the hook also sees frames that are then refused
    // and not recorded.
    if (self->onFrame) {
        self->onFrame(tag);
    }
    if (self->busy.load()) {
        return kTidewellMediaBusy;
    }
    if (static_cast<int>(tag) == self->throwOnFrameTag.load()) {
        throw std::runtime_error("application failure");
    }
    {
        std::lock_guard<std::mutex> lock(self->lock_);
        // Both lists grow under one lock, so index i means the same frame in each. The record copy
        // is shallow: its data pointer still points into the block.
        self->frames_.push_back(tag);
        self->records_.push_back(*info);
    }
    self->changed_.notify_all();
    return 0;
}

std::vector<SeenStatus> Recorder::statuses() const { return statuses_.events(); }

std::vector<std::uint32_t> Recorder::codes() const { return statuses_.codes(); }

std::vector<std::uint32_t> Recorder::frames() const {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_;
}

std::vector<TMediaDataPacketInfo> Recorder::frameRecords() const {
    std::lock_guard<std::mutex> lock(lock_);
    return records_;
}

std::size_t Recorder::count(std::uint32_t code) const { return statuses_.count(code); }

bool Recorder::waitFor(std::uint32_t code, std::size_t times, int timeoutMs) const {
    return statuses_.waitFor(code, std::chrono::milliseconds(timeoutMs), times);
}

// Counts accepted frames since the recorder was created, including those that came before this
// call. Returns false if the timeout passes first.
bool Recorder::waitForFrames(std::size_t frames, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return frames_.size() >= frames; });
}

// ---- FakeStreamer --------------------------------------------------------------------------

FakeStreamer::FakeStreamer(const t_StreamerCreateInfo& createInfo)
    : info(createInfo), alive_(std::make_shared<std::mutex>()), destroyed_(std::make_shared<bool>(false)) {
    setStatusCallback(createInfo.statusCallback);
}

FakeStreamer::~FakeStreamer() {
    // Runs first, while the members are intact and the device still lists this streamer.
    if (onDestroy) {
        onDestroy();
    }
    // A streamer may read the records it was given until it is gone.
    volatile std::size_t readable = 0;
    // The sum is discarded and only the reads matter: a memory checker can report them if the
    // owner freed the records too early. The volatile total keeps the compiler from dropping them.
    if (options.modelName != nullptr) {
        readable = readable + std::strlen(options.modelName);
    }
    for (std::uint32_t i = 0; options.videoCodecs != nullptr && i < options.videoCount; ++i) {
        readable = readable + options.videoCodecs[i].codec;
    }
    {
        // Waits for a posted handler that is running; later ones see the flag and do nothing.
        std::lock_guard<std::mutex> lock(*alive_);
        *destroyed_ = true;
    }
    if (g_device != nullptr) {
        std::lock_guard<std::mutex> lock(g_device->lock_);
        // The slot is set to null, not erased, so other indexes stay valid. After the second of
        // three streamers dies, the third is still at index 2 and streamerCount() is still 3.
        for (FakeStreamer*& streamer : g_device->streamers_) {
            if (streamer == this) {
                streamer = nullptr;
            }
        }
        ++g_device->destroyedStreamers;
    }
}

int FakeStreamer::setOptions(const t_StreamerOption& newOptions) {
    // Stored even when the size check fails. The copy is shallow, so the model name and codec list
    // must stay valid until the destructor has read them.
    options = newOptions;
    return newOptions.size == kStreamerOptionSize ? 0 : -1;
}

int FakeStreamer::setDataCallback(StreamerDataCallback) { return 0; }

int FakeStreamer::setPacketParser(PacketParser* newParser) {
    parser = newParser;
    return 0;
}

int FakeStreamer::connect() {
    ++connects;
    // The hook can raise events before connect() returns, and can still change connectResult,
    // which is read afterwards.
    if (g_device != nullptr && g_device->onConnect) {
        g_device->onConnect(*this);
    }
    return connectResult;
}

int FakeStreamer::pause() {
    ++pauses;
    return 0;
}

int FakeStreamer::resume() {
    ++resumes;
    return 0;
}

int FakeStreamer::setScale(float scale) {
    scales.push_back(scale);
    return 0;
}

int FakeStreamer::disconnect(int reason) {
    disconnects.push_back(reason);
    if (g_device != nullptr) {
        std::lock_guard<std::mutex> lock(g_device->lock_);
        // Kept on the device as well, so the reasons can be read after the streamer is gone.
        g_device->disconnectReasons_.push_back(reason);
    }
    if (stopOnDisconnect && info.worker != nullptr) {
        // The posted task holds its own references to the mutex and flag, so it can check them
        // even after the streamer is deleted.
        auto alive = alive_;
        auto destroyed = destroyed_;
        info.worker->post([this, alive, destroyed] {
            // Held while the event is raised, which makes the destructor wait on another thread.
            // The mutex is not recursive, so the handler must not delete this streamer itself.
            std::lock_guard<std::mutex> lock(*alive);
            if (!*destroyed) {
                raise(eOnStopped, 0, 0);
            }
        });
    }
    return 0;
}

int FakeStreamer::pauseReceive() {
    ++pauseReceives;
    return pauseReceiveResult;
}

int FakeStreamer::resumeReceive() {
    ++resumeReceives;
    return 0;
}

int FakeStreamer::customPlay(const t_StreamerCustomPlay& block) {
    customPlays.push_back(block);
    return 0;
}

void FakeStreamer::connected(std::uint32_t mediaFlags, std::uint32_t videoCodec, std::uint32_t audioCodec,
                             std::uint32_t streamerValue, std::uint32_t extra) {
    // A member, not a local, because the event carries its address. The next call overwrites it.
    // Note that streamerValue goes in ahead of the codecs.
    streamInfo_ = t_StreamInformation{mediaFlags, streamerValue, 0, videoCodec, audioCodec, extra};
    raise(eOnConnected, reinterpret_cast<std::uintptr_t>(&streamInfo_), 0);
}

// ---- FakeParser ----------------------------------------------------------------------------

FakeParser::~FakeParser() {
    --live;
    if (g_device != nullptr) {
        std::lock_guard<std::mutex> lock(g_device->lock_);
        // Only the newest parser is tracked, so an older one that dies later must not clear the
        // pointer to its successor.
        if (g_device->parser_ == this) {
            g_device->parser_ = nullptr;
        }
    }
}

void FakeParser::emitFrame(IBlock* block) {
    // The C-style callback wins if both are set, so a block is delivered at most once.
    if (mediaCCallback_ != nullptr) {
        mediaCCallback_(mediaCContext_, block);
    } else if (mediaCallback_) {
        mediaCallback_(block);
    }
}

void FakeParser::emitEvent(e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
    if (eventCallback_) {
        eventCallback_(code, a, b);
    }
}

int FakeParser::requestBuffer(std::uint8_t** buffer, std::uint32_t* size) {
    // Without a provider the result is -1 and the outputs are left untouched.
    return bufferProvider_ ? bufferProvider_(buffer, size, 2, 640, 480) : -1;
}

// ---- FramePool -----------------------------------------------------------------------------

FramePool::FramePool() : pool_(Buffer::create(1u << 20)) {}

FramePool::~FramePool() = default;

IBlock* FramePool::make(std::uint32_t mediaType, std::uint32_t tag, std::uint32_t frameType,
                        std::uint32_t payloadLength) {
    const std::uint32_t headerLength = 24;
    // Part 1 holds the info record and part 4 the header followed by the payload. A payload of 100
    // bytes makes part 4 124 bytes long.
    const std::uint32_t sizes[] = {40, kTidewellMediaPacketInfoSize, 0, 8, headerLength + payloadLength};
    std::size_t total = 0;
    for (std::uint32_t size : sizes) {
        total += size;
    }
    Block* block = pool_->allocate(total, sizes);
    // One call clears parts 0 and 1, which relies on them lying next to each other in the block.
    std::memset(block->getAt(0), 0, 40 + kTidewellMediaPacketInfoSize);
    auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(1));
    // Points at the header, so the payload starts headerLength bytes further on.
    info->data = block->getAt(4);
    std::memset(info->data, 0, headerLength + payloadLength);
    info->headerLength = headerLength;
    info->payloadLength = payloadLength;
    info->mediaType = mediaType;
    info->frameCount = tag;
    info->frameType = frameType;
    info->recordSize = kTidewellMediaPacketInfoSize;
    return block;
}

// ---- FakeDevice ----------------------------------------------------------------------------

FakeDevice::FakeDevice() {
    g_device = this;
    for (std::uint32_t type = 1; type <= 6; ++type) {
        IStreamer::registerBuilder(type, [this](IStreamer** out, const t_StreamerCreateInfo& createInfo) {
            // With building switched off the call still returns 0, and only the null pointer tells
            // the caller that there is no streamer.
            if (!build_.load()) {
                *out = nullptr;
                return 0;
            }
            auto* streamer = new FakeStreamer(createInfo);
            {
                std::lock_guard<std::mutex> lock(lock_);
                // The device keeps a plain pointer and does not own the streamer; ~FakeStreamer
                // clears the entry.
                streamers_.push_back(streamer);
            }
            *out = streamer;
            return 0;
        });
    }
    for (std::int32_t family = 0; family <= 4; ++family) {
        PacketParserFactory_register(family, [this](const t_PacketParserCreateInfo& createInfo) -> PacketParser* {
            auto* parser = new FakeParser(createInfo);
            ++FakeParser::live;
            std::lock_guard<std::mutex> lock(lock_);
            parser_ = parser;
            return parser;
        });
    }
}

FakeDevice::~FakeDevice() {
    // The builders captured this, so they are replaced before the device goes away. Both ranges
    // must match those in the constructor.
    for (std::uint32_t type = 1; type <= 6; ++type) {
        IStreamer::registerBuilder(type, nullptr);
    }
    for (std::int32_t family = 0; family <= 4; ++family) {
        PacketParserFactory_register(family, nullptr);
    }
    g_device = nullptr;
}

FakeStreamer* FakeDevice::streamer(std::size_t index) const {
    std::lock_guard<std::mutex> lock(lock_);
    if (streamers_.empty()) {
        return nullptr;
    }
    // An index of -1 asks for the newest streamer. The result is null if that one has been
    // destroyed, even when older ones are alive.
    if (index == static_cast<std::size_t>(-1)) {
        return streamers_.back();
    }
    return index < streamers_.size() ? streamers_[index] : nullptr;
}

std::size_t FakeDevice::streamerCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    // Counts every streamer built so far, destroyed ones included.
    return streamers_.size();
}

FakeParser* FakeDevice::parser() const {
    std::lock_guard<std::mutex> lock(lock_);
    return parser_;
}

void FakeDevice::setBuildStreamers(bool build) { build_.store(build); }

std::vector<int> FakeDevice::disconnectReasons() const {
    std::lock_guard<std::mutex> lock(lock_);
    return disconnectReasons_;
}

// ---- FakeProbeClient -----------------------------------------------------------------------

int FakeProbeClient::disconnect() {
    std::lock_guard<std::mutex> lock(shared_->lock);
    ++shared_->disconnects;
    return 0;
}

int FakeProbeClient::asyncRequest(const std::string& path, ResponseCallback callback,
                                  const Network::HTTP::t_httprequest_option& /*options*/) {
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->paths.push_back(path);
    // A new request replaces a callback that is still waiting, while paths keeps the full list.
    shared_->callback = std::move(callback);
    return 0;
}

bool FakeProbeClient::respond(const std::shared_ptr<Shared>& shared, std::uint32_t status, const std::string& body) {
    ResponseCallback callback;
    {
        std::lock_guard<std::mutex> lock(shared->lock);
        // Taken out under the lock but called after it is released, so the callback can start
        // another request or disconnect without deadlock. Clearing it means each request is
        // answered at most once.
        callback = std::move(shared->callback);
        shared->callback = nullptr;
    }
    if (!callback) {
        return false;
    }
    std::string withNul = body;
    // The length includes the closing NUL, so a body of "ok" is passed as 3 bytes. The pointer is
    // valid only during the call.
    callback(status, reinterpret_cast<const std::uint8_t*>(withNul.c_str()),
             static_cast<std::uint32_t>(withNul.size() + 1), 0);
    return true;
}

// ---- Option records ------------------------------------------------------------------------

TConnectionOption makeOption(const char* serverType, const char* host, Recorder* recorder) {
    TConnectionOption option{};
    // Only the pointers are stored, so both strings must outlive the option record.
    option.serverType = serverType;
    option.host = host;
    option.user = "admin";
    option.password = "secret";
    option.protocol = kTidewellTransportTCP;
    option.mediaMode = 3;
    option.port = 80;
    option.statusCallback = &Recorder::statusCallback;
    option.mediaCallback = &Recorder::mediaCallback;
    // The callbacks cast this back to a Recorder without a null check, so it must be a live
    // recorder whenever they can run.
    option.statusContext = recorder;
    option.mediaContext = recorder;
    // One bit for each of the port, media mode, callback and context fields filled in above.
    option.flags = kTidewellOptPort | kTidewellOptMediaMode | kTidewellOptStatusCallback | kTidewellOptMediaCallback |
                   kTidewellOptStatusContext | kTidewellOptMediaContext;
    return option;
}

}  // namespace QNTR::TestSupport
