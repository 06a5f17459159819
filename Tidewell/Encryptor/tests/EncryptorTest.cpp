/*
 * Checks Encryptor against the openssl command line tool, which serves as an independent reference
 * for ciphertext, padding and key handling. A global GoogleTest environment probes the
 * process-wide instance before any test runs and stores what it saw, because mode and key live in
 * that one instance and later tests change them. The AES tests share a fixture that switches AES
 * on and sets key A before each test, then returns to copy mode. Output buffers start filled with
 * '#', so a refused call that still wrote something shows up. The last test flips key and mode
 * from two threads while four others encrypt and decrypt, and accepts only results that belong to
 * one whole key or to copy mode.
 */
#include "Encryptor.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. posix_spawnp gets it below, so the child openssl
// runs with the same environment as the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Test keys only; the component itself holds none.
const std::string kKeyA = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
// Lower case, while key A is upper case, so both digit ranges of the key parser are exercised.
const std::string kKeyB = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b4a1f3c5d6e7f8091";

// Also the largest out capacity that decrypt accepts in AES mode, which makes it the usual buffer
// size in the tests below.
constexpr std::size_t kArea = Encryptor::kWorkAreaSize;

// The loop variable is unsigned: with a signed char a byte from 0x80 up would give a negative
// index after the shift.
std::string upperHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex;
}

// tolower is defined for unsigned char values and EOF, hence the cast before the call.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// n bytes that never contain a zero byte, so the "ends at its first zero" rule stays out of the way.
std::string patternBytes(std::size_t n) {
    // The remainder runs from 0 to 254 and the +1 moves it to 1 to 255. For i = 0 the byte is 4;
    // for i = 36 the sum is 255, the remainder 0 and the byte 1. As 7 and 255 share no factor, the
    // pattern repeats only after 255 bytes.
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>((i * 7 + 3) % 255 + 1);
    }
    return bytes;
}

using testsupport::readText;
using ScratchDir = testsupport::TempDir;

// Runs `openssl enc -aes-256-cbc -K <key> -iv <first 16 key bytes>` on `input`. Returns its
// output, or nothing when openssl exits with an error (as it does on bad padding). Throws when
// openssl cannot be started at all, so a missing tool fails the test.
std::optional<std::string> opensslCbc(bool encrypting, const std::string& keyHex, const std::string& input,
                                      bool padding = true) {
    // Data goes in and out through files, so the parent can simply wait for the child without
    // feeding and draining pipes.
    ScratchDir scratch;
    const fs::path inPath = scratch.path() / "in";
    const fs::path outPath = scratch.path() / "out";
    {
        // The inner scope closes the stream, and so flushes it, before openssl opens the file.
        std::ofstream file(inPath, std::ios::binary);
        file.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    // The first 32 hex digits are the first 16 key bytes, the same bytes the component uses as its
    // IV. Any other IV would change the first block and, through CBC chaining, every later one on
    // encryption.
    std::vector<std::string> args = {
        "openssl", "enc",           encrypting ? "-e" : "-d", "-aes-256-cbc", "-K",
        keyHex,    "-iv",           keyHex.substr(0, 32),     "-in",          inPath.string(),
        "-out",    outPath.string()};
    // With -nopad, input must be whole 16-byte blocks: encryption adds nothing, and decryption
    // hands back the last block with its padding bytes still in place.
    if (!padding) {
        args.push_back("-nopad");
    }
    // The pointers refer to the strings inside args, so args must not change or go away until the
    // spawn call has returned. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Several tests make openssl fail on purpose; its error messages would only clutter the test
    // output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH and returns an error number directly instead of
    // setting errno.
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start openssl");
    }
    int status = 0;
    // A child ended by a signal throws here instead of giving an empty result, so a crash of the
    // reference tool cannot pass for refused padding.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        throw std::runtime_error("openssl did not exit normally");
    }
    if (WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return readText(outPath);
}

// Throws rather than returning an empty string, so a failed reference run stops the test instead
// of being compared as if it were a ciphertext.
std::string opensslEncryptHex(const std::string& keyHex, const std::string& plain) {
    const auto cipher = opensslCbc(true, keyHex, plain);
    if (!cipher) {
        throw std::runtime_error("openssl refused to encrypt");
    }
    return upperHex(*cipher);
}

// Encrypts already padded blocks without adding padding: ciphertexts whose padding is whatever
// the test wrote.
std::string opensslRawEncryptHex(const std::string& keyHex, const std::string& blocks) {
    // The length of blocks must be a multiple of 16, as openssl adds no padding here and refuses a
    // partial block.
    const auto cipher = opensslCbc(true, keyHex, blocks, false);
    if (!cipher) {
        throw std::runtime_error("openssl refused to encrypt");
    }
    return upperHex(*cipher);
}

