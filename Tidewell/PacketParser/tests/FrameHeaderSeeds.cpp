/*
 * Builds named header inputs by filling in Spec records and encoding them with build(), then
 * damages some finished headers by hand. Several specs start as copies of earlier ones (windows
 * from plain, items from windows, aac from g726), so a changed field carries over to the seeds
 * derived from it. The order matters too: the mutation test picks seeds by index, so adding or
 * moving one changes the inputs it generates.
 */
#include "FrameHeaderSeeds.h"

#include "FrameHeaderBuilder.h"

namespace frameheader {

std::vector<Seed> seedTable() {
    std::vector<Seed> seeds;
    // Leaves readable at its default of true, which is why the seeds the parser must reject are
    // pushed directly further down.
    auto add = [&](std::string name, const Spec& spec) { seeds.push_back({std::move(name), build(spec)}); };

    Spec plain;
    plain.seconds = 1'700'000'000;
    plain.milliseconds = 250;
    plain.payloadLength = 100;
    add("h264 no windows", plain);

    Spec windows = plain;
    windows.windows[0] = {true, true, 100, {1, 2, 1023, 1000}};
    windows.windows[2] = {true, false, 5, {10, 20, 30, 40}};
    windows.stateV = true;
    windows.digitalInputs = 0xA5;
    windows.digitalOutputs = 0x9;
    add("h264 two windows", windows);

    Spec items = windows;
    items.extension = bitItem(kDataPacketTagBit, true);
    // The parts are joined in this order behind the bit item, so item(0, ...) does not open the
    // extension; the builder refuses one that starts with a zero byte.
    for (const Bytes& part :
         {tag16Item({1, 2, 3, 4, 5, 6}), tag17Item({{2, true, 9, {5, 6, 7, 8}}, {4, false, 1, {}}}), tag18Item(0x0B, 7),
          tag20Item({{1, true, 3, {1, 2, 3, 4, 5, 6, 7, 8}}, {9, false, 127, {}}}), tag24Item(true), item(0, {0x5A}),
          item(300, std::vector<std::uint8_t>(130, 0xEE))}) {
        items.extension.insert(items.extension.end(), part.begin(), part.end());
    }
    items.timeZone = TimeZone{52, true, false};
    add("h264 extension items", items);

    Spec grammar = plain;
    grammar.mediaType = kTidewellMediaJPEG;
    grammar.extension = {0xE3, 0xD1, 0x7F, 0xC0, 0xE5, 0x10, 0xE2, 0x00, 0x01, 0x05, 0xC9, 0x02, 0x81, 0x14, 0x00};
    add("jpeg short item forms", grammar);

    Spec hevc = plain;
    hevc.mediaType = kTidewellMediaH265;
    hevc.timeZone = TimeZone{0, false, true};
    add("h265 device time zone", hevc);

    Spec meta;
    meta.mediaType = kTidewellMediaMetadata;
    meta.payloadLength = 12;
    add("metadata", meta);

    Spec g711;
    g711.mediaType = kTidewellMediaG711MuLaw;
    g711.frameSizes = {160, 160, 80};
    g711.localTime = false;
    add("mu-law three frames", g711);

    Spec amr;
    amr.mediaType = kTidewellMediaAMR;
    amr.frameSizes = {32, 32};
    amr.fixedFrameSize = true;
    amr.sampleRate = 16000;
    amr.channels = 2;
    add("AMR fixed sizes with rate", amr);

    Spec g726;
    g726.mediaType = kTidewellMediaG726;
    g726.frameSizes = {40};
    g726.codecParameter = 0x123456;
    g726.codecParameterFlag = true;
    add("G.726 codec parameter", g726);

    // Inherits the codec parameter and its flag from g726, so this header carries them as well as
    // rate and channels.
    Spec aac = g726;
    aac.mediaType = kTidewellMediaAAC;
    aac.frameSizes = std::vector<std::uint32_t>(255, 7);
    aac.sampleRate = 48000;
    aac.channels = 2;
    add("AAC 255 frames", aac);

    // Malformed at the edges the reader checks.
    Bytes zeroTotal = build(plain);
    zeroTotal[0] = zeroTotal[1] = zeroTotal[2] = zeroTotal[3] = 0;
    seeds.push_back({"total length 0", zeroTotal, false});
    Bytes longWords = build(plain);
    // Byte 19 is a word count, and 200 words reach far beyond this small header.
    longWords[19] = 200;
    seeds.push_back({"byte 19 past the end", longWords, false});
    Bytes audioShort = build(g711);
    // The header holds three frame sizes, but its count now claims 250.
    audioShort[21] = 250;
    seeds.push_back({"size table past the header", audioShort, false});
    Spec badLength = plain;
    badLength.extension = {0x10, 0x7F, 1, 2, 3};  // tag 16 claiming 127 bytes
    // Goes through add and so stays marked readable: DataPacket_Parse accepts the header even
    // though an item inside its extension overruns.
    add("item length past the end", badLength);
    Bytes fixedOnly = build(plain);
    // Only the bytes are cut; the total length field still gives the full size.
    fixedOnly.resize(20);
    seeds.push_back({"fixed part only", fixedOnly, false});
    return seeds;
}

}  // namespace frameheader
