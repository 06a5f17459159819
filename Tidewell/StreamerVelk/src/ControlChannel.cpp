// The Velk control channel: start, state changes, reports, stop, force-intra and counters.
#include "ControlChannel.h"

#include "ControlSocket.h"
#include "MediaSocket.h"
#include "SocketAsio.h"
#include "StateAccept.h"
#include "StateConnect.h"
#include "StateEnd.h"
#include "StateHTTP.h"
#include "StateInitial.h"
#include "StateProbe.h"
#include "StateReceiveControl.h"
#include "StateStartAV.h"
#include "StateWaitChannelOK.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <new>
#include <utility>

namespace QNTR {

// Runs one device connection as a state machine on the Worker. The public start, stop and
// force-intra calls only queue closures, which pass a close guard before they touch the channel.
// setOptions has to come before start, which refuses without link info. The first start creates
// the sockets and state objects, and later starts reuse them. changeState then picks the current
// state and execute runs it, while currentIndex_ mirrors the choice as an atomic number for
// callers that only need to know which state is active. Entering the End state closes the sockets
// and removes the timer.
VelkSocketFactory VelkSocketFactory_default() {
    VelkSocketFactory f;
    f.create = [](ISocket** socket, int type, Worker* worker, bool ipv4) {
        return TDWL2::FactoryCreateSocket(socket, type, worker, ipv4);
    };
    f.destroy = [](ISocket** socket) { return TDWL2::FactoryDestroySocket(socket); };
    return f;
}

ControlChannel::ControlChannel(Worker* worker, std::string host, std::uint32_t port, std::string user,
                               std::string password)
    : worker_(worker),
      host_(std::move(host)),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)),
      socketFactory_(VelkSocketFactory_default()),
      guard_(CloseGuard_Reset()) {}

ControlChannel::~ControlChannel() {
    // From here on no completion, tick or handed-over request runs in the channel.
    CloseGuard_WaitClose(guard_);
    // The guard already keeps a late tick out of the channel, but the Worker would still hold the
    // timer slot. Does nothing when no timer was registered.
    removeKeepAlive();
    // The states first: their HTTP clients wait for a running callback of their own.
    initial_.reset();
    http_.reset();
    controlSocket_.reset();
    audioSocket_.reset();
    videoSocket_.reset();
    connect_.reset();
    accept_.reset();
    probe_.reset();
    waitChannelOK_.reset();
    startAV_.reset();
    receiveControl_.reset();
    end_.reset();
    linkInfo_.reset();
}

// The link info is allocated on the first call and kept, so a later call only changes its letter
// and the path. Transport 0 selects HTTP and 1 TCP; every other value falls to UDP, so 2 and 3 are
// treated alike.
int ControlChannel::setOptions(const t_StreamerOption& options) {
    if (!linkInfo_) {
        linkInfo_.reset(new (std::nothrow) t_velklink_info{});
        if (!linkInfo_) {
            return -1;
        }
    }
    switch (options.transport) {
    case 0:
        linkInfo_->letter = Velk::kLetterHTTP;
        break;
    case 1:
        linkInfo_->letter = Velk::kLetterTCP;
        break;
    default:
        linkInfo_->letter = Velk::kLetterUDP;
        break;
    }
    playPath_ = options.mediaPath;
    return 0;
}

// A return of 0 means only that the start was queued: a failure on the Worker arrives later as a
// status event. A return of -1 comes without any event. The parser travels as a plain pointer, so
// the caller keeps ownership.
int ControlChannel::start(PacketParser* parser, StreamerStatusCallback status) {
    if (!linkInfo_ || worker_ == nullptr) {
        return -1;
    }
    // The closure carries its own copy of the guard, so the check does not have to go through the
    // channel. It is mutable because status is moved out of it.
    worker_->dispatch([this, guard = guard_, parser, status = std::move(status)]() mutable {
        guardedBy(guard, [&] { runStart(parser, std::move(status)); });
    });
    return 0;
}

void ControlChannel::runStart(PacketParser* parser, StreamerStatusCallback status) {
    status_ = std::move(status);
    // Cleared for each run, otherwise a restarted channel would never report its connection again.
    connectedReported_ = false;
    if (createSockets(parser) != 0 || createStates(parser) != 0) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerVelk start error, out of memory: %s", host_.c_str());
        if (status_) {
            status_(eOnStopped, 0, 0);
        }
        return;
    }
    // The end state object survives from an earlier run, so it is reset before the first state can
    // fail and lead back to it.
    end_->reset();
    const bool http = linkInfo_->letter == Velk::kLetterHTTP;
    current_ = http ? static_cast<State*>(http_.get()) : static_cast<State*>(initial_.get());
    // The first state is set by hand because changeState has no case for eVelkState_Initial and
    // would take its error branch. TCP and UDP both begin there; only HTTP skips it.
    currentIndex_.store(http ? eVelkState_HTTP : eVelkState_Initial, std::memory_order_release);
    if (current_->execute() != 0) {
        end();
    }
}

