// The fake devices' header writer (testpeers/frameheader.py) against the C++ one
// (FrameHeaderBuilder.h) and the reader: one case table, built by both, bytes compared, and the
// Python bytes read back.
#include "FrameHeaderBuilder.h"

#include "DataPacket.h"
#include "FrameHeaderTestUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using frameheader::Bytes;
using frameheader::Spec;
using frameheader::test::ExactBuffer;
using frameheader::test::toHex;

// An extension item as both sides describe it.
struct Item {
    // Goes to the Python writer through toJson, while bytes is appended to the C++ spec's
    // extension. Both must describe the same item, or the comparison fails without either writer
    // being at fault.
    std::string json;
    Bytes bytes;
};

// Writes a JSON array of numbers from an array or a vector: {1, 2} gives "[1,2]", an empty one
// "[]". A size above 1 means an element already follows the bracket, so a comma is due.
// std::to_string prints 8-bit values as numbers, not characters.
std::string list(const auto& values) {
    std::string out = "[";
    for (const auto& v : values) {
        out += (out.size() > 1 ? "," : "") + std::to_string(v);
    }
    return out + "]";
}

// JSON literals; a bool streamed directly would come out as 1 or 0.
const char* boolean(bool b) { return b ? "true" : "false"; }

Item tag16(const std::array<std::uint16_t, 6>& values) {
    return {R"({"kind":"tag16","values":)" + list(values) + "}", frameheader::tag16Item(values)};
}
// Each entry becomes a positional array of number, triggered, level and coordinates, for example
// [3,true,90,[7,8,9,10]]. There are no keys, so the order here is part of the agreement with the
// Python script.
Item tag17(const std::vector<frameheader::WindowEntry>& entries) {
    std::string json = R"({"kind":"tag17","entries":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // The std::string around "[" is needed: the comma expression is a plain char pointer, and
        // two pointers cannot be added.
        json += (i ? "," : "") + std::string("[") + std::to_string(e.number) + "," + boolean(e.triggered) + "," +
                std::to_string(e.level) + "," + list(e.coordinates) + "]";
    }
    return {json + "]}", frameheader::tag17Item(entries)};
}
Item tag18(std::uint32_t mask, std::uint8_t lead) {
    return {R"({"kind":"tag18","mask":)" + std::to_string(mask) + R"(,"lead":)" + std::to_string(lead) + "}",
            frameheader::tag18Item(mask, lead)};
}
// Positional like the tag17 entries: {6, false, 7, {}} becomes [6,false,7,[]].
Item tag20(const std::vector<frameheader::ExtRecord>& records) {
    std::string json = R"({"kind":"tag20","records":[)";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        json += (i ? "," : "") + std::string("[") + std::to_string(r.identifier) + "," + boolean(r.flag) + "," +
                std::to_string(r.value) + "," + list(r.values) + "]";
    }
    return {json + "]}", frameheader::tag20Item(records)};
}
Item tag24(bool bit) {
    return {R"({"kind":"tag24","bit":)" + std::string(boolean(bit)) + "}", frameheader::tag24Item(bit)};
}
Item bit(std::uint32_t tag, bool b) {
    return {R"({"kind":"bit","tag":)" + std::to_string(tag) + R"(,"bit":)" + boolean(b) + "}",
            frameheader::bitItem(tag, b)};
}
// The value travels as hex text because JSON has no form for raw bytes: item(0, {0x37}) sends
// "value":"37".
Item item(std::uint32_t tag, const Bytes& value) {
    return {R"({"kind":"item","tag":)" + std::to_string(tag) + R"(,"value":")" + toHex(value) + "\"}",
            frameheader::item(tag, value)};
}
// Carries hand-made bytes that the C++ side puts into the extension unchanged, with no tag or
// length added.
Item raw(const Bytes& bytes) { return {R"({"kind":"raw","value":")" + toHex(bytes) + "\"}", bytes}; }

struct Case {
    std::string name;
    Spec spec;
    // Kept apart from spec.extension, which the test fills from these in list order. An extension
    // set directly in spec would not reach Python, as toJson does not write it.
    std::vector<Item> items;
    bool refused = false;                                    // both writers refuse it
    std::function<void(const TMediaDataPacketInfo&)> check;  // on the record read from Python's bytes
};

