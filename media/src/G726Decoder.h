// G.726 ADPCM decoding: 2- to 5-bit code words at 8000 samples per second to 16-bit linear PCM,
// with the unpacking of code words in both bit orders cameras send (ITU-T G.726, decoder side).
#pragma once

#include <cstddef>
#include <cstdint>

// A value in the decoder's floating form: sign, exponent (number of significant bits of the
// magnitude) and a 6-bit mantissa (32 stands for zero).
struct G726Float {
    int sign = 0;
    int exp = 0;
    int mant = 32;
};

// Tables of one code size, indexed by the whole code word (sign bit included).
struct G726Tables {
    const int* dqln = nullptr;  // inverse-quantizer output levels, log2 domain x 128
    const int* w = nullptr;     // scale-factor multipliers W(I) x 16
    const int* f = nullptr;     // transition weights F(I)
};

// One stream's decoder. Set codeSize (2 to 5 bits; 0 for an unsupported bit rate) and
// msbFirst, then G726_InitState. Used by one thread at a time.
struct G726State {
    G726Tables tables;

    G726Float sr1, sr2;                                  // last two reconstructed signals
    G726Float dq1, dq2, dq3, dq4, dq5, dq6;              // last six quantized differences
    int a1 = 0, a2 = 0;                                  // second-order predictor coefficients
    int b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;  // sixth-order predictor coefficients
    int pk1 = 1, pk2 = 1;                                // signs of the last two partial reconstructed signals
    int ap = 0;                                          // speed control
    int yu = 544, yl = 34816, y = 544;                   // fast, slow and mixed quantizer scale factors
    int dms = 0, dml = 0;                                // short- and long-term averages of F(I)
    int td = 0;                                          // tone detected
    int se = 0, sez = 0;                                 // signal estimate and its sixth-order part

    int codeSize = 0;       // bits per code word: 2, 3, 4 or 5; 0 decodes nothing
    bool msbFirst = false;  // code words packed most significant bits first
};

// The code size of a G.726 bit rate in bits per second: 2 to 5, or 0 for any other rate.
int G726_CodeSizeForBitRate(int bitRate);

// Resets the state for its codeSize and msbFirst; always 0.
int G726_InitState(G726State* state);

G726Float G726_FloatFromInt(int value);
int G726_FloatMultiply(const G726Float& a, const G726Float& b);

// Decodes one code word of state->codeSize bits to one 16-bit sample.
std::int16_t G726_DecodeSample(G726State* state, int codeWord);

// Unpacks one group of codeSize bytes in the least-significant-first order into its eight code
// words. Only whole groups are passed here; the decoder handles a partial last group itself.
void G726_UnpackGroup(const std::uint8_t* group, int codeSize, std::uint8_t words[8]);

// Decodes a whole payload into samples. byteCount is the buffer's capacity in bytes on entry
// and the bytes written on return. Gives -1, writing nothing, when the capacity is smaller than
// the payload's samples (payload bits / code size, whole code words only); 0 otherwise.
int G726_Decode(G726State* state, std::int16_t* samples, int* byteCount, const std::uint8_t* payload,
                std::size_t length);
int G726_DecodeMSBFirst(G726State* state, std::int16_t* samples, int* byteCount, const std::uint8_t* payload,
                        std::size_t length);
int G726_DecodeLSBFirst(G726State* state, std::int16_t* samples, int* byteCount, const std::uint8_t* payload,
                        std::size_t length);