// Creates only what is missing, so a start after a failed allocation retries just the absent
// sockets. Sockets kept from an earlier run still hold the old parser, which is why it is set
// again at the end.
int ControlChannel::createSockets(PacketParser* parser) {
    if (!controlSocket_) {
        controlSocket_.reset(new (std::nothrow) ControlSocket(*this));
    }
    if (!audioSocket_) {
        audioSocket_.reset(new (std::nothrow) MediaSocket(*this, Velk::kChannelAudio, parser));
    }
    if (!videoSocket_) {
        videoSocket_.reset(new (std::nothrow) MediaSocket(*this, Velk::kChannelVideo, parser));
    }
    if (!controlSocket_ || !audioSocket_ || !videoSocket_) {
        return -1;
    }
    audioSocket_->setParser(parser);
    videoSocket_->setParser(parser);
    return 0;
}

int ControlChannel::createStates(PacketParser* parser) {
    auto make = [this](auto& slot) {
        using T = typename std::decay_t<decltype(slot)>::element_type;
        if (!slot) {
            slot.reset(new (std::nothrow) T(*this));
        }
        return slot != nullptr;
    };
    // Built apart from the others because its constructor also takes the parser, which must be
    // refreshed when the object is reused.
    if (!http_) {
        http_.reset(new (std::nothrow) StateHTTP(*this, parser));
    }
    if (http_) {
        http_->setParser(parser);
    }
    // The single & evaluates all eight calls, whereas && would skip the remaining states after the
    // first failed allocation.
    const bool ok = make(initial_) & make(connect_) & make(accept_) & make(probe_) & make(waitChannelOK_) &
                    make(startAV_) & make(receiveControl_) & make(end_);
    return ok && http_ ? 0 : -1;
}

// Selects a state without running it; the caller follows with execute(). End is the exception and
// is executed right here.
int ControlChannel::changeState(int index) {
    State* next = nullptr;
    switch (index) {
    case eVelkState_Connect:
        next = connect_.get();
        break;
    case eVelkState_Accept:
        next = accept_.get();
        break;
    // Both probe states share one object, so the mode must be set before it becomes current. The
    // two indexes stay distinct in currentIndex_.
    case eVelkState_ProbeUDP:
        if (probe_) {
            probe_->setMode(kVelkMediaUDP);
        }
        next = probe_.get();
        break;
    case eVelkState_ProbeTCP:
        if (probe_) {
            probe_->setMode(kVelkMediaTCP);
        }
        next = probe_.get();
        break;
    case eVelkState_HTTP:
        next = http_.get();
        break;
    case eVelkState_WaitChannelOK:
        next = waitChannelOK_.get();
        break;
    case eVelkState_StartAV:
        next = startAV_.get();
        break;
    case eVelkState_ReceiveControl:
        next = receiveControl_.get();
        break;
    case eVelkState_End:
        removeKeepAlive();
        // A stopped channel receives nothing more: a media connection still open (the audio
        // one when the video one failed, say) would feed the parser after the stop report.
        if (controlSocket_) {
            controlSocket_->close();
        }
        if (audioSocket_) {
            audioSocket_->close();
        }
        if (videoSocket_) {
            videoSocket_->close();
        }
        // While the end state executes, current_ and currentIndex_ still name the state being
        // left. Without an end object the stop is reported directly, and the null next then leads
        // to the error branch below.
        if (end_) {
            end_->execute();
        } else if (status_) {
            status_(eOnStopped, 0, 0);
        }
        next = end_.get();
        break;
    default:
        break;
    }
    // Reached for an unknown index or a state object that was never created. Clearing current_
    // makes a following execute() return -1, and the None index makes ticks return early.
    if (next == nullptr) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerVelk ControlChanne error state");
        current_ = nullptr;
        currentIndex_.store(eVelkState_None, std::memory_order_release);
        return -1;
    }
    current_ = next;
    currentIndex_.store(index, std::memory_order_release);
    return 0;
}

int ControlChannel::execute() {
    if (current_ == nullptr) {
        return -1;
    }
    return current_->execute();
}