// What decrypt returns for a plaintext that openssl accepted: its length, or the length up to
// its first zero byte when it ends in one.
int expectedTextLength(const std::string& plain) {
    // Mirrors the length rule in decrypt: "ab", a zero, "cd" counts 5 because the last byte is not
    // zero, while the same bytes with one more zero at the end count 2.
    if (!plain.empty() && plain.back() == '\0') {
        return static_cast<int>(plain.find('\0'));
    }
    return static_cast<int>(plain.size());
}

// Makes fd 1 point at a file while alive; text() gives what was written.
class StdoutCapture {
public:
    // The flush sends text already buffered to the real output before descriptor 1 moves. The
    // redirection is done on the descriptor because the component writes through the C stream
    // stdout, which keeps using descriptor 1.
    StdoutCapture() : path_(scratch_.path() / "stdout") {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        // Descriptor 1 now refers to the file itself, so the extra descriptor can go.
        close(fd);
    }
    ~StdoutCapture() { restore(); }
    // Ends the capture before reading: without the flush in restore, buffered bytes could be
    // missing from the file. Output after this call goes to the real stdout again.
    std::string text() {
        restore();
        return readText(path_);
    }

private:
    // Runs at most once, since saved_ becomes -1; the destructor may therefore follow a call to
    // text(). The flush must come before dup2, or captured text would land in the real output.
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    // Must stay declared before path_: members are built in declaration order and the constructor
    // derives path_ from this directory.
    ScratchDir scratch_;
    fs::path path_;
    int saved_ = -1;
};

// ---------------------------------------------------------------------------------------------
// What a fresh process sees. The probe runs before any test touches the instance, so it holds
// whatever order or filter the tests run in.

struct FreshInstanceProbe {
    // Each default differs from the value the test expects, so a probe that never ran fails the
    // test instead of passing by accident.
    bool sameInstanceEverywhere = false;
    int copyEncryptResult = 0;
    std::string copyEncryptOut;
    int copyDecryptResult = 0;
    std::string copyDecryptOut;
    int aesWithoutKeyEncrypt = 0;
    int aesWithoutKeyDecrypt = 0;
};

// A local static is built on first use, so the environment that fills the probe and the test that
// reads it share one object regardless of static initialisation order.
FreshInstanceProbe& freshProbe() {
    static FreshInstanceProbe probe;
    return probe;
}

// GoogleTest runs SetUp of a global environment once per test run, ahead of the first test, also
// when a filter selects a single test.
class FreshInstanceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        FreshInstanceProbe& probe = freshProbe();
        constexpr int kThreads = 8;
        std::vector<Encryptor*> seen(kThreads, nullptr);
        // The latch releases all eight threads together, so that their first calls to instance()
        // overlap as far as possible. The vector has its full size beforehand and each thread
        // writes its own element, so no lock is needed.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing it; the rest is
            // captured by reference, which holds because the threads are joined before SetUp
            // returns.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[static_cast<std::size_t>(i)] = &Encryptor::instance();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        probe.sameInstanceEverywhere =
            std::all_of(seen.begin(), seen.end(), [&](Encryptor* e) { return e == seen.front(); });

        Encryptor& encryptor = Encryptor::instance();
        const std::string text = "plain record";
        char out[64] = {};
        // Copy mode writes no terminator, so the recorded text is cut by the input length rather
        // than read as a C string.
        probe.copyEncryptResult = encryptor.encrypt(text.data(), text.size(), out, sizeof out);
        probe.copyEncryptOut.assign(out, text.size());
        const std::string hex = "0011AABB";
        char back[64] = {};
        probe.copyDecryptResult = encryptor.decrypt(hex.data(), hex.size(), back, sizeof back);
        probe.copyDecryptOut.assign(back, hex.size());

        // This step depends on no key having been set in the process yet: once setKeyinHexStr
        // succeeds, nothing in the class clears the key again.
        encryptor.setMode(1);
        char scratch[kArea] = {};
        probe.aesWithoutKeyEncrypt = encryptor.encrypt(text.data(), text.size(), scratch, sizeof scratch);
        // 32 valid digits make one whole block, so the input itself meets the length and digit
        // rules of decrypt.
        const std::string cipherHex(32, 'A');
        probe.aesWithoutKeyDecrypt = encryptor.decrypt(cipherHex.data(), cipherHex.size(), scratch, sizeof scratch);
        // Back to copy mode, so that the first test finds the instance in the mode it was created
        // with.
        encryptor.setMode(0);
    }
};

// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object and deletes it, so nothing here may do so.
[[maybe_unused]] ::testing::Environment* const kFreshInstanceEnvironment =
    ::testing::AddGlobalTestEnvironment(new FreshInstanceEnvironment);

// Reads the stored results and leaves the instance alone, whose state at this point depends on
// which tests ran earlier.
TEST(EncryptorFreshInstance, IsOneInstanceThatCopiesUntilAesIsSwitchedOn) {
    const FreshInstanceProbe& probe = freshProbe();
    EXPECT_TRUE(probe.sameInstanceEverywhere);
    EXPECT_EQ(probe.copyEncryptResult, 12);
    EXPECT_EQ(probe.copyEncryptOut, "plain record");
    EXPECT_EQ(probe.copyDecryptResult, 8);
    EXPECT_EQ(probe.copyDecryptOut, "0011AABB");
    // AES switched on before any caller gave a key: refused rather than run with a zero key.
    EXPECT_EQ(probe.aesWithoutKeyEncrypt, -1);
    EXPECT_EQ(probe.aesWithoutKeyDecrypt, -1);
}

