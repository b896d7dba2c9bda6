#include "codecs/lzx_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/bytes.h"

namespace ravelbox {
namespace {

constexpr std::size_t kLiterals = 256;
constexpr unsigned kPrimaryLengths = 7;
constexpr unsigned kMinMatch = 2;
// Bits a frame may take past its input before the data counts as cut short: the last 16-bit
// word may be read ahead without being used.
constexpr std::uint64_t kOverrunGrace = 16;
// Calls are translated only in the first 1 GiB of output.
constexpr std::uint64_t kTranslationLimit = 1ULL << 30;
constexpr std::size_t kMaxSlots = 290;

constexpr std::uint32_t slots_for(std::uint32_t window_bits) {
    // From a 2 MiB window on, each doubling adds slots of 17 extra bits only.
    constexpr std::array<std::uint32_t, 11> kSlots{30, 32, 34, 36, 38, 42, 50, 66, 98, 162, 290};
    return kSlots[window_bits - LzxDecoder::kMinWindowBits];
}

constexpr unsigned extra_bits(std::size_t slot) {
    if (slot < 4) return 0;
    return static_cast<unsigned>(std::min<std::size_t>((slot - 2) / 2, std::size_t{17}));
}

struct SlotTable {
    std::array<std::uint32_t, kMaxSlots> base{};
    std::array<std::uint8_t, kMaxSlots> extra{};
    constexpr SlotTable() {
        std::uint32_t next = 0;
        for (std::size_t s = 0; s < kMaxSlots; ++s) {
            base[s] = next;
            extra[s] = static_cast<std::uint8_t>(extra_bits(s));
            next += 1U << extra[s];
        }
    }
};
constexpr SlotTable kSlotTable;

IoError fault(const char* text) { return IoError::invalid_data(text); }

}  // namespace

LzxDecoder::LzxDecoder(std::uint32_t window_bits)
    : window_(allocate_zeroed(std::size_t{1} << window_bits)),
      window_size_(std::size_t{1} << window_bits),
      mask_((1U << window_bits) - 1),
      main_lengths_(kLiterals + std::size_t{slots_for(window_bits)} * 8, 0) {
    if (!window_) throw std::bad_alloc();
}

IoResult<void> LzxDecoder::decode_frame(std::span<const std::byte> in, std::size_t out_size,
                                        std::vector<std::byte>& out) {
    if (failed_) return tl::unexpected(fault("earlier data was damaged"));
    if (out_size > kFrameSize) {
        failed_ = true;
        return tl::unexpected(fault("frame larger than 32 KiB"));
    }
    out.resize(out_size);
    if (out_size == 0) return {};
    if (auto ran = run_frame(in, out_size); !ran) {
        failed_ = true;
        return ran;
    }
    const std::size_t first = std::min<std::size_t>(out_size, window_size_ - frame_pos_);
    std::memcpy(out.data(), window_.get() + frame_pos_, first);
    std::memcpy(out.data() + first, window_.get(), out_size - first);
    translate_calls(out);
    frame_pos_ = static_cast<std::uint32_t>((frame_pos_ + out_size) & mask_);
    frame_start_ += out_size;
    return {};
}

IoResult<void> LzxDecoder::run_frame(std::span<const std::byte> in, std::size_t out_size) {
    LzxBits bits(in);
    // Where uncompressed bytes are taken from; a block that continues from the last frame
    // continues at this frame's first byte.
    std::size_t raw_pos = 0;
    if (!header_read_) {
        header_read_ = true;
        if (bits.read(1) != 0) {
            translating_ = true;
            const std::uint32_t high = bits.read(16);
            translation_size_ = static_cast<std::int32_t>(high << 16 | bits.read(16));
        }
    }
    std::size_t produced = std::min<std::size_t>(ahead_, out_size);
    ahead_ -= static_cast<std::uint32_t>(produced);
    while (produced < out_size) {
        if (block_remaining_ == 0) {
            if (auto started = start_block(bits, raw_pos); !started) return started;
            if (bits.overrun_bits() > kOverrunGrace) return tl::unexpected(fault("compressed data ends early"));
            continue;
        }
        if (block_ == BlockType::Uncompressed) {
            const std::size_t run = std::min<std::size_t>(block_remaining_, out_size - produced);
            if (raw_pos > in.size() || in.size() - raw_pos < run)
                return tl::unexpected(fault("uncompressed block cut short"));
            for (std::size_t i = 0; i < run; ++i) {
                window_[pos_] = in[raw_pos + i];
                pos_ = (pos_ + 1) & mask_;
            }
            raw_pos += run;
            produced += run;
            block_remaining_ -= static_cast<std::uint32_t>(run);
            if (block_remaining_ == 0) {
                // An odd-sized block is padded to a 16-bit boundary; compressed data resumes after it.
                if ((block_size_ & 1U) != 0 && raw_pos < in.size()) ++raw_pos;
                bits.restart_at(raw_pos);
            }
            continue;
        }
        auto length = decode_symbol(bits);
        if (!length) return tl::unexpected(length.error());
        produced += *length;
    }
    if (bits.overrun_bits() > kOverrunGrace) return tl::unexpected(fault("compressed data ends early"));
    // A match that ran past the frame's end has decoded the start of the next frame already.
    ahead_ += static_cast<std::uint32_t>(produced - out_size);
    return {};
}

IoResult<void> LzxDecoder::start_block(LzxBits& bits, std::size_t& raw_pos) {
    const std::uint32_t type = bits.read(3);
    const std::uint32_t size = bits.read(24);
    switch (type) {
    case 2: {
        std::array<std::uint8_t, 8> aligned{};
        for (auto& len : aligned) len = static_cast<std::uint8_t>(bits.read(3));
        if (!aligned_tree_.build(aligned)) return tl::unexpected(fault("bad aligned offset tree"));
        [[fallthrough]];
    }
    case 1: {
        const std::span<std::uint8_t> main(main_lengths_);
        if (auto r = read_lengths(bits, main.first(kLiterals)); !r) return r;
        if (auto r = read_lengths(bits, main.subspan(kLiterals)); !r) return r;
        if (!main_tree_.build(main)) return tl::unexpected(fault("bad main tree"));
        if (auto r = read_lengths(bits, length_lengths_); !r) return r;
        if (!length_tree_.build(length_lengths_)) return tl::unexpected(fault("bad length tree"));
        break;
    }
    case 3: {
        bits.align_with_padding();
        std::size_t at = bits.byte_position();
        const auto in = bits.input();
        if (at > in.size() || in.size() - at < 12) return tl::unexpected(fault("uncompressed block cut short"));
        for (auto& r : repeated_) {
            r = load_le32(in.data() + at);
            at += 4;
        }
        raw_pos = at;
        break;
    }
    default: return tl::unexpected(fault("bad block type"));
    }
    block_ = static_cast<BlockType>(type);
    block_size_ = size;
    block_remaining_ = size;
    if (block_ == BlockType::Uncompressed && size == 0) bits.restart_at(raw_pos);
    return {};
}

IoResult<void> LzxDecoder::read_lengths(LzxBits& bits, std::span<std::uint8_t> lengths) {
    std::array<std::uint8_t, 20> pre{};
    for (auto& len : pre) len = static_cast<std::uint8_t>(bits.read(4));
    if (!pre_tree_.build(pre)) return tl::unexpected(fault("bad pretree"));
    std::size_t i = 0;
    // Code lengths are sent as changes to the last tree's, modulo 17, with runs of zeros and of
    // one repeated change.
    const auto changed = [](std::uint8_t old, int code) { return static_cast<std::uint8_t>((old + 17 - code) % 17); };
    while (i < lengths.size()) {
        const int code = pre_tree_.decode(bits);
        if (code < 0) return tl::unexpected(fault("bad pretree code"));
        if (code <= 16) {
            lengths[i] = changed(lengths[i], code);
            ++i;
            continue;
        }
        std::size_t run = 0;
        std::uint8_t value = 0;
        if (code == 17) {
            run = 4 + bits.read(4);
        } else if (code == 18) {
            run = 20 + bits.read(5);
        } else {
            run = 4 + bits.read(1);
            const int delta = pre_tree_.decode(bits);
            if (delta < 0 || delta > 16) return tl::unexpected(fault("bad pretree code"));
            value = changed(lengths[i], delta);
        }
        // A run past the end of the tree stops at its end.
        run = std::min(run, lengths.size() - i);
        std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(i), run, value);
        i += run;
        if (bits.overrun_bits() > kOverrunGrace) return tl::unexpected(fault("compressed data ends early"));
    }
    return {};
}

