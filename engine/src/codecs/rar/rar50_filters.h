// The filters of RAR 5.0 data. The packed stream marks a run of the output for a filter; the run
// is decoded into the window as the filter's input and the filter's result is what the file
// holds. The window keeps the unfiltered bytes, since later matches refer to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ravelbox::rar {

enum class Rar50FilterType : std::uint8_t {
    Delta = 0,  // bytes interleaved over 1 to 32 channels, each stored as differences
    E8 = 1,     // x86 relative calls (0xE8) turned into absolute addresses
    E8E9 = 2,   // the same for calls and jumps (0xE9)
    Arm = 3,    // ARM BL instructions
};

// The longest run one filter may cover.
inline constexpr std::uint32_t kRar50MaxFilterBlock = 0x400000;

// Delta: `in` holds channel 0's differences, then channel 1's, and so on; `out` (the same size)
// gets the bytes in their interleaved order. `channels` is 1 to 32.
void rar50_delta(std::span<const std::byte> in, std::span<std::byte> out, unsigned channels);

// E8 and E8E9, in place. `file_offset` is where the run begins in the file's output: the
// addresses were made absolute against that position.
void rar50_e8(std::span<std::byte> data, std::uint64_t file_offset, bool e9_too);

// ARM BL targets, in place, against the run's position in the file as for rar50_e8.
void rar50_arm(std::span<std::byte> data, std::uint64_t file_offset);

}  // namespace ravelbox::rar
