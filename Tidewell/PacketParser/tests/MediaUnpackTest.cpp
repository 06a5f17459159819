/*
 * Exercises the unpack engine from both ends: frame data appended directly to a context, and
 * packets passed through registered hooks. Harness plays the buffer owner. The engine asks it for
 * a buffer, fills that buffer and hands it back through the release callback, where the bytes are
 * copied for later comparison. A frame may span several releases, continued ones first and a
 * complete one last, so tests compare the joined result. Hook registration takes no context and is
 * therefore shared by the tests in the process, while frame state belongs to each context.
 */
#include "MediaUnpack.h"

#include "LogCapture.h"
#include "ParserBaseTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <deque>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lends buffers of the given capacities in turn (the last one repeats) and keeps every release.
struct Harness {
    // One call of the release callback. The bytes are copied out at that moment, so the record
    // stays valid whatever later happens to the buffer.
    struct Release {
        Bytes bytes;
        std::uint32_t lost;
        std::uint32_t mode;
        // True when the released pointer equals the start of a data area lent earlier, meaning the
        // engine gave back the pointer it was lent and not one moved along by the fill.
        bool pointerKnown;
    };

    // Must hold at least one entry, because get() indexes with size() - 1. With {5, 17, 64, 300}
    // the fifth and later requests get 300 again.
    std::vector<std::uint32_t> capacities{64};
    std::uint32_t providerOffset = 0;  // data area starts this far into each buffer
    std::size_t requests = 0;
    bool refuse = false;
    // Lent buffers stay allocated until the Harness ends. No address is reused in the meantime, so
    // release() can identify a buffer by its pointer alone.
    std::deque<std::unique_ptr<std::uint8_t[]>> lent;
    std::vector<std::pair<std::uint8_t*, std::uint32_t>> areas;  // data area and capacity of each lend
    std::vector<Release> releases;
    MediaUnpackContext* context = nullptr;

    // The Drox type is the one the fragment hook is registered for, so packets fed to a fresh
    // Harness reach that hook without a further reset.
    Harness() {
        MediaUnpackCreateOptions options{kMediaUnpackVersion, nullptr, 0};
        EXPECT_EQ(MediaUnpack_Create(&context, &options), 0u);
        MediaUnpack_Reset(context, eMediaUnpack_Drox);
        MediaUnpack_SetGetBufferCallback(context, &Harness::get, this);
        MediaUnpack_SetReleaseBufferCallback(context, &Harness::release, this);
    }
    // The destructor body runs before the members are destroyed, so the lent buffers and the lists
    // still exist if the engine calls back while it is being released.
    ~Harness() { MediaUnpack_Release(context); }

    // Lends the next buffer. The return value is the start of the allocation, while the usable
    // area begins at *offset and *capacity counts from there. With an offset of 12 and a capacity
    // of 33, 45 bytes are allocated and the area covers bytes 12 to 44.
    static std::uint8_t* get(void* user, std::uint32_t kind, std::uint32_t* capacity, std::uint32_t* offset) {
        auto* self = static_cast<Harness*>(user);
        EXPECT_EQ(kind, kMediaUnpackRequestVideo);
        // A refusal is not counted in requests, so the capacity sequence continues where it
        // stopped once lending resumes.
        if (self->refuse) {
            return nullptr;
        }
        const std::uint32_t size = self->capacities[std::min(self->requests, self->capacities.size() - 1)];
        ++self->requests;
        // Exactly as large as lent, so a write past the capacity is caught.
        self->lent.push_back(std::make_unique<std::uint8_t[]>(self->providerOffset + size));
        *capacity = size;
        *offset = self->providerOffset;
        self->areas.emplace_back(self->lent.back().get() + self->providerOffset, size);
        return self->lent.back().get();
    }
    // Takes the data area's start as buffer, with offset relative to it. This differs from get(),
    // which returns the start of the allocation.
    static void release(void* user, std::uint32_t length, std::uint8_t* buffer, std::uint32_t lost,
                        std::uint32_t offset, std::uint32_t mode) {
        auto* self = static_cast<Harness*>(user);
        bool known = false;
        for (const auto& [area, capacity] : self->areas) {
            if (area == buffer) {
                known = true;
                // The released range has to lie inside the capacity that was lent with this very
                // area.
                EXPECT_LE(offset + length, capacity);
            }
        }
        self->releases.push_back({Bytes(buffer + offset, buffer + offset + length), lost, mode, known});
    }

