// The data path of the stream driver: frame intake from the library's threads, the decode
// thread, and the audio pull.
#include "FrameManager.h"
#include "ThreadName.h"
#include "TidewellLog.h"

#include "platform/MainQueue.h"

#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

namespace media {

namespace {

bool isPlayedVideo(std::uint32_t type) {
    return type == kTidewellMediaJPEG || type == kTidewellMediaMPEG4 || type == kTidewellMediaH264 ||
           type == kTidewellMediaH265;
}

bool isPlayedAudio(std::uint32_t type) {
    return type == kTidewellMediaAAC || type == kTidewellMediaAMRStorage || type == kTidewellMediaG711MuLaw ||
           type == kTidewellMediaG711ALaw || type == kTidewellMediaG726;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// The bytes of a frame record as a queue entry: the frame's bytes followed by spare bytes the
// decoder may read beyond the input.
MediaQueueEntry copyFrame(const TMediaDataPacketInfo& info, std::size_t spare) {
    MediaQueueEntry entry;
    const std::size_t length = std::size_t{info.headerLength} + info.payloadLength;
    entry.data.resize(length + spare, 0);
    if (info.data != nullptr && length != 0) {
        std::memcpy(entry.data.data(), info.data, length);
    }
    entry.infoLength = info.headerLength;
    entry.payloadLength = info.payloadLength;
    entry.frameCount = info.frameCount;
    entry.seconds = info.seconds;
    entry.milliseconds = info.milliseconds;
    entry.keyFrame = info.frameType == 0;
    entry.width = info.width;
    entry.height = info.height;
    return entry;
}

// The G.726 bit rate and packing flag travel in the audio frame's codec parameter; the other
// audio codecs carry nothing there that the decoders read.
std::uint32_t audioBitRateOf(const TMediaDataPacketInfo& info) {
    return info.mediaType == kTidewellMediaG726 ? info.codecParameter.value : 0;
}

std::uint8_t audioPackingOf(const TMediaDataPacketInfo& info) {
    return info.mediaType == kTidewellMediaG726 ? info.codecParameter.flag : 0;
}

}  // namespace

// --- Media intake ------------------------------------------------------------------------------

std::intptr_t FrameManager::onMediaCallback(void* context, TMediaDataPacketInfo* info) {
    if (context != nullptr && info != nullptr) {
        static_cast<FrameManager*>(context)->handleMediaData(info);
    }
    return 0;
}

std::intptr_t FrameManager::handleMediaData(const TMediaDataPacketInfo* info) {
    if (info == nullptr || !active) {
        return 0;
    }
    if (info->mediaType <= 255) {
        handleVideo(*info);
    } else {
        handleAudio(*info);
    }
    return 0;
}

void FrameManager::handleVideo(const TMediaDataPacketInfo& info) {
    showFrameDelay();
    handOffFisheyeInfo(info);
    if (!videoEnabled || !isPlayedVideo(info.mediaType)) {
        return;
    }
    {
        std::unique_lock lock(decoderLock);
        if (info.mediaType != videoCodec) {
            videoCodec = info.mediaType;
            std::unique_ptr<DecodeThread> old = std::move(decodeThreadHandle);
            lock.unlock();
            endDecodeThread(std::move(old), true);
            {
                std::lock_guard queue(videoQueueLock);
                videoQueue.clear();
                dropUntilKeyFrame = false;
                decoderStarting = true;
            }
            lock.lock();
            if (hwDecoder) {
                hwDecoder->internalRelease();
            }
            hwDecoder.reset();
            videoDecoder.reset();
        }
        if (!hwDecoder) {
            hwDecoder = std::make_unique<HWDecoder>();
        }
        if (!videoDecoder) {
            videoDecoder = std::make_unique<VideoDecoder>(info.mediaType);
            videoWidth = info.width;
            videoHeight = info.height;
            auto thread = std::make_unique<DecodeThread>();
            DecodeThread* self = thread.get();
            VideoDecoder* decoder = videoDecoder.get();
            thread->thread = std::thread([this, self, decoder] { decodeThread(self, decoder); });
            decodeThreadHandle = std::move(thread);
        }
    }

    std::lock_guard lock(videoQueueLock);
    const bool keyFrame = info.frameType == 0;
    if (videoQueue.size() >= (decoderStarting ? kStartVideoQueueLimit : kVideoQueueLimit)) {
        // Too far behind: start again at the next key frame. A decoder that could not start
        // within the start's allowance is behind from then on.
        decoderStarting = false;
        if (!keyFrame) {
            dropUntilKeyFrame = true;
            ++droppedPictures;
            return;
        }
        droppedPictures += videoQueue.size();
        videoQueue.clear();
        dropUntilKeyFrame = false;
    } else if (dropUntilKeyFrame) {
        if (!keyFrame) {
            ++droppedPictures;
            return;
        }
        dropUntilKeyFrame = false;
    }
    MediaQueueEntry entry = copyFrame(info, MediaQueueEntry::kSpareBytes);
    if (info.extension != nullptr && info.extensionLength != 0) {
        entry.extension.assign(info.extension, info.extension + info.extensionLength);
    }
    entry.newStream = std::exchange(connectedSinceQueued, false);
    videoQueue.push_back(std::move(entry));
    videoQueueChanged.notify_all();
}

void FrameManager::showFrameDelay() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const double delay = static_cast<double>(now - startTimeNanos.load()) / 1e9;
    frameDelay = delay;
    if (frameDelayShown.exchange(true)) {
        return;
    }
    QPointer<QLabel> label;
    {
        std::lock_guard lock(viewLock);
        EAGLView* view = eaglView.load();
        if (view == nullptr) {
            return;
        }
        label = view->debugLabel();
    }
    // A route report on the label ("Rolling...") gets one line with the first frame's delay. The
    // label is read and changed on the main thread only, and may be gone by then.
    platform::MainQueue::main().post([label, delay] {
        if (label.isNull()) {
            return;
        }
        const QString text = label->text();
        if (text.contains(QStringLiteral("Rolling")) && !text.contains(QStringLiteral("Frame"))) {
            label->setText(QStringLiteral("%1\nFrame: %2sec").arg(text).arg(delay, 0, 'f', 6));
        }
    });
}

std::uint16_t FrameManager::aacConfigForSampleRate(std::uint32_t sampleRate) {
    switch (sampleRate) {
    case 16000:
        return 0x1410;
    case 32000:
        return 0x1290;
    case 44100:
        return 0x1210;
    case 48000:
        return 0x1190;
    default:
        return 0x1590;
    }
}

std::vector<std::uint8_t> FrameManager::aacConfigFromStatus(std::uintptr_t value1, std::uintptr_t value2) {
    std::vector<std::uint8_t> config;
    if (value2 == 0) {
        for (int shift = 8 * (sizeof(value1) - 1); shift >= 0; shift -= 8) {
            const auto byte = static_cast<std::uint8_t>(value1 >> shift);
            if (byte != 0 || !config.empty()) {
                config.push_back(byte);
            }
        }
        return config;
    }
    if (value1 == 0 || value2 > AudioDecoder::kMaxAACConfigBytes) {
        return config;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(value1);
    config.assign(bytes, bytes + value2);
    return config;
}

std::vector<std::uint8_t> FrameManager::currentAACConfig() {
    std::lock_guard lock(playerLock);
    return audioDecoder ? audioDecoder->aacConfig() : std::vector<std::uint8_t>{};
}

std::uint32_t FrameManager::audioFrameMillis(const TMediaDataPacketInfo& info) {
    const std::uint64_t rate = info.sampleRate != 0 ? info.sampleRate : 8000;
    const std::uint64_t channels = info.channels != 0 ? info.channels : 1;
    const std::uint64_t frames = info.frameCount != 0 ? info.frameCount : 1;
    std::uint64_t millis = 0;
    switch (info.mediaType) {
    case kTidewellMediaAAC:
        millis = frames * 1024 * 1000 / rate;
        break;
    case kTidewellMediaAMRStorage:
        millis = frames * 20;
        break;
    case kTidewellMediaG726: {
        const std::uint64_t bitRate = info.codecParameter.value != 0 ? info.codecParameter.value : 32000;
        millis = std::uint64_t{info.payloadLength} * 8 * 1000 / bitRate;
        break;
    }
    default:  // G.711: one byte a sample
        millis = std::uint64_t{info.payloadLength} * 1000 / (rate * channels);
        break;
    }
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(millis, 1, kAudioQueueMillis));
}

void FrameManager::handleAudio(const TMediaDataPacketInfo& info) {
    if (!audioEnabled || !isPlayedAudio(info.mediaType)) {
        return;
    }
    {
        std::lock_guard lock(playerLock);
        const std::uint32_t bitRate = audioBitRateOf(info);
        const std::uint8_t packing = audioPackingOf(info);
        // AAC: the configuration of the stream's description where it gave one; the word for the
        // rate (which says two channels) only where it did not, or where the codec refused it.
        std::vector<std::uint8_t> aacConfig;
        if (info.mediaType == kTidewellMediaAAC) {
            aacConfig = streamAACConfig;
            if (aacConfig.empty()) {
                const std::uint16_t word = aacConfigForSampleRate(info.sampleRate);
                aacConfig = {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF)};
            }
        }
        if (info.mediaType != audioCodec || info.sampleRate != audioSampleRate || info.channels != audioChannels ||
            packing != audioPacking || bitRate != audioBitRate || aacConfig != audioAACConfig) {
            audioCodec = info.mediaType;
            audioAACConfig = aacConfig;
            audioSampleRate = info.sampleRate;
            audioChannels = info.channels;
            audioPacking = packing;
            audioBitRate = bitRate;
            if (audioPlayer) {
                {
                    std::lock_guard queue(audioQueueLock);
                    audioQueue.clear();
                    audioQueueMillis = 0;
                }
                audioPlayer->stop();
                audioPlayer->cleanUp();
                audioPlayer.reset();
            }
            audioDecoder.reset();
        }
        if (!audioDecoder) {
            audioDecoder = std::make_unique<AudioDecoder>(info.mediaType, std::span<const std::uint8_t>(aacConfig),
                                                          packing, static_cast<int>(bitRate));
            if (!audioDecoder->isOpen() && info.mediaType == kTidewellMediaAAC && !streamAACConfig.empty()) {
                TidewellLog_Print(
                    "media", QNTR::Log::kNotice,
                    "FrameManager: the stream's AAC configuration (%zu bytes) does not open; using the one for %u Hz",
                    streamAACConfig.size(), static_cast<unsigned>(info.sampleRate));
                audioDecoder = std::make_unique<AudioDecoder>(info.mediaType, aacConfigForSampleRate(info.sampleRate),
                                                              packing, static_cast<int>(bitRate));
            }
        }
        if (!audioPlayer) {
            audioPlayer = std::make_unique<RemoteIOPlayer>(audioOutputFactory);
            audioPlayer->setFrameManager(this);
            audioPlayer->intialiseAudio(info.mediaType, info.sampleRate, info.channels);
            audioPlayer->start();
        }
    }
    QueuedAudio queued{copyFrame(info, 0), audioFrameMillis(info)};
    ++audioFramesQueued;
    audioUnitsQueued += info.frameCount;
    std::lock_guard lock(audioQueueLock);
    // An output that does not pull (no device, stopped) must not let the queue grow without end:
    // keep about the last two seconds.
    while (!audioQueue.empty() && audioQueueMillis + queued.millis > kAudioQueueMillis) {
        audioQueueMillis -= audioQueue.front().millis;
        audioQueue.pop_front();
    }
    audioQueueMillis += queued.millis;
    audioQueue.push_back(std::move(queued));
}

