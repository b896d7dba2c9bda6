#include "codecs/rar/rar29_unpack.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "codecs/canonical_huffman.h"
#include "codecs/rar/rar29_filters.h"
#include "codecs/rar/rar_bits.h"
#include "codecs/rar/rar_length_slots.h"
#include "codecs/rar/rar_ppmd.h"
#include "codecs/rar/rar_window.h"

namespace ravelbox::rar {
namespace {

// The four codes of an LZ block, sent as one list of lengths.
constexpr unsigned kMainCodes = 299;  // literals, commands, 28 length slots
constexpr unsigned kDistCodes = 60;
constexpr unsigned kLowDistCodes = 17;  // the low four bits of long distances, and "as before"
constexpr unsigned kRepCodes = 28;      // the length slots of matches at a repeated distance
constexpr unsigned kTableSize = kMainCodes + kDistCodes + kLowDistCodes + kRepCodes;

// Distance slots: four of no extra bits, two each of 1 to 15 bits, fourteen of 16, twelve of 18.
struct DistanceSlots {
    std::array<std::uint32_t, kDistCodes> base{};
    std::array<std::uint8_t, kDistCodes> bits{};
};
constexpr DistanceSlots make_distance_slots() {
    constexpr std::array<std::uint8_t, 19> kSlotsPerBits = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    DistanceSlots slots;
    std::uint32_t distance = 0;
    unsigned slot = 0;
    for (unsigned bits = 0; bits < kSlotsPerBits.size(); ++bits) {
        for (unsigned i = 0; i < kSlotsPerBits[bits]; ++i, ++slot) {
            slots.base[slot] = distance;
            slots.bits[slot] = static_cast<std::uint8_t>(bits);
            distance += 1u << bits;
        }
    }
    return slots;
}
constexpr DistanceSlots kDistance = make_distance_slots();

constexpr std::uint64_t kMaxDistance = std::uint64_t{4} << 20;  // the largest distance a slot reaches
constexpr std::uint64_t kFilterRoom = kRar29MaxFilterBlock + 1;   // a block waiting for its filter
constexpr std::uint64_t kSymbolRoom = 0x1000;                       // more than one symbol writes
constexpr std::uint64_t kStep = 1u << 20;                           // decoded ahead of the reader at most

IoError damaged(const char* what) { return IoError::invalid_data(what); }

class Rar29Unpacker final : public Unpacker {
public:
    bool allocate(std::uint64_t window) {
        const std::uint64_t held = std::clamp<std::uint64_t>(window, 0x40000, kMaxDistance);
        if (!window_.allocate(held + kFilterRoom + kSymbolRoom)) return false;
        budget_ = std::min(window_.size() - kFilterRoom - kSymbolRoom, kStep);
        return true;
    }

    IoResult<void> begin_file(Reader& packed, std::uint64_t unpacked_size, bool solid) override {
        if (!solid) {
            reset();
        } else if (failure_ || tail_failed_) {
            return tl::unexpected(damaged("RAR solid data was damaged in an earlier file"));
        }
        bits_.reset(&packed);
        file_start_ = handed_ = window_.written();
        // Sizes from a header reach 2^64: the end saturates instead of wrapping below the start.
        file_end_ = file_start_ + std::min(unpacked_size, UINT64_MAX - file_start_);
        file_decoded_ = false;
        tail_tried_ = false;
        ready_ = {};
        need_tables_ = !solid || !tables_read_;
        return {};
    }