// Produces one line without a line break, since runPython sends one case per line. Strings are not
// escaped, so code must not contain quotes or backslashes. The code and time_zone keys are left
// out when the spec does not set them.
std::string toJson(const Case& c) {
    const Spec& s = c.spec;
    std::ostringstream out;
    out << "{\"media_type\":" << s.mediaType;
    if (!s.code.empty()) {
        out << ",\"code\":\"" << s.code << "\"";
    }
    out << ",\"frame_type\":" << s.frameType << ",\"seconds\":" << s.seconds << ",\"milliseconds\":" << s.milliseconds
        << ",\"local_time\":" << boolean(s.localTime) << ",\"digital_inputs\":" << s.digitalInputs
        << ",\"digital_outputs\":" << s.digitalOutputs << ",\"state_a\":" << boolean(s.stateA)
        << ",\"state_v\":" << boolean(s.stateV) << ",\"windows\":[";
    // All three windows are written, absent ones too, so that a window's place in the array is its
    // index.
    for (std::size_t w = 0; w < 3; ++w) {
        const frameheader::Window& win = s.windows[w];
        // The int() casts make 8-bit values print as numbers; a stream would write them as
        // characters.
        out << (w ? "," : "") << "[" << boolean(win.present) << "," << boolean(win.triggered) << "," << int(win.level)
            << "," << list(win.coordinates) << "]";
    }
    out << "],\"frame_sizes\":" << list(s.frameSizes) << ",\"fixed_frame_size\":" << boolean(s.fixedFrameSize)
        << ",\"sample_rate\":" << s.sampleRate << ",\"channels\":" << int(s.channels)
        << ",\"codec_parameter\":" << s.codecParameter << ",\"codec_parameter_flag\":" << boolean(s.codecParameterFlag)
        << ",\"payload_length\":" << s.payloadLength;
    if (s.timeZone) {
        out << ",\"time_zone\":[" << int(s.timeZone->index) << "," << boolean(s.timeZone->daylightSaving) << ","
            << boolean(s.timeZone->filledByReceiver) << "]";
    }
    out << ",\"extension\":[";
    for (std::size_t i = 0; i < c.items.size(); ++i) {
        out << (i ? "," : "") << c.items[i].json;
    }
    out << "]}";
    return out.str();
}

// Runs "/usr/bin/python3 frameheader.py build" over the JSON lines and returns its output lines.
std::vector<std::string> runPython(const std::vector<std::string>& lines) {
    // A writable array, because mkstemp replaces the X's in place. The unique name keeps test
    // processes running side by side from sharing a file.
    char path[] = "/tmp/frameheader-cases-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return {};
    }
    ::close(fd);
    {
        // The inner block closes the stream, and so flushes it, before the command below reads the
        // file.
        std::ofstream file(path);
        for (const std::string& line : lines) {
            file << line << "\n";
        }
    }
    // Error output is merged into the result so that a Python traceback can be seen. Its extra
    // lines also upset the line count that the test checks.
    const std::string command =
        std::string("/usr/bin/python3 ") + TIDEWELL_TESTPEERS_DIR + "/frameheader.py build < " + path + " 2>&1";
    std::vector<std::string> out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::string current;
        // ch is an int so that EOF stays distinct from a byte of 0xFF.
        for (int ch; (ch = std::fgetc(pipe)) != EOF;) {
            if (ch == '\n') {
                out.push_back(current);
                current.clear();
            } else {
                current += static_cast<char>(ch);
            }
        }
        // pclose gives the exit status of the command, and anything but 0 is a failure. A case the
        // script refuses must therefore come back as an output line, not as a failing exit. Text
        // after the last line break is not in out; it appears only in the message here.
        const int status = ::pclose(pipe);
        EXPECT_EQ(status, 0) << "frameheader.py failed: " << current;
    } else {
        ADD_FAILURE() << "cannot run " << command;
    }
    ::unlink(path);
    // After a failure this may be empty or incomplete; the caller's size check stops the test
    // then.
    return out;
}