// --- Pops and the audio pull -------------------------------------------------------------------

void FrameManager::wakeDecodeThread() {
    {
        std::lock_guard lock(videoQueueLock);
        ++decodeWakeups;
    }
    videoQueueChanged.notify_all();
}

int FrameManager::popVideoFrame(MediaQueueEntry& entry) {
    if (isStopping(stopRequest)) {
        return -2;
    }
    std::lock_guard lock(videoQueueLock);
    if (videoQueue.empty()) {
        return -1;
    }
    if (paused) {
        return -3;
    }
    entry = std::move(videoQueue.front());
    videoQueue.pop_front();
    return 0;
}

int FrameManager::popAudioFrame(MediaQueueEntry& entry) {
    if (isStopping(stopRequest)) {
        return -2;
    }
    std::lock_guard lock(audioQueueLock);
    if (audioQueue.empty()) {
        return -1;
    }
    if (paused) {
        return -3;
    }
    audioQueueMillis -= audioQueue.front().millis;
    entry = std::move(audioQueue.front().entry);
    audioQueue.pop_front();
    return 0;
}

int FrameManager::getAudioData(std::uint8_t* buffer, int* byteCount) {
    const int capacity = *byteCount;
    *byteCount = 0;
    MediaQueueEntry entry;
    const int popped = popAudioFrame(entry);
    if (popped == -2) {
        return kStopping;
    }
    if (popped != 0 || !audioDecoder) {
        return kNoData;
    }
    int written = capacity;
    const int result = audioDecoder->decode(entry, buffer, &written);
    const AudioDecodeReport& report = audioDecoder->lastReport();
    audioUnitsDecoded += report.decoded;
    audioUnitsFailed += report.units - report.decoded;
    if (result <= 0 || written <= 0) {
        return kNoData;
    }
    *byteCount = written;
    return kDecoded;
}

