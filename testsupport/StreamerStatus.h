// Records a streamer's status events (from the Worker or any other thread) with what each one
// points at copied while it is still valid: the stream-information record of "connected", the
// application text, the SDP text. For the suites of every streamer and of the connection.
#pragma once

#include "EventLog.h"
#include "IStreamer.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct StatusEvent {
    std::uint32_t code = 0;
    std::uintptr_t a = 0;
    std::uintptr_t b = 0;
    std::thread::id thread;                   // the thread that raised it
    QNTR::t_StreamInformation information{};  // eOnConnected
    std::string text;                         // eOnAppData, eOnSDPText

    // The three values as raised; the copies only say what they pointed at.
    bool operator==(const StatusEvent& o) const { return code == o.code && a == o.a && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& os, const StatusEvent& e) {
    return os << "{" << e.code << ", " << e.a << ", " << e.b << "}";
}

inline StatusEvent statusEvent(std::uint32_t code, std::uintptr_t a = 0, std::uintptr_t b = 0) {
    StatusEvent e;
    e.code = code;
    e.a = a;
    e.b = b;
    return e;
}

class StatusRecorder : public EventLog<StatusEvent> {
public:
    // Valid while the recorder lives.
    QNTR::StreamerStatusCallback callback() {
        return [this](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t b) { record(code, a, b); };
    }

    void record(std::uint32_t code, std::uintptr_t a, std::uintptr_t b) {
        StatusEvent e = statusEvent(code, a, b);
        e.thread = std::this_thread::get_id();
        if (code == QNTR::eOnConnected && a != 0) {
            std::memcpy(&e.information, reinterpret_cast<const void*>(a), sizeof(e.information));
        }
        if (code == QNTR::eOnAppData && a != 0) {
            e.text = reinterpret_cast<const char*>(a);
        }
        if (code == QNTR::eOnSDPText && a != 0) {
            e.text.assign(reinterpret_cast<const char*>(a), b);
        }
        add(std::move(e));
    }

    // The events with one of these codes, in order.
    std::vector<StatusEvent> only(std::initializer_list<std::uint32_t> codes) const {
        std::vector<StatusEvent> out;
        for (const StatusEvent& e : events()) {
            for (std::uint32_t c : codes) {
                if (e.code == c) {
                    out.push_back(e);
                }
            }
        }
        return out;
    }
};

}  // namespace testsupport
