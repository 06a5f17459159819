/*
 * Makes test tones and converts between 16-bit samples and mu-law by running the sox program,
 * which gives tests a reference independent of the code they check. Data passes through numbered
 * scratch files: input is written, sox is run, and the output is read back and deleted. Sound is 8
 * kHz mono throughout.
 */
#include "testpeers/Sox.h"

#include "testpeers/PeerProcess.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testpeers {

namespace {

std::filesystem::path scratch(const std::string& name) {
    static std::atomic<int> serial{0};
    return std::filesystem::path(sharedTempFolder("sox")) / (std::to_string(serial++) + "-" + name);
}

void runSox(const std::string& arguments) {
    // -D turns off dither, which would add random noise and make results differ between runs. The
    // messages of sox are dropped, so the exception carries the command itself.
    const std::string command = "sox -D " + arguments + " 2>/dev/null";
    const int status = std::system(command.c_str());
    if (status != 0)
        throw PeerError("sox failed (" + describeWaitStatus(status) + "): " + command);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

void writeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw PeerError("cannot write " + path.string());
}

// Raw files have no header, so sox must be told the format, and these options must stand directly
// before the file they describe. -L is the byte order that samplesOf() and soxEncodeMuLaw() use.
const std::string kRaw16 = "-t raw -r 8000 -c 1 -e signed-integer -b 16 -L";
const std::string kMuLaw = "-t ul -r 8000 -c 1";

std::vector<std::int16_t> samplesOf(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The bytes are made unsigned first, or a low byte of 0x80 and up would spread its sign
        // over the high one. FF FF gives 65535, which becomes -1. An odd last byte is ignored.
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

}  // namespace

void soxToneFile(const std::string& path, int hz, double seconds, double volume) {
    runSox("-n " + kRaw16 + " '" + path + "' synth " + std::to_string(seconds) + " sine " + std::to_string(hz) +
           " vol " + std::to_string(volume));
}

std::vector<std::int16_t> soxTone(int hz, double seconds, double volume) {
    const auto path = scratch("tone.raw");
    soxToneFile(path.string(), hz, seconds, volume);
    return samplesOf(readFile(path));
}

std::vector<std::uint8_t> soxEncodeMuLaw(const std::vector<std::int16_t>& samples) {
    const auto in = scratch("in.raw");
    const auto out = scratch("out.ul");
    std::string bytes;
    for (std::int16_t s : samples) {
        bytes.push_back(static_cast<char>(s & 0xFF));
        bytes.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    writeFile(in, bytes.data(), bytes.size());
    runSox(kRaw16 + " '" + in.string() + "' " + kMuLaw + " '" + out.string() + "'");
    std::filesystem::remove(in);
    const std::string coded = readFile(out);
    return {coded.begin(), coded.end()};
}

std::vector<std::int16_t> soxDecodeMuLaw(const std::vector<std::uint8_t>& codes) {
    const auto in = scratch("in.ul");
    const auto out = scratch("out.raw");
    writeFile(in, codes.data(), codes.size());
    runSox(kMuLaw + " '" + in.string() + "' " + kRaw16 + " '" + out.string() + "'");
    std::filesystem::remove(in);
    return samplesOf(readFile(out));
}

// Numbers the codes by the level they decode to, so that neighbouring levels differ by 1. Mu-law
// stores its bits inverted, with the sign on top: 0x00 is the most negative level and gives 0,
// 0x7F and 0xFF are the two zeros and give 127 and 128, and 0x80 is the most positive and gives
// 255.
int muLawRank(std::uint8_t code) {
    const int u = static_cast<std::uint8_t>(~code);
    const int magnitude = u & 0x7F;
    return (u & 0x80) != 0 ? 127 - magnitude : 128 + magnitude;
}

}  // namespace testpeers
