// Decodes delivered frames with libavcodec, as a player would, and counts what went wrong. Tests
// use it to prove that a parser's frames are whole and in order: a frame with a missing slice, a
// lost parameter set or bytes out of place makes the decoder complain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testpeers {

class AvDecodeCheck {
public:
    enum class Codec { H264, HEVC, MPEG4, MJPEG, H263, G726, G726LE, AMRNB, AAC, PCMU, PCMA };

    // What an audio decoder must be told: rate, channels, bits per code word (G.726) and the
    // codec configuration (AAC: the AudioSpecificConfig).
    struct Audio {
        int sampleRate = 8000;
        int channels = 1;
        int bitsPerCodedSample = 0;
        std::vector<std::uint8_t> extradata;
    };

    explicit AvDecodeCheck(Codec codec);
    AvDecodeCheck(Codec codec, const Audio& audio);
    ~AvDecodeCheck();
    AvDecodeCheck(const AvDecodeCheck&) = delete;
    AvDecodeCheck& operator=(const AvDecodeCheck&) = delete;

    // Decodes one frame (Annex B start codes for H.264 and HEVC). Returns false when the decoder
    // refused it or reported an error while decoding it.
    bool decode(const std::uint8_t* data, std::size_t length);
    // Drains the decoder; false when that reported an error.
    bool flush();

    // Frames fed, pictures (audio: decoded frames) out, errors (refusals, error log lines,
    // corrupt pictures), audio samples out.
    int fed() const { return fed_; }
    long samples() const { return samples_; }
    int pictures() const { return pictures_; }
    int errors() const { return errors_; }
    // Size of the last picture out; 0 before the first.
    int width() const { return width_; }
    int height() const { return height_; }
    // The first error's text, for test messages.
    const std::string& firstError() const { return firstError_; }

private:
    bool receive();
    void noteError(const std::string& text);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    int fed_ = 0;
    int pictures_ = 0;
    long samples_ = 0;
    int errors_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::string firstError_;
};

}  // namespace testpeers
