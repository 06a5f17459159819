/*
 * Assembles media frames for the depacketizer hooks in buffers borrowed through one callback and
 * handed on through another. Input enters through the stream or packet function and is offered to
 * the registered hooks, which can then use the request, append and flush routines further down.
 * Those routines share the frame fields of the context, which hold one buffer at a time, so that
 * buffer has to be handed on before the next is requested. Hooks have to be registered before a
 * context is created if their create hooks are to run on it. A reset then sets the request size
 * for audio, and options 3 and 4 belong after it, because it clears what they store.
 */
#include "MediaUnpack.h"

#include "TidewellLog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>

namespace {

// A trivially copyable type also has a trivial destructor, so a context can be ended by freeing
// its memory alone. A member that owns something, such as a string, would stop the build here.
static_assert(std::is_trivially_copyable_v<MediaUnpackContext>, "the context is plain memory");

// The hook table. Codec modules fill it when their first parser initialises; a slot, once set,
// keeps its hook for the life of the process, so readers need no lock.
template <typename Hook>
struct HookSlot {
    // Null marks a free slot, which is why set refuses a null hook.
    std::atomic<Hook> hook{nullptr};

    // The first registration wins; a repeat of the same hook succeeds.
    bool set(Hook value) {
        if (value == nullptr) {
            return false;
        }
        Hook expected = nullptr;
        if (hook.compare_exchange_strong(expected, value, std::memory_order_acq_rel)) {
            return true;
        }
        // A failed exchange has written the slot's present hook into expected, so equality here
        // means the same hook was registered before, perhaps by another thread.
        return expected == value;
    }
    // The acquire load pairs with the release half of the exchange: a thread that sees the hook
    // also sees what the registering thread wrote before it.
    Hook get() const { return hook.load(std::memory_order_acquire); }
};

struct HookTable {
    HookSlot<MediaUnpackInputHook> serverPush;
    HookSlot<MediaUnpackDestroyHook> serverPushDestroy;
    HookSlot<MediaUnpackInputHook> velkStream;
    HookSlot<MediaUnpackInputHook> velkPacket;
    HookSlot<MediaUnpackInputHook> drox;
    HookSlot<MediaUnpackInputHook> mp4v;
    HookSlot<MediaUnpackCreateHook> mp4vCreate;
    HookSlot<MediaUnpackDestroyHook> mp4vDestroy;
    HookSlot<MediaUnpackCreateHook> aacCreate;
    HookSlot<MediaUnpackDestroyHook> aacDestroy;
    HookSlot<MediaUnpackConfigureHook> aacConfigure;
};

// Constant-initialised, so registration from any thread never races with its construction.
constinit HookTable gHooks;

// Only forgets the buffer and does not release it, so a caller that still holds one has to hand it
// on first. singleBuffer is left as it is.
void clearFrame(MediaUnpackContext* context) {
    context->frameBuffer = nullptr;
    context->frameCapacity = 0;
    context->frameFill = 0;
    context->frameLength = 0;
    context->pieceCopied = 0;
    context->lostPackets = 0;
}

// Gives a pending buffer back empty.
void dropPending(MediaUnpackContext* context) {
    // Length 0 tells the receiver that the buffer carries no frame data. The lost-packet count
    // still goes with it, so the call has to come before the fields are cleared.
    if (context->frameBuffer != nullptr && context->releaseBuffer != nullptr) {
        context->releaseBuffer(context->releaseBufferContext, 0, context->frameBuffer, context->lostPackets, 0,
                               kMediaUnpackReleaseComplete);
    }
    clearFrame(context);
}

// The hook list is read from the slots once, before the loop, so a hook registered during the call
// is first seen by the next input. List order is priority order.
std::uint32_t offerInput(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record,
                         std::initializer_list<MediaUnpackInputHook> hooks) {
    if (context == nullptr || record == nullptr) {
        return kMediaUnpackNotHandled;
    }
    for (MediaUnpackInputHook hook : hooks) {
        if (hook == nullptr) {
            continue;
        }
        // Anything but "not mine" ends the search, error codes included: if the first hook answers
        // kMediaUnpackBadInput, the second is not asked and the caller gets that code.
        const std::uint32_t result = hook(context, record);
        if (result != kMediaUnpackNotMine) {
            return result;
        }
    }
    return kMediaUnpackNotHandled;
}

// The text need not end in a zero byte: the length is checked before the compare, so no byte past
// it is read.
bool startsWith(const char* text, std::uint32_t length, const char* label) {
    const std::size_t n = std::strlen(label);
    return length >= n && std::memcmp(text, label, n) == 0;
}

}  // namespace

