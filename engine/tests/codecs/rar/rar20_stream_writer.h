// Writes RAR 2.0 compressed streams for tests: code lengths chosen by the test, sent as changes
// to the previous lengths with the run codes where runs allow, and symbols coded with the
// canonical codes those lengths give.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codecs/rar/rar50_stream_writer.h"

namespace ravelbox::rar::craft {

// The canonical code of each symbol: by length, then by symbol, from the most significant bit.
inline std::vector<std::uint32_t> canonical_codes(std::span<const std::uint8_t> lengths) {
    std::vector<std::uint32_t> codes(lengths.size());
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        for (std::size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len) codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

struct Rar20Code {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint32_t> codes;
    void set(std::span<const std::uint8_t> l) {
        lengths.assign(l.begin(), l.end());
        codes = canonical_codes(l);
    }
};

class Rar20Stream {
public:
    static constexpr std::array<std::uint32_t, 28> kLengthBase = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                                                 12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                                                 64, 80, 96, 112, 128, 160, 192, 224};
    static constexpr std::array<unsigned, 28> kLengthBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                             2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

    // LZ tables; lengths empty for a table of equal lengths that make each code its number.
    Rar20Stream& lz_tables(bool keep_old, std::vector<std::uint8_t> main = {}, std::vector<std::uint8_t> distance = {},
                           std::vector<std::uint8_t> repeat = {}) {
        if (main.empty()) main.assign(298, 9);
        if (distance.empty()) distance.assign(48, 6);
        if (repeat.empty()) repeat.assign(28, 5);
        bits_.put(0, 1);
        bits_.put(keep_old ? 1 : 0, 1);
        std::vector<std::uint8_t> all = main;
        all.insert(all.end(), distance.begin(), distance.end());
        all.insert(all.end(), repeat.begin(), repeat.end());
        lengths(all, keep_old);
        main_.set(main);
        distance_.set(distance);
        repeat_.set(repeat);
        audio_channels_ = 0;
        return *this;
    }
    // Multimedia tables of `channels` channels, each with every difference 8 or 9 bits long.
    Rar20Stream& audio_tables(unsigned channels, bool keep_old) {
        bits_.put(1, 1);
        bits_.put(keep_old ? 1 : 0, 1);
        bits_.put(channels - 1, 2);
        std::vector<std::uint8_t> one(257, 8);
        one[255] = one[256] = 9;  // 255 codes of 8 bits and 2 of 9 fill the code space
        std::vector<std::uint8_t> all;
        for (unsigned c = 0; c < channels; ++c) all.insert(all.end(), one.begin(), one.end());
        lengths(all, keep_old);
        audio_.set(one);
        audio_channels_ = channels;
        return *this;
    }

    Rar20Stream& literal(std::uint8_t b) { return main(b); }
    Rar20Stream& literals(const std::string& text) {
        for (char c : text) literal(static_cast<std::uint8_t>(c));
        return *this;
    }
    // A match with a new distance; `length` is what is copied, the far-distance bonus included.
    Rar20Stream& match(std::uint32_t length, std::uint32_t distance) {
        if (distance >= 0x2000) --length;
        if (distance >= 0x40000) --length;
        length_slot(length - 3, 270, main_);
        std::uint32_t d = distance - 1, base = 0;
        for (unsigned slot = 0; slot < 48; ++slot) {
            const unsigned extra = slot < 4 ? 0 : std::min(16U, slot / 2 - 1);
            if (d < base + (1U << extra)) {
                bits_.put(distance_.codes[slot], distance_.lengths[slot]);
                bits_.put(d - base, extra);
                return *this;
            }
            base += 1U << extra;
        }
        return *this;
    }
    // A match with the repeated distance `back` (0 the newest to 3).
    Rar20Stream& repeat(unsigned back, std::uint32_t length, std::uint32_t distance) {
        main(257 + back);
        if (distance >= 0x101) --length;
        if (distance >= 0x2000) --length;
        if (distance >= 0x40000) --length;
        length_slot(length - 2, 0, repeat_);
        return *this;
    }
    Rar20Stream& last_match() { return main(256); }
    // Two bytes from a distance of 1 to 256.
    Rar20Stream& short_match(std::uint32_t distance) {
        static constexpr std::array<std::uint32_t, 8> base = {0, 4, 8, 16, 32, 64, 128, 192};
        static constexpr std::array<unsigned, 8> extra = {2, 2, 3, 4, 5, 6, 6, 6};
        const std::uint32_t d = distance - 1;
        unsigned slot = 7;
        while (base[slot] > d) --slot;
        main(261 + slot);
        bits_.put(d - base[slot], extra[slot]);
        return *this;
    }
    // The symbol that new tables follow, in either mode.
    Rar20Stream& new_tables() { return audio_channels_ ? audio_code(256) : main(269); }
    Rar20Stream& audio_code(unsigned code) {
        bits_.put(audio_.codes[code], audio_.lengths[code]);
        return *this;
    }
    Rar20Stream& raw(std::uint32_t value, unsigned n) {
        bits_.put(value, n);
        return *this;
    }

    std::string bytes() const { return bits_.bytes(); }
    std::uint64_t bits() const { return bits_.bits(); }

private:
    Rar20Stream& main(unsigned symbol) {
        bits_.put(main_.codes[symbol], main_.lengths[symbol]);
        return *this;
    }
    void length_slot(std::uint32_t value, unsigned first_symbol, const Rar20Code& code) {
        unsigned slot = 27;
        while (kLengthBase[slot] > value) --slot;
        const unsigned symbol = first_symbol + slot;
        bits_.put(code.codes[symbol], code.lengths[symbol]);
        bits_.put(value - kLengthBase[slot], kLengthBits[slot]);
    }
    // The level code: every one of its 19 symbols 5 bits long, so each code is its number. Runs
    // of zeros use symbols 17 and 18, runs of a repeated length symbol 16.
    void lengths(const std::vector<std::uint8_t>& all, bool keep_old) {
        if (!keep_old) old_.fill(0);
        for (int i = 0; i < 19; ++i) bits_.put(5, 4);
        for (std::size_t i = 0; i < all.size();) {
            std::size_t run = 1;
            while (i + run < all.size() && all[i + run] == all[i]) ++run;
            if (all[i] == 0 && run >= 11) {
                const std::size_t n = std::min<std::size_t>(run, 138);
                bits_.put(18, 5);
                bits_.put(n - 11, 7);
                i += n;
            } else if (all[i] == 0 && run >= 3) {
                const std::size_t n = std::min<std::size_t>(run, 10);
                bits_.put(17, 5);
                bits_.put(n - 3, 3);
                i += n;
            } else if (i > 0 && all[i] == all[i - 1] && run >= 3) {
                const std::size_t n = std::min<std::size_t>(run, 6);
                bits_.put(16, 5);
                bits_.put(n - 3, 2);
                i += n;
            } else {
                bits_.put(static_cast<std::uint32_t>((all[i] - old_[i]) & 0xF), 5);
                ++i;
            }
        }
        std::fill(old_.begin(), old_.end(), 0);
        std::copy(all.begin(), all.end(), old_.begin());
    }

    BitWriter bits_;
    std::array<std::uint8_t, 1028> old_{};
    Rar20Code main_, distance_, repeat_, audio_;
    unsigned audio_channels_ = 0;
};

}  // namespace ravelbox::rar::craft