    IoResult<std::size_t> read(std::span<std::byte> out) override {
        if (failure_) return tl::unexpected(*failure_);
        std::size_t done = 0;
        auto fail = [&](IoError err) -> IoResult<std::size_t> {
            failure_ = std::move(err);
            if (done > 0) return done;
            return tl::unexpected(*failure_);
        };
        while (done < out.size()) {
            if (!ready_.empty()) {
                const std::size_t n = std::min(ready_.size(), out.size() - done);
                std::copy_n(ready_.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
                ready_ = ready_.subspan(n);
                done += n;
                continue;
            }
            if (handed_ >= file_end_) {
                // The last symbols of a file may be followed by the end-of-file mark, which says
                // whether the next solid file brings new tables.
                if (!file_decoded_ && !tail_tried_) {
                    tail_tried_ = true;
                    (void)decode_for_file(window_.written() + budget_);
                }
                break;
            }
            const Step step = next_step();
            if (step.bad_filter) return fail(damaged("RAR filter parameters are damaged"));
            if (step.plain_end > handed_) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(step.plain_end - handed_, out.size() - done));
                window_.read(handed_, out.subspan(done, n));
                handed_ += n;
                done += n;
            } else if (!step.filtered) {
                if (file_decoded_) {
                    return fail(window_.written() < file_end_ ? damaged("RAR data ends before the file's size")
                                                              : damaged("RAR filter block reaches past the data"));
                }
                if (auto r = decode_for_file(handed_ + budget_); !r) return fail(r.error());
            }
        }
        return done;
    }

private:
    enum class Mode : std::uint8_t { Lz, Ppmd };

    // What the reader can be given next: window bytes up to plain_end, or a filtered block that
    // next_step has just put into ready_; neither means more must be decoded.
    struct Step {
        std::uint64_t plain_end = 0;
        bool filtered = false;
        bool bad_filter = false;  // a filter's parameters do not fit its block
    };

    void reset() {
        window_.clear();
        old_lengths_.fill(0);
        old_dist_.fill(0);
        last_length_ = 0;
        prev_low_dist_ = 0;
        low_dist_rep_ = 0;
        tables_read_ = false;
        mode_ = Mode::Lz;
        ppmd_.reset();
        filters_.clear();
        failure_.reset();
        tail_failed_ = false;
    }

    Step next_step();
    // Decodes up to `target`; damage met once the file's last byte is in the window does not
    // fail the file, only a solid file after it.
    IoResult<void> decode_for_file(std::uint64_t target) {
        auto r = decode(target);
        if (r || window_.written() < file_end_) return r;
        tail_failed_ = true;
        file_decoded_ = true;
        return {};
    }
    IoResult<void> decode(std::uint64_t target);
    IoResult<void> decode_lz(std::uint64_t target);
    IoResult<void> decode_ppmd(std::uint64_t target);
    IoResult<void> read_tables();
    IoResult<void> read_filter_lz();
    IoResult<void> read_filter_ppmd();
    IoResult<void> input_ended();

    void remember_distance(std::uint32_t distance) {
        old_dist_[3] = old_dist_[2];
        old_dist_[2] = old_dist_[1];
        old_dist_[1] = old_dist_[0];
        old_dist_[0] = distance;
    }

    RarWindow window_;
    RarBits bits_;
    std::uint64_t budget_ = 0;

    // Carried from file to file in a solid archive.
    CanonicalHuffman main_, dist_, low_dist_, rep_;
    std::array<std::uint8_t, kTableSize> old_lengths_{};
    std::array<std::uint32_t, 4> old_dist_{};
    std::uint32_t last_length_ = 0;
    std::uint32_t prev_low_dist_ = 0;
    unsigned low_dist_rep_ = 0;
    bool tables_read_ = false;
    Mode mode_ = Mode::Lz;
    RarPpmd ppmd_;
    Rar29Filters filters_;
    std::optional<IoError> failure_;
    bool tail_failed_ = false;  // what followed a file's last byte was damaged

    // The current file, in absolute window positions.
    std::uint64_t file_start_ = 0;
    std::uint64_t file_end_ = 0;
    std::uint64_t handed_ = 0;  // the first byte not yet handed out
    bool file_decoded_ = false;  // the end-of-file mark or the end of the input was met
    bool tail_tried_ = false;
    bool need_tables_ = false;