    // The frames as the receiver rebuilds them: continued parts joined to the complete part.
    std::vector<Bytes> frames() const {
        // Parts still waiting for a complete release at the end are left out, so an unfinished
        // frame shows up as a missing entry. An empty complete release still closes a frame and
        // yields whatever continued parts came before it.
        std::vector<Bytes> out;
        Bytes building;
        for (const Release& r : releases) {
            building.insert(building.end(), r.bytes.begin(), r.bytes.end());
            if (r.mode == kMediaUnpackReleaseComplete) {
                out.push_back(building);
                building.clear();
            }
        }
        return out;
    }
};

// Repeatable pseudo-random bytes: the same seed gives the same sequence, so a failing case can be
// run again unchanged. Varied content also exposes swapped or repeated ranges that a constant fill
// would hide.
Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    std::mt19937 rng(seed);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(rng());
    }
    return out;
}

// ---- Accumulation ------------------------------------------------------------------------------

TEST(MediaUnpackAppend, ReassemblesByteExactAcrossBufferSwitches) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> capacities;
        std::uint32_t providerOffset;
        // Must not exceed the first capacity, as the test copies this many bytes straight into the
        // first buffer. With 24 of 40 bytes taken, 16 remain for appended data; with 24 of 24, the
        // first appended byte already needs a new buffer.
        std::uint32_t headerFill;  // bytes the hook wrote into the first buffer itself
    };
    const Case cases[] = {
        {"equal buffers", {64}, 0, 0},
        {"one-byte buffers", {1}, 0, 0},
        {"growing buffers", {5, 17, 64, 300}, 0, 0},
        {"provider offset", {33, 7}, 12, 0},
        {"header written first", {40, 40}, 0, 24},
        {"header fills the first buffer", {24, 50}, 4, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            Harness h;
            h.capacities = c.capacities;
            h.providerOffset = c.providerOffset;
            // Lengths run from 38 bytes for seed 1 to 741 for seed 20, so the smaller buffers are
            // switched many times while some frames fit in one of the larger ones.
            const Bytes frame = pattern(1 + seed * 37, seed);
            Bytes expected;
            // The buffer is requested by hand because the header case writes to frameBuffer before
            // anything has been appended.
            ASSERT_EQ(MediaUnpack_RequestBuffer(h.context, kMediaUnpackRequestVideo), 0u);
            if (c.headerFill != 0) {
                const Bytes header = pattern(c.headerFill, 1000 + seed);
                std::copy(header.begin(), header.end(), h.context->frameBuffer);
                // Fill and length have to move together: frameFill is the position in the current
                // buffer, frameLength the total over all buffers of the frame. They are equal here
                // because only the first buffer is in use.
                h.context->frameFill = h.context->frameLength = c.headerFill;
                expected = header;
            }
            expected.insert(expected.end(), frame.begin(), frame.end());
            // Pieces of random size; each piece also arrives in growing lengths over one source.
            std::mt19937 rng(seed);
            std::size_t at = 0;
            while (at < frame.size()) {
                const std::size_t piece = std::min<std::size_t>(frame.size() - at, 1 + rng() % 90);
                // Marks the start of a new source. Without it the next length would be read as a
                // continuation of the previous piece, and bytes already counted there would be
                // skipped.
                MediaUnpack_StartPiece(h.context);
                std::uint32_t shown = 0;
                while (shown < piece) {
                    shown = std::min<std::uint32_t>(static_cast<std::uint32_t>(piece), shown + 1 + rng() % 40);
                    // The length is the running total of the piece, not an increment. Calls with
                    // 12 and then 30 over the same pointer add 12 bytes and then the 18 after
                    // them.
                    ASSERT_EQ(MediaUnpack_AppendFrameData(h.context, shown, frame.data() + at), 0u);
                }
                at += piece;
            }
            // Checked before the flush, since the flush hands the last buffer over and ends the
            // frame.
            EXPECT_EQ(h.context->frameLength, expected.size());
            MediaUnpack_FlushFrame(h.context);
            const std::vector<Bytes> frames = h.frames();
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0], expected);
            for (const auto& r : h.releases) {
                EXPECT_TRUE(r.pointerKnown);
            }
            EXPECT_EQ(h.context->singleBuffer, 1);  // ready for the next frame
        }
    }
}

