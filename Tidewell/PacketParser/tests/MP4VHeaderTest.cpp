/*
 * Checks the MPEG-4 Part 2 and H.263 header readers against streams written bit by bit with
 * BitWriter and the builder functions. A Reader owns a copy of the bytes and a reader context;
 * each call takes the bit reader and the context record it fills, and starts where the previous
 * call stopped. A full stream is read as sequence, layer, then group and picture, while an H.263
 * stream passes through the same first two calls before its short header is read. Besides the
 * result codes, many tests look at the next 32 bits, since a field read with the wrong width shows
 * up there.
 */
#include "MP4VHeader.h"

#include "CodecTestSupport.h"
#include "MP4VBuilder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A reader context fed with an exact-size copy of the bytes and primed.
class Reader {
public:
    // The checks here are EXPECTs because gtest's ASSERT macros return from the function, which a
    // constructor does not allow. The bytes have to be fed before the reader is primed, and primed
    // before the first header is read.
    explicit Reader(const std::vector<std::uint8_t>& bytes) : input_(bytes) {
        const MP4VUnpackCreateInfo info{0x2000001, 0, nullptr};
        EXPECT_EQ(MP4VUnpack_CreateReader(&context_, &info), kMP4VOk);
        BitReader_Feed(context_->reader, input_.data(), input_.size());
        EXPECT_EQ(BitReader_Prime(context_->reader), kBitReaderOk);
    }
    // The context is destroyed in the destructor's body, before the members go, so the bytes it
    // was fed outlive it.
    ~Reader() { MP4VUnpack_DestroyReader(&context_); }
    BitReader* bits() const { return context_->reader; }
    // Gives the tests the context's records, as in `r->layer`, while `bits()` gives the bit reader
    // that the header functions take beside them.
    MP4VUnpackReader* operator->() const { return context_; }
    // The next 32 bits, to see where a function left the reader.
    std::uint32_t next() const { return BitReader_PeekBits(context_->reader); }

private:
    ExactBuffer input_;
    MP4VUnpackReader* context_ = nullptr;
};

// The start code 0x100 of a video object, which stands between the visual object headers and the
// layer.
const std::vector<std::uint8_t> kVideoObject{0x00, 0x00, 0x01, 0x00};
// A user data block, start code 0x1B2 and four bytes of text. It is put between headers to check
// that the readers step over it.
const std::vector<std::uint8_t> kUserData{0x00, 0x00, 0x01, 0xB2, 'T', 'e', 's', 't'};

// Visual object sequence and visual object headers with identifier, signal type and colour
// description, each followed by stuffing.
std::vector<std::uint8_t> sequenceHeaders(std::uint32_t visualObjectType = 1) {
    BitWriter w;
    w.put(0x000001B0, 32).put(0xF5, 8);
    w.bytes(kUserData);
    // From the identifier flag on, this header has 12 bits here and 30 on the next line, 42 in
    // all. That ends two bits into a byte, so the stuffing is a 0 and five 1s.
    w.put(0x000001B5, 32).putBit(1).put(2, 4).put(3, 3).put(visualObjectType, 4);
    w.putBit(1).put(5, 3).putBit(1).putBit(1).put(0x010203, 24);
    nextStartCodeStuffing(w);
    w.bytes(kUserData);
    return w.data();
}

TEST(MP4VUnpack, CreateChecksTheTagAndUsesCallerMemory) {
    MP4VUnpackReader* c = nullptr;
    const MP4VUnpackCreateInfo wrong{0x2000005, 0, nullptr};
    // With a tag other than 0x2000001 creation fails, and the caller's pointer stays null.
    EXPECT_EQ(MP4VUnpack_CreateReader(&c, &wrong), kMP4VFailed);
    EXPECT_EQ(c, nullptr);

    MP4VUnpackCreateInfo info{0x2000001, 0, nullptr};
    // The size is asked for before `memory` is set. The block gets three bytes more, so that a
    // start moved by 3 still leaves the full size, and creation has to cope with memory at an odd
    // address.
    const std::size_t size = MP4VUnpack_ContextSize(&info);
    auto block = std::make_unique<std::uint8_t[]>(size + 3);
    info.memory = block.get() + 3;
    ASSERT_EQ(MP4VUnpack_CreateReader(&c, &info), kMP4VOk);
    EXPECT_EQ(c->externalMemory, 1);
    EXPECT_EQ(c->geometryChanged, 1);
    // -1 cannot equal a source format read from a picture, as that is a 3-bit value from 0 to 7.
    EXPECT_EQ(c->lastSourceFormat, -1);
    // The pointers lead to records inside the context itself, so they are valid only as long as
    // the context is.
    EXPECT_EQ(c->layer, &c->layerRecord);
    EXPECT_EQ(c->picture, &c->pictureRecord);
    EXPECT_EQ(c->reader->mode, kBitReaderLinear);
    EXPECT_EQ(c->reader->externalMemory, 1);
    // Destroying clears the caller's pointer but must leave the memory alone: `block` still owns
    // it and frees it at the end of the test.
    EXPECT_EQ(MP4VUnpack_DestroyReader(&c), kMP4VOk);
    EXPECT_EQ(c, nullptr);
}