std::size_t MediaUnpack_ContextSize() { return sizeof(MediaUnpackContext); }

std::uint32_t MediaUnpack_Create(MediaUnpackContext** out, const MediaUnpackCreateOptions* options) {
    // Only the low 24 bits are compared: 0x2000007 gives 7, and so would 0x1000007. On this
    // failure *out is left untouched, while later failures leave it null.
    if (out == nullptr || options == nullptr || (options->version & 0xFFFFFFu) != (kMediaUnpackVersion & 0xFFFFFFu)) {
        return kMediaUnpackInvalidVersion;
    }
    *out = nullptr;
    void* memory = options->memory;
    const bool callerMemory = memory != nullptr;
    if (callerMemory) {
        // Caller memory has to be large enough and also aligned for the context, since the object
        // is built directly in it.
        if (options->memorySize < sizeof(MediaUnpackContext) ||
            reinterpret_cast<std::uintptr_t>(memory) % alignof(MediaUnpackContext) != 0) {
            return kMediaUnpackInvalidVersion;
        }
    } else {
        memory = std::malloc(sizeof(MediaUnpackContext));
        if (memory == nullptr) {
            return kMediaUnpackOutOfMemory;
        }
    }
    std::memset(memory, 0, sizeof(MediaUnpackContext));
    auto* context = new (memory) MediaUnpackContext{};
    context->version = options->version;
    context->callerMemory = callerMemory;
    context->timeOrigin = 0;
    context->singleBuffer = 1;

    // The post-processing hooks are never registered; then the MPEG-4 and AAC sub-contexts.
    const MediaUnpackCreateHook creates[] = {gHooks.mp4vCreate.get(), gHooks.aacCreate.get()};
    // Both arrays must keep the same order, because the undo loop below pairs a create hook with
    // its destroy hook by index.
    const MediaUnpackDestroyHook destroys[] = {gHooks.mp4vDestroy.get(), gHooks.aacDestroy.get()};
    for (std::size_t i = 0; i < std::size(creates); ++i) {
        if (creates[i] == nullptr) {
            continue;
        }
        const std::uint32_t result = creates[i](context);
        if (result != 0) {
            // Undoes only the entries before the failing one, so a create hook that fails has to
            // clean up after itself. With i = 1 (AAC failed), only the MPEG-4 destroy hook runs.
            for (std::size_t j = 0; j < i; ++j) {
                if (destroys[j] != nullptr) {
                    destroys[j](context);
                }
            }
            if (!callerMemory) {
                std::free(memory);
            }
            return result;
        }
    }
    // Makes the first I/O report go out even if the word is still 0 and so equals lastIOWord.
    context->ioReportPending = 1;
    context->lastIOWord = 0;
    *out = context;
    return 0;
}

// The pending buffer goes back first, while callbacks and context are still intact. Destroy hooks
// are looked up now, not at creation, so one may run on a context whose create hook never ran and
// has to accept a null sub-context. Caller memory is not freed.
void MediaUnpack_Release(MediaUnpackContext* context) {
    if (context == nullptr) {
        return;
    }
    dropPending(context);
    if (MediaUnpackDestroyHook destroy = gHooks.mp4vDestroy.get(); destroy != nullptr) {
        destroy(context);
    }
    if (MediaUnpackDestroyHook destroy = gHooks.aacDestroy.get(); destroy != nullptr) {
        destroy(context);
    }
    if (MediaUnpackDestroyHook destroy = gHooks.serverPushDestroy.get(); destroy != nullptr) {
        destroy(context);
    }
    if (!context->callerMemory) {
        std::free(context);
    }
}