// --- The decode thread -------------------------------------------------------------------------

std::optional<std::int64_t> FrameManager::extensionBlockSecond(const std::uint8_t* block, std::size_t length) {
    if (block == nullptr) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i + 18 <= length; ++i) {
        if (block[i + 4] != 0x61 || block[i + 5] != 12) {
            continue;
        }
        const std::uint8_t* value = block + i + 6;
        // Bytes 8 and 9 count quarter hours from 48, bytes 10 and 11 whole hours; either may take
        // the time below the seconds value, so the sum is signed.
        return static_cast<std::int64_t>(be32(value)) + (48 - static_cast<std::int64_t>(be16(value + 8))) * 900 +
               static_cast<std::int64_t>(be16(value + 10)) * 3600;
    }
    return std::nullopt;
}

void FrameManager::decodeThread(DecodeThread* self, VideoDecoder* decoder) {
    nameCurrentThread(kDecodeThreadName);
    FramePtr frame(av_frame_alloc());
    // Draws the picture in frame and posts its own playback time (its pts).
    const auto show = [&] {
        const std::int64_t shownSecond = frame->pts;
        // The time goes to the view with its picture as well: the view tells it in the pass that
        // puts the picture on the screen, so a time label set there is shown with its picture.
        const std::optional<std::int64_t> pictureTime =
            shownSecond != AV_NOPTS_VALUE ? std::optional<std::int64_t>(shownSecond) : std::nullopt;
        std::unique_lock lock(viewLock);
        EAGLView* view = eaglView.load();
        if (view != nullptr) {
            const PlaneSource y{frame->data[0], frame->linesize[0]};
            const PlaneSource u{frame->data[1], frame->linesize[1]};
            const PlaneSource v{frame->data[2], frame->linesize[2]};
            if (view->isFisheyeDewarping()) {
                view->renderFisheyeWithWidth(static_cast<std::uint32_t>(frame->width),
                                             static_cast<std::uint32_t>(frame->height), frame->format, y, u, v,
                                             pictureTime);
            } else {
                // Held, not copied: the view keeps a reference to the decoder's frame.
                view->renderDecodedFrame(*frame, pictureTime);
            }
        }
        bool first = false;
        {
            std::lock_guard stateGuard(stateLock);
            if (state == kConnecting) {
                state = kStreaming;
                first = true;
            }
        }
        if (first && view != nullptr) {
            view->drawConnected();
        }
        lock.unlock();
        if (shownSecond != AV_NOPTS_VALUE && shownSecond != lastPlaybackSecond.exchange(shownSecond)) {
            postPlaybackTime(shownSecond);
        }
        // Counted last: whoever sees the count has the picture's time posted already.
        ++decodedPictures;
    };
    while (frame && !isStopping(stopRequest) && !self->stop) {
        std::uint64_t wakeups = 0;
        {
            std::lock_guard lock(videoQueueLock);
            wakeups = decodeWakeups;
        }
        MediaQueueEntry entry;
        const int popped = popVideoFrame(entry);
        if (popped != 0) {
            if (popped == -2) {
                break;
            }
            if (popped == -1 && getStatus() == kStopped) {
                break;
            }
            // Sleeps until a frame can be taken or a stop, the stream's end or a resume comes (each
            // wakes it); a change after the reading above ends the wait at once. The time-out is only
            // a safety net: waking every millisecond cost six tiles a share of a core for nothing.
            std::unique_lock lock(videoQueueLock);
            videoQueueChanged.wait_for(lock, kDecodeIdleWait, [&] {
                return decodeWakeups != wakeups || (!videoQueue.empty() && !paused) || isStopping(stopRequest) ||
                       self->stop;
            });
            continue;
        }

        // The frame's playback time travels through the decoder with it and is posted with the
        // picture it becomes, never as the frame goes in: the label under a picture shows that
        // picture's time, whatever the decoder holds back and at every speed and while paused.
        std::optional<std::int64_t> second;
        if (useFrameTime) {
            second = entry.seconds;
        } else if (!entry.extension.empty()) {
            second = extensionBlockSecond(entry.extension.data(), entry.extension.size());
        }
        const std::int64_t stamp = second && *second >= 0 ? *second : AV_NOPTS_VALUE;
        videoWidth = entry.width;
        videoHeight = entry.height;
        {
            std::lock_guard lock(viewLock);
            if (EAGLView* view = eaglView.load()) {
                view->switchShaderMode(0);
            }
        }
        if (decoder == nullptr) {
            continue;
        }
        // One frame may let more than one picture out (when the decoder changes its threads, the
        // pictures the old one held): each is shown in turn.
        bool shown = false;
        for (int got = decoder->decode(entry, frame.get(), stamp); got != 0; got = decoder->next(frame.get())) {
            show();
            shown = true;
        }
        if (shown) {
            // Started: it shows pictures and has taken every frame that waited.
            std::lock_guard lock(videoQueueLock);
            if (videoQueue.empty()) {
                decoderStarting = false;
            }
        }
    }
    // At the end of the stream, or of its codec, the pictures the decoder still holds (the frames
    // its threads or the stream's order kept back) are shown, not lost. A stop by the user shows
    // nothing more.
    if (frame && decoder != nullptr && !isStopping(stopRequest) && (self->replaced || getStatus() == kStopped)) {
        while (decoder->drain(frame.get())) {
            show();
        }
    }
    // The end of the stream (not a codec change) leaves the disconnected picture, once.
    if (!self->replaced && getStatus() == kStopped) {
        {
            std::lock_guard lock(viewLock);
            if (EAGLView* view = eaglView.load()) {
                view->drawDisconnect();
            }
        }
        if (isPlayback) {
            postPlaybackTime(0);
        }
    }
}

}  // namespace media