TEST(MP4VHeader, SequenceVisualObjectAndLayer) {
    Reader r(concat({sequenceHeaders(), kVideoObject, volHeader({}), vopHeader(0, 15)}));
    // This only looks: the sequence header has to be still unread for the call on the next line.
    EXPECT_EQ(MP4VHeader_IsSequenceStart(r.bits()), 1);
    ASSERT_EQ(MP4VHeader_ReadSequence(r.bits(), r->sequence), kMP4VOk);
    EXPECT_EQ(r->sequence->profileAndLevelIndication, 0xF5u);
    EXPECT_EQ(r->sequence->isVisualObjectIdentifier, 1);
    EXPECT_EQ(r->sequence->visualObjectVerid, 2u);
    EXPECT_EQ(r->sequence->visualObjectPriority, 3u);
    EXPECT_EQ(r->sequence->visualObjectType, 1u);
    EXPECT_EQ(r->sequence->videoSignalType, 1);
    EXPECT_EQ(r->sequence->videoFormat, 5u);
    EXPECT_EQ(r->sequence->videoRange, 1u);
    // The three colour values are the bytes of 0x010203 in the order they were written.
    EXPECT_EQ(r->sequence->colourPrimaries, 1u);
    EXPECT_EQ(r->sequence->transferCharacteristics, 2u);
    EXPECT_EQ(r->sequence->matrixCoefficients, 3u);
    // Reading the sequence also passes the video object start code and stops at the layer's own,
    // 0x120, where `MP4VHeader_ReadLayer` begins.
    EXPECT_EQ(r.next(), 0x120u);
    ASSERT_EQ(MP4VHeader_ReadLayer(r.bits(), r->layer), kMP4VOk);
    EXPECT_EQ(r->layer->width, 704u);
    EXPECT_EQ(r->layer->height, 480u);
    EXPECT_EQ(r->layer->vopTimeIncrementResolution, 30000u);
    // The width of the picture's time increment follows from the resolution: the largest
    // increment, 29999, lies between 2^14 = 16384 and 2^15 = 32768 and so needs 15 bits. The
    // picture above was written with the same 15.
    EXPECT_EQ(r->layer->timeIncrementBits, 15u);
    // The layer was written without an identifier, so it reports version 1 although the visual
    // object above said 2.
    EXPECT_EQ(r->layer->videoObjectLayerVerid, 1u);
    // 5 is the precision when the stream does not carry one, as the not-8-bit flag is 0 here.
    EXPECT_EQ(r->layer->quantPrecision, 5u);
    EXPECT_EQ(r->layer->resyncMarkers, 0);
    EXPECT_EQ(r.next(), 0x1B6u);  // stuffing passed, at the picture
}

TEST(MP4VHeader, StreamWithoutSequenceHeaderGoesStraightToTheLayer) {
    // Two bytes that belong to no start code come first. They must be passed over, and the missing
    // sequence header is not an error as long as a video object start code is found.
    Reader r(concat({{0x12, 0x34}, kVideoObject, volHeader({}), vopHeader(0, 15)}));
    EXPECT_EQ(MP4VHeader_IsSequenceStart(r.bits()), 0);
    ASSERT_EQ(MP4VHeader_ReadSequence(r.bits(), r->sequence), kMP4VOk);
    ASSERT_EQ(MP4VHeader_ReadLayer(r.bits(), r->layer), kMP4VOk);
    EXPECT_EQ(r->layer->width, 704u);
}

