// A heap copy of some bytes with nothing behind it, so that AddressSanitizer reports a read one
// byte past the end that a vector's spare capacity or a string's terminator would hide.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace testsupport {

class ExactBuffer {
public:
    explicit ExactBuffer(std::span<const std::uint8_t> bytes)
        : size_(bytes.size()), data_(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]) {
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }
    explicit ExactBuffer(std::string_view text)
        : ExactBuffer(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {}
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
    std::vector<std::uint8_t> bytes() const { return {data_.get(), data_.get() + size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> data_;
};

}  // namespace testsupport
