#include "codecs/rar/rar20_unpack.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "codecs/canonical_huffman.h"
#include "codecs/rar/rar20_audio.h"
#include "codecs/rar/rar_bits.h"
#include "codecs/rar/rar_length_slots.h"
#include "codecs/rar/rar_window.h"
#include "codecs/rar/rar_window_file.h"

namespace ravelbox::rar {

namespace {

// The alphabets: literals, the last match again (256), a repeated distance (257-260), a short
// match of two bytes (261-268), new tables (269) and 28 length slots; 48 distance slots; the
// length slots after a repeated distance; a multimedia channel's 256 differences and new tables;
// and the code lengths of all of these.
constexpr unsigned kMainSymbols = 298;
constexpr unsigned kDistanceSymbols = 48;
constexpr unsigned kRepeatSymbols = 28;
constexpr unsigned kAudioSymbols = 257;
constexpr unsigned kLevelSymbols = 19;
constexpr unsigned kLzTableSize = kMainSymbols + kDistanceSymbols + kRepeatSymbols;
constexpr unsigned kMaxTableSize = kAudioSymbols * 4;

// Distance slots: pairs of slots per bit count up to 15 extra bits, then slots of 16 extra bits
// up to 1 MiB.
struct DistanceSlots {
    std::array<std::uint32_t, kDistanceSymbols> base{};
    std::array<std::uint8_t, kDistanceSymbols> bits{};
    constexpr DistanceSlots() {
        std::uint32_t next = 0;
        for (unsigned slot = 0; slot < kDistanceSymbols; ++slot) {
            const unsigned extra = slot < 4 ? 0 : std::min(16U, slot / 2 - 1);
            base[slot] = next;
            bits[slot] = static_cast<std::uint8_t>(extra);
            next += 1U << extra;
        }
    }
};
constexpr DistanceSlots kDistances;
static_assert(kDistances.base[47] + (1U << 16) == 1U << 20);

// The longest match: length slot 27 with all extra bits, plus the additions for far distances.
constexpr std::uint32_t kMaxMatch = 224 + 31 + 2 + 3;
// Output decoded in one go before it is handed out.
constexpr std::uint64_t kRun = 256 * 1024;

IoError damaged(const char* what) { return IoError::invalid_data(std::string("RAR 2.0 data is damaged: ") + what); }

class Rar20Unpacker final : public Unpacker {
public:
    bool allocate(std::uint64_t window) { return window_.allocate(window); }

    IoResult<void> begin_file(Reader& packed, std::uint64_t unpacked_size, bool solid) override {
        if (!solid) {
            window_.clear();
            tables_ready_ = false;
            old_lengths_.fill(0);
            old_distances_.fill(0);
            next_distance_ = 0;
            last_distance_ = 0;
            last_length_ = 0;
            audio_mode_ = false;
            audio_ = Rar20AudioState{};
            channels_ = 1;
            channel_ = 0;
        }
        bits_.reset(&packed);
        finished_ = false;
        file_.begin(window_, unpacked_size);
        return {};
    }

    IoResult<std::size_t> read(std::span<std::byte> out) override {
        auto got = file_.read(window_, kMaxMatch, kRun, out, [this](std::uint64_t limit) { return decode(limit); });
        if (got && file_.complete() && !finished_) finish_file();
        return got;
    }

private:
    // A writer may end a file's data with the next file's tables, sent while enough input is
    // left to hold them.
    void finish_file() {
        finished_ = true;
        if (!tables_ready_ || !bits_.has_real_bits(40)) return;
        const int symbol = audio_mode_ ? audio_tables_[channel_].decode(bits_) : main_.decode(bits_);
        if (symbol == (audio_mode_ ? 256 : 269)) {
            if (!read_tables() || bits_.overrun_bits() > 0) tables_ready_ = false;
        }
    }

    IoResult<void> fail_if_overrun() {
        if (bits_.error()) return tl::unexpected(*bits_.error());
        if (bits_.overrun_bits() > 0) return tl::unexpected(IoError::unexpected_eof("RAR 2.0 data is cut short"));
        return {};
    }

    // Decodes symbols until the window reaches `limit`. Data cut short reads as zeros, which may
    // look damaged before the end is noticed: then it is the end that is reported.
    IoResult<void> decode(std::uint64_t limit) {
        auto done = decode_symbols(limit);
        if (!done && bits_.overrun_bits() > 0 && !bits_.error())
            return tl::unexpected(IoError::unexpected_eof("RAR 2.0 data is cut short"));
        return done;
    }