TEST(MP4VHeader, SequenceErrors) {
    {
        Reader r(concat({sequenceHeaders(2), kVideoObject}));  // a still-texture object
        EXPECT_EQ(MP4VHeader_ReadSequence(r.bits(), r->sequence), kMP4VFailed);
    }
    {
        Reader r({0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0x20});  // no visual object
        EXPECT_EQ(MP4VHeader_ReadSequence(r.bits(), r->sequence), kMP4VFailed);
    }
    {
        // The headers are complete, but the layer follows directly. Once a sequence header has
        // been read, the video object start code is required before it.
        Reader r(concat({sequenceHeaders(), volHeader({})}));  // no video object start code
        EXPECT_EQ(MP4VHeader_ReadSequence(r.bits(), r->sequence), kMP4VFailed);
    }
    {
        // No start code at all, so the search has to end with a failure at the last byte.
        Reader r({0x55, 0x66, 0x77, 0x88, 0x99});
        EXPECT_EQ(MP4VHeader_ReadSequence(r.bits(), r->sequence), kMP4VFailed);
    }
}

TEST(MP4VHeader, ShortHeaderStreamIsHandedOver) {
    Reader r(concat({{0xAA}, h263Picture({})}));
    // The order matters: the sequence call accepts the stream without a sequence header, the layer
    // call recognises the H.263 picture and sets `shortHeader`, and only then is the picture
    // header itself read.
    ASSERT_EQ(MP4VHeader_ReadSequence(r.bits(), r->sequence), kMP4VOk);  // nothing read
    ASSERT_EQ(MP4VHeader_ReadLayer(r.bits(), r->layer), kMP4VOk);
    EXPECT_EQ(r->layer->shortHeader, 1);
    ASSERT_EQ(MP4VHeader_ReadShortHeader(r.bits(), r->shortHeader), kMP4VOk);
    EXPECT_EQ(r->shortHeader->sourceFormat, 3u);
    EXPECT_EQ(r->shortHeader->pictureCodingType, 0u);
}

