#include "codecs/rar/rar50_filters.h"

#include <bit>
#include <cstring>

namespace ravelbox::rar {

namespace {

std::uint32_t load32(const std::byte* p) {
    return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
           std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}

void store32(std::byte* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}

// The first position in [at, last] that holds 0xE8 (or 0xE9 with `e9_too`); past `last` when
// there is none. Eight bytes are looked at together: a byte matches when it differs from 0xE8
// at most in its lowest bit (E8E9) or not at all (E8).
std::size_t next_call(std::span<const std::byte> data, std::size_t at, std::size_t last, bool e9_too) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::uint64_t keep = e9_too ? ~kOnes : ~std::uint64_t{0};
    while (at + 8 <= last + 1) {
        std::uint64_t word = 0;
        std::memcpy(&word, data.data() + at, 8);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        const std::uint64_t x = (word & keep) ^ (0xE8 * kOnes);
        // The lowest byte flagged here is the first zero byte of x (flags above it may be false).
        const std::uint64_t zero = (x - kOnes) & ~x & (0x80 * kOnes);
        if (zero != 0) return at + static_cast<std::size_t>(std::countr_zero(zero) / 8);
        at += 8;
    }
    for (; at <= last; ++at) {
        const auto b = std::to_integer<std::uint8_t>(data[at]);
        if (b == 0xE8 || (e9_too && b == 0xE9)) return at;
    }
    return at;
}

}  // namespace

void rar50_delta(std::span<const std::byte> in, std::span<std::byte> out, unsigned channels) {
    std::size_t from = 0;
    for (unsigned channel = 0; channel < channels; ++channel) {
        std::uint8_t previous = 0;
        for (std::size_t at = channel; at < out.size() && from < in.size(); at += channels) {
            previous = static_cast<std::uint8_t>(previous - std::to_integer<std::uint8_t>(in[from++]));
            out[at] = static_cast<std::byte>(previous);
        }
    }
}

void rar50_e8(std::span<std::byte> data, std::uint64_t file_offset, bool e9_too) {
    // Addresses are kept within a 16 MiB image: an absolute address below it came from a call
    // inside the image, a negative one that lands inside it once the position is added too.
    constexpr std::uint32_t kImage = 0x1000000;
    const std::size_t size = data.size();
    // Every opcode byte at or after `at` whose address field ends before the run does.
    const std::size_t last = size > 4 ? size - 5 : 0;
    std::size_t at = 0;
    while (size > 4 && at <= last) {
        at = next_call(data, at, last, e9_too);
        if (at > last) break;
        ++at;
        // The position of the address field itself, within the image.
        const auto offset = static_cast<std::uint32_t>((file_offset + at) % kImage);
        const std::uint32_t address = load32(&data[at]);
        if (address & 0x80000000U) {
            if (((address + offset) & 0x80000000U) == 0) store32(&data[at], address + kImage);
        } else if ((address - kImage) & 0x80000000U) {
            store32(&data[at], address - offset);
        }
        at += 4;
    }
}

void rar50_arm(std::span<std::byte> data, std::uint64_t file_offset) {
    for (std::size_t at = 0; at + 3 < data.size(); at += 4) {
        if (data[at + 3] != std::byte{0xEB}) continue;  // BL with the "always" condition
        std::uint32_t target = std::to_integer<std::uint32_t>(data[at]) |
                               std::to_integer<std::uint32_t>(data[at + 1]) << 8 |
                               std::to_integer<std::uint32_t>(data[at + 2]) << 16;
        target -= static_cast<std::uint32_t>((file_offset + at) / 4);
        data[at] = static_cast<std::byte>(target);
        data[at + 1] = static_cast<std::byte>(target >> 8);
        data[at + 2] = static_cast<std::byte>(target >> 16);
    }
}

}  // namespace ravelbox::rar
