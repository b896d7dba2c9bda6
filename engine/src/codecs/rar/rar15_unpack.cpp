#include "codecs/rar/rar15_unpack.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "codecs/rar/rar_bits.h"
#include "codecs/rar/rar_window.h"
#include "codecs/rar/rar_window_file.h"

namespace ravelbox::rar {

namespace {

// A fixed number code: codes of `start` bits and up, each bit count taking the 16-bit values
// below its limit; a value of `length` bits is `first[length]` plus the code's offset within its
// bit count. Every limit list ends in 0xFFFF, above any 16-bit value masked to 0xFFF0, so the
// search always stops inside it.
struct NumberCode {
    unsigned start;
    std::array<std::uint16_t, 11> limits;
    std::array<std::uint16_t, 13> first;
};

constexpr NumberCode kLength1{2,
                              {0x8000, 0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF200, 0xFFFF},
                              {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32}};
constexpr NumberCode kLength2{3,
                              {0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF240, 0xFFFF, 0xFFFF},
                              {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36}};
constexpr NumberCode kPlace0{4,
                             {0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF, 0xFFFF, 0xFFFF},
                             {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33}};
constexpr NumberCode kPlace1{5,
                             {0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
                             {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127}};
constexpr NumberCode kPlace2{5,
                             {0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
                             {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0}};
constexpr NumberCode kPlace3{6,
                             {0x0800, 0x2400, 0xEE00, 0xFE80, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
                             {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0}};
constexpr NumberCode kPlace4{8,
                             {0xFF00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
                             {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}};

// The prefix codes of a short match's length, for short and for long recent matches: code bits
// and the bits they start with. The third entry of the second and the first of the third can
// be one bit longer, a switch the data itself turns.
constexpr std::array<std::uint8_t, 15> kShortBits1{1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4};
constexpr std::array<std::uint8_t, 15> kShortCode1{0x00, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE,
                                                   0xFF, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0};
constexpr std::array<std::uint8_t, 15> kShortBits2{2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4};
constexpr std::array<std::uint8_t, 15> kShortCode2{0x00, 0x40, 0x60, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8,
                                                   0xFC, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0};

// The longest match: a long match of 255 with every addition.
constexpr std::uint32_t kMaxMatch = 255 + 3 + 1 + 8;
// Distances reach back at most this far; a longer one, like a zero one, writes zeros.
constexpr std::uint32_t kMaxDistance = 0x10000;
// A repeated distance never set: beyond any real one, so it writes zeros.
constexpr std::uint32_t kNoDistance = 0xFFFFFFFF;
// Output decoded in one go before it is handed out.
constexpr std::uint64_t kRun = 256 * 1024;

IoError damaged(const char* what) { return IoError::invalid_data(std::string("RAR 1.5 data is damaged: ") + what); }

// 256 symbols in the order of how often they were seen: each entry holds a symbol in its high
// byte and its count in the low byte; `rank_start[c]` is where the entries of count c begin.
struct RankedSet {
    std::array<std::uint16_t, 256> entries{};
    std::array<std::uint16_t, 256> rank_start{};

    // Scales every count down to 8 groups of 32, keeping the order, when one grows too large.
    void rescale() {
        for (unsigned i = 0; i < 256; ++i)
            entries[i] = static_cast<std::uint16_t>((entries[i] & 0xFF00) | (7 - i / 32));
        rank_start.fill(0);
        for (unsigned count = 0; count < 7; ++count) rank_start[count] = static_cast<std::uint16_t>((7 - count) * 32);
    }

    // Counts the entry at `place` once more, moving it before the others of its old count; a
    // count above `limit` rescales first. Gives the entry before its count went up.
    std::uint16_t bump(unsigned place, unsigned limit) {
        place &= 0xFF;
        for (;;) {
            const std::uint16_t entry = entries[place];
            // The order is a permutation kept in step with the counts, so the index stays
            // inside; the mask keeps it so whatever the data does.
            const unsigned to = rank_start[entry & 0xFF] & 0xFF;
            const auto counted = static_cast<std::uint16_t>(entry + 1);
            if ((counted & 0xFF) > limit || (counted & 0xFF) == 0) {
                rescale();
                continue;
            }
            ++rank_start[entry & 0xFF];
            entries[place] = entries[to];
            entries[to] = counted;
            return entry;
        }
    }
};

class Rar15Unpacker final : public Unpacker {
public:
    bool allocate(std::uint64_t window) { return window_.allocate(window); }

    IoResult<void> begin_file(Reader& packed, std::uint64_t unpacked_size, bool solid) override {
        if (!solid) {
            window_.clear();
            reset_statistics();
        }
        // Each file's data starts its own flag bytes and leaves the literal run mode.
        flag_bits_ = 0;
        flags_left_ = 0;
        literal_run_ = false;
        repeat_count_ = 0;
        started_ = false;

        bits_.reset(&packed);
        file_.begin(window_, unpacked_size);
        return {};
    }

    IoResult<std::size_t> read(std::span<std::byte> out) override {
        return file_.read(window_, kMaxMatch, kRun, out, [this](std::uint64_t limit) { return decode(limit); });
    }

private:
    void reset_statistics() {
        for (unsigned i = 0; i < 256; ++i) {
            literals_.entries[i] = static_cast<std::uint16_t>(i << 8);
            long_distances_.entries[i] = static_cast<std::uint16_t>(i << 8);
            short_distances_[i] = static_cast<std::uint8_t>(i);
            flag_set_.entries[i] = static_cast<std::uint16_t>(((0x100 - i) & 0xFF) << 8);
        }
        literals_.rank_start.fill(0);
        long_distances_.rank_start.fill(0);
        flag_set_.rank_start.fill(0);
        long_distances_.rescale();

        old_distances_.fill(kNoDistance);
        next_distance_ = 0;
        last_distance_ = kNoDistance;
        last_length_ = 0;
        avg_literal_place_ = 0x3500;
        avg_distance_place_ = 0;
        avg_short_length_ = 0;
        avg_long_length_ = 0;
        avg_near_ = 0;
        far_distance_ = 0x2001;
        literal_weight_ = 0x80;
        match_weight_ = 0x80;
        literal_streak_ = 0;
        short_switch_ = 0;
    }

    IoResult<void> fail_if_overrun() {
        if (bits_.error()) return tl::unexpected(*bits_.error());
        if (bits_.overrun_bits() > 0) return tl::unexpected(IoError::unexpected_eof("RAR 1.5 data is cut short"));
        return {};
    }

    // Decodes until the window reaches `limit`. Data cut short reads as zeros, which may look
    // damaged before the end is noticed: then it is the end that is reported.
    IoResult<void> decode(std::uint64_t limit) {
        auto done = decode_symbols(limit);
        if (!done && bits_.overrun_bits() > 0 && !bits_.error())
            return tl::unexpected(IoError::unexpected_eof("RAR 1.5 data is cut short"));
        return done;
    }

    unsigned decode_number(const NumberCode& code) {
        const unsigned value = bits_.peek(16) & 0xFFF0;
        unsigned i = 0;
        while (code.limits[i] <= value) ++i;
        const unsigned length = code.start + i;
        bits_.consume(length);
        const unsigned below = i > 0 ? code.limits[i - 1] : 0;
        return ((value - below) >> (16 - length)) + code.first[length];
    }

    IoResult<void> next_flag_bit() {
        if (--flags_left_ < 0) {
            if (auto ok = read_flags(); !ok) return ok;
            flags_left_ = 7;
        }
        return {};
    }

    IoResult<void> decode_symbols(std::uint64_t limit) {
        if (!started_) {
            started_ = true;
            if (auto ok = read_flags(); !ok) return ok;
            flags_left_ = 8;
        }
        while (window_.written() < limit) {
            IoResult<void> ok;
            if (literal_run_) {
                ok = literal();
            } else {
                if (ok = next_flag_bit(); !ok) return ok;
                const bool first = flag_bits_ & 0x80;
                flag_bits_ = (flag_bits_ << 1) & 0xFF;
                if (first) {
                    ok = match_weight_ > literal_weight_ ? long_match() : literal();
                } else {
                    if (ok = next_flag_bit(); !ok) return ok;
                    const bool second = flag_bits_ & 0x80;
                    flag_bits_ = (flag_bits_ << 1) & 0xFF;
                    if (second)
                        ok = match_weight_ > literal_weight_ ? literal() : long_match();
                    else
                        ok = short_match();
                }
            }
            if (!ok) return ok;
            if (bits_.overrun_bits() > 0) break;
        }
        return fail_if_overrun();
    }

    // The next byte of flags: two bits per step choose a literal, a long match or a short one.
    IoResult<void> read_flags() {
        const unsigned place = decode_number(kPlace2);
        // The code has one value more than there are flag bytes.
        if (place > 0xFF) return tl::unexpected(damaged("bad flag code"));
        flag_bits_ = flag_set_.bump(place, 0xFF) >> 8;
        return {};
    }

    IoResult<void> literal() {
        const std::uint32_t peeked = bits_.peek(16);
        unsigned place;
        if (avg_literal_place_ > 0x75FF)
            place = decode_number(kPlace4);
        else if (avg_literal_place_ > 0x5DFF)
            place = decode_number(kPlace3);
        else if (avg_literal_place_ > 0x35FF)
            place = decode_number(kPlace2);
        else if (avg_literal_place_ > 0x0DFF)
            place = decode_number(kPlace1);
        else
            place = decode_number(kPlace0);
        place &= 0xFF;

        if (literal_run_) {
            // In a run of literals the first rank is an escape: out of the run, or a short match
            // of 3 or 4 bytes.
            if (place == 0 && peeked > 0xFFF) place = 0x100;
            if (place == 0) {
                const bool leave = bits_.read(1) != 0;
                if (leave) {
                    literal_streak_ = 0;
                    literal_run_ = false;
                    return {};
                }
                const std::uint32_t length = bits_.read(1) != 0 ? 4 : 3;
                std::uint32_t distance = decode_number(kPlace2);
                distance = (distance << 5) | bits_.read(5);
                copy(distance, length);
                return {};
            }
            --place;
        } else if (literal_streak_++ >= 16 && flags_left_ == 0) {
            literal_run_ = true;
        }

        avg_literal_place_ += place;
        avg_literal_place_ -= avg_literal_place_ >> 8;
        literal_weight_ += 16;
        if (literal_weight_ > 0xFF) {
            literal_weight_ = 0x90;
            match_weight_ >>= 1;
        }
        window_.put(static_cast<std::byte>(literals_.entries[place] >> 8));
        literals_.bump(place, 0xA1);
        return {};
    }

    IoResult<void> short_match() {
        literal_streak_ = 0;
        std::uint32_t peeked = bits_.peek(16);
        if (repeat_count_ == 2) {
            bits_.consume(1);
            if (peeked >= 0x8000) {
                copy(last_distance_, last_length_);
                return {};
            }
            peeked = (peeked << 1) & 0xFFFF;
            repeat_count_ = 0;
        }
        const unsigned byte = peeked >> 8;

        const bool short_table = avg_short_length_ < 37;
        const auto& code_bits = short_table ? kShortBits1 : kShortBits2;
        const auto& codes = short_table ? kShortCode1 : kShortCode2;
        const unsigned switched = short_table ? 1 : 3;
        unsigned length = 0;
        unsigned n = 0;
        for (; length < codes.size(); ++length) {
            n = length == switched ? short_switch_ + 3 : code_bits[length];
            if (((byte ^ codes[length]) & ~(0xFFU >> n) & 0xFF) == 0) break;
        }
        // Every byte starts one of the codes, so the search ends inside the table.
        if (length == codes.size()) return tl::unexpected(damaged("bad short match code"));
        bits_.consume(n);

        if (length >= 9) {
            if (length == 9) {
                ++repeat_count_;
                copy(last_distance_, last_length_);
                return {};
            }
            if (length == 14) {
                repeat_count_ = 0;
                const std::uint32_t match = decode_number(kLength2) + 5;
                const std::uint32_t distance = (bits_.peek(16) >> 1) | 0x8000;
                bits_.consume(15);
                last_length_ = match;
                last_distance_ = distance;
                copy(distance, match);
                return {};
            }
            repeat_count_ = 0;
            const std::uint32_t distance = old_distances_[(next_distance_ - (length - 9)) & 3];
            std::uint32_t match = decode_number(kLength1) + 2;
            if (match == 0x101 && length == 10) {
                // Not a match: the switch of the short codes' lengths.
                short_switch_ ^= 1;
                return {};
            }
            if (distance > 256) ++match;
            if (distance >= far_distance_) ++match;
            remember(distance, match);
            copy(distance, match);
            return {};
        }

        repeat_count_ = 0;
        avg_short_length_ += length;
        avg_short_length_ -= avg_short_length_ >> 4;
        const unsigned place = decode_number(kPlace2) & 0xFF;
        const std::uint8_t value = short_distances_[place];
        // Short distances move one step to the front each time they are used.
        if (place > 0) std::swap(short_distances_[place], short_distances_[place - 1]);
        const std::uint32_t match = length + 2;
        const std::uint32_t distance = value + 1U;
        remember(distance, match);
        copy(distance, match);
        return {};
    }

    IoResult<void> long_match() {
        literal_streak_ = 0;
        match_weight_ += 16;
        if (match_weight_ > 0xFF) {
            match_weight_ = 0x90;
            literal_weight_ >>= 1;
        }
        const std::uint32_t old_avg_length = avg_long_length_;

        std::uint32_t length;
        const std::uint32_t peeked = bits_.peek(16);
        if (avg_long_length_ >= 122) {
            length = decode_number(kLength2);
        } else if (avg_long_length_ >= 64) {
            length = decode_number(kLength1);
        } else if (peeked < 0x100) {
            length = peeked;
            bits_.consume(16);
        } else {
            length = 0;
            while (((peeked << length) & 0x8000) == 0) ++length;
            bits_.consume(length + 1);
        }
        avg_long_length_ += length;
        avg_long_length_ -= avg_long_length_ >> 5;

        unsigned place;
        if (avg_distance_place_ > 0x28FF)
            place = decode_number(kPlace2);
        else if (avg_distance_place_ > 0x6FF)
            place = decode_number(kPlace1);
        else
            place = decode_number(kPlace0);
        avg_distance_place_ += place;
        avg_distance_place_ -= avg_distance_place_ >> 8;

        const std::uint16_t high = long_distances_.bump(place, 0xFF);
        const std::uint32_t low = bits_.peek(16) >> 8;
        bits_.consume(7);
        const std::uint32_t distance = (((high + 1U) & 0xFF00) | low) >> 1;

        const std::uint32_t old_avg_near = avg_near_;
        if (length != 1 && length != 4) {
            if (length == 0 && distance <= far_distance_) {
                ++avg_near_;
                avg_near_ -= avg_near_ >> 8;
            } else if (avg_near_ > 0) {
                --avg_near_;
            }
        }
        length += 3;
        if (distance >= far_distance_) ++length;
        if (distance <= 256) length += 8;
        far_distance_ = old_avg_near > 0xB0 || (avg_literal_place_ >= 0x2A00 && old_avg_length < 0x40) ? 0x7F00 : 0x2001;

        remember(distance, length);
        copy(distance, length);
        return {};
    }

    // A new match becomes the last one and the newest repeated distance.
    void remember(std::uint32_t distance, std::uint32_t length) {
        old_distances_[next_distance_] = distance;
        next_distance_ = (next_distance_ + 1) & 3;
        last_length_ = length;
        last_distance_ = distance;
    }

    // A match reaching before the first byte, or further than any writer reaches, writes zeros
    // for its whole length, as does a zero distance.
    void copy(std::uint32_t distance, std::uint32_t length) {
        if (distance == 0 || distance > kMaxDistance || distance > window_.written()) {
            for (std::uint32_t i = 0; i < length; ++i) window_.put(std::byte{0});
            return;
        }
        window_.copy(distance, length);
    }

    RarWindow window_;
    RarBits bits_;

    RankedSet literals_, long_distances_, flag_set_;
    std::array<std::uint8_t, 256> short_distances_{};

    std::array<std::uint32_t, 4> old_distances_{};
    unsigned next_distance_ = 0;  // where the next distance goes in old_distances_
    std::uint32_t last_distance_ = kNoDistance;
    std::uint32_t last_length_ = 0;

    // Running averages that choose among the number codes, and the weights of literals against
    // long matches that give the flag bits their meaning.
    std::uint32_t avg_literal_place_ = 0x3500;
    std::uint32_t avg_distance_place_ = 0;
    std::uint32_t avg_short_length_ = 0;
    std::uint32_t avg_long_length_ = 0;
    std::uint32_t avg_near_ = 0;
    std::uint32_t far_distance_ = 0x2001;  // distances from here on make a match one longer
    std::uint32_t literal_weight_ = 0x80;
    std::uint32_t match_weight_ = 0x80;
    unsigned literal_streak_ = 0;  // literals since the last match
    unsigned short_switch_ = 0;    // 0 or 1: added to the switched short code lengths

    std::uint32_t flag_bits_ = 0;
    int flags_left_ = 0;
    bool literal_run_ = false;  // every step is a literal until an escape leaves
    unsigned repeat_count_ = 0;
    bool started_ = false;

    RarWindowFile file_;
};

}  // namespace

IoResult<std::unique_ptr<Unpacker>> make_rar15_unpacker(std::uint64_t window) {
    auto unpacker = std::make_unique<Rar15Unpacker>();
    if (!unpacker->allocate(window)) return tl::unexpected(IoError::message(IoKind::Other, "out of memory"));
    return unpacker;
}

}  // namespace ravelbox::rar
