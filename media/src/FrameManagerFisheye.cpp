// The stream driver's fisheye lens hand-off: the lens record read from each video frame, and
// the view's dewarping, mount and dewarp type switched from it on the main queue.
#include "FrameManager.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include "FisheyeViewControl.h"

#include <QPointer>

namespace media {

namespace {

constexpr std::size_t kFixedInfoLength = 20;

// A number of the element list: a byte below 0x80 is the number itself; 0x80 + k is followed by
// k bytes holding it, most significant first. False when it does not fit in what is left (or in
// 32 bits).
bool readNumber(const std::uint8_t*& p, std::size_t& left, std::uint32_t& value) {
    if (left < 2) {
        return false;
    }
    const std::uint8_t first = *p;
    if (first < 0x80) {
        value = first;
        ++p;
        --left;
        return true;
    }
    const std::size_t k = first - 0x80u;
    if (k > 4 || k + 1 > left) {
        return false;
    }
    value = 0;
    for (std::size_t i = 1; i <= k; ++i) {
        value = (value << 8) | p[i];
    }
    p += k + 1;
    left -= k + 1;
    return true;
}

void postNotification(const char* name, const void* sender) {
    platform::NotificationCenter::defaultCenter().post(name, sender, {});
}

}  // namespace

FrameManager::FisheyeParse FrameManager::parseFisheyeInfo(const std::uint8_t* data, std::size_t infoLength,
                                                          _tFisheyeInfo& info) {
    if (data == nullptr || infoLength < kFixedInfoLength) {
        return FisheyeParse::kNoInfoBlock;
    }
    const std::uint8_t* const start = data + kFixedInfoLength;
    const std::size_t total = infoLength - kFixedInfoLength;
    const std::uint8_t* p = start;
    std::size_t left = total;

    // Up to three optional 6-byte items, announced by the top bits of the byte where each test
    // stands; one that does not fit undoes the skipping.
    for (int i = 0; i < 3 && left > 0; ++i) {
        if ((*p & (0x80u >> i)) == 0) {
            continue;
        }
        if (left < 6) {
            p = start;
            left = total;
            break;
        }
        p += 6;
        left -= 6;
    }
    if (left > 0) {
        ++p;
        --left;
    }
    while (left > 0 && *p == 0) {
        ++p;
        --left;
    }

    _tFisheyeInfo found = info;
    bool refused = false;
    while (left > 0) {
        const std::uint8_t first = *p;
        if (first >= 0xC0) {
            // A short element with a 4-bit tag and no value the driver reads.
            const std::size_t length = (first & 0x20) != 0 ? 1 : 2;
            if (length > left) {
                break;
            }
            p += length;
            left -= length;
            continue;
        }
        std::uint32_t tag = 0;
        if (!readNumber(p, left, tag) || left == 0) {
            break;
        }
        std::size_t valueLength = 0;
        if (*p >= 0xC0) {
            const std::uint8_t form = *p;
            const std::size_t k = form & 0x03u;
            ++p;
            --left;
            if ((form & 0x20) == 0) {
                valueLength = k;
            } else {
                if (k > left) {
                    break;
                }
                for (std::size_t i = 0; i < k; ++i) {
                    valueLength = (valueLength << 8) | p[i];
                }
                p += k;
                left -= k;
            }
        } else {
            std::uint32_t length = 0;
            if (!readNumber(p, left, length)) {
                break;
            }
            valueLength = length;
        }
        if (valueLength > left) {
            break;
        }
        if (tag == kFisheyeInfoTag) {
            // Only an element that holds the whole record fills it: a shorter one would leave the
            // record half old and half new.
            if (const auto record = FisheyeInfo_Read({p, valueLength})) {
                found = *record;
            } else {
                refused = true;
            }
        }
        p += valueLength;
        left -= valueLength;
    }
    if (refused) {
        return FisheyeParse::kShortRecord;
    }
    info = found;
    return FisheyeParse::kParsed;
}

_tFisheyeInfo FrameManager::getFisheyeInfo() const {
    std::lock_guard lock(fisheye->lock);
    return fisheye->info;
}

void FrameManager::resetFisheyeInfo() {
    std::lock_guard lock(fisheye->lock);
    // No lens yet: centre and radius 0, both bytes 0xFF.
    fisheye->info = _tFisheyeInfo{};
    fisheye->info.Spare = 0xFF;
}

void FrameManager::handOffFisheyeInfo(const TMediaDataPacketInfo& frame) {
    bool wasDewarping = false;
    QPointer<EAGLView> view;
    {
        std::lock_guard lock(viewLock);
        EAGLView* current = eaglView.load();
        if (current != nullptr) {
            wasDewarping = current->isFisheyeDewarping();
            view = current;
        }
    }
    _tFisheyeInfo before;
    _tFisheyeInfo after;
    {
        std::lock_guard lock(fisheye->lock);
        before = fisheye->info;
        after = before;
        if (parseFisheyeInfo(frame.data, frame.headerLength, after) != FisheyeParse::kParsed) {
            return;
        }
        fisheye->info = after;
    }
    if (after.CenterX == 0 || after.CenterY == 0 || after.Radius == 0 || view.isNull()) {
        return;
    }
    const bool square = frame.width == frame.height;
    const std::uint8_t mountBefore = before.Mount;
    // The blocks run on the main queue after this driver or its view may be gone: they hold the
    // lens record's own share and a guarded pointer to the view.
    std::shared_ptr<FisheyeState> state = fisheye;
    platform::MainQueue::main().post([state, view, square, mountBefore, wasDewarping] {
        if (view.isNull()) {
            return;
        }
        std::uint8_t mount;
        {
            std::lock_guard lock(state->lock);
            mount = state->info.Mount;
        }
        if (mount == kFisheyeInfoMountNoDewarp) {
            if (wasDewarping) {
                view->shouldFisheyeDewarp(false);
                postNotification("FisheyeInfoUpdateNotification", nullptr);
            }
            return;
        }
        if (square) {
            if (mount != mountBefore) {
                view->setFisheyeMountType(mount);
            }
            if (!wasDewarping) {
                view->shouldFisheyeDewarp(true);
                postNotification("FisheyeInfoUpdateNotification", nullptr);
            }
            postNotification("FisheyeDewrapTypeUpdateNotification", view.data());
            return;
        }
        if (!wasDewarping) {
            view->shouldFisheyeDewarp(true);
            postNotification("FisheyeInfoUpdateNotification", nullptr);
        }
        if (view->getFisheyeDewarpType() != kFisheyeViewDewarpCropped) {
            view->setFisheyeDewarpType(kFisheyeViewDewarpCropped);
            postNotification("FisheyeInfoUpdateNotification", nullptr);
        }
    });
}

}  // namespace media