    std::vector<std::byte> block_, scratch_, record_;
    std::span<const std::byte> ready_;  // filtered bytes not yet handed out
};

Rar29Unpacker::Step Rar29Unpacker::next_step() {
    const std::uint64_t written = window_.written();
    const std::uint64_t limit = std::min(written, file_end_);
    std::vector<Rar29FilterJob>& pending = filters_.pending();
    for (std::size_t i = 0; i < pending.size();) {
        const Rar29FilterJob job = pending[i];
        if (job.start < handed_) {  // a block overlapping one already handed out is dropped
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (job.start >= written) {
            ++i;
            continue;
        }
        if (job.start > handed_) return {std::min(job.start, limit), false, false};
        if (job.start + job.length > written) return {};

        block_.resize(job.length);
        window_.read(job.start, block_);
        auto result = rar29_run_filter(job, block_, scratch_, job.start - file_start_);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        // Filters sent for the same block run one after the other on its filtered bytes.
        while (result && i < pending.size() && pending[i].start == job.start && pending[i].length == result->size()) {
            if (result->data() != block_.data()) block_.swap(scratch_);
            result = rar29_run_filter(pending[i], block_, scratch_, job.start - file_start_);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!result) return {0, false, true};
        handed_ = job.start + job.length;
        ready_ = result->first(static_cast<std::size_t>(std::min<std::uint64_t>(job.length, file_end_ - job.start)));
        return {0, true, false};
    }
    return {limit, false, false};
}

IoResult<void> Rar29Unpacker::input_ended() {
    if (bits_.error()) return tl::unexpected(*bits_.error());
    if (window_.written() < file_end_) return tl::unexpected(IoError::unexpected_eof("RAR data ends early"));
    file_decoded_ = true;
    return {};
}

IoResult<void> Rar29Unpacker::decode(std::uint64_t target) {
    while (!file_decoded_ && window_.written() < target) {
        if (need_tables_) {
            need_tables_ = false;
            if (auto r = read_tables(); !r) return r;
            continue;
        }
        auto r = mode_ == Mode::Lz ? decode_lz(target) : decode_ppmd(target);
        if (!r) return r;
    }
    return {};
}

IoResult<void> Rar29Unpacker::read_tables() {
    bits_.align_to_byte();
    if (bits_.peek(1) != 0) {
        mode_ = Mode::Ppmd;
        auto r = ppmd_.start_block(bits_);
        if (bits_.overrun_bits() != 0) return input_ended();
        return r;
    }
    mode_ = Mode::Lz;
    prev_low_dist_ = 0;
    low_dist_rep_ = 0;
    // After the block-type bit, a clear bit says the lengths are not deltas of the last ones.
    if (bits_.read(2) == 0) old_lengths_.fill(0);

    std::array<std::uint8_t, 20> pre_lengths{};
    for (unsigned i = 0; i < pre_lengths.size();) {
        const auto len = static_cast<std::uint8_t>(bits_.read(4));
        if (len != 15) {
            pre_lengths[i++] = len;
            continue;
        }
        const unsigned zeros = bits_.read(4);
        if (zeros == 0) {
            pre_lengths[i++] = 15;
            continue;
        }
        for (unsigned n = zeros + 2; n > 0 && i < pre_lengths.size(); --n) pre_lengths[i++] = 0;
    }
    CanonicalHuffman pre;
    if (!pre.build(pre_lengths)) return tl::unexpected(damaged("RAR tables are damaged"));

    std::array<std::uint8_t, kTableSize> lengths{};
    for (unsigned i = 0; i < kTableSize;) {
        const int code = pre.decode(bits_);
        if (bits_.overrun_bits() != 0) return input_ended();
        if (code < 0) return tl::unexpected(damaged("RAR tables are damaged"));
        if (code < 16) {
            lengths[i] = static_cast<std::uint8_t>((code + old_lengths_[i]) & 0xF);
            ++i;
            continue;
        }
        const bool short_run = code == 16 || code == 18;
        unsigned count = short_run ? bits_.read(3) + 3 : bits_.read(7) + 11;
        if (code < 18) {
            if (i == 0) return tl::unexpected(damaged("RAR tables are damaged"));
            for (; count > 0 && i < kTableSize; --count, ++i) lengths[i] = lengths[i - 1];
        } else {
            for (; count > 0 && i < kTableSize; --count) lengths[i++] = 0;
        }
    }
    if (bits_.overrun_bits() != 0) return input_ended();
    const std::span<const std::uint8_t> all(lengths);
    if (!main_.build(all.first(kMainCodes)) || !dist_.build(all.subspan(kMainCodes, kDistCodes)) ||
        !low_dist_.build(all.subspan(kMainCodes + kDistCodes, kLowDistCodes)) ||
        !rep_.build(all.subspan(kMainCodes + kDistCodes + kLowDistCodes, kRepCodes)))
        return tl::unexpected(damaged("RAR tables are damaged"));
    old_lengths_ = lengths;
    tables_read_ = true;
    return {};
}

IoResult<void> Rar29Unpacker::decode_lz(std::uint64_t target) {
    const IoError bad_code = damaged("RAR data has an invalid code");
    while (window_.written() < target) {
        if (window_.written() >= file_end_ && bits_.near_end()) {
            file_decoded_ = true;
            return {};
        }
        const int sym = main_.decode(bits_);
        if (sym < 256) {
            if (bits_.overrun_bits() != 0) return input_ended();
            if (sym < 0) return tl::unexpected(bad_code);
            window_.put(static_cast<std::byte>(sym));
            continue;
        }
        std::uint32_t length = 0;
        std::uint32_t distance = 0;
        if (sym >= 271) {
            const unsigned slot = static_cast<unsigned>(sym) - 271;
            length = kLengthBase[slot] + 3u + bits_.read(kLengthBits[slot]);
            const int dslot = dist_.decode(bits_);
            if (dslot < 0) return bits_.overrun_bits() != 0 ? input_ended() : tl::unexpected(bad_code);
            distance = kDistance.base[static_cast<unsigned>(dslot)] + 1;
            const unsigned extra = kDistance.bits[static_cast<unsigned>(dslot)];
            if (dslot > 9) {
                // Long distances send their low four bits through a code of their own.
                if (extra > 4) distance += bits_.read(extra - 4) << 4;
                if (low_dist_rep_ > 0) {
                    --low_dist_rep_;
                    distance += prev_low_dist_;
                } else {
                    const int low = low_dist_.decode(bits_);
                    if (low < 0) return bits_.overrun_bits() != 0 ? input_ended() : tl::unexpected(bad_code);
                    if (low == 16) {
                        low_dist_rep_ = 15;
                        distance += prev_low_dist_;
                    } else {
                        distance += static_cast<std::uint32_t>(low);
                        prev_low_dist_ = static_cast<std::uint32_t>(low);
                    }
                }
            } else {
                distance += bits_.read(extra);
            }
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000) ++length;
            }
            remember_distance(distance);
        } else if (sym == 256) {
            if (bits_.read(1) != 0) {  // new tables, same file
                if (auto r = read_tables(); !r || mode_ != Mode::Lz || file_decoded_) return r;
                continue;
            }
            tables_read_ = bits_.read(1) == 0;
            if (bits_.overrun_bits() != 0) return input_ended();
            file_decoded_ = true;
            return {};
        } else if (sym == 257) {
            if (auto r = read_filter_lz(); !r || file_decoded_) return r;
            continue;
        } else if (sym == 258) {
            if (last_length_ == 0) continue;
            length = last_length_;
            distance = old_dist_[0];
        } else if (sym < 263) {
            const unsigned which = static_cast<unsigned>(sym) - 259;
            distance = old_dist_[which];
            // Only a distance never sent is 0: the match would read the byte it writes.
            if (distance == 0) return tl::unexpected(bad_code);
            for (unsigned i = which; i > 0; --i) old_dist_[i] = old_dist_[i - 1];
            old_dist_[0] = distance;
            const int slot = rep_.decode(bits_);
            if (slot < 0) return bits_.overrun_bits() != 0 ? input_ended() : tl::unexpected(bad_code);
            length = kLengthBase[static_cast<unsigned>(slot)] + 2u + bits_.read(kLengthBits[static_cast<unsigned>(slot)]);
        } else {
            const unsigned slot = static_cast<unsigned>(sym) - 263;
            distance = kShortBase[slot] + 1u + bits_.read(kShortBits[slot]);
            length = 2;
            remember_distance(distance);
        }
        if (bits_.overrun_bits() != 0) return input_ended();
        last_length_ = length;
        window_.copy(distance, length);
    }
    return {};
}