// Callbacks, sub-contexts, I/O words, the AMR configuration and the audio parameters survive a
// reset. The option 4 block and the AAC configuration do not, so they have to be set again
// afterwards.
void MediaUnpack_Reset(MediaUnpackContext* context, std::uint32_t unpackType) {
    if (context == nullptr) {
        return;
    }
    dropPending(context);
    context->sequenceStarted = 0;
    context->lastSequence = 0;
    context->lastSeconds = 0;
    context->lastMilliseconds = 0;
    context->ioReportPending = 1;
    context->singleBuffer = 1;
    context->unpackType = unpackType;
    // The size is passed on as the wanted capacity of audio buffer requests. Types not listed get
    // 0, so their requests name no size.
    switch (unpackType) {
    case eMediaUnpack_VelkG7221:
        context->requestSize = 264;
        break;
    case eMediaUnpack_VelkG729A:
        context->requestSize = 128;
        break;
    case eMediaUnpack_AMR:
        context->requestSize = 4136;
        break;
    case eMediaUnpack_AAC:
        context->requestSize = 8232;
        break;
    default:
        context->requestSize = 0;
        break;
    }
    std::memset(context->option4, 0, sizeof(context->option4));
    std::memset(context->aacConfig, 0, sizeof(context->aacConfig));
    context->drox = MediaUnpackDroxState{};
    context->velk = MediaUnpackVelkState{};
}

// The setters store without checking, so the context must not be null. Without this callback every
// buffer request ends in kMediaUnpackNoBuffer.
void MediaUnpack_SetGetBufferCallback(MediaUnpackContext* context, MediaUnpackGetBuffer callback, void* user) {
    context->getBuffer = callback;
    context->getBufferContext = user;
}
// Without this callback, finished or dropped buffers are forgotten without notice to their owner.
void MediaUnpack_SetReleaseBufferCallback(MediaUnpackContext* context, MediaUnpackReleaseBuffer callback, void* user) {
    context->releaseBuffer = callback;
    context->releaseBufferContext = user;
}
void MediaUnpack_SetAppTextCallback(MediaUnpackContext* context, MediaUnpackAppText callback, void* user) {
    context->appText = callback;
    context->appTextContext = user;
}
void MediaUnpack_SetSizeCallback(MediaUnpackContext* context, MediaUnpackIOState callback, void* user) {
    context->ioState = callback;
    context->ioStateContext = user;
}
void MediaUnpack_SetFlagCallback(MediaUnpackContext* context, MediaUnpackFlag callback, void* user) {
    context->flag = callback;
    context->flagContext = user;
}
void MediaUnpack_SetExtensionCallback(MediaUnpackContext* context, MediaUnpackExtension callback, void* user) {
    context->extension = callback;
    context->extensionContext = user;
}

// Velk is asked before server push; the order in the list decides who sees the input first.
std::uint32_t MediaUnpack_InputStream(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record) {
    return offerInput(context, record, {gHooks.velkStream.get(), gHooks.serverPush.get()});
}

std::uint32_t MediaUnpack_InputPacket(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record) {
    return offerInput(context, record, {gHooks.velkPacket.get(), gHooks.drox.get(), gHooks.mp4v.get()});
}