// A single append has to loop over buffers: 205 bytes with a capacity of 100 give two full
// continued releases and 5 bytes left in the third buffer. A lone switch per call would not be
// enough.
TEST(MediaUnpackAppend, PieceTwiceTheCapacityFillsTwoBuffersAndLeavesTheRestInAThird) {
    Harness h;
    h.capacities = {100};
    const Bytes piece = pattern(205, 7);
    MediaUnpack_StartPiece(h.context);
    ASSERT_EQ(MediaUnpack_AppendFrameData(h.context, 205, piece.data()), 0u);
    ASSERT_EQ(h.releases.size(), 2u);
    for (const auto& r : h.releases) {
        EXPECT_EQ(r.mode, MEDIAUNPACKETRBM_CONTINUED);
        EXPECT_EQ(r.bytes.size(), 100u);
    }
    EXPECT_EQ(h.context->frameFill, 5u);
    // Cleared once a frame has spilled into a second buffer; the flush sets it back to 1.
    EXPECT_EQ(h.context->singleBuffer, 0);
    EXPECT_EQ(h.requests, 3u);
    // Exactly the capacity stays in one buffer.
    Harness exact;
    exact.capacities = {100};
    MediaUnpack_StartPiece(exact.context);
    ASSERT_EQ(MediaUnpack_AppendFrameData(exact.context, 100, piece.data()), 0u);
    // A full buffer is not released at once. It is kept until more data arrives, so that a frame
    // ending exactly at the capacity can still go out as one complete release.
    EXPECT_TRUE(exact.releases.empty());
    EXPECT_EQ(exact.context->frameFill, 100u);
}