TEST(MP4VHeader, LayerChecks) {
    struct Case {
        const char* name;
        // Each case starts from the valid default header and changes only what it names, so the
        // result can be put down to that change. A plain function pointer is enough because the
        // lambdas capture nothing.
        void (*change)(VOLFields&);
        int result;
    };
    const Case cases[] = {
        {"identifier with verid 2",
         [](VOLFields& f) {
             // The builder writes the version only when the identifier flag is set. A version
             // other than 1 also widens the sprite field from one bit to two and adds the
             // quarter_sample, newpred and following bits, so the reader has to follow it to stay
             // in step.
             f.objectLayerIdentifier = true;
             f.verid = 2;
         },
         kMP4VOk},
        {"identifier with verid 5",
         [](VOLFields& f) {
             f.objectLayerIdentifier = true;
             f.verid = 5;
         },
         kMP4VOk},
        {"identifier with verid 3",
         [](VOLFields& f) {
             f.objectLayerIdentifier = true;
             f.verid = 3;
         },
         kMP4VFailed},
        {"extended aspect ratio", [](VOLFields& f) { f.aspect = 15; }, kMP4VOk},
        {"aspect ratio 0", [](VOLFields& f) { f.aspect = 0; }, kMP4VFailed},
        {"control parameters with VBV",
         [](VOLFields& f) {
             // The builder writes the VBV fields only inside the control parameters, so both flags
             // are needed.
             f.volControl = true;
             f.vbv = true;
         },
         kMP4VOk},
        {"chroma format 2",
         [](VOLFields& f) {
             f.volControl = true;
             f.chromaFormat = 2;
         },
         kMP4VFailed},
        {"binary shape", [](VOLFields& f) { f.shape = 1; }, kMP4VFailed},
        {"marker after the shape", [](VOLFields& f) { f.markerAfterShape = 0; }, kMP4VMarkerError},
        {"resolution 0", [](VOLFields& f) { f.resolution = 0; }, kMP4VFailed},
        {"marker after the resolution", [](VOLFields& f) { f.markerAfterResolution = 0; }, kMP4VMarkerError},
        {"fixed rate", [](VOLFields& f) { f.fixedRate = true; }, kMP4VOk},
        {"fixed increment 0",
         [](VOLFields& f) {
             // The increment is written only for a fixed rate, in as many bits as resolution - 1
             // needs (15 here), so the 0 reaches the reader only with the flag set.
             f.fixedRate = true;
             f.fixedIncrement = 0;
         },
         kMP4VFailed},
        {"marker before the width", [](VOLFields& f) { f.markerBeforeWidth = 0; }, kMP4VMarkerError},
        {"width 0", [](VOLFields& f) { f.width = 0; }, kMP4VFailed},
        {"marker after the width", [](VOLFields& f) { f.markerAfterWidth = 0; }, kMP4VMarkerError},
        {"height 0", [](VOLFields& f) { f.height = 0; }, kMP4VFailed},
        {"marker after the height", [](VOLFields& f) { f.markerAfterHeight = 0; }, kMP4VMarkerError},
        {"interlaced without OBMC",
         [](VOLFields& f) {
             // With obmc_disable at 0 the layer is accepted only because interlaced is set; the
             // next case has the same 0 without it and is refused.
             f.interlaced = 1;
             f.obmcDisable = 0;
         },
         kMP4VOk},
        {"neither interlaced nor obmc_disable", [](VOLFields& f) { f.obmcDisable = 0; }, kMP4VFailed},
        {"sprite", [](VOLFields& f) { f.spriteEnable = 1; }, kMP4VFailed},
        {"GMC sprite at verid 2",
         [](VOLFields& f) {
             // The value 2 needs the two-bit sprite field, which exists only when the version is
             // not 1.
             f.objectLayerIdentifier = true;
             f.verid = 2;
             f.spriteEnable = 2;
         },
         kMP4VFailed},
        {"not 8 bit", [](VOLFields& f) { f.not8Bit = 1; }, kMP4VFailed},
        {"complexity estimation", [](VOLFields& f) { f.complexityEstimationDisable = 0; }, kMP4VFailed},
        {"data partitioning",
         [](VOLFields& f) {
             f.dataPartitioned = 1;
             f.reversibleVlc = 1;
         },
         kMP4VOk},
        {"newpred at verid 2",
         [](VOLFields& f) {
             // The newpred bit is written only for a version other than 1, so the case needs the
             // identifier as well.
             f.objectLayerIdentifier = true;
             f.verid = 2;
             f.newpred = 1;
         },
         kMP4VFailed},
        {"scalability", [](VOLFields& f) { f.scalability = 1; }, kMP4VFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VOLFields f;
        c.change(f);
        Reader r(concat({volHeader(f), vopHeader(0, 15)}));
        // An ASSERT ends the whole test at the first wrong result, and the trace above names the
        // case.
        ASSERT_EQ(MP4VHeader_ReadLayer(r.bits(), r->layer), c.result);
        if (c.result == kMP4VOk) {
            EXPECT_EQ(r->layer->width, f.width);
            EXPECT_EQ(r->layer->height, f.height);
            EXPECT_EQ(r->layer->shortHeader, 0);
            // The picture's start code was appended right behind the layer, so one bit read too
            // many or too few moves these 32 bits away from 0x1B6.
            EXPECT_EQ(r.next(), 0x1B6u) << "the layer header was not read to its end";
        }
    }
    // A picture start code opens neither a layer nor an H.263 picture, so the layer call must fail
    // and not take it for a short header.
    Reader notALayer({0x00, 0x00, 0x01, 0xB6, 0x00});
    EXPECT_EQ(MP4VHeader_ReadLayer(notALayer.bits(), notALayer->layer), kMP4VFailed);
}

TEST(MP4VHeader, QuantiserMatricesAreReadUpToTheirEnd) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> intra;
        std::vector<std::uint8_t> nonIntra;
    };
    std::vector<std::uint8_t> full(64);
    for (std::size_t i = 0; i < full.size(); ++i) {
        // The values run from 8 to 71. None is 0, as a 0 would end the matrix early; with all 64
        // values present there is no closing 0 to read.
        full[i] = static_cast<std::uint8_t>(8 + i);
    }
    const Case cases[] = {
        {"default matrices", {}, {}},
        {"intra, ended by 0", {8, 16, 19, 22, 0}, {}},
        {"non-intra, ended by 0", {}, {16, 17, 0}},
        {"both, all 64 values", full, full},
        {"intra of one value and a 0", {9, 0}, {10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VOLFields f;
        // Only with this type does the builder write the two load flags, each 0 for an empty
        // vector and 1 followed by the values otherwise.
        f.quantType = 1;
        f.intraMatrix = c.intra;
        f.nonIntraMatrix = c.nonIntra;
        Reader r(concat({volHeader(f), vopHeader(0, 15)}));
        ASSERT_EQ(MP4VHeader_ReadLayer(r.bits(), r->layer), kMP4VOk);
        EXPECT_EQ(r->layer->quantType, 1u);
        // A matrix read past its closing 0, or ended before it, would leave the reader away from
        // the picture's start code.
        EXPECT_EQ(r.next(), 0x1B6u);
    }
}

TEST(MP4VHeader, GroupAndPicture) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> vop;
        // The number of increment bits the picture was written with. The reader is given the same
        // number below, as the picture header does not carry it.
        std::uint32_t bits;
        int result;
        // The type that the reader reports, which differs from the written one for a B picture
        // that is not coded: written as 2, reported as 1.
        std::uint32_t codingType;
        std::uint8_t coded;
    };
    const Case cases[] = {
        {"I", vopHeader(0, 15), 15, kMP4VOk, 0, 1},
        {"P", vopHeader(1, 15), 15, kMP4VOk, 1, 1},
        {"B", vopHeader(2, 15), 15, kMP4VOk, 2, 1},
        {"I with modulo time base", vopHeader(0, 15, true, 3), 15, kMP4VOk, 0, 1},
        {"B not coded reports P", vopHeader(2, 15, false), 15, kMP4VOk, 1, 0},
        {"one increment bit", vopHeader(1, 1), 1, kMP4VOk, 1, 1},
        {"sprite", vopHeader(3, 15), 15, kMP4VFailed, 0, 0},
        {"marker after the increment", vopHeader(0, 15, true, 0, 0), 15, kMP4VMarkerError, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter gov;
        // Hours, minutes, marker, seconds and two flags make 5 + 6 + 1 + 6 + 1 + 1 = 20 bits, so
        // the stuffing is a 0 and three 1s.
        gov.put(0x000001B3, 32).put(1, 5).put(2, 6).putBit(1).put(3, 6).putBit(1).putBit(0);
        nextStartCodeStuffing(gov);
        Reader r(concat({{0x44, 0x55}, gov.data(), kUserData, c.vop}));
        // Passes the two leading bytes and stops at the group's start code, so that the group is
        // still there for the next call.
        ASSERT_EQ(MP4VHeader_FindPicture(r.bits()), kMP4VOk);
        ASSERT_EQ(MP4VHeader_ReadGroup(r.bits(), r->groupFlag), kMP4VOk);
        EXPECT_EQ(*r->groupFlag, 1);
        // A layer header would supply these two widths. None is read here, so they are set by hand
        // before the picture, whose increment and quantiser are read with them.
        r->picture->timeIncrementBits = c.bits;
        r->picture->quantPrecision = 5;
        ASSERT_EQ(MP4VHeader_ReadPicture(r.bits(), r->picture), c.result);
        if (c.result == kMP4VOk) {
            EXPECT_EQ(r->picture->present, 1);
            EXPECT_EQ(r->picture->vopCodingType, c.codingType);
            EXPECT_EQ(r->picture->vopCoded, c.coded);
        }
    }
}

