// Helpers shared by the stream encoder tests: a writer that keeps everything in memory, one that
// fails, and the mixed inputs every encoder is run over.
#pragma once

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/writer.h"
#include "support/test_support.h"

namespace ravelbox::test {

class VectorWriter final : public Writer {
public:
    IoResult<void> write(std::span<const std::byte> data) override {
        ++writes;
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    std::string text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
    std::vector<std::byte> bytes;
    std::size_t writes = 0;
};

// Takes `room` bytes, then fails every write with `error`.
class FullWriter final : public Writer {
public:
    FullWriter(std::size_t room, IoError error) : room_(room), error_(std::move(error)) {}
    IoResult<void> write(std::span<const std::byte> data) override {
        if (data.size() > room_) return tl::unexpected(error_);
        room_ -= data.size();
        return {};
    }

private:
    std::size_t room_;
    IoError error_;
};

// Text, incompressible bytes and long repeats, so every coder meets each kind of data.
inline std::string mixed_data(std::size_t size, std::uint32_t seed) {
    std::string out;
    out.reserve(size);
    std::uint32_t part = seed;
    while (out.size() < size) {
        const std::size_t piece = std::min<std::size_t>(size - out.size(), 50'000 + (part * 7919u) % 200'000);
        switch (part % 3) {
        case 0: out += pseudo_random(piece, part, true); break;
        case 1: out += pseudo_random(piece, part, false); break;
        default: out.append(piece, static_cast<char>('a' + part % 26)); break;
        }
        ++part;
    }
    return out;
}

struct InputCase {
    const char* name;
    std::size_t size;
};
inline void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// Empty, tiny, around the 1 MiB block of the parallel deflate and the 32 KiB window, and a few
// MiB of mixed data.
inline constexpr InputCase kInputCases[] = {
    {"empty", 0},
    {"one_byte", 1},
    {"window_plus_one", 32'769},
    {"block_minus_one", 1'048'575},
    {"block", 1'048'576},
    {"block_plus_one", 1'048'577},
    {"several_mib", 5 * 1'048'576 + 12'345},
};

}  // namespace ravelbox::test