// The total is limited, not the buffer. At 4,999,999 bytes four buffers of 1,000,000 are gone and
// the fifth holds 999,999, so one more byte would still fit there. It is refused because the frame
// would reach 5,000,000.
TEST(MediaUnpackAppend, FrameReachingTheLimitIsRefusedWithAnEmptyRelease) {
    Harness h;
    h.capacities = {1'000'000};
    const Bytes chunk(999'999, 0x5A);
    for (int i = 0; i < 5; ++i) {  // 4,999,995 bytes
        MediaUnpack_StartPiece(h.context);
        ASSERT_EQ(MediaUnpack_AppendFrameData(h.context, static_cast<std::uint32_t>(chunk.size()), chunk.data()), 0u);
    }
    MediaUnpack_StartPiece(h.context);
    ASSERT_EQ(MediaUnpack_AppendFrameData(h.context, 4, chunk.data()), 0u);  // 4,999,999
    EXPECT_EQ(h.context->frameLength, 4'999'999u);
    // Buffer switches have already produced continued releases, so the test counts from here to
    // isolate the single release caused by the refusal.
    const std::size_t before = h.releases.size();
    MediaUnpack_StartPiece(h.context);
    EXPECT_EQ(MediaUnpack_AppendFrameData(h.context, 1, chunk.data()), kMediaUnpackTooLarge);
    ASSERT_EQ(h.releases.size(), before + 1);
    // The empty complete release returns the buffer and ends the frame for the receiver, whose
    // earlier continued parts would otherwise stay open.
    EXPECT_TRUE(h.releases.back().bytes.empty());
    EXPECT_EQ(h.releases.back().mode, kMediaUnpackReleaseComplete);
    EXPECT_EQ(h.context->frameBuffer, nullptr);
    EXPECT_EQ(h.context->frameLength, 0u);
    // The next frame starts afresh.
    MediaUnpack_StartPiece(h.context);
    EXPECT_EQ(MediaUnpack_AppendFrameData(h.context, 10, chunk.data()), 0u);
    EXPECT_EQ(h.context->frameLength, 10u);
}

// Covers a refusal on the very first request and one in the middle of a frame. Both leave a frame
// length of 0, so the caller can start again without a reset.
TEST(MediaUnpackAppend, MissingBufferAndBadPieceLengths) {
    Harness h;
    h.refuse = true;
    const Bytes bytes = pattern(10, 3);
    MediaUnpack_StartPiece(h.context);
    EXPECT_EQ(MediaUnpack_AppendFrameData(h.context, 10, bytes.data()), kMediaUnpackNoBuffer);
    EXPECT_EQ(h.context->frameLength, 0u);

    h.refuse = false;
    h.capacities = {4};
    MediaUnpack_StartPiece(h.context);
    // With a capacity of 4, the 6 bytes use one full buffer and put 2 bytes in a second one, which
    // leaves room for 2 more.
    ASSERT_EQ(MediaUnpack_AppendFrameData(h.context, 6, bytes.data()), 0u);
    // A shorter length than already taken is refused and changes nothing.
    EXPECT_EQ(MediaUnpack_AppendFrameData(h.context, 3, bytes.data()), kMediaUnpackBadInput);
    EXPECT_EQ(h.context->frameLength, 6u);
    // A buffer lost mid-frame gives no buffer and clears the frame.
    h.refuse = true;
    // Same piece, grown from 6 to 10 bytes. Two of the four new bytes fit in the current buffer
    // and the other two need a third one, which is refused.
    EXPECT_EQ(MediaUnpack_AppendFrameData(h.context, 10, bytes.data()), kMediaUnpackNoBuffer);
    EXPECT_EQ(h.context->frameLength, 0u);
    EXPECT_EQ(h.context->frameBuffer, nullptr);
}

// ---- Fragment loss through the engine ----------------------------------------------------------

struct Fragment {
    std::uint16_t sequence;
    std::uint8_t position;
    Bytes bytes;
};

// Splits a frame into pieces of at most size bytes, which must not be 0 or the loop would not
// advance. A 25-byte frame cut at 10 gives first, middle and last pieces of 10, 10 and 5 bytes; a
// 9-byte frame gives one whole piece. The sequence is taken by reference, so numbering runs on
// across frames and a piece dropped afterwards leaves a real gap.
std::vector<Fragment> cut(const Bytes& frame, std::size_t size, std::uint16_t& sequence) {
    std::vector<Fragment> out;
    for (std::size_t at = 0; at < frame.size(); at += size) {
        const std::size_t n = std::min(size, frame.size() - at);
        std::uint8_t position = parserbase::kMiddle;
        if (at == 0 && n == frame.size()) {
            position = parserbase::kWhole;
        } else if (at == 0) {
            position = parserbase::kFirst;
        } else if (at + n == frame.size()) {
            position = parserbase::kLast;
        }
        out.push_back({sequence++, position,
                       Bytes(frame.begin() + static_cast<std::ptrdiff_t>(at),
                             frame.begin() + static_cast<std::ptrdiff_t>(at + n))});
    }
    return out;
}

// Builds the payload as the fragment hook expects it, one position byte followed by the data. The
// record points at locals of this function, so it is valid during the call and no longer.
std::uint32_t feed(MediaUnpackContext* context, const Fragment& fragment) {
    Bytes payload{fragment.position};
    payload.insert(payload.end(), fragment.bytes.begin(), fragment.bytes.end());
    QNTR::t_RTPView rtp;
    rtp.sequence = fragment.sequence;
    QNTR::t_streamermedia_buffer record;
    record.payload = payload.data();
    record.payloadLength = static_cast<std::uint32_t>(payload.size());
    record.rtp = &rtp;
    return MediaUnpack_InputPacket(context, &record);
}

// Each case sends a whole frame, a frame of four fragments with one missing, and an intact frame.
// The damaged frame is still delivered without the lost 10 bytes, and the loss must be charged to
// it and not to its neighbours.
TEST(MediaUnpackFragments, LossAtStartMiddleAndEndOfAFrame) {
    parserbase::registerFragmentHook();
    struct Case {
        const char* name;
        std::size_t dropIndex;  // fragment of frame 1 (of four) that is lost
        Bytes expectedFrame1;   // as released
        std::uint32_t expectedLost;
    };
    // Shared by the cases and not restarted. In the first case frame 0 has number 100, frame 1 has
    // 101 to 104 and frame 2 has 105 to 107; the next case goes on at 108.
    std::uint16_t sequence = 100;
    const Bytes frame1 = pattern(40, 11);
    const Bytes frame2 = pattern(25, 12);
    auto without = [&](std::size_t from, std::size_t n) {
        Bytes b = frame1;
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
        return b;
    };
    const Case cases[] = {
        {"start", 0, without(0, 10), 1},
        {"middle", 1, without(10, 10), 1},
        {"end", 3, without(30, 10), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.capacities = {16};                  // frames also cross buffers
        const Bytes frame0 = pattern(9, 10);  // sets the sequence before the loss
        for (const Fragment& f : cut(frame0, 10, sequence)) {
            ASSERT_EQ(feed(h.context, f), 0u);
        }
        std::vector<Fragment> fragments = cut(frame1, 10, sequence);
        fragments.erase(fragments.begin() + static_cast<std::ptrdiff_t>(c.dropIndex));
        for (const Fragment& f : fragments) {
            ASSERT_EQ(feed(h.context, f), 0u);
        }
        // In the end case frame 1 has no last fragment, so the first fragment of frame 2 has to
        // close it before its own data is stored.
        for (const Fragment& f : cut(frame2, 10, sequence)) {
            ASSERT_EQ(feed(h.context, f), 0u);
        }
        const std::vector<Bytes> frames = h.frames();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0], frame0);
        EXPECT_EQ(frames[1], c.expectedFrame1);
        EXPECT_EQ(frames[2], frame2);
        // Continued releases are skipped here, as the expected loss figures are those reported
        // when each frame is completed.
        std::vector<std::uint32_t> completeLost;
        for (const auto& r : h.releases) {
            if (r.mode == kMediaUnpackReleaseComplete) {
                completeLost.push_back(r.lost);
            }
        }
        EXPECT_EQ(completeLost, (std::vector<std::uint32_t>{0, c.expectedLost, 0}));
    }
}