// eOnConnected gets through once per run and always with a length of 0: if two states report it,
// the callback sees the first only. Other codes pass unchanged, as often as they come.
void ControlChannel::report(std::uint32_t code, std::uintptr_t value, std::uintptr_t length) {
    if (code == eOnConnected) {
        if (connectedReported_) {
            return;
        }
        connectedReported_ = true;
        if (status_) {
            status_(eOnConnected, value, 0);
        }
        return;
    }
    if (status_) {
        status_(static_cast<e_streamer_status>(code), value, length);
    }
}

// Returns before anything is closed. Without a Worker there is nothing to stop, since start
// refuses to run without one.
int ControlChannel::stop() {
    if (worker_ == nullptr) {
        return 0;
    }
    worker_->dispatch([this, guard = guard_] {
        guardedBy(guard, [this] {
            if (controlSocket_) {
                controlSocket_->close();
            }
            if (audioSocket_) {
                audioSocket_->close();
            }
            if (videoSocket_) {
                videoSocket_->close();
            }
            if (http_) {
                http_->disconnect();
            }
            if (initial_) {
                initial_->disconnect();
            }
            // A disconnected HTTP client ends its request without a completion, so the page and
            // HTTP states would never learn of the stop: they end here. The socket states end
            // through their failing completions.
            const int index = currentIndex();
            // A channel already in End matches neither index, so a second stop does not end it
            // again.
            if (current_ != nullptr && (index == eVelkState_Initial || index == eVelkState_HTTP)) {
                end();
            }
        });
    });
    return 0;
}

// Refused outside ReceiveControl. The state is read on the calling thread, so 0 means the request
// was queued, not that it was sent.
int ControlChannel::forceIntra() {
    if (currentIndex() != eVelkState_ReceiveControl || worker_ == nullptr) {
        return -1;
    }
    worker_->dispatch([this, guard = guard_] {
        guardedBy(guard, [this] {
            if (controlSocket_) {
                controlSocket_->sendForceIntra();
            }
        });
    });
    return 0;
}

// While media arrive over the sockets, first receives the video count and second the audio count.
// Over HTTP the one connection carries everything, so first gets its count and second is 0. In any
// other state the result is -1 and both outputs are left untouched.
int ControlChannel::getTrafficCounters(std::uint32_t* first, std::uint32_t* second) {
    if (first == nullptr || second == nullptr) {
        return -1;
    }
    const int index = currentIndex();
    if (index == eVelkState_ReceiveControl && videoSocket_ && audioSocket_) {
        videoSocket_->getTrafficCounter(first);
        audioSocket_->getTrafficCounter(second);
        return 0;
    }
    if (index == eVelkState_HTTP && http_) {
        *first = http_->takeByteCount();
        *second = 0;
        return 0;
    }
    return -1;
}

// Calling this again while a timer is registered changes nothing. The slot is stored only on
// success, so after a failure timerIndex_ stays negative and a later call can try again.
int ControlChannel::registerKeepAlive() {
    if (timerIndex_ >= 0) {
        return 0;
    }
    int slot = -1;
    auto tick = [this, guard = guard_] { guardedBy(guard, [this] { onTick(); }); };
    if (worker_ == nullptr || worker_->registerTimer(tick, &slot) != 1) {
        TDWL_LOG(Log::kError, "StreamerVelk: no tick slot for the keep-alive: %s", host_.c_str());
        return -1;
    }
    timerIndex_ = slot;
    return 0;
}

void ControlChannel::removeKeepAlive() {
    if (timerIndex_ >= 0 && worker_ != nullptr) {
        worker_->unregisterTimer(timerIndex_);
    }
    timerIndex_ = -1;
}

void ControlChannel::onTick() {
    const int index = currentIndex();
    if (!controlSocket_ || index == eVelkState_End || index == eVelkState_None) {
        return;
    }
    // A device that takes none of our bytes is gone, whether the set-up waits on its connect or
    // start request or its media still arrive: its keep-alives would only pile up.
    if (controlSocket_->stalled(std::chrono::steady_clock::now())) {
        TDWL_LOG(Log::kError, "StreamerVelk: control socket took no bytes for %d s: %s", kVelkControlTimeoutSeconds,
                 host_.c_str());
        // The return that follows keeps a keep-alive from being queued on the socket just given
        // up.
        end();
        return;
    }
    // The stall check above covers the set-up states too, but keep-alives are sent only once the
    // channel has reached ReceiveControl.
    if (index == eVelkState_ReceiveControl) {
        controlSocket_->sendKeepAlive();
    }
}

}  // namespace QNTR
