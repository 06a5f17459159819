// The streamer factory behind IStreamer::create: the built-in streamer of each stream type and
// the builders tests register. It lives in the connection core because it is the one module that
// links every streamer; the contract it builds to (IStreamer.h) stays in the parser module.
#include "IStreamer.h"

#include <array>
#include <mutex>
#include <new>
#include <utility>

#include "StreamerDrox.h"
#include "StreamerMJPEG.h"
#include "StreamerQNTRRTSP.h"
#include "StreamerVelk.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

// Builders registered for stream types 1 to 6 (index = type), by tests. A registered builder
// takes precedence over the built-in streamer.
struct BuilderTable {
    std::mutex lock;
    std::array<IStreamer::Builder, 7> builders;
};

BuilderTable& builderTable() {
    static BuilderTable table;
    return table;
}

}  // namespace

int IStreamer::create(IStreamer** out, const t_StreamerCreateInfo& info) {
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (info.size != kStreamerCreateInfoSize || info.host.empty() || info.streamType == 0 || info.streamType > 6) {
        return -1;
    }
    Builder builder;
    {
        BuilderTable& table = builderTable();
        std::lock_guard<std::mutex> lock(table.lock);
        builder = table.builders[info.streamType];
    }
    if (!builder) {
        switch (info.streamType) {
        case eStreamer_MJPEG:
            builder = &StreamerMJPEG_Create;
            break;
        case eStreamer_Velk:
            builder = &StreamerVelk_Create;
            break;
        case eStreamer_Drox:
            builder = &StreamerDrox_Create;
            break;
        case eStreamer_QNTRRTSP:
            builder = &StreamerQNTRRTSP_Create;
            break;
        default:
            // Types 5 and 6 never have a streamer: nothing is built, and the connection
            // fails the start.
            return 0;
        }
    }
    IStreamer* streamer = nullptr;
    int result = -1;
    try {
        result = builder(&streamer, info);
    } catch (const std::bad_alloc&) {
        result = -1;
    }
    if (result != 0) {
        delete streamer;
        return -1;
    }
    *out = streamer;
    return 0;
}

int IStreamer::destroy(IStreamer** streamer) {
    if (streamer != nullptr && *streamer != nullptr) {
        delete *streamer;
        *streamer = nullptr;
    }
    return 0;
}

int IStreamer::registerBuilder(std::uint32_t streamType, Builder builder) {
    if (streamType == 0 || streamType > 6) {
        return -1;
    }
    BuilderTable& table = builderTable();
    std::lock_guard<std::mutex> lock(table.lock);
    table.builders[streamType] = std::move(builder);
    return 0;
}

}  // namespace QNTR