// ---- Engine dispatch, options and hook table ----------------------------------------------------

std::atomic<int> gStreamCalls{0};
// Returns 7 for its own type so that the dispatch test can recognise the hook's result coming back
// through the engine unchanged.
std::uint32_t countingStreamHook(MediaUnpackContext* context, QNTR::t_streamermedia_buffer*) {
    ++gStreamCalls;
    return context->unpackType == eMediaUnpack_ServerPush ? 7u : kMediaUnpackNotMine;
}

TEST(MediaUnpackEngine, CreateChecksTheVersion) {
    MediaUnpackContext* context = nullptr;
    // Masked to 24 bits, 0x2000008 is 8 and is refused, while 0x1000007 below is 7 and is
    // accepted; the top byte differs in both and plays no part.
    MediaUnpackCreateOptions options{0x2000008, nullptr, 0};
    EXPECT_EQ(MediaUnpack_Create(&context, &options), kMediaUnpackInvalidVersion);
    EXPECT_EQ(context, nullptr);
    options.version = 0x1000007;  // only the low 24 bits count
    ASSERT_EQ(MediaUnpack_Create(&context, &options), 0u);
    EXPECT_EQ(context->ioReportPending, 1);
    MediaUnpack_Release(context);

    // Caller memory: used in place, too small refused.
    alignas(MediaUnpackContext) static std::uint8_t memory[sizeof(MediaUnpackContext)];
    options = {kMediaUnpackVersion, memory, sizeof(memory) - 1};
    EXPECT_EQ(MediaUnpack_Create(&context, &options), kMediaUnpackInvalidVersion);
    options.memorySize = sizeof(memory);
    ASSERT_EQ(MediaUnpack_Create(&context, &options), 0u);
    EXPECT_EQ(static_cast<void*>(context), static_cast<void*>(memory));
    MediaUnpack_Release(context);
}