    IoResult<void> decode_symbols(std::uint64_t limit) {
        if (!tables_ready_) {
            if (auto ok = read_tables(); !ok) return ok;
        }
        while (window_.written() < limit) {
            if (audio_mode_) {
                const int symbol = audio_tables_[channel_].decode(bits_);
                if (symbol < 0) return tl::unexpected(damaged("bad multimedia code"));
                if (symbol == 256) {
                    if (auto ok = read_tables(); !ok) return ok;
                    continue;
                }
                window_.put(static_cast<std::byte>(rar20_audio_decode(audio_, channel_, static_cast<unsigned>(symbol))));
                if (++channel_ == channels_) channel_ = 0;
            } else {
                const int symbol = main_.decode(bits_);
                if (symbol < 256) {
                    if (symbol < 0) return tl::unexpected(damaged("bad main code"));
                    window_.put(static_cast<std::byte>(symbol));
                } else if (symbol >= 270) {
                    const auto slot = static_cast<unsigned>(symbol - 270);
                    std::uint32_t length = kLengthBase[slot] + 3 + bits_.read(kLengthBits[slot]);
                    const int distance_slot = distance_.decode(bits_);
                    if (distance_slot < 0) return tl::unexpected(damaged("bad distance code"));
                    const auto d = static_cast<unsigned>(distance_slot);
                    const std::uint32_t distance = kDistances.base[d] + 1 + bits_.read(kDistances.bits[d]);
                    if (distance >= 0x2000) ++length;
                    if (distance >= 0x40000) ++length;
                    if (auto ok = copy(length, distance); !ok) return ok;
                } else if (symbol == 269) {
                    if (auto ok = read_tables(); !ok) return ok;
                } else if (symbol == 256) {
                    if (auto ok = copy(last_length_, last_distance_); !ok) return ok;
                } else if (symbol < 261) {
                    const std::uint32_t distance = old_distances_[(next_distance_ - static_cast<unsigned>(symbol - 256)) & 3];
                    const int slot = repeat_.decode(bits_);
                    if (slot < 0) return tl::unexpected(damaged("bad length code"));
                    const auto s = static_cast<unsigned>(slot);
                    std::uint32_t length = kLengthBase[s] + 2 + bits_.read(kLengthBits[s]);
                    if (distance >= 0x101) ++length;
                    if (distance >= 0x2000) ++length;
                    if (distance >= 0x40000) ++length;
                    if (auto ok = copy(length, distance); !ok) return ok;
                } else {
                    const auto slot = static_cast<unsigned>(symbol - 261);
                    const std::uint32_t distance = kShortBase[slot] + 1 + bits_.read(kShortBits[slot]);
                    if (auto ok = copy(2, distance); !ok) return ok;
                }
            }
            if (bits_.overrun_bits() > 0) break;
        }
        return fail_if_overrun();
    }

    // A match; it becomes the last one and the newest repeated distance.
    IoResult<void> copy(std::uint32_t length, std::uint32_t distance) {
        last_distance_ = distance;
        old_distances_[next_distance_++ & 3] = distance;
        last_length_ = length;
        if (length == 0) return {};
        if (distance == 0) return tl::unexpected(damaged("match before any distance"));
        window_.copy(distance, length);
        return {};
    }

    // New codes: a mode bit, a bit keeping the old lengths to add to, the channel count of the
    // multimedia mode, the code lengths' own code, then the lengths run-length coded.
    IoResult<void> read_tables() {
        tables_ready_ = false;
        const bool audio = bits_.read(1) != 0;
        if (bits_.read(1) == 0) old_lengths_.fill(0);
        unsigned size = kLzTableSize;
        if (audio) {
            channels_ = bits_.read(2) + 1;
            if (channel_ >= channels_) channel_ = 0;
            size = kAudioSymbols * channels_;
        }
        audio_mode_ = audio;

        std::array<std::uint8_t, kLevelSymbols> level_lengths{};
        for (auto& length : level_lengths) length = static_cast<std::uint8_t>(bits_.read(4));
        if (auto ok = fail_if_overrun(); !ok) return ok;
        if (!level_.build(level_lengths)) return tl::unexpected(damaged("bad tables"));

        std::array<std::uint8_t, kMaxTableSize> lengths{};
        for (unsigned i = 0; i < size;) {
            const int symbol = level_.decode(bits_);
            if (symbol < 0) return tl::unexpected(damaged("bad tables"));
            if (symbol < 16) {
                lengths[i] = static_cast<std::uint8_t>((symbol + old_lengths_[i]) & 0xF);
                ++i;
            } else if (symbol == 16) {
                if (i == 0) return tl::unexpected(damaged("bad tables"));
                const std::uint8_t value = lengths[i - 1];
                for (unsigned n = 3 + bits_.read(2); n > 0 && i < size; --n) lengths[i++] = value;
            } else {
                for (unsigned n = symbol == 17 ? 3 + bits_.read(3) : 11 + bits_.read(7); n > 0 && i < size; --n)
                    lengths[i++] = 0;
            }
            if (bits_.overrun_bits() > 0) break;
        }
        if (auto ok = fail_if_overrun(); !ok) return ok;
        old_lengths_ = lengths;

        const std::span<const std::uint8_t> all(lengths);
        if (audio) {
            for (unsigned c = 0; c < channels_; ++c)
                if (!audio_tables_[c].build(all.subspan(c * kAudioSymbols, kAudioSymbols)))
                    return tl::unexpected(damaged("bad tables"));
        } else if (!main_.build(all.first(kMainSymbols)) ||
                   !distance_.build(all.subspan(kMainSymbols, kDistanceSymbols)) ||
                   !repeat_.build(all.subspan(kMainSymbols + kDistanceSymbols, kRepeatSymbols))) {
            return tl::unexpected(damaged("bad tables"));
        }
        tables_ready_ = true;
        return {};
    }

    RarWindow window_;
    RarBits bits_;
    CanonicalHuffman level_, main_, distance_, repeat_;
    std::array<CanonicalHuffman, 4> audio_tables_;
    std::array<std::uint8_t, kMaxTableSize> old_lengths_{};
    bool tables_ready_ = false;

    std::array<std::uint32_t, 4> old_distances_{};
    unsigned next_distance_ = 0;  // where the next distance goes in old_distances_, modulo 4
    std::uint32_t last_distance_ = 0;
    std::uint32_t last_length_ = 0;

    bool audio_mode_ = false;
    Rar20AudioState audio_;
    unsigned channels_ = 1;
    unsigned channel_ = 0;

    bool finished_ = false;
    RarWindowFile file_;
};

}  // namespace

IoResult<std::unique_ptr<Unpacker>> make_rar20_unpacker(std::uint64_t window) {
    auto unpacker = std::make_unique<Rar20Unpacker>();
    if (!unpacker->allocate(window)) return tl::unexpected(IoError::message(IoKind::Other, "out of memory"));
    return unpacker;
}

}  // namespace ravelbox::rar