// Builds the shared case table. Many specs are copies of an earlier one, so a change to base or
// g726 also alters the cases derived from it.
std::vector<Case> cases() {
    std::vector<Case> all;
    Spec base;
    base.seconds = 1'700'000'123;
    base.milliseconds = 321;
    base.payloadLength = 4000;

    all.push_back({"h264 plain", base, {}, false, [](const TMediaDataPacketInfo& info) {
                       EXPECT_EQ(info.headerLength, 24u);
                       EXPECT_EQ(info.payloadLength, 4000u);
                       EXPECT_EQ(info.milliseconds, 321u);
                   }});

    Spec windows = base;
    windows.mediaType = kTidewellMediaMPEG4;
    windows.frameType = 3;
    windows.digitalInputs = 0xC3;
    windows.digitalOutputs = 0xD;
    windows.stateA = true;
    windows.stateV = true;
    // Window 1 stays absent between two present ones, to show that the reader keeps window 2 at
    // index 2 and does not close the gap.
    windows.windows[0] = {true, false, 127, {1023, 0, 512, 511}};
    windows.windows[2] = {true, true, 64, {1, 2, 3, 4}};
    all.push_back({"mp4v windows and states", windows, {}, false, [](const TMediaDataPacketInfo& info) {
                       EXPECT_EQ(info.frameType, 3u);
                       EXPECT_EQ(info.digitalInputs, 0xC3u);
                       EXPECT_EQ(info.digitalOutputs, 0xDu);
                       EXPECT_EQ(info.motionWindows[0].level, 127);
                       EXPECT_EQ(info.motionWindows[1].present, 0);
                       EXPECT_EQ(info.windowCoordinates[2][3], 4);
                       EXPECT_EQ(info.stateV, 1);
                   }});

    Spec device = base;
    device.mediaType = kTidewellMediaH265;
    // Set only to be overridden: the tag17 item below carries its own windows, and the check
    // expects window 1 to be absent afterwards.
    device.windows[1] = {true, true, 3, {10, 20, 30, 40}};
    device.timeZone = frameheader::TimeZone{84, true, false};
    // The items are written in this order. tag24 comes before item(0, ...) because an extension
    // that starts with a zero byte is refused, as a case further down shows.
    all.push_back({"h265 device header with every item",
                   device,
                   {tag24(true), item(0, {0x37}), bit(1, true), tag16({1, 2, 3, 4, 5, 65535}),
                    tag17({{3, true, 90, {7, 8, 9, 10}}, {0, false, 1, {1, 1, 1, 1}}}), tag18(0x9, 0x01),
                    tag20({{5, true, 100, {1, 2, 3, 4, 5, 6, 7, 8}}, {6, false, 7, {}}}), item(200, Bytes(300, 0x5A))},
                   false,
                   [](const TMediaDataPacketInfo& info) {
                       EXPECT_EQ(info.mediaType, kTidewellMediaH265);
                       EXPECT_EQ(info.deviceTimeZone, 1);
                       // The index counts quarter hours from -12 hours: 84 * 900 - 43200 = 32400
                       // seconds, or nine hours ahead of UTC.
                       EXPECT_EQ(info.timeZoneOffset, 84 * 900 - 43200);
                       EXPECT_EQ(info.dstOffset, -3600);
                       // The item's value sits in the low bits with 0x10000 added: true gives
                       // 0x10001 here, and 0x37 gives 0x10037 in the next line.
                       EXPECT_EQ(info.tag24Word, 0x10001u);
                       EXPECT_EQ(info.tag0Word, 0x10037u);
                       EXPECT_EQ(info.tag1Bit, 1);
                       EXPECT_EQ(info.tag16Values[5], 65535);
                       EXPECT_EQ(info.motionWindows[1].present, 0);
                       // Entry number 3 lands at index 2, so the numbers in tag17 count from 1 for
                       // this window.
                       EXPECT_EQ(info.motionWindows[2].level, 90);
                       EXPECT_EQ(info.digitalOutputs, 0x9u);
                       std::uint8_t records[2 * kDataPacketExtRecordSize];
                       // DataPacket_GetExtRecords takes a non-const record and sets extRecordCount
                       // in it, while info is const here.
                       TMediaDataPacketInfo copy = info;
                       ASSERT_EQ(DataPacket_GetExtRecords(&copy, records, sizeof records), 0u);
                       EXPECT_EQ(copy.extRecordCount, 2);
                       EXPECT_EQ(records[0], 5);
                   }});

    Spec meta;
    meta.mediaType = kTidewellMediaMetadata;
    meta.payloadLength = 33;
    // Index 48 is the zero point: 48 * 900 - 43200 = 0.
    meta.timeZone = frameheader::TimeZone{48, false, false};
    all.push_back({"metadata", meta, {}, false, [](const TMediaDataPacketInfo& info) {
                       EXPECT_EQ(info.mediaType, kTidewellMediaMetadata);
                       EXPECT_EQ(info.headerLength, 24u);
                       EXPECT_EQ(info.timeZoneOffset, 0);
                   }});

    Spec mulaw;
    mulaw.mediaType = kTidewellMediaG711MuLaw;
    mulaw.code = "G711";
    mulaw.frameSizes = {160, 160, 160, 80};
    mulaw.localTime = false;
    all.push_back({"G711 code, four sizes", mulaw, {}, false, [](const TMediaDataPacketInfo& info) {
                       EXPECT_EQ(info.mediaType, kTidewellMediaG711MuLaw);
                       EXPECT_EQ(info.frameCount, 4u);
                       // No payload length is set for audio here; the reader's value is the sum of
                       // the frame sizes, 3 * 160 + 80 = 560.
                       EXPECT_EQ(info.payloadLength, 560u);
                       EXPECT_EQ(info.sampleRate, 8000u);
                   }});

    Spec g726;
    g726.mediaType = kTidewellMediaG726;
    g726.frameSizes = {40, 41};
    g726.sampleRate = 8000;
    g726.channels = 1;
    g726.codecParameter = 0xABCDEF;
    g726.codecParameterFlag = true;
    all.push_back({"G.726 with both blocks", g726, {}, false, [](const TMediaDataPacketInfo& info) {
                       EXPECT_EQ(info.codecParameter.value, 0xABCDEFu);
                       EXPECT_EQ(info.codecParameter.flag, 1);
                       EXPECT_EQ(info.payloadLength, 81u);
                   }});

    Spec aac;
    aac.mediaType = kTidewellMediaAAC;
    aac.frameSizes = std::vector<std::uint32_t>(200, 371);
    aac.fixedFrameSize = true;
    aac.sampleRate = 48000;
    aac.channels = 2;
    all.push_back({"AAC 200 fixed frames", aac, {}, false, [](const TMediaDataPacketInfo& info) {
                       EXPECT_EQ(info.frameCount, 200u);
                       EXPECT_EQ(info.sampleRate, 48000u);
                       EXPECT_EQ(info.channels, 2);
                       // 28 bytes cannot hold 200 separate sizes, so this shows that fixed-size
                       // frames store their common size without a full table.
                       EXPECT_EQ(info.headerLength, 28u);
                   }});

    Spec amr;
    amr.mediaType = kTidewellMediaAMRStorage;
    amr.frameSizes = std::vector<std::uint32_t>(255, 32);
    amr.sampleRate = 16000;
    amr.channels = 1;
    all.push_back({"SAMR 255 sizes", amr, {}, false, [](const TMediaDataPacketInfo& info) {
                       EXPECT_EQ(info.frameCount, 255u);
                       // The spec asks for 16000, but the reader is expected to report 8000 for
                       // this media type whatever rate was written.
                       EXPECT_EQ(info.sampleRate, 8000u);
                   }});

    Spec shortForms = base;
    shortForms.mediaType = kTidewellMediaJPEG;
    all.push_back({"raw short item forms",
                   shortForms,
                   {raw({0xD0, 0x22, 0xC1, 0xFF})},
                   false,
                   [](const TMediaDataPacketInfo& info) { EXPECT_EQ(info.tag0Word, 0x10022u); }});

    // From here on come the refused cases. Their check is nullptr, as there is no record to read.
    Spec noFrames;
    noFrames.mediaType = kTidewellMediaG711ALaw;
    all.push_back({"audio without frames", noFrames, {}, true, nullptr});
    // mulaw is accepted on its own above, so the added item alone can be the cause of the refusal.
    // The cases below likewise change one thing in an accepted spec.
    Spec audioItems = mulaw;
    all.push_back({"extension items on audio", audioItems, {tag24(true)}, true, nullptr});
    all.push_back({"items starting with a zero byte", base, {item(0, {1})}, true, nullptr});
    Spec halfRate = g726;
    halfRate.channels = 0;
    all.push_back({"rate without channels", halfRate, {}, true, nullptr});
    return all;
}