TEST(MediaUnpackEngine, InputGoesToTheHookOfItsTypeOrIsNotHandled) {
    parserbase::registerFragmentHook();
    // Succeeds even if another test has registered this hook before, since registering the same
    // function again returns 0.
    ASSERT_EQ(MediaUnpack_RegisterServerPush(countingStreamHook), 0);
    Harness h;
    QNTR::t_streamermedia_buffer record;
    std::uint8_t byte = 0;
    record.payload = &byte;
    record.payloadLength = 1;
    MediaUnpack_Reset(h.context, eMediaUnpack_MP4V);  // no hook serves it here
    EXPECT_EQ(MediaUnpack_InputPacket(h.context, &record), kMediaUnpackNotHandled);
    EXPECT_EQ(MediaUnpack_InputStream(h.context, &record), kMediaUnpackNotHandled);
    MediaUnpack_Reset(h.context, eMediaUnpack_ServerPush);
    EXPECT_EQ(MediaUnpack_InputStream(h.context, &record), 7u);
    // The type still has a hook here, so it is the null record that leads to the not-handled
    // answer.
    EXPECT_EQ(MediaUnpack_InputPacket(h.context, nullptr), kMediaUnpackNotHandled);
}

TEST(MediaUnpackEngine, RegistrationIsSetOnceAndThreadSafe) {
    // Many threads register the same hook at once: all succeed; another hook is refused after.
    std::vector<std::thread> threads;
    // Worker threads just count failures, and the main thread checks the total after joining them.
    // That is 8 threads with 1000 rounds of two registrations each.
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) {
                if (MediaUnpack_RegisterServerPush(countingStreamHook) != 0 ||
                    MediaUnpack_RegisterDrox(parserbase::FragmentHook) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // A lambda without captures converts to the plain function pointer that registration takes.
    // Its address differs from the registered hook, which is what makes it a conflict.
    auto other = [](MediaUnpackContext*, QNTR::t_streamermedia_buffer*) -> std::uint32_t { return 0; };
    EXPECT_EQ(MediaUnpack_RegisterServerPush(other), -1);
    EXPECT_EQ(MediaUnpack_RegisterDrox(nullptr), -1);
}

// Only the first of the five resets finds a buffer to give back, hence one release in total. It is
// empty because the 10 pending bytes are discarded. Type 5 comes after 8232 on purpose of the
// check: its size of 0 shows that the old value is cleared.
TEST(MediaUnpackEngine, ResetDropsThePendingBufferAndSetsRequestSizes) {
    Harness h;
    const Bytes bytes = pattern(10, 4);
    MediaUnpack_StartPiece(h.context);
    ASSERT_EQ(MediaUnpack_AppendFrameData(h.context, 10, bytes.data()), 0u);
    const struct {
        std::uint32_t type;
        std::uint32_t size;
    } sizes[] = {{3, 264}, {4, 128}, {7, 4136}, {8, 8232}, {5, 0}};
    for (const auto& s : sizes) {
        MediaUnpack_Reset(h.context, s.type);
        EXPECT_EQ(h.context->requestSize, s.size);
        EXPECT_EQ(h.context->unpackType, s.type);
    }
    ASSERT_EQ(h.releases.size(), 1u);
    EXPECT_TRUE(h.releases[0].bytes.empty());
    EXPECT_EQ(h.context->frameBuffer, nullptr);
}

TEST(MediaUnpackEngine, Options) {
    Harness h;
    EXPECT_EQ(MediaUnpack_SetOption(h.context, 0, 1, nullptr), -1);  // no post-processing
    EXPECT_EQ(MediaUnpack_SetOption(h.context, 0, 0, nullptr), 0);
    // Option 2 reads two words, inputs first and outputs second, and therefore refuses a null
    // pointer.
    const std::uint32_t io[2] = {0x5, 0x3};
    EXPECT_EQ(MediaUnpack_SetOption(h.context, 2, 0, io), 0);
    EXPECT_EQ(h.context->digitalInputs, 5u);
    EXPECT_EQ(h.context->digitalOutputs, 3u);
    EXPECT_EQ(MediaUnpack_SetOption(h.context, 2, 0, nullptr), -1);
    EXPECT_EQ(MediaUnpack_SetOption(h.context, 3, 6, nullptr), 0);
    EXPECT_EQ(h.context->unpackType, 6u);
    std::uint8_t aac[kMediaUnpackAACConfigSize] = {1};
    {
        // The capture lives in its own block so that it ends before the remaining options are
        // tried.
        testsupport::LogCapture log;
        EXPECT_EQ(MediaUnpack_SetOption(h.context, 3, 8, aac), -1);  // no AAC unpacker registered
        EXPECT_EQ(log.linesUpTo(QNTR::Log::kError), std::vector<std::string>{"RTPM4AUnpack_SetOptions init fail!!"});
    }
    std::uint8_t parameters[40];
    std::fill(std::begin(parameters), std::end(parameters), 0xAB);
    EXPECT_EQ(MediaUnpack_SetOption(h.context, 5, 40, parameters), 0);  // at most 24 bytes taken
    // Index 23 is the last of the 24 bytes taken from the 40 offered.
    EXPECT_EQ(h.context->audioParameters[23], 0xAB);
    EXPECT_EQ(MediaUnpack_SetOption(h.context, 9, 0, nullptr), -1);
}

// The word carries outputs in the upper 16 bits and inputs in the lower: outputs 2 and inputs 1
// give 0x20001. The first report has the full mask 0x3000F. The second call finds no change and
// stays silent. Inputs going from 1 to 3 change bit 1, so the mask is 0x2 and the word 0x20003.
TEST(MediaUnpackEngine, IOReportsFirstThenChangesOnly) {
    Harness h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    MediaUnpack_SetSizeCallback(
        h.context,
        [](void* user, std::uint32_t mask, std::uint32_t word) {
            static_cast<std::vector<std::pair<std::uint32_t, std::uint32_t>>*>(user)->emplace_back(mask, word);
        },
        &reports);
    h.context->digitalInputs = 1;
    h.context->digitalOutputs = 2;
    MediaUnpack_ReportIOState(h.context);
    MediaUnpack_ReportIOState(h.context);
    h.context->digitalInputs = 3;
    MediaUnpack_ReportIOState(h.context);
    EXPECT_EQ(reports, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x3000F, 0x20001}, {0x2, 0x20003}}));
}