IoResult<void> Rar29Unpacker::read_filter_lz() {
    const std::uint32_t first = bits_.read(8);
    std::uint32_t length = (first & 7) + 1;
    if (length == 7) length = bits_.read(8) + 7;
    else if (length == 8) length = bits_.read(16);
    if (length == 0) return tl::unexpected(damaged("RAR filter record is damaged"));
    record_.resize(length);
    for (std::byte& b : record_) b = static_cast<std::byte>(bits_.read(8));
    if (bits_.overrun_bits() != 0) return input_ended();
    return filters_.add(static_cast<std::uint8_t>(first), record_, window_.written());
}

IoResult<void> Rar29Unpacker::read_filter_ppmd() {
    const IoError bad = damaged("RAR PPMd data is damaged");
    const int first = ppmd_.decode_char();
    if (first < 0) return tl::unexpected(bad);
    std::uint32_t length = (static_cast<std::uint32_t>(first) & 7) + 1;
    if (length >= 7) {
        const int b1 = ppmd_.decode_char();
        if (b1 < 0) return tl::unexpected(bad);
        if (length == 7) {
            length = static_cast<std::uint32_t>(b1) + 7;
        } else {
            const int b2 = ppmd_.decode_char();
            if (b2 < 0) return tl::unexpected(bad);
            length = static_cast<std::uint32_t>(b1) << 8 | static_cast<std::uint32_t>(b2);
        }
    }
    if (length == 0) return tl::unexpected(damaged("RAR filter record is damaged"));
    record_.resize(length);
    for (std::byte& b : record_) {
        const int c = ppmd_.decode_char();
        if (c < 0) return tl::unexpected(bad);
        b = static_cast<std::byte>(c);
    }
    if (bits_.overrun_bits() != 0) return input_ended();
    return filters_.add(static_cast<std::uint8_t>(first), record_, window_.written());
}