// One literal or match of a verbatim or aligned block; gives the bytes it produced.
IoResult<std::size_t> LzxDecoder::decode_symbol(LzxBits& bits) {
    const int symbol = main_tree_.decode(bits);
    if (symbol < 0) return tl::unexpected(fault("bad main tree code"));
    if (static_cast<std::size_t>(symbol) < kLiterals) {
        window_[pos_] = static_cast<std::byte>(symbol);
        pos_ = (pos_ + 1) & mask_;
        --block_remaining_;
        return std::size_t{1};
    }
    const auto match = static_cast<std::uint32_t>(symbol) - kLiterals;
    std::uint32_t length = match & 7U;
    if (length == kPrimaryLengths) {
        const int more = length_tree_.decode(bits);
        if (more < 0) return tl::unexpected(fault("bad length tree code"));
        length += static_cast<std::uint32_t>(more);
    }
    length += kMinMatch;

    const std::uint32_t slot = match >> 3;
    std::uint32_t offset = 0;
    if (slot == 0) {
        offset = repeated_[0];
    } else if (slot < 3) {
        offset = repeated_[slot];
        repeated_[slot] = repeated_[0];
        repeated_[0] = offset;
    } else {
        const unsigned extra = kSlotTable.extra[slot];
        std::uint32_t footer = 0;
        if (block_ == BlockType::Aligned && extra >= 3) {
            footer = bits.read(extra - 3) << 3;
            const int aligned = aligned_tree_.decode(bits);
            if (aligned < 0) return tl::unexpected(fault("bad aligned offset code"));
            footer += static_cast<std::uint32_t>(aligned);
        } else {
            footer = bits.read(extra);
        }
        offset = kSlotTable.base[slot] + footer - 2;
        repeated_[2] = repeated_[1];
        repeated_[1] = repeated_[0];
        repeated_[0] = offset;
    }
    if (offset == 0 || offset > window_size_) return tl::unexpected(fault("match offset outside the window"));
    if (length > block_remaining_) return tl::unexpected(fault("match runs past the end of its block"));
    // The window is zero-filled at the start, so a match that reaches before the first byte
    // copies zeros; positions wrap, so no access leaves the window.
    std::uint32_t from = (pos_ - offset) & mask_;
    for (std::uint32_t i = 0; i < length; ++i) {
        window_[pos_] = window_[from];
        pos_ = (pos_ + 1) & mask_;
        from = (from + 1) & mask_;
    }
    block_remaining_ -= length;
    return std::size_t{length};
}

// The encoder turned the relative targets of x86 CALL instructions (E8) into absolute ones so
// that repeated calls compress; this turns them back.
void LzxDecoder::translate_calls(std::span<std::byte> frame) const {
    if (!translating_ || frame_start_ >= kTranslationLimit || frame.size() <= 10) return;
    const std::size_t end = frame.size() - 10;
    for (std::size_t i = 0; i < end;) {
        if (frame[i] != std::byte{0xE8}) {
            ++i;
            continue;
        }
        const auto current = static_cast<std::int64_t>(frame_start_ + i);
        const auto target = static_cast<std::int32_t>(load_le32(frame.data() + i + 1));
        if (target >= -current && target < translation_size_) {
            const std::int64_t relative = target >= 0 ? target - current : std::int64_t{target} + translation_size_;
            store_le32(frame.data() + i + 1, static_cast<std::uint32_t>(relative));
        }
        i += 5;
    }
}

}  // namespace ravelbox