// Option types:
//   0 post-processing switch (1 is refused: no post-processing hook exists);
//   1 the hooks take the digital I/O bits from option 2 instead of picture headers;
//   2 pointer to two 32-bit words: digital inputs, digital outputs;
//   3 unpack type without a reset; 8 also takes the 288-byte AAC configuration at pointer and
//     initialises the AAC unpacker, 7 takes a 16-byte block and a 32-bit word;
//   4 pointer to a 104-byte block;
//   5 value bytes (at most 24) of audio parameters at pointer.
int MediaUnpack_SetOption(MediaUnpackContext* context, std::uint32_t type, std::uint32_t value, const void* pointer) {
    if (context == nullptr) {
        return -1;
    }
    switch (type) {
    case 0:
        if (value == 1) {
            return -1;
        }
        context->postProcessing = 0;
        return 0;
    case 1:
        context->ioFromCaller = value != 0 ? 1 : 0;
        return 0;
    case 2: {
        if (pointer == nullptr) {
            return -1;
        }
        // Copying through memcpy lets the caller pass a pointer that is not aligned for 32-bit
        // words.
        std::uint32_t words[2];
        std::memcpy(words, pointer, sizeof(words));
        context->digitalInputs = words[0];
        context->digitalOutputs = words[1];
        return 0;
    }
    case 3:
        // Both types read a block from the pointer, so null is refused before the unpack type
        // changes. Other types ignore the pointer.
        if ((value == eMediaUnpack_AAC || value == eMediaUnpack_AMR) && pointer == nullptr) {
            return -1;
        }
        // Stored before the AAC setup runs, so the new type stays even when that setup fails and
        // -1 is returned. requestSize keeps the value of the last reset.
        context->unpackType = value;
        if (value == eMediaUnpack_AAC) {
            // The configuration has to be in the context before the hook runs, since the hook
            // receives nothing but the context.
            std::memcpy(context->aacConfig, pointer, sizeof(context->aacConfig));
            MediaUnpackConfigureHook configure = gHooks.aacConfigure.get();
            if (configure == nullptr || configure(context) != 0) {
                TDWL_LOG(QNTR::Log::kError, "RTPM4AUnpack_SetOptions init fail!!");
                return -1;
            }
        } else if (value == eMediaUnpack_AMR) {
            std::memcpy(context->amrConfig, pointer, sizeof(context->amrConfig));
            // The word directly follows the 16-byte block, so the caller has to supply 20 readable
            // bytes.
            std::memcpy(&context->amrWord, static_cast<const std::uint8_t*>(pointer) + sizeof(context->amrConfig),
                        sizeof(context->amrWord));
        }
        return 0;
    case 4:
        if (pointer == nullptr) {
            return -1;
        }
        std::memcpy(context->option4, pointer, sizeof(context->option4));
        return 0;
    case 5:
        if (pointer == nullptr && value != 0) {
            return -1;
        }
        if (value != 0) {
            // A longer block is cut and a shorter one replaces only the front: 30 bytes store the
            // first 24, while 10 bytes leave the last 14 as they were.
            std::memcpy(context->audioParameters, pointer,
                        std::min<std::size_t>(value, sizeof(context->audioParameters)));
        }
        return 0;
    default:
        return -1;
    }
}

// A result of -1 does not undo anything: if the destroy slot is already taken by another hook, a
// newly stored stream hook stays registered.
int MediaUnpack_RegisterServerPush(MediaUnpackInputHook streamHook, MediaUnpackDestroyHook destroy) {
    bool ok = gHooks.serverPush.set(streamHook);
    if (destroy != nullptr)
        ok = gHooks.serverPushDestroy.set(destroy) && ok;
    return ok ? 0 : -1;
}

int MediaUnpack_RegisterVelk(MediaUnpackInputHook streamHook, MediaUnpackInputHook packetHook) {
    // Both slots are tried before the results are combined, so a conflict in the first does not
    // keep the second from being filled.
    const bool stream = gHooks.velkStream.set(streamHook);
    const bool packet = gHooks.velkPacket.set(packetHook);
    return stream && packet ? 0 : -1;
}

int MediaUnpack_RegisterDrox(MediaUnpackInputHook packetHook) { return gHooks.drox.set(packetHook) ? 0 : -1; }

int MediaUnpack_RegisterMP4V(MediaUnpackInputHook packetHook, MediaUnpackCreateHook mp4vCreate,
                             MediaUnpackDestroyHook mp4vDestroy, MediaUnpackCreateHook aacCreate,
                             MediaUnpackDestroyHook aacDestroy, MediaUnpackConfigureHook aacConfigure) {
    // In the lines below set stands left of &&, so each given hook is tried even after an earlier
    // one was refused. The other order would skip the rest.
    bool ok = gHooks.mp4v.set(packetHook);
    // The sub-context hooks are optional; absent ones stay empty.
    if (mp4vCreate != nullptr)
        ok = gHooks.mp4vCreate.set(mp4vCreate) && ok;
    if (mp4vDestroy != nullptr)
        ok = gHooks.mp4vDestroy.set(mp4vDestroy) && ok;
    if (aacCreate != nullptr)
        ok = gHooks.aacCreate.set(aacCreate) && ok;
    if (aacDestroy != nullptr)
        ok = gHooks.aacDestroy.set(aacDestroy) && ok;
    if (aacConfigure != nullptr)
        ok = gHooks.aacConfigure.set(aacConfigure) && ok;
    return ok ? 0 : -1;
}

