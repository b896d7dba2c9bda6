// The filters of RAR 2.9/3.x. The format sends each filter as a program for a virtual machine;
// the writers only ever send six standard programs (x86 E8 and E8/E9 calls, Itanium branches,
// delta, RGB images, audio), which are recognised here by their code's CRC-32 and length and run
// natively with the parameters the stream gives their registers. Any other program is refused:
// no byte code is ever run.
//
// A filter covers a block of the window at an absolute position. The decoder hands the window's
// bytes out up to a block, waits until the block is whole, and hands out the filtered copy in its
// place; the window itself keeps the unfiltered bytes, which later matches refer to.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <vector>

#include "common/reader.h"

namespace ravelbox::rar {

enum class Rar29FilterType : std::uint8_t { E8, E8E9, Itanium, Delta, Rgb, Audio };

// The standard program of byte code `code`, or none.
std::optional<Rar29FilterType> rar29_standard_filter(std::span<const std::byte> code);

struct Rar29FilterJob {
    Rar29FilterType type;
    std::uint64_t start;   // absolute window position of the block
    std::uint32_t length;  // bytes in the block
    std::array<std::uint32_t, 7> regs{};  // the registers the stream set (R0..R6)
};

// The longest block a filter may cover: the block must fit the machine's memory, whose size is
// a power of two that the format masks lengths with.
inline constexpr std::uint32_t kRar29MaxFilterBlock = 0x3FFFF;

// The filters defined so far and the blocks waiting to be filtered, in the order they came.
class Rar29Filters {
public:
    void clear();

    // Reads one filter record: `first_byte` gives its flags, `record` the rest, `position` is the
    // window position the decoder has reached. InvalidData for a damaged record, InvalidInput
    // "RAR VM filter" for a program that is not one of the standard ones.
    IoResult<void> add(std::uint8_t first_byte, std::span<const std::byte> record, std::uint64_t position);

    std::vector<Rar29FilterJob>& pending() { return pending_; }

private:
    std::vector<Rar29FilterType> programs_;   // by filter number
    std::vector<std::uint32_t> last_length_;  // the last block length of each filter number
    std::size_t last_filter_ = 0;
    std::vector<Rar29FilterJob> pending_;
};

// Runs `job` over `block` (its `job.length` bytes, changed in place) and gives where the result
// is: `block` itself or `scratch` (resized as needed). `file_offset` is the block's offset in the
// file being decoded, which the call filters turn into relative addresses. None when the
// parameters cannot describe the block (an image row narrower than a pixel or wider than the
// block...): the data is damaged. The call filters leave a block too short or too long for them as
// it is; the delta and audio filters take any channel count, as their programs do.
std::optional<std::span<std::byte>> rar29_run_filter(const Rar29FilterJob& job, std::span<std::byte> block,
                                                     std::vector<std::byte>& scratch, std::uint64_t file_offset);

}  // namespace ravelbox::rar