// A leading "Field Mode" sets fieldMode and is stepped over before the next label is read, so the
// first case consumes 10 + 10 bytes. In these labels FL contributes 1 and IL contributes 256,
// giving 257 together. The first five characters are enough to choose the word, but ten are
// stepped over, as "FE_PG12345" shows.
TEST(MediaUnpackEngine, FieldModeLabels) {
    struct Case {
        const char* text;
        std::uint8_t fieldMode;
        std::uint32_t word;
        std::uint32_t consumed;
    };
    const Case cases[] = {
        {"Field ModeFL_IL Mode rest", 1, 257, 20},
        {"FM_IL Mode", 0, 256, 10},
        {"FL_PG Mode", 0, 1, 10},
        {"FE_PG12345tail", 0, 0, 10},
        {"FE_PG", 0, 99, 0},      // too short to step over
        {"Field Mod", 0, 99, 0},  // truncated label
        {"other text", 0, 99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Harness h;
        // A start value that no label produces, so 99 afterwards proves that the word was left
        // untouched.
        h.context->fieldModeWord = 99;
        const std::uint32_t total = static_cast<std::uint32_t>(std::strlen(c.text));
        std::uint32_t length = total;
        // An exact-size copy: no read past the given length.
        auto copy = std::make_unique<char[]>(total);
        std::memcpy(copy.get(), c.text, total);
        const char* after = MediaUnpack_ParseFieldMode(h.context, copy.get(), &length);
        EXPECT_EQ(after - copy.get(), static_cast<std::ptrdiff_t>(c.consumed));
        EXPECT_EQ(length, total - c.consumed);
        EXPECT_EQ(h.context->fieldMode, c.fieldMode);
        EXPECT_EQ(h.context->fieldModeWord, c.word);
    }
}

}  // namespace