IoResult<void> Rar29Unpacker::decode_ppmd(std::uint64_t target) {
    const IoError bad = damaged("RAR PPMd data is damaged");
    const int escape = ppmd_.escape();
    auto next = [&]() -> int {
        const int c = ppmd_.decode_char();
        return bits_.overrun_bits() != 0 ? -2 : c;
    };
    while (window_.written() < target) {
        const int c = next();
        if (c == -2) return input_ended();
        if (c < 0) return tl::unexpected(bad);
        if (c != escape) {
            window_.put(static_cast<std::byte>(c));
            continue;
        }
        const int command = next();
        if (command == -2) return input_ended();
        if (command < 0) return tl::unexpected(bad);
        switch (command) {
            case 0:  // back to LZ (or a new PPMd block)
                return read_tables();
            case 2:  // the end of the file
                file_decoded_ = true;
                return {};
            case 3:
                if (auto r = read_filter_ppmd(); !r || file_decoded_) return r;
                break;
            case 4: {  // a match: three bytes of distance, one of length
                std::uint32_t distance = 0;
                for (int i = 0; i < 4; ++i) {
                    const int b = next();
                    if (b == -2) return input_ended();
                    if (b < 0) return tl::unexpected(bad);
                    distance = distance << 8 | static_cast<std::uint32_t>(b);
                }
                // The last byte read was the length.
                window_.copy((distance >> 8) + 2, (distance & 0xFF) + 32);
                break;
            }
            case 5: {  // a run of the last byte
                const int b = next();
                if (b == -2) return input_ended();
                if (b < 0) return tl::unexpected(bad);
                window_.copy(1, static_cast<std::uint32_t>(b) + 4);
                break;
            }
            default:  // the escape byte itself
                window_.put(static_cast<std::byte>(escape));
                break;
        }
    }
    return {};
}

}  // namespace

IoResult<std::unique_ptr<Unpacker>> make_rar29_unpacker(std::uint64_t window) {
    auto unpacker = std::make_unique<Rar29Unpacker>();
    if (!unpacker->allocate(window)) return tl::unexpected(IoError::message(IoKind::Other, "out of memory"));
    return std::unique_ptr<Unpacker>(std::move(unpacker));
}

}  // namespace ravelbox::rar