TEST(MP4VHeader, GroupMarkerAndAbsentHeaders) {
    BitWriter gov;
    // The same group header as in the test above, but with the marker between minutes and seconds
    // at 0.
    gov.put(0x000001B3, 32).put(1, 5).put(2, 6).putBit(0).put(3, 6).putBit(1).putBit(0);
    nextStartCodeStuffing(gov);
    Reader bad(gov.data());
    EXPECT_EQ(MP4VHeader_ReadGroup(bad.bits(), bad->groupFlag), kMP4VMarkerError);

    Reader vop(vopHeader(0, 15));
    *vop->groupFlag = 1;
    // A missing group is not an error. The flag was set to 1 beforehand to show that the call
    // clears it and does not just leave it.
    ASSERT_EQ(MP4VHeader_ReadGroup(vop.bits(), vop->groupFlag), kMP4VOk);
    EXPECT_EQ(*vop->groupFlag, 0);

    Reader none({0x00, 0x00, 0x01, 0xB2, 0x01});
    // Set beforehand for the same reason: with no picture at the reader's position the call
    // succeeds and has to reset `present`.
    none->picture->present = 1;
    ASSERT_EQ(MP4VHeader_ReadPicture(none.bits(), none->picture), kMP4VOk);
    EXPECT_EQ(none->picture->present, 0);
    // Finding is stricter than reading: with neither a group nor a picture start code in the
    // bytes, it fails.
    EXPECT_EQ(MP4VHeader_FindPicture(none.bits()), kMP4VFailed);
}

