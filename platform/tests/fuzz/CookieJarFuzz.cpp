// libFuzzer target: the cookie jar's two readers, of what it did not write itself. The input's
// first byte chooses the reader: bit 0 clear, the rest is the jar's file as found on disk; bit 0
// set, the rest is a reply's Set-Cookie lines from one of a few URLs (bits 1-2). Either way the
// jar is then written to its file and read again by a second jar, which must hold the same
// cookies: a cookie kept across a restart comes back as it was stored.
#include "platform/CookieStorage.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace {

using platform::CookieStorage;
using platform::HTTPCookie;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// A folder of this process for the jar's file (in memory where /dev/shm is there, so a run is
// not bound by the disk's fsync), removed at exit.
struct JarFolder {
    JarFolder() {
        std::string base = "/tmp";
        if (::access("/dev/shm", W_OK) == 0) {
            base = "/dev/shm";
        } else if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
            base = tmp;
        }
        std::string pattern = base + "/cookie-jar-fuzz.XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr);
        folder = pattern;
        file = folder / "cookies.txt";
    }
    ~JarFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
    std::filesystem::path file;
};

// The cookies that must come back from the file: those with an expiry well ahead of now (one
// that ends between the write and the second read is rightly dropped), in a fixed order.
std::vector<HTTPCookie> lasting(std::vector<HTTPCookie> cookies) {
    const auto soon = std::chrono::system_clock::now() + std::chrono::minutes(10);
    std::erase_if(cookies, [&](const HTTPCookie& c) { return !c.expires || *c.expires < soon; });
    std::sort(cookies.begin(), cookies.end(), [](const HTTPCookie& a, const HTTPCookie& b) {
        return std::tie(a.domain, a.path, a.name, a.value) < std::tie(b.domain, b.path, b.name, b.value);
    });
    return cookies;
}

}  // namespace

int CookieJarFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static JarFolder folder;
    static constexpr std::string_view kURLs[] = {"http://cam.example.com/", "https://portal.example.com:8443/a/b/c",
                                                 "http://127.0.0.1:8080/cgi-bin/x", "https://[::1]/"};
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::error_code ignored;
    std::filesystem::remove(folder.file, ignored);
    if ((data[0] & 1) == 0) {
        std::ofstream(folder.file, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
    }

    std::vector<HTTPCookie> first;
    {
        CookieStorage jar(folder.file);
        if ((data[0] & 1) != 0) {
            const std::string_view url = kURLs[(data[0] >> 1) & 3];
            require(jar.setCookiesFromHeader(input, url));
            jar.cookieHeaderForURL(url);
        }
        // A change with an expiry writes the file, whatever the reader gave.
        HTTPCookie marker;
        marker.name = "fuzz-marker";
        marker.value = "1";
        marker.domain = "marker.invalid";
        marker.expires = std::chrono::system_clock::now() + std::chrono::hours(24);
        require(jar.setCookie(marker));
        first = jar.cookies();
        for (const HTTPCookie& c : first) {
            require(!c.name.empty());
        }
    }
    const CookieStorage again(folder.file);
    require(lasting(again.cookies()) == lasting(first));
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return CookieJarFuzzOne(data, size);
}
#endif