// Overwrites the current buffer without releasing it, so it has to be handed on beforehand.
// frameLength and lostPackets are kept, because a frame may run on into the new buffer.
std::uint32_t MediaUnpack_RequestBuffer(MediaUnpackContext* context, std::uint32_t kind) {
    context->frameBuffer = nullptr;
    context->frameCapacity = 0;
    context->frameFill = 0;
    if (context->getBuffer == nullptr) {
        return kMediaUnpackNoBuffer;
    }
    // Capacity goes in as the wanted size and comes back as the size of the data area, or as the
    // refused size when no buffer is given.
    std::uint32_t capacity = kind == kMediaUnpackRequestAudio ? context->requestSize : 0;
    std::uint32_t offset = 0;
    std::uint8_t* buffer = context->getBuffer(context->getBufferContext, kind, &capacity, &offset);
    if (buffer == nullptr) {
        return capacity > kMediaUnpackMaxFrame ? kMediaUnpackTooLarge : kMediaUnpackNoBuffer;
    }
    if (capacity == 0) {
        // A buffer without room can take nothing; give it back rather than loop on it.
        if (context->releaseBuffer != nullptr) {
            context->releaseBuffer(context->releaseBufferContext, 0, buffer + offset, 0, 0,
                                   kMediaUnpackReleaseComplete);
        }
        return kMediaUnpackNoBuffer;
    }
    // From here on only the start of the data area is known, so the release callback gets this
    // address with offset 0, not the pointer that the request returned.
    context->frameBuffer = buffer + offset;
    context->frameCapacity = capacity;
    return 0;
}

std::uint32_t MediaUnpack_AppendFrameData(MediaUnpackContext* context, std::uint32_t length,
                                          const std::uint8_t* source) {
    // length counts from the start of the piece, not from the last call: with pieceCopied 120 and
    // length 500, 380 bytes are taken from source + 120. Equal values mean nothing new and
    // succeed.
    if (length < context->pieceCopied) {
        return kMediaUnpackBadInput;
    }
    std::uint32_t remaining = length - context->pieceCopied;
    if (remaining == 0) {
        return 0;
    }
    // The sum is formed in 64 bits so that it cannot wrap past the limit. Reaching the limit is
    // already too much: 4,999,000 bytes plus 1,000 is refused before anything is copied.
    if (static_cast<std::uint64_t>(context->frameLength) + remaining >= kMediaUnpackMaxFrame) {
        dropPending(context);
        return kMediaUnpackTooLarge;
    }
    const std::uint8_t* from = source + context->pieceCopied;
    // Each pass copies bytes or hands on a full buffer, and a granted buffer has a capacity above
    // 0, so the loop ends. With capacity 1000, fill 900 and 300 bytes to add, 100 go in, the full
    // buffer is handed on, and 200 go into the next.
    while (remaining > 0) {
        if (context->frameBuffer == nullptr) {
            const std::uint32_t result = MediaUnpack_RequestBuffer(context, kMediaUnpackRequestVideo);
            if (result != 0) {
                // Parts already handed on stay with the receiver; clearing the total and the piece
                // position makes the next append start a new frame.
                clearFrame(context);
                return result;
            }
        }
        // A buffer may come back already partly used (a frame header written by the hook).
        const std::uint32_t room =
            context->frameFill < context->frameCapacity ? context->frameCapacity - context->frameFill : 0;
        if (room == 0) {
            // Full: hand it on as a continued part and go on in the next buffer.
            context->singleBuffer = 0;
            std::uint8_t* full = context->frameBuffer;
            const std::uint32_t fill = context->frameFill;
            // The context lets go of the buffer before the callback runs. frameLength stays, since
            // it counts the frame across its buffers.
            context->frameBuffer = nullptr;
            context->frameCapacity = 0;
            context->frameFill = 0;
            if (context->releaseBuffer != nullptr) {
                // A continued part reports 0 lost packets; the real count waits in the context for
                // the release that completes the frame.
                context->releaseBuffer(context->releaseBufferContext, fill, full, 0, 0, MEDIAUNPACKETRBM_CONTINUED);
            }
            continue;
        }
        const std::uint32_t count = std::min(room, remaining);
        std::memcpy(context->frameBuffer + context->frameFill, from, count);
        context->frameFill += count;
        context->frameLength += count;
        from += count;
        remaining -= count;
    }
    // Set only once all bytes are in, so a repeated call with the same length adds nothing. A new
    // piece needs MediaUnpack_StartPiece first, or its beginning would be skipped.
    context->pieceCopied = length;
    return 0;
}