TEST(MP4VHeader, ShortHeaderPictures) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int result;
        std::uint32_t format;
        std::uint32_t codingType;
    };
    // Builds a picture from the default fields after one change, so each case differs from the
    // valid CIF intra picture only in what it names.
    auto picture = [](auto change) {
        H263Fields f;
        change(f);
        return h263Picture(f);
    };
    BitWriter eos;
    // 22 bits with the value 0x3F, filled up with zeros, give the bytes 00 00 FC. The marker
    // shares its 16 leading zeros with a picture start code, 00 00 80, so the reader has to tell
    // the two apart and go on to the picture.
    eos.put(0x3F, 22).align(0);
    const Case cases[] = {
        {"CIF intra", h263Picture({}), kMP4VOk, 3, 0},
        {"QCIF inter", picture([](H263Fields& f) {
             f.sourceFormat = 2;
             f.inter = 1;
         }),
         kMP4VOk, 2, 1},
        {"after the end-of-sequence marker", concat({eos.data(), h263Picture({})}), kMP4VOk, 3, 0},
        {"with extra information", picture([](H263Fields& f) { f.pei = 3; }), kMP4VOk, 3, 0},
        {"source format 6", picture([](H263Fields& f) { f.sourceFormat = 6; }), kMP4VFailed, 0, 0},
        {"source format 0", picture([](H263Fields& f) { f.sourceFormat = 0; }), kMP4VFailed, 0, 0},
        {"marker", picture([](H263Fields& f) { f.marker = 0; }), kMP4VMarkerError, 0, 0},
        {"H.261 bit", picture([](H263Fields& f) { f.h261Bit = 1; }), kMP4VFailed, 0, 0},
        {"continuous presence", picture([](H263Fields& f) { f.cpm = 1; }), kMP4VFailed, 0, 0},
        {"no start code", {0x00, 0x00, 0x01, 0xB6, 0x00}, kMP4VFailed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.bytes);
        ASSERT_EQ(MP4VHeader_ReadShortHeader(r.bits(), r->shortHeader), c.result);
        if (c.result == kMP4VOk) {
            EXPECT_EQ(r->shortHeader->sourceFormat, c.format);
            EXPECT_EQ(r->shortHeader->pictureCodingType, c.codingType);
            // The builder writes 0x1F in five bits directly behind the header, and the shift by 27
            // keeps the top five of the 32 bits. Without extra information that is bit 50, in the
            // middle of a byte; three extra bytes add 3 x 9 = 27 bits.
            EXPECT_EQ(r.next() >> 27, 0x1Fu);  // at the first group of blocks' data
        }
    }
}

TEST(MP4VHeader, NextStartCodeAndUserData) {
    {
        BitWriter w;
        w.put(0x5, 3);
        nextStartCodeStuffing(w);  // 0 and four 1s
        w.bytes(kUserData).bytes(kUserData).bytes({0x00, 0x00, 0x01, 0xB6});
        Reader r(w.data());
        // Skips the three bits written first, which puts the reader at the start of the stuffing
        // and not on a byte boundary.
        ASSERT_EQ(BitReader_SkipBits(r.bits(), 3), kBitReaderOk);
        ASSERT_EQ(MP4VHeader_NextStartCode(r.bits()), kMP4VOk);
        EXPECT_EQ(r.next(), 0x1B2u);
        // One call passes both user data blocks and stops at the first start code of another kind.
        ASSERT_EQ(MP4VHeader_SkipUserData(r.bits()), kMP4VOk);
        EXPECT_EQ(r.next(), 0x1B6u);
    }
    {
        Reader r({0x7F, 0x00, 0x00, 0x01, 0xB6});  // a whole stuffing byte
        ASSERT_EQ(MP4VHeader_NextStartCode(r.bits()), kMP4VOk);
        EXPECT_EQ(r.next(), 0x1B6u);
        // A second call at a start code must not move on, so it can be made without knowing
        // whether the stuffing has already been passed.
        ASSERT_EQ(MP4VHeader_NextStartCode(r.bits()), kMP4VOk);  // already there
        EXPECT_EQ(r.next(), 0x1B6u);
    }
    {
        Reader r({0x00, 0x00, 0x01, 0xB2, 'a', 'b'});  // user data up to the end
        // No start code follows the two bytes of text, so the skip runs out of input and reports
        // it.
        EXPECT_EQ(MP4VHeader_SkipUserData(r.bits()), kMP4VFailed);
    }
}

}  // namespace