TEST(FrameHeaderPython, WritesTheSameBytesAsTheCppBuilderAndTheReaderTakesThem) {
    const std::vector<Case> table = cases();
    std::vector<std::string> lines;
    for (const Case& c : table) {
        lines.push_back(toJson(c));
    }
    const std::vector<std::string> out = runPython(lines);
    // Output lines and cases are matched by index, so a missing or extra line would set every
    // later case against the wrong bytes.
    ASSERT_EQ(out.size(), table.size());

    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        SCOPED_TRACE(c.name);
        Spec spec = c.spec;
        // Only the C++ spec needs the item bytes joined on; Python received the same items inside
        // the JSON line.
        for (const Item& it : c.items) {
            spec.extension.insert(spec.extension.end(), it.bytes.begin(), it.bytes.end());
        }
        if (c.refused) {
            EXPECT_THROW(frameheader::build(spec), std::invalid_argument);
            // rfind from position 0 can match only at the start, so this is a prefix test. The
            // script answers a refused case with a line beginning "error ".
            EXPECT_EQ(out[i].rfind("error ", 0), 0u) << out[i];
            continue;
        }
        const Bytes cpp = frameheader::build(spec);
        // Must stop on a mismatch: out[i] may be an error text, and fromHex would throw on
        // characters that are not hex.
        ASSERT_EQ(out[i], toHex(cpp));

        ExactBuffer python(frameheader::test::fromHex(out[i]));
        TMediaDataPacketInfo info{};
        info.data = python.data();
        info.recordSize = kTidewellMediaPacketInfoSize;
        ASSERT_EQ(DataPacket_ParseExtensionRemote(&info, python.size()), kDataPacketOk);
        // The buffer holds the header alone, with no payload behind it, so the header must end
        // exactly where the buffer does even when it announces 4000 payload bytes.
        EXPECT_EQ(info.headerLength, python.size());
        EXPECT_EQ(info.mediaType, spec.mediaType);
        if (c.check) {
            c.check(info);
        }
    }
}

}  // namespace