// Without a current buffer no callback runs, but the frame fields are still cleared and
// singleBuffer returns to 1. pieceCopied is cleared too, so a later append of the same piece
// starts again from its first byte.
void MediaUnpack_FlushFrame(MediaUnpackContext* context) {
    if (context->frameBuffer != nullptr && context->releaseBuffer != nullptr) {
        context->releaseBuffer(context->releaseBufferContext, context->frameFill, context->frameBuffer,
                               context->lostPackets, 0, kMediaUnpackReleaseComplete);
    }
    clearFrame(context);
    context->singleBuffer = 1;
}

void MediaUnpack_ReportIOState(MediaUnpackContext* context) {
    // Inputs fill the low half and outputs the high half: inputs 5 and outputs 1 give 0x10005.
    // Inputs above 0xFFFF would mix with the output bits.
    const std::uint32_t word = context->digitalInputs | (context->digitalOutputs << 16);
    if (!context->ioReportPending && word == context->lastIOWord) {
        return;
    }
    // XOR leaves the bits that differ: 0x10001 followed by 0x10005 gives mask 4. A pending first
    // report uses the fixed mask instead, as there is no earlier word to compare with.
    const std::uint32_t mask = context->ioReportPending ? kMediaUnpackFirstIOMask : (context->lastIOWord ^ word);
    context->ioReportPending = 0;
    // The word counts as reported even when no callback is set, so a callback installed later
    // hears only of later changes, unless a reset asks for a full report.
    context->lastIOWord = word;
    if (context->ioState != nullptr) {
        context->ioState(context->ioStateContext, mask, word);
    }
}

// The labels must follow each other directly, as no separator is skipped. "Field ModeFL_IL Mode"
// with length 20 sets fieldMode to 1 and the word to 257, and leaves length 0. Text that matches
// nothing comes back unmoved with both fields unchanged.
const char* MediaUnpack_ParseFieldMode(MediaUnpackContext* context, const char* text, std::uint32_t* length) {
    if (text == nullptr || length == nullptr) {
        return text;
    }
    constexpr std::uint32_t kLabel = 10;
    if (startsWith(text, *length, "Field Mode")) {
        context->fieldMode = 1;
        text += kLabel;
        *length -= kLabel;
    }
    // Each full label has 10 characters, the same as kLabel, so one constant serves for every
    // step. A label of another length would need its own.
    static constexpr struct {
        const char* label;
        std::uint32_t word;
    } kModes[] = {{"FM_PG Mode", 0}, {"FL_PG Mode", 1}, {"FM_IL Mode", 256}, {"FL_IL Mode", 257}};
    for (const auto& mode : kModes) {
        if (startsWith(text, *length, mode.label)) {
            context->fieldModeWord = mode.word;
            text += kLabel;
            *length -= kLabel;
            return text;
        }
    }
    // Only five characters are compared but ten are skipped, so the length is checked against ten
    // first; otherwise the unsigned subtraction could wrap.
    if (*length >= kLabel && startsWith(text, *length, "FE_PG")) {
        context->fieldModeWord = 0;
        text += kLabel;
        *length -= kLabel;
    }
    return text;
}
