// LZX as cabinets use it: an LZ77 window of 2^15 to 2^25 bytes with Huffman-coded literals,
// lengths and position slots, in verbatim, aligned-offset and uncompressed blocks. The data comes
// in frames of at most 32 KiB of output, each a bit stream of its own; the window, the repeated
// offsets and the open block carry from one frame to the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/lzx_bits.h"
#include "codecs/canonical_huffman.h"
#include "common/zeroed_bytes.h"
#include "ravelbox/error.h"

namespace ravelbox {

class LzxDecoder {
public:
    static constexpr unsigned kMinWindowBits = 15;
    static constexpr unsigned kMaxWindowBits = 25;
    static constexpr std::size_t kFrameSize = 32768;

    static bool window_supported(std::uint32_t window_bits) {
        return window_bits >= kMinWindowBits && window_bits <= kMaxWindowBits;
    }

    // `window_bits` must be supported.
    explicit LzxDecoder(std::uint32_t window_bits);

    // Decodes the next frame from its compressed bytes into `out` (resized to `out_size`, at most
    // kFrameSize). A failure is InvalidData with the decoder's own words; the decoder is then
    // spent and every later frame fails too.
    IoResult<void> decode_frame(std::span<const std::byte> in, std::size_t out_size, std::vector<std::byte>& out);

private:
    enum class BlockType : std::uint8_t { None = 0, Verbatim = 1, Aligned = 2, Uncompressed = 3 };

    IoResult<void> run_frame(std::span<const std::byte> in, std::size_t out_size);
    IoResult<void> start_block(LzxBits& bits, std::size_t& raw_pos);
    IoResult<void> read_lengths(LzxBits& bits, std::span<std::uint8_t> lengths);
    IoResult<std::size_t> decode_symbol(LzxBits& bits);
    void translate_calls(std::span<std::byte> frame) const;

    // Zeroed by the allocator: a large window costs only the pages the data reaches, so opening
    // a folder again (or one with a 32 MiB window and little data) stays cheap.
    ZeroedBytes window_;
    std::size_t window_size_;
    std::uint32_t mask_;
    std::uint32_t pos_ = 0;        // where the next decoded byte goes
    std::uint32_t frame_pos_ = 0;  // where the current frame's output begins
    std::uint32_t ahead_ = 0;      // bytes decoded past the last frame's end by a match
    std::uint64_t frame_start_ = 0;  // the stream offset of the current frame

    bool header_read_ = false;
    bool translating_ = false;
    std::int32_t translation_size_ = 0;

    BlockType block_ = BlockType::None;
    std::uint32_t block_size_ = 0;
    std::uint32_t block_remaining_ = 0;
    std::array<std::uint32_t, 3> repeated_{1, 1, 1};

    std::vector<std::uint8_t> main_lengths_;
    std::array<std::uint8_t, 249> length_lengths_{};
    CanonicalHuffman main_tree_;
    CanonicalHuffman length_tree_;
    CanonicalHuffman aligned_tree_;
    CanonicalHuffman pre_tree_;
    bool failed_ = false;
};

}  // namespace ravelbox
