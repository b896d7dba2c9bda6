#include "codecs/rar/rar29_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/crc32.h"

namespace ravelbox::rar {
namespace {

constexpr std::size_t kMaxPrograms = 1024;
constexpr std::size_t kMaxPending = 8192;
constexpr std::uint32_t kMachineMemory = 0x40000;
constexpr std::uint32_t kGlobalAddress = 0x3C000;  // where the machine's fixed data area starts
constexpr std::uint32_t kMaxUserData = 0x2000 - 0x40;

IoError damaged() { return IoError::invalid_data("RAR filter record is damaged"); }

// The record's bits, most significant first; zeros past its end, which is then remembered.
class RecordBits {
public:
    explicit RecordBits(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::uint32_t peek16() const {
        std::uint32_t v = 0;
        const std::size_t byte = pos_ / 8;
        for (std::size_t i = 0; i < 3; ++i)
            v = v << 8 | (byte + i < bytes_.size() ? std::to_integer<std::uint32_t>(bytes_[byte + i]) : 0);
        return (v >> (8 - pos_ % 8)) & 0xFFFF;
    }
    void consume(unsigned n) { pos_ += n; }
    std::uint32_t read(unsigned n) {  // n <= 16
        const std::uint32_t v = peek16() >> (16 - n);
        consume(n);
        return v;
    }
    bool overrun() const { return pos_ > bytes_.size() * 8; }

    // The machine's variable-length numbers: two bits choose 4, 8 (or a negative 8), 16 or 32 bits.
    std::uint32_t number() {
        std::uint32_t v = peek16();
        switch (v & 0xC000) {
            case 0:
                consume(6);
                return (v >> 10) & 0xF;
            case 0x4000:
                if ((v & 0x3C00) == 0) {
                    consume(14);
                    return 0xFFFFFF00 | ((v >> 2) & 0xFF);
                }
                consume(10);
                return (v >> 6) & 0xFF;
            case 0x8000:
                consume(2);
                return read(16);
            default: {
                consume(2);
                const std::uint32_t high = read(16);
                return high << 16 | read(16);
            }
        }
    }

private:
    std::span<const std::byte> bytes_;
    std::size_t pos_ = 0;
};

struct StandardProgram {
    std::size_t length;
    std::uint32_t crc;
    Rar29FilterType type;
};
constexpr std::array<StandardProgram, 6> kStandardPrograms{{
    {53, 0xAD576887, Rar29FilterType::E8},
    {57, 0x3CD7E57E, Rar29FilterType::E8E9},
    {120, 0x3769893F, Rar29FilterType::Itanium},
    {29, 0x0E06077D, Rar29FilterType::Delta},
    {149, 0x1C2C5DC8, Rar29FilterType::Rgb},
    {216, 0xBC85E701, Rar29FilterType::Audio},
}};

std::uint32_t load32(const std::byte* p) {
    return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
           std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}
void store32(std::byte* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}

// x86 calls (E8) and, with `e9`, jumps: their 32-bit targets were made absolute within a 16 MiB
// file and are turned back into relative ones.
void run_x86(std::span<std::byte> data, bool e9, std::uint64_t file_offset) {
    constexpr std::uint32_t kFileSize = 0x1000000;
    const std::size_t size = data.size();
    if (size < 4 || size >= kGlobalAddress) return;
    for (std::size_t pos = 0; pos + 4 < size;) {
        const auto op = std::to_integer<std::uint8_t>(data[pos++]);
        if (op != 0xE8 && !(e9 && op == 0xE9)) continue;
        const auto offset = static_cast<std::uint32_t>(pos + file_offset);
        const std::uint32_t addr = load32(&data[pos]);
        if (addr & 0x80000000) {
            if (((addr + offset) & 0x80000000) == 0) store32(&data[pos], addr + kFileSize);
        } else if (((addr - kFileSize) & 0x80000000) != 0) {
            store32(&data[pos], addr - offset);
        }
        pos += 4;
    }
}

std::uint32_t itanium_bits(const std::byte* bundle, unsigned at, unsigned count) {
    return (load32(bundle + at / 8) >> (at % 8)) & (0xFFFFFFFFu >> (32 - count));
}
void set_itanium_bits(std::byte* bundle, std::uint32_t value, unsigned at, unsigned count) {
    std::uint32_t keep = ~((0xFFFFFFFFu >> (32 - count)) << (at % 8));
    value <<= at % 8;
    for (unsigned i = 0; i < 4; ++i) {
        std::byte& b = bundle[at / 8 + i];
        b = static_cast<std::byte>((std::to_integer<std::uint32_t>(b) & keep) | value);
        keep = keep >> 8 | 0xFF000000;
        value >>= 8;
    }
}

// Itanium bundles: the 20-bit targets of branch slots were made absolute (in 16-byte units).
void run_itanium(std::span<std::byte> data, std::uint64_t file_offset) {
    static constexpr std::array<std::uint8_t, 16> kBranchSlots = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    const std::size_t size = data.size();
    if (size < 4 || size >= kGlobalAddress) return;
    auto unit = static_cast<std::uint32_t>(file_offset >> 4);
    for (std::size_t pos = 0; pos + 21 < size; pos += 16, ++unit) {
        std::byte* bundle = &data[pos];
        const int tmpl = (std::to_integer<int>(bundle[0]) & 0x1F) - 0x10;
        if (tmpl < 0) continue;
        const unsigned slots = kBranchSlots[static_cast<unsigned>(tmpl)];
        for (unsigned slot = 0; slot < 3; ++slot) {
            if ((slots & (1u << slot)) == 0) continue;
            const unsigned at = slot * 41 + 5;
            if (itanium_bits(bundle, at + 37, 4) != 5) continue;
            const std::uint32_t target = itanium_bits(bundle, at + 13, 20);
            set_itanium_bits(bundle, (target - unit) & 0xFFFFF, at + 13, 20);
        }
    }
}

// Bytes stored channel after channel as differences from the channel's previous byte. The
// program writes only the channels it is given: with none its output is the untouched (zeroed)
// memory, and channels past the block's end hold no byte.
void run_delta(std::span<const std::byte> src, std::span<std::byte> dst, std::uint32_t channels) {
    const std::size_t size = src.size();
    const std::size_t used = std::min<std::size_t>(channels, size);
    std::size_t in = 0;
    for (std::size_t ch = 0; ch < used; ++ch) {
        std::uint8_t prev = 0;
        for (std::size_t at = ch; at < size; at += channels) {
            prev = static_cast<std::uint8_t>(prev - std::to_integer<std::uint8_t>(src[in++]));
            dst[at] = static_cast<std::byte>(prev);
        }
    }
}

// 24-bit pixels, each colour predicted from its left, upper and upper-left neighbours (the
// Paeth choice), red and blue then stored relative to green.
bool run_rgb(std::span<const std::byte> src, std::span<std::byte> dst, std::uint32_t row_bytes, std::uint32_t red_at) {
    const std::size_t size = src.size();
    if (row_bytes < 3) return false;
    const std::size_t width = row_bytes - 3;
    if (size < 3 || width > size || red_at > 2) return false;
    std::size_t in = 0;
    for (std::size_t ch = 0; ch < 3; ++ch) {
        unsigned prev = 0;
        for (std::size_t at = ch; at < size; at += 3) {
            unsigned predicted = prev;
            if (at >= width + 3) {
                const unsigned up = std::to_integer<unsigned>(dst[at - width]);
                const unsigned up_left = std::to_integer<unsigned>(dst[at - width - 3]);
                const int guess = static_cast<int>(prev + up) - static_cast<int>(up_left);
                const int pa = std::abs(guess - static_cast<int>(prev));
                const int pb = std::abs(guess - static_cast<int>(up));
                const int pc = std::abs(guess - static_cast<int>(up_left));
                if (pa <= pb && pa <= pc) predicted = prev;
                else if (pb <= pc) predicted = up;
                else predicted = up_left;
            }
            prev = (predicted - std::to_integer<unsigned>(src[in++])) & 0xFF;
            dst[at] = static_cast<std::byte>(prev);
        }
    }
    for (std::size_t at = red_at; at + 2 < size; at += 3) {
        const auto green = std::to_integer<std::uint8_t>(dst[at + 1]);
        dst[at] = static_cast<std::byte>(std::to_integer<std::uint8_t>(dst[at]) + green);
        dst[at + 2] = static_cast<std::byte>(std::to_integer<std::uint8_t>(dst[at + 2]) + green);
    }
    return true;
}

// Audio samples per channel, predicted from the last three deltas with weights that adapt every
// 32 samples towards the one that would have erred least. Channels are taken as the delta
// filter takes them.
void run_audio(std::span<const std::byte> src, std::span<std::byte> dst, std::uint32_t channels) {
    const std::size_t size = src.size();
    const std::size_t used = std::min<std::size_t>(channels, size);
    std::size_t in = 0;
    for (std::size_t ch = 0; ch < used; ++ch) {
        std::uint32_t prev = 0;
        int prev_delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        std::array<std::uint32_t, 7> dif{};
        std::uint32_t count = 0;
        for (std::size_t at = ch; at < size; at += channels, ++count) {
            d3 = d2;
            d2 = prev_delta - d1;
            d1 = prev_delta;
            std::uint32_t predicted = 8 * prev + static_cast<std::uint32_t>(k1 * d1 + k2 * d2 + k3 * d3);
            predicted = (predicted >> 3) & 0xFF;
            const std::uint32_t cur = std::to_integer<std::uint32_t>(src[in++]);
            predicted = (predicted - cur) & 0xFF;
            dst[at] = static_cast<std::byte>(predicted);
            prev_delta = static_cast<std::int8_t>(static_cast<std::uint8_t>(predicted - prev));
            prev = predicted;
            const int d = static_cast<std::int8_t>(static_cast<std::uint8_t>(cur)) * 8;
            dif[0] += static_cast<std::uint32_t>(std::abs(d));
            dif[1] += static_cast<std::uint32_t>(std::abs(d - d1));
            dif[2] += static_cast<std::uint32_t>(std::abs(d + d1));
            dif[3] += static_cast<std::uint32_t>(std::abs(d - d2));
            dif[4] += static_cast<std::uint32_t>(std::abs(d + d2));
            dif[5] += static_cast<std::uint32_t>(std::abs(d - d3));
            dif[6] += static_cast<std::uint32_t>(std::abs(d + d3));
            if ((count & 0x1F) != 0) continue;
            std::uint32_t least = dif[0];
            unsigned which = 0;
            dif[0] = 0;
            for (unsigned j = 1; j < 7; ++j) {
                if (dif[j] < least) {
                    least = dif[j];
                    which = j;
                }
                dif[j] = 0;
            }
            switch (which) {
                case 1: if (k1 >= -16) --k1; break;
                case 2: if (k1 < 16) ++k1; break;
                case 3: if (k2 >= -16) --k2; break;
                case 4: if (k2 < 16) ++k2; break;
                case 5: if (k3 >= -16) --k3; break;
                case 6: if (k3 < 16) ++k3; break;
                default: break;
            }
        }
    }
}

}  // namespace

std::optional<Rar29FilterType> rar29_standard_filter(std::span<const std::byte> code) {
    for (const StandardProgram& p : kStandardPrograms)
        if (p.length == code.size() && p.crc == crc32_update(0, code)) return p.type;
    return std::nullopt;
}

void Rar29Filters::clear() {
    programs_.clear();
    last_length_.clear();
    last_filter_ = 0;
    pending_.clear();
}

IoResult<void> Rar29Filters::add(std::uint8_t first_byte, std::span<const std::byte> record, std::uint64_t position) {
    RecordBits bits(record);
    std::size_t number = last_filter_;
    if (first_byte & 0x80) {
        const std::uint32_t n = bits.number();
        if (n == 0) {
            clear();
            number = 0;
        } else {
            number = n - 1;
        }
    }
    if (number > programs_.size() || number >= kMaxPrograms) return tl::unexpected(damaged());
    last_filter_ = number;
    const bool is_new = number == programs_.size();

    Rar29FilterJob job{};
    std::uint64_t start = bits.number();
    if (first_byte & 0x40) start += 258;
    job.start = position + start;
    if (first_byte & 0x20) {
        job.length = bits.number();
    } else {
        job.length = number < last_length_.size() ? last_length_[number] : 0;
    }
    bool length_register_set = false;
    if (first_byte & 0x10) {
        const std::uint32_t mask = bits.read(7);
        for (unsigned i = 0; i < 7; ++i) {
            if ((mask & (1u << i)) == 0) continue;
            job.regs[i] = bits.number();
            if (i == 4) length_register_set = true;
        }
    }
    if (length_register_set && job.regs[4] != job.length) return tl::unexpected(damaged());
    job.regs[4] = job.length;

    Rar29FilterType type{};
    if (is_new) {
        const std::uint32_t size = bits.number();
        if (size == 0 || size >= 0x10000) return tl::unexpected(damaged());
        std::vector<std::byte> code(size);
        for (std::byte& b : code) b = static_cast<std::byte>(bits.read(8));
        if (bits.overrun()) return tl::unexpected(damaged());
        // The first byte of a program is the XOR of the others.
        std::uint8_t sum = 0;
        for (std::size_t i = 1; i < code.size(); ++i) sum ^= std::to_integer<std::uint8_t>(code[i]);
        if (sum != std::to_integer<std::uint8_t>(code[0])) return tl::unexpected(damaged());
        const auto standard = rar29_standard_filter(code);
        if (!standard) return tl::unexpected(IoError::message(IoKind::InvalidInput, "RAR VM filter"));
        type = *standard;
    } else {
        type = programs_[number];
    }
    if (first_byte & 0x08) {
        // Data for the program's memory; the standard programs read none of it.
        const std::uint32_t size = bits.number();
        if (size > kMaxUserData) return tl::unexpected(damaged());
        bits.consume(8 * size);
    }
    if (bits.overrun()) return tl::unexpected(damaged());
    if (job.length > kRar29MaxFilterBlock) return tl::unexpected(damaged());
    if (pending_.size() >= kMaxPending) return tl::unexpected(damaged());

    if (is_new) {
        programs_.push_back(type);
        last_length_.push_back(job.length);
    } else {
        last_length_[number] = job.length;
    }
    job.type = type;
    pending_.push_back(job);
    return {};
}

std::optional<std::span<std::byte>> rar29_run_filter(const Rar29FilterJob& job, std::span<std::byte> block,
                                                     std::vector<std::byte>& scratch, std::uint64_t file_offset) {
    switch (job.type) {
        case Rar29FilterType::E8: run_x86(block, false, file_offset); return block;
        case Rar29FilterType::E8E9: run_x86(block, true, file_offset); return block;
        case Rar29FilterType::Itanium: run_itanium(block, file_offset); return block;
        default: break;
    }
    // The others write their result beside their input, in the machine's upper half.
    if (block.size() > kMachineMemory / 2) return std::nullopt;
    // Zeroed, so that a row width that is no multiple of three (whose predictions would read
    // bytes of channels not yet decoded) gives the same bytes every time.
    scratch.assign(block.size(), std::byte{0});
    const std::span<std::byte> out(scratch);
    bool ok = true;
    switch (job.type) {
        case Rar29FilterType::Delta: run_delta(block, out, job.regs[0]); break;
        case Rar29FilterType::Rgb: ok = run_rgb(block, out, job.regs[0], job.regs[1]); break;
        case Rar29FilterType::Audio: run_audio(block, out, job.regs[0]); break;
        default: ok = false; break;
    }
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace ravelbox::rar