// ---------------------------------------------------------------------------------------------
// Copy mode.

TEST(EncryptorPassThrough, CopiesWithinCapacityInBothDirections) {
    // With sameBuffer the input buffer is passed as out too, and expected is the return value, -1
    // for a refused call.
    struct Case {
        const char* name;
        bool decrypting;
        std::size_t inLength;
        std::size_t outCapacity;
        bool sameBuffer;
        bool nullIn;
        bool nullOut;
        int expected;
    };
    // The in-place rows pass capacity 0 and still succeed, because passThrough returns for in ==
    // out before it looks at the capacity. The 9000-byte row shows that the limit of 2047 input
    // bytes belongs to AES mode alone.
    const Case cases[] = {
        {"encrypt fits exactly", false, 10, 10, false, false, false, 10},
        {"encrypt one short", false, 10, 9, false, false, false, -1},
        {"encrypt in place", false, 10, 0, true, false, false, 10},
        {"encrypt empty", false, 0, 10, false, false, false, -1},
        {"encrypt null in", false, 10, 10, false, true, false, -1},
        {"encrypt null out", false, 10, 10, false, false, true, -1},
        {"encrypt longer than the AES limits", false, 9000, 9000, false, false, false, 9000},
        {"decrypt fits exactly", true, 10, 10, false, false, false, 10},
        {"decrypt one short", true, 10, 9, false, false, false, -1},
        {"decrypt in place", true, 10, 0, true, false, false, 10},
        {"decrypt empty", true, 0, 10, false, false, false, -1},
        {"decrypt null in", true, 10, 10, false, true, false, -1},
        {"decrypt null out", true, 10, 10, false, false, true, -1},
    };
    Encryptor& encryptor = Encryptor::instance();
    encryptor.setMode(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffers hold at least one byte even for length or capacity 0; the call itself
        // receives the real numbers from the table.
        std::string input = patternBytes(std::max<std::size_t>(c.inLength, 1));
        std::string output(std::max<std::size_t>(c.outCapacity, 1), '#');
        const std::string inputBefore = input;
        const char* in = c.nullIn ? nullptr : input.data();
        char* out = c.nullOut ? nullptr : (c.sameBuffer ? input.data() : output.data());
        const int result = c.decrypting ? encryptor.decrypt(in, c.inLength, out, c.outCapacity)
                                        : encryptor.encrypt(in, c.inLength, out, c.outCapacity);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(input, inputBefore);
        // A successful copy must match the input. After a refusal the separate buffer must still
        // be all '#'; in the null-out rows it was never passed at all.
        if (c.expected > 0 && !c.sameBuffer) {
            EXPECT_EQ(output.substr(0, c.inLength), input.substr(0, c.inLength));
        } else if (!c.sameBuffer) {
            EXPECT_EQ(output, std::string(output.size(), '#'));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// AES mode.

class EncryptorAes : public ::testing::Test {
protected:
    // The key stays in the shared instance from one test to the next, so it is set again here;
    // otherwise a test that ended with another key would affect its successor.
    void SetUp() override {
        encryptor.setMode(1);
        ASSERT_EQ(encryptor.setKeyinHexStr(kKeyA.c_str()), 1);
    }
    void TearDown() override { encryptor.setMode(0); }

    // Encrypts into a fresh buffer of outCapacity bytes; out receives what was written.
    int encryptText(const std::string& plain, std::size_t outCapacity, std::string* out = nullptr) {
        // The '#' fill makes writes visible. After a refused call the caller gets the entire
        // buffer and can check that it is unchanged; after success just the returned number of
        // characters, as encrypt writes no terminator.
        std::string buffer(outCapacity, '#');
        const int result = encryptor.encrypt(plain.data(), plain.size(), buffer.data(), outCapacity);
        if (out != nullptr) {
            *out = result > 0 ? buffer.substr(0, static_cast<std::size_t>(result)) : buffer;
        }
        return result;
    }
    // Decrypts into a fresh buffer of outCapacity bytes; out receives the whole buffer.
    int decryptHex(const std::string& hex, std::size_t outCapacity, std::string* out = nullptr) {
        // Callers get the buffer uncut because decrypt writes more than its return value says:
        // zeros follow the text where the padding was.
        std::string buffer(std::max<std::size_t>(outCapacity, 1), '#');
        const int result = encryptor.decrypt(hex.data(), hex.size(), buffer.data(), outCapacity);
        if (out != nullptr) {
            *out = buffer;
        }
        return result;
    }

    // Every fixture object refers to the same instance, so tests in one process share its mode and
    // key.
    Encryptor& encryptor = Encryptor::instance();
};

TEST_F(EncryptorAes, AgreesWithOpensslBothWays) {
    struct Case {
        const char* name;
        std::string plain;
        bool encrypts;  // within the 4096-character output of encrypt
        bool decrypts;  // within the 8192-character input of decrypt
    };
    std::string highBytes;
    // Bytes from 0x80 up are negative where char is signed, which would expose a missing
    // conversion to unsigned in the hex code.
    for (int b = 0x80; b <= 0xFF; ++b) {
        highBytes += static_cast<char>(b);
    }
    // The two directions have different limits. 4080 bytes gain 16 pad bytes and 4095 gain one;
    // both reach 4096 bytes, or 8192 hex characters, which decrypt still takes. 4096 bytes pad to
    // 4112, or 8224 characters, one block too many. Empty text is refused by encrypt as length 0,
    // yet its ciphertext, a single block of padding, decrypts to length 0.
    const Case cases[] = {
        {"empty", "", false, true},
        {"1 byte", patternBytes(1), true, true},
        {"15 bytes", patternBytes(15), true, true},
        {"16 bytes", patternBytes(16), true, true},
        {"17 bytes", patternBytes(17), true, true},
        {"longest encrypt input, 2047 bytes", patternBytes(2047), true, true},
        {"4080 bytes, 8192 hex characters", patternBytes(4080), false, true},
        {"4095 bytes, 8192 hex characters", patternBytes(4095), false, true},
        {"4096 bytes", patternBytes(4096), false, false},
        {"UTF-8 text",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC \xE2\x9C\x93",
         true, true},
        {"bytes 0x80 to 0xFF", highBytes, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expectedHex = opensslEncryptHex(kKeyA, c.plain);

        std::string hex;
        const int encrypted = encryptText(c.plain, kArea, &hex);
        if (c.encrypts) {
            EXPECT_EQ(encrypted, static_cast<int>(expectedHex.size()));
            EXPECT_EQ(hex, expectedHex);
        } else {
            EXPECT_EQ(encrypted, -1);
        }

        // What openssl encrypted, in either case of hex digit.
        for (const std::string& input : {expectedHex, lowerCase(expectedHex)}) {
            std::string plain;
            const int decrypted = decryptHex(input, kArea, &plain);
            if (c.decrypts) {
                // None of these texts ends in a zero byte, so the full length is expected. The
                // assertion stops the test before the text comparison if the length is wrong.
                ASSERT_EQ(decrypted, static_cast<int>(c.plain.size()));
                EXPECT_EQ(plain.substr(0, c.plain.size()), c.plain);
            } else {
                EXPECT_EQ(decrypted, -1);
            }
        }
    }
}

TEST_F(EncryptorAes, RoundTripsInPlaceAndZeroesWherePaddingWas) {
    for (const std::size_t length : {1u, 15u, 16u, 17u, 100u, 2047u}) {
        SCOPED_TRACE(length);
        const std::string plain = patternBytes(length);
        // PKCS#7 adds at least one byte, so a full block grows by another: 15 gives 16, while 16
        // and 17 both give 32.
        const std::size_t padded = (length / 16 + 1) * 16;
        std::vector<char> buffer(kArea, '#');
        std::copy(plain.begin(), plain.end(), buffer.begin());

        // Input and output overlap completely. This works because encrypt copies the text to its
        // own work area before it writes the first digit. For 2047 bytes the 4096 digits fill the
        // buffer exactly.
        const int encrypted = encryptor.encrypt(buffer.data(), length, buffer.data(), buffer.size());
        ASSERT_EQ(encrypted, static_cast<int>(2 * padded));
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + encrypted,
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }));

        const int decrypted =
            encryptor.decrypt(buffer.data(), static_cast<std::size_t>(encrypted), buffer.data(), buffer.size());
        ASSERT_EQ(decrypted, static_cast<int>(length));
        EXPECT_EQ(std::string(buffer.data(), length), plain);
        // For length 15 this checks one zero byte, for length 16 a whole block of them. Hex digits
        // left over from the encryption still stand after the first padded bytes.
        EXPECT_EQ(std::string(buffer.data() + length, padded - length), std::string(padded - length, '\0'));
    }
}

TEST_F(EncryptorAes, TextThatEndsInZerosEndsAtItsFirstZero) {
    struct Case {
        const char* name;
        std::string plain;
        int expected;
    };
    // The lengths are given explicitly because a string built from a bare literal would stop at
    // the first zero. In the third row the last byte is 'd', so the inner zero does not shorten
    // the text and all 5 bytes count.
    const Case cases[] = {
        {"zero-padded to a block", std::string("hello\0\0\0\0\0\0", 11), 5},
        {"zero-padded to two blocks", std::string("record\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 26), 6},
        {"zero inside, none at the end", std::string("ab\0cd", 5), 5},
        {"only zeros", std::string(5, '\0'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string plain;
        EXPECT_EQ(decryptHex(opensslEncryptHex(kKeyA, c.plain), kArea, &plain), c.expected);
        // Only the returned length is shortened: decrypt copies the zeros to out as well, so the
        // complete plaintext can be compared.
        EXPECT_EQ(plain.substr(0, c.plain.size()), c.plain);
    }
}

TEST_F(EncryptorAes, EncryptOutputLimitIs4096Characters) {
    struct Case {
        const char* name;
        std::size_t inLength;
        std::size_t outCapacity;
        int expected;
    };
    // The output is twice the padded length: 2047 pads to 2048 and gives 4096, while 2048 pads to
    // 2064 and would give 4128. A larger out buffer does not help, since the work area size limits
    // the output too. 16 bytes pad to 32 and need 64 characters.
    const Case cases[] = {
        {"2047 bytes give exactly 4096 characters", 2047, 4096, 4096},
        {"2048 bytes would give 4128", 2048, 4096, -1},
        {"2048 bytes, larger out buffer", 2048, 8192, -1},
        {"4095 bytes pad to a full work area", 4095, 8192, -1},
        {"4096 bytes", 4096, 8192, -1},
        {"huge input", 1u << 20, 1u << 21, -1},
        {"2047 bytes, out one short", 2047, 4095, -1},
        {"15 bytes, out exactly 32", 15, 32, 32},
        {"15 bytes, out one short", 15, 31, -1},
        {"16 bytes add a whole block", 16, 64, 64},
        {"16 bytes, out one short", 16, 63, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        const int result = encryptText(patternBytes(c.inLength), c.outCapacity, &out);
        EXPECT_EQ(result, c.expected);
        if (c.expected < 0) {
            EXPECT_EQ(out, std::string(c.outCapacity, '#')) << "out touched by a refused call";
        }
    }
}

// 2048 is the first length over the limit. Because the buffer is both input and output, a digit
// written before the limit check would destroy the caller's only copy of the text.
TEST_F(EncryptorAes, RefusedInPlaceEncryptKeepsThePlaintext) {
    std::vector<char> buffer(kArea);
    const std::string plain = patternBytes(2048);
    std::copy(plain.begin(), plain.end(), buffer.begin());
    EXPECT_EQ(encryptor.encrypt(buffer.data(), plain.size(), buffer.data(), buffer.size()), -1);
    EXPECT_EQ(std::string(buffer.data(), plain.size()), plain);
}

TEST_F(EncryptorAes, DecryptInputLimitIs8192HexCharacters) {
    // The size checks confirm that the inputs sit where intended: 4095 bytes pad to 4096, the last
    // length accepted, and 4096 pad to 4112, the next whole block.
    const std::string hex4095 = opensslEncryptHex(kKeyA, patternBytes(4095));
    ASSERT_EQ(hex4095.size(), 8192u);
    const std::string hex4096 = opensslEncryptHex(kKeyA, patternBytes(4096));
    ASSERT_EQ(hex4096.size(), 8224u);
    const std::string hexShort = opensslEncryptHex(kKeyA, "short");

    struct Case {
        const char* name;
        std::string hex;
        std::size_t outCapacity;
        int expected;
    };
    // Capacity must cover the whole padded block, not just the text: 4095 bytes of room would hold
    // the 4095-byte text, yet the call is refused because decrypt copies 4096 bytes. For the same
    // reason the 5-byte text needs 16. Capacity 5000 is refused for any input, as it exceeds the
    // work area.
    const Case cases[] = {
        {"8192 characters", hex4095, 4096, 4095},
        {"8193 characters", hex4095 + "0", 4096, -1},
        {"8194 characters", hex4095 + "00", 4096, -1},
        {"8224 characters, next whole block", hex4096, 4096, -1},
        {"100000 characters", std::string(100000, 'A'), 4096, -1},
        {"out smaller than the ciphertext", hex4095, 4095, -1},
        {"out capacity above the work area, long input", hex4095, 5000, -1},
        {"out capacity above the work area, short input", hexShort, 5000, -1},
        {"short input, out exactly one block", hexShort, 16, 5},
        {"48 characters: 24 bytes is not whole blocks", hexShort + std::string(16, '0'), 4096, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(decryptHex(c.hex, c.outCapacity, &out), c.expected);
        if (c.expected < 0) {
            EXPECT_EQ(out, std::string(std::max<std::size_t>(c.outCapacity, 1), '#'))
                << "out touched by a refused call";
        }
    }
}

TEST_F(EncryptorAes, DecryptRefusesMalformedInputCleanly) {
    const std::string good = opensslEncryptHex(kKeyA, "a record of some length");  // 32 bytes, 64 digits
    struct Case {
        std::string name;
        std::string hex;
    };
    // The first five rows break the rule that the digit count is a multiple of 32. The last three
    // keep 64 characters by replacing one, so they get past the length checks and fail on the
    // digit check.
    std::vector<Case> cases = {
        {"1 character", "A"},
        {"31 characters", good.substr(0, 31)},
        {"33 characters", good.substr(0, 33)},
        {"63 characters", good.substr(0, 63)},
        {"65 characters", good + "0"},
        {"last character not a digit", good.substr(0, 63) + "G"},
        {"space inside", good.substr(0, 10) + " " + good.substr(11)},
        {"zero byte inside", good.substr(0, 10) + std::string(1, '\0') + good.substr(11)},
    };
    // The fixed seed produces the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    // These lengths are all valid, up to the maximum of 8192, which leaves the digit check to
    // refuse the input. Only 22 of the 256 byte values are hex digits.
    for (const std::size_t length : {32u, 64u, 320u, 8192u}) {
        std::string bytes(length, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random() & 0xFF);
        }
        cases.push_back({"random bytes, " + std::to_string(length), bytes});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(decryptHex(c.hex, kArea, &out), -1);
        EXPECT_EQ(out, std::string(kArea, '#'));
    }
}

TEST_F(EncryptorAes, DecryptRefusesPaddingThatIsNotPkcs7) {
    struct Case {
        const char* name;
        std::string blocks;  // the plaintext blocks, padding as written here
    };
    // Each row breaks one part of the padding rule. In the pad 17 row all 32 bytes equal 17, so
    // comparing the pad bytes would succeed and the upper limit of 16 has to refuse it. In the pad
    // 16 row the wrong byte is the very first of the block, which catches a comparison that starts
    // one byte late.
    const Case cases[] = {
        {"last byte zero", std::string(15, 'a') + std::string(1, '\x00')},
        {"zero-padded without PKCS#7", std::string("hello") + std::string(11, '\0')},
        {"pad 17", std::string(32, '\x11')},
        {"pad 255", std::string(16, '\xFF')},
        {"pad 3, one pad byte 2", std::string(13, 'a') + "\x02\x03\x03"},
        {"pad 16, first pad byte 15", std::string(1, '\x0F') + std::string(15, '\x10')},
        {"pad 5 in the second block, one pad byte off", std::string(27, 'b') + "\x05\x05\x06\x05\x05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Encrypting without added padding keeps the last block exactly as the table has it. The
        // second openssl run, with padding checked, confirms that the reference rejects the row
        // too.
        const std::optional<std::string> cipher = opensslCbc(true, kKeyA, c.blocks, false);
        ASSERT_TRUE(cipher.has_value());
        ASSERT_FALSE(opensslCbc(false, kKeyA, *cipher).has_value()) << "openssl accepts this padding";
        std::string out;
        EXPECT_EQ(decryptHex(upperHex(*cipher), kArea, &out), -1);
        EXPECT_EQ(out, std::string(kArea, '#'));
    }
}

TEST_F(EncryptorAes, RandomHexIsAcceptedExactlyWhenOpensslAcceptsIt) {
    std::mt19937 random(7);
    int refused = 0;
    for (int i = 0; i < 48; ++i) {
        // One to eight whole blocks, so the length rules hold and the padding alone decides the
        // outcome.
        const std::size_t blocks = 1 + random() % 8;
        std::string cipher(blocks * 16, '\0');
        for (char& b : cipher) {
            b = static_cast<char>(random() & 0xFF);
        }
        // Every fourth input ends in a one-byte pad, so the accepting path is walked as well.
        if (i % 4 == 3) {
            // Decrypts without a padding check, sets the last plaintext byte to 1 and encrypts
            // again. A last byte of 1 is a complete pad whatever stands before it. The blocks
            // before the last keep their ciphertext, as their plaintext and the IV are unchanged.
            const std::string plain = *opensslCbc(false, kKeyA, cipher, false);
            std::string forged = plain;
            forged.back() = '\x01';
            cipher = *opensslCbc(true, kKeyA, forged, false);
        }
        const std::string hex = upperHex(cipher);
        SCOPED_TRACE(hex);
        const std::optional<std::string> plain = opensslCbc(false, kKeyA, cipher);
        std::string out;
        const int result = decryptHex(hex, kArea, &out);
        // Random plaintext may happen to end in a zero byte before its pad, so the expected length
        // follows the first-zero rule, while the bytes are compared in full.
        if (plain) {
            EXPECT_EQ(result, expectedTextLength(*plain));
            EXPECT_EQ(out.substr(0, plain->size()), *plain);
        } else {
            EXPECT_EQ(result, -1);
            ++refused;
        }
    }
    // 12 of the 48 inputs carry the forged pad and 36 stay random. Few random blocks end in a
    // valid pad, so at least 30 refusals show that the refusing path was really taken.
    EXPECT_GE(refused, 30);
}

// ---------------------------------------------------------------------------------------------
// Key text.

class EncryptorKey : public EncryptorAes {};

TEST_F(EncryptorKey, TextsThatGiveTheSameKey) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;
    };
    // Parsing works on pairs and stops at the terminator. 61 digits give 30 bytes and a lone
    // digit, which is dropped, leaving the last two bytes zero: the same key as 60 digits followed
    // by four zeros.
    const Case cases[] = {
        {"digits after the 64th are ignored", kKeyA, kKeyA + "ABCDEF0123"},
        {"either case", kKeyA, lowerCase(kKeyA)},
        {"a short text leaves zero bytes", "00112233", "00112233" + std::string(56, '0')},
        {"a lone last digit is ignored", kKeyA.substr(0, 61), kKeyA.substr(0, 60) + std::string(4, '0')},
    };
    const std::string plain = "same key, same ciphertext";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string first;
        std::string second;
        ASSERT_EQ(encryptor.setKeyinHexStr(c.first.c_str()), 1);
        ASSERT_GT(encryptText(plain, kArea, &first), 0);
        ASSERT_EQ(encryptor.setKeyinHexStr(c.second.c_str()), 1);
        ASSERT_GT(encryptText(plain, kArea, &second), 0);
        EXPECT_EQ(first, second);
    }
    // Cross-check one zero-filled key against openssl.
    ASSERT_EQ(encryptor.setKeyinHexStr("00112233"), 1);
    // The rows above compare the component with itself and would pass if both keys were wrong in
    // the same way. Here openssl gets all 64 digits written out.
    std::string hex;
    ASSERT_GT(encryptText(plain, kArea, &hex), 0);
    EXPECT_EQ(hex, opensslEncryptHex("00112233" + std::string(56, '0'), plain));
}

TEST_F(EncryptorKey, ChangingTheKeyChangesTheCiphertextAndNullKeepsTheOldKey) {
    const std::string plain = "key change";
    // Key B replaces the key A set by the fixture, so a null text that reset or cleared the key
    // would show in the next ciphertext.
    ASSERT_EQ(encryptor.setKeyinHexStr(kKeyB.c_str()), 1);
    std::string underB;
    ASSERT_GT(encryptText(plain, kArea, &underB), 0);
    EXPECT_EQ(underB, opensslEncryptHex(kKeyB, plain));

    EXPECT_EQ(encryptor.setKeyinHexStr(nullptr), 0);
    std::string afterNull;
    ASSERT_GT(encryptText(plain, kArea, &afterNull), 0);
    EXPECT_EQ(afterNull, underB);

    ASSERT_EQ(encryptor.setKeyinHexStr(kKeyA.c_str()), 1);
    std::string underA;
    ASSERT_GT(encryptText(plain, kArea, &underA), 0);
    EXPECT_EQ(underA, opensslEncryptHex(kKeyA, plain));
    // Guards the comparisons above: if the key had no effect on the output, they would prove
    // nothing.
    EXPECT_NE(underA, underB);
}

// ---------------------------------------------------------------------------------------------
// Diagnostics.

TEST_F(EncryptorAes, DiagnosticsNameTheOperationAndNeverCarryKeyOrText) {
    // The text has 33 characters; 15 zeros below fill it up to three blocks. The last byte is then
    // 0, which is no valid pad count, so decrypt refuses after the secret text has already been in
    // its work area.
    const std::string secretText = "SECRET-PLAINTEXT-0123456789ABCDEF";
    // A ciphertext whose plaintext holds the secret text but ends in a bad pad.
    const std::string badPadHex = opensslRawEncryptHex(kKeyA, secretText + std::string(48 - secretText.size(), '\0'));
    std::string text;
    {
        // While the capture lives, a failed check also prints into the captured file, and so turns
        // up in the text reported below. Should an assertion leave the test early, the destructor
        // still restores stdout.
        StdoutCapture capture;
        // Setting a key successfully prints nothing. The six refused calls that follow each add
        // one line.
        ASSERT_EQ(encryptor.setKeyinHexStr(kKeyB.c_str()), 1);
        ASSERT_EQ(encryptor.setKeyinHexStr(kKeyA.c_str()), 1);
        EXPECT_EQ(encryptor.setKeyinHexStr(nullptr), 0);
        EXPECT_EQ(encryptText(secretText + patternBytes(3000), kArea), -1);
        EXPECT_EQ(encryptor.encrypt(nullptr, 5, nullptr, 5), -1);
        EXPECT_EQ(decryptHex(badPadHex, kArea), -1);
        EXPECT_EQ(decryptHex(badPadHex.substr(0, 33), kArea), -1);
        encryptor.setMode(0);
        // In copy mode the 33 characters do not fit into 4 bytes, which covers the message from
        // the pass-through path.
        EXPECT_EQ(encryptText(secretText, 4), -1);
        text = capture.text();
    }
    const std::regex line(R"(\[P9Encryptor::(setKeyinHexStr|encrypt|decrypt)\] \S[^\n]*\n)");
    std::string rest = text;
    int lines = 0;
    std::smatch match;
    // match_continuous ties each match to the start of the remaining text, so stray output between
    // two lines stops the loop and is left in rest.
    while (std::regex_search(rest, match, line, std::regex_constants::match_continuous)) {
        ++lines;
        rest = match.suffix();
    }
    EXPECT_EQ(rest, "") << "not a diagnostic line: " << text;
    EXPECT_EQ(lines, 6) << text;
    // The first 32 digits of each key are searched separately, because they are the IV and could
    // appear without the remainder of the key.
    for (const std::string& secret : {kKeyA, lowerCase(kKeyA), kKeyA.substr(0, 32), kKeyB, lowerCase(kKeyB),
                                      lowerCase(kKeyB).substr(0, 32), std::string("SECRET")}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// ---------------------------------------------------------------------------------------------
// Threads.

TEST_F(EncryptorAes, ConcurrentKeyAndModeChangesNeverMixKeys) {
    struct Outcome {
        int result;
        std::string window;  // the first inLength bytes of the out buffer, which starts as '#'
        // std::find needs this comparison. It covers both members, so a correct length with text
        // from another key does not count as a match.
        bool operator==(const Outcome&) const = default;
    };
    const std::string plain = "a usage record sent as one datagram";
    const std::string hexA = opensslEncryptHex(kKeyA, plain);
    const std::string hexB = opensslEncryptHex(kKeyB, plain);
    // Every outcome a call may have while the key flips between A and B and AES flips on and
    // off; the decrypt outcomes are taken one at a time before the threads start.
    const std::vector<Outcome> encryptOutcomes = {{static_cast<int>(hexA.size()), hexA},
                                                  {static_cast<int>(hexB.size()), hexB},
                                                  {static_cast<int>(plain.size()), plain}};
    // The first entry is copy mode, where decrypt hands the hex text back unchanged.
    std::vector<Outcome> decryptOutcomes = {{static_cast<int>(hexA.size()), hexA}};
    // With key A the window holds 35 text bytes, 13 zeros and then 48 untouched '#'. The outcome
    // for key B is recorded rather than assumed, since it depends on the padding that the wrong
    // key happens to yield.
    for (const std::string& key : {kKeyA, kKeyB}) {
        ASSERT_EQ(encryptor.setKeyinHexStr(key.c_str()), 1);
        std::string out;
        const int result = decryptHex(hexA, kArea, &out);
        decryptOutcomes.push_back({result, out.substr(0, hexA.size())});
    }
    // Entry 1 belongs to key A, the key hexA was made with, so it must be the full text; otherwise
    // the list would permit a wrong result later.
    ASSERT_EQ(decryptOutcomes[1].result, static_cast<int>(plain.size()));

    constexpr int kIterations = 1500;
    constexpr int kWorkers = 4;
    std::atomic<int> unexpected{0};
    std::atomic<bool> stop{false};
    // Four workers and two setters; the count must match the number of threads that arrive, or all
    // of them wait forever.
    std::latch start(kWorkers + 2);
    std::vector<std::thread> setters;
    setters.emplace_back([&] {
        start.arrive_and_wait();
        // Runs until the workers have finished, so that the key keeps changing during all their
        // iterations.
        for (int i = 0; !stop.load(); ++i) {
            encryptor.setKeyinHexStr((i % 2 == 0 ? kKeyB : kKeyA).c_str());
        }
    });
    setters.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; !stop.load(); ++i) {
            // Copy mode in one step of three, so calls in AES mode, where the key matters, are the
            // more frequent.
            encryptor.setMode(i % 3 == 0 ? 0 : 1);
        }
    });
    const auto allowed = [](const std::vector<Outcome>& outcomes, const Outcome& outcome) {
        return std::find(outcomes.begin(), outcomes.end(), outcome) != outcomes.end();
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            start.arrive_and_wait();
            // Each worker has its own buffer. What the workers share is either read without being
            // changed, atomic, or the encryptor under test.
            std::vector<char> buffer(kArea);
            for (int i = 0; i < kIterations; ++i) {
                // Without the refill, leftovers of the previous call could look like output of
                // this one.
                std::fill(buffer.begin(), buffer.end(), '#');
                int result = encryptor.encrypt(plain.data(), plain.size(), buffer.data(), buffer.size());
                // A failed encrypt gives -1 with an empty window, which is not in the list and so
                // counts as unexpected.
                const std::size_t written = static_cast<std::size_t>(std::max(result, 0));
                const Outcome encrypted{result, std::string(buffer.data(), written)};

                std::fill(buffer.begin(), buffer.end(), '#');
                result = encryptor.decrypt(hexA.data(), hexA.size(), buffer.data(), buffer.size());
                // The window has a fixed size instead of following the result, so bytes written by
                // a refused call, or past the end of the plaintext, are compared as well.
                const Outcome decrypted{result, std::string(buffer.data(), hexA.size())};

                if (!allowed(encryptOutcomes, encrypted) || !allowed(decryptOutcomes, decrypted)) {
                    unexpected.fetch_add(1);
                }
            }
        });
    }
    // The workers end by themselves after their iterations, whereas the setters wait for stop.
    // Setting stop earlier would leave the workers running without key changes, and joining the
    // setters before setting it would never return.
    for (std::thread& worker : workers) {
        worker.join();
    }
    stop.store(true);
    for (std::thread& setter : setters) {
        setter.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
