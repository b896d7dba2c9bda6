// Bounded reading of binary fields, shared by every format reader: each read says how many bytes
// it needs and fails cleanly (an empty optional) when they are not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ravelbox {

inline std::uint16_t load_le16(const std::byte* p) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | std::to_integer<unsigned>(p[1]) << 8);
}
inline std::uint32_t load_le32(const std::byte* p) {
    return static_cast<std::uint32_t>(load_le16(p)) | static_cast<std::uint32_t>(load_le16(p + 2)) << 16;
}
inline std::uint64_t load_le64(const std::byte* p) {
    return static_cast<std::uint64_t>(load_le32(p)) | static_cast<std::uint64_t>(load_le32(p + 4)) << 32;
}
inline std::uint16_t load_be16(const std::byte* p) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) << 8 | std::to_integer<unsigned>(p[1]));
}
inline std::uint32_t load_be32(const std::byte* p) {
    return static_cast<std::uint32_t>(load_be16(p)) << 16 | static_cast<std::uint32_t>(load_be16(p + 2));
}
inline void store_le16(std::byte* p, std::uint16_t v) {
    p[0] = static_cast<std::byte>(v);
    p[1] = static_cast<std::byte>(v >> 8);
}
inline void store_le32(std::byte* p, std::uint32_t v) {
    store_le16(p, static_cast<std::uint16_t>(v));
    store_le16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void store_le64(std::byte* p, std::uint64_t v) {
    store_le32(p, static_cast<std::uint32_t>(v));
    store_le32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Overflow-checked arithmetic for sizes and offsets read from archives.
inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    if (a > std::numeric_limits<std::uint64_t>::max() - b) return std::nullopt;
    return a + b;
}
inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

// A read position over a bounded view of bytes.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::byte> data) : data_(data) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool has(std::size_t n) const { return n <= remaining(); }
    bool at_end() const { return pos_ == data_.size(); }

    std::optional<std::uint8_t> u8() {
        if (!has(1)) return std::nullopt;
        return std::to_integer<std::uint8_t>(data_[pos_++]);
    }
    std::optional<std::uint16_t> u16le() { return fixed<std::uint16_t>(2, load_le16); }
    std::optional<std::uint32_t> u32le() { return fixed<std::uint32_t>(4, load_le32); }
    std::optional<std::uint64_t> u64le() { return fixed<std::uint64_t>(8, load_le64); }
    std::optional<std::uint16_t> u16be() { return fixed<std::uint16_t>(2, load_be16); }
    std::optional<std::uint32_t> u32be() { return fixed<std::uint32_t>(4, load_be32); }

    // The next n bytes as a view, or nothing when fewer remain.
    std::optional<std::span<const std::byte>> take(std::size_t n) {
        if (!has(n)) return std::nullopt;
        auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    std::optional<std::string> string(std::size_t n) {
        auto bytes = take(n);
        if (!bytes) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    bool skip(std::size_t n) {
        if (!has(n)) return false;
        pos_ += n;
        return true;
    }
    bool seek(std::size_t pos) {
        if (pos > data_.size()) return false;
        pos_ = pos;
        return true;
    }
    std::span<const std::byte> rest() const { return data_.subspan(pos_); }

private:
    template <typename T, typename Load>
    std::optional<T> fixed(std::size_t n, Load load) {
        if (!has(n)) return std::nullopt;
        const T v = load(data_.data() + pos_);
        pos_ += n;
        return v;
    }

    std::span<const std::byte> data_;
    std::size_t pos_ = 0;
};

}  // namespace ravelbox
