// NALUtoRBSP: a boost.iostreams input filter that turns the bytes of an H.264 or H.265 NAL unit
// into its raw byte sequence payload by dropping the emulation-prevention bytes, the 0x03 that
// an encoder puts after every two zero bytes so that a start code never appears inside a NAL
// unit (ITU-T H.264 clause 7.4.1, H.265 clause 7.4.2).
#pragma once

#include <boost/iostreams/char_traits.hpp>
#include <boost/iostreams/concepts.hpp>
#include <boost/iostreams/operations.hpp>

class NALUtoRBSP : public boost::iostreams::input_filter {
public:
    // A 0x03 goes exactly when the two input bytes before it are 0x00 0x00; the zero count then
    // starts again, so in 00 00 03 03 only the first 0x03 goes.
    template <typename Source>
    int get(Source& source) {
        for (;;) {
            const int c = boost::iostreams::get(source);
            if (c == EOF || c == boost::iostreams::WOULD_BLOCK) {
                return c;
            }
            const auto byte = static_cast<unsigned char>(c);
            if (byte == 0x03 && zeros_ >= 2) {
                zeros_ = 0;
                continue;
            }
            zeros_ = byte == 0x00 ? zeros_ + 1 : 0;
            return byte;
        }
    }

private:
    int zeros_ = 0;
};
