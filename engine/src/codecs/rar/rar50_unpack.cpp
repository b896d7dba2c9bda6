#include "codecs/rar/rar50_unpack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "codecs/canonical_huffman.h"
#include "codecs/rar/rar50_filters.h"
#include "codecs/rar/rar_bits.h"
#include "codecs/rar/rar_window.h"

namespace ravelbox::rar {

namespace {

// The alphabets: literals, a filter, the last match again, four repeated distances and 44
// length slots; distance slots; the low four bits of long distances; length slots after a
// repeated distance; and the code lengths of all of these.
constexpr unsigned kMainSymbols = 306;
constexpr unsigned kDistanceSymbols50 = 64;
constexpr unsigned kDistanceSymbols70 = 80;
constexpr unsigned kLowSymbols = 16;
constexpr unsigned kLengthSymbols = 44;
constexpr unsigned kLevelSymbols = 20;
constexpr unsigned kMaxTableSymbols = kMainSymbols + kDistanceSymbols70 + kLowSymbols + kLengthSymbols;

// The longest match: length slot 43 gives 4097, and a long distance adds up to 3.
constexpr std::uint32_t kMaxMatch = 4100;
// Output decoded in one go before it is handed out, so it is still in the cache when copied.
constexpr std::uint64_t kRun = 256 * 1024;
// Filters waiting for their run at once; a writer queues a few.
constexpr std::size_t kMaxPendingFilters = 8192;

struct Filter {
    std::uint64_t start = 0;  // absolute window position
    std::uint32_t length = 0;
    Rar50FilterType type = Rar50FilterType::Delta;
    unsigned channels = 0;
};

IoError damaged(const char* what) { return IoError::invalid_data(std::string("RAR 5 data is damaged: ") + what); }

class Rar50Unpacker final : public Unpacker {
public:
    explicit Rar50Unpacker(Rar50Format format)
        : distance_symbols_(format == Rar50Format::V70 ? kDistanceSymbols70 : kDistanceSymbols50) {}

    bool allocate(std::uint64_t window) { return window_.allocate(window); }

    IoResult<void> begin_file(Reader& packed, std::uint64_t unpacked_size, bool solid) override {
        if (!solid) {
            window_.clear();
            tables_ready_ = false;
            old_distances_.fill(kNoDistance);
            last_length_ = 0;
        }
        // Each file's data is a bit stream of its own, starting with a block header; its filters
        // and their positions belong to it alone.
        bits_.reset(&packed);
        in_block_ = false;
        last_block_ = false;
        stream_done_ = false;
        failure_.reset();
        filters_.clear();
        filtered_at_ = filtered_end_ = 0;
        file_start_ = window_.written();
        handed_ = file_start_;
        unpacked_size_ = unpacked_size;
        produced_ = 0;
        return {};
    }

    IoResult<std::size_t> read(std::span<std::byte> out) override {
        if (failure_) return tl::unexpected(*failure_);
        std::size_t done = 0;
        while (done < out.size() && produced_ < unpacked_size_) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, unpacked_size_ - produced_));
            if (auto got = hand_out(out.subspan(done, want)); got > 0) {
                done += got;
                produced_ += got;
                continue;
            }
            if (auto more = next_output(); !more) {
                failure_ = std::move(more.error());
                if (done > 0) break;  // the failure comes with the next read
                return tl::unexpected(*failure_);
            }
        }
        if (produced_ == unpacked_size_ && !stream_done_) finish_stream();
        return done;
    }

private:
    static constexpr std::uint64_t kNoDistance = ~std::uint64_t{0};

    // Gives bytes that are ready: filtered bytes first, then window bytes up to the next filter's
    // run; moves window bytes of a filter's run into its input. 0 when nothing is ready.
    std::size_t hand_out(std::span<std::byte> out) {
        if (filtered_at_ == filtered_end_ && !filters_.empty() && handed_ >= filters_.front().start)
            collect_filter_input(window_.written());
        if (filtered_at_ < filtered_end_) {
            const std::size_t n = std::min(out.size(), filtered_end_ - filtered_at_);
            std::memcpy(out.data(), filtered_.data() + filtered_at_, n);
            filtered_at_ += n;
            return n;
        }
        const std::uint64_t written = window_.written();
        if (!filters_.empty() && handed_ >= filters_.front().start) return 0;  // the run is not complete
        const std::uint64_t limit = filters_.empty() ? written : std::min(written, filters_.front().start);
        if (limit <= handed_) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), limit - handed_));
        window_.read(handed_, out.first(n));
        handed_ += n;
        return n;
    }

    // Takes the decoded part of the first filter's run out of the window; once the whole run is
    // there, filters it into the ready bytes.
    void collect_filter_input(std::uint64_t written) {
        const Filter& filter = filters_.front();
        const std::uint64_t end = filter.start + filter.length;
        const std::uint64_t upto = std::min(written, end);
        if (upto > handed_) {
            const auto from = static_cast<std::size_t>(handed_ - filter.start);
            window_.read(handed_, std::span(filter_input_).subspan(from, static_cast<std::size_t>(upto - handed_)));
            handed_ = upto;
        }
        if (handed_ < end) return;
        const std::span<std::byte> input(filter_input_.data(), filter.length);
        const std::uint64_t file_offset = filter.start - file_start_;
        switch (filter.type) {
            case Rar50FilterType::Delta:
                if (filtered_.size() < filter.length) filtered_.resize(filter.length);
                rar50_delta(input, std::span(filtered_).first(filter.length), filter.channels);
                break;
            case Rar50FilterType::E8:
            case Rar50FilterType::E8E9:
                rar50_e8(input, file_offset, filter.type == Rar50FilterType::E8E9);
                std::swap(filter_input_, filtered_);  // filtered in place
                break;
            case Rar50FilterType::Arm:
                rar50_arm(input, file_offset);
                std::swap(filter_input_, filtered_);
                break;
        }
        filtered_at_ = 0;
        filtered_end_ = filter.length;
        filters_.pop_front();
        start_filter_input();
    }

    // Readies the input buffer of the first queued filter. The buffers only grow, so a run of
    // filters does not clear memory over and over.
    void start_filter_input() {
        if (!filters_.empty() && filter_input_.size() < filters_.front().length)
            filter_input_.resize(filters_.front().length);
    }

    // Decodes more output when nothing is ready to hand out.
    IoResult<void> next_output() {
        if (stream_done_) return tl::unexpected(IoError::unexpected_eof("RAR 5 data ends before the file does"));
        // Every decoded byte has been handed out or taken into a filter here, so the window may
        // fill up to its size less one match before an unread byte would be overwritten.
        const std::uint64_t written = window_.written();
        const std::uint64_t room = handed_ + window_.size() - kMaxMatch;
        return decode(std::min(room, written + kRun));
    }

    // Decodes the rest of the stream after the file's last byte, so a solid file that follows
    // starts where this one's data ends. Anything it would still output is not the file's.
    void finish_stream() {
        filters_.clear();
        filtered_at_ = filtered_end_ = 0;
        while (!stream_done_) {
            handed_ = window_.written();
            if (!decode(handed_ + 1) || window_.written() != handed_) break;
        }
        handed_ = window_.written();
        stream_done_ = true;
    }

    IoResult<void> fail_if_overrun() {
        if (bits_.error()) return tl::unexpected(*bits_.error());
        if (bits_.overrun_bits() > 0) return tl::unexpected(IoError::unexpected_eof("RAR 5 data is cut short"));
        return {};
    }

    // Decodes symbols until the window reaches `limit` or the stream ends.
    IoResult<void> decode(std::uint64_t limit) {
        while (window_.written() < limit && !stream_done_) {
            if (!in_block_ || bits_.bit_position() >= block_end_) {
                if (in_block_ && last_block_) {
                    stream_done_ = true;
                    break;
                }
                if (auto ok = read_block_header(); !ok) return ok;
                continue;
            }
            while (window_.written() < limit && bits_.bit_position() < block_end_) {
                const int symbol = main_.decode(bits_);
                if (symbol < 256) {
                    if (symbol < 0) return tl::unexpected(damaged("bad main code"));
                    window_.put(static_cast<std::byte>(symbol));
                    continue;
                }
                if (symbol >= 262) {
                    std::uint32_t length = slot_length(static_cast<unsigned>(symbol - 262));
                    const int slot = distance_.decode(bits_);
                    if (slot < 0) return tl::unexpected(damaged("bad distance code"));
                    auto distance = read_distance(static_cast<unsigned>(slot));
                    if (!distance) return tl::unexpected(damaged("bad distance code"));
                    if (*distance > 0x100) ++length;
                    if (*distance > 0x2000) ++length;
                    if (*distance > 0x40000) ++length;
                    std::copy_backward(old_distances_.begin(), old_distances_.end() - 1, old_distances_.end());
                    old_distances_[0] = *distance;
                    last_length_ = length;
                    window_.copy(*distance, length);
                } else if (symbol == 256) {
                    if (auto ok = read_filter(); !ok) return ok;
                } else if (symbol == 257) {
                    if (last_length_ != 0) window_.copy(old_distances_[0], last_length_);
                } else {
                    const auto index = static_cast<std::size_t>(symbol - 258);
                    const std::uint64_t distance = old_distances_[index];
                    std::copy_backward(old_distances_.begin(), old_distances_.begin() + index,
                                       old_distances_.begin() + index + 1);
                    old_distances_[0] = distance;
                    const int slot = length_.decode(bits_);
                    if (slot < 0) return tl::unexpected(damaged("bad length code"));
                    last_length_ = slot_length(static_cast<unsigned>(slot));
                    window_.copy(distance, last_length_);
                }
                if (bits_.overrun_bits() > 0) break;
            }
            if (auto ok = fail_if_overrun(); !ok) return ok;
        }
        return {};
    }

    std::uint32_t slot_length(unsigned slot) {
        if (slot < 8) return slot + 2;
        const unsigned extra = slot / 4 - 1;
        return 2 + ((4U | (slot & 3)) << extra) + bits_.read(extra);
    }

    std::uint64_t read_wide(unsigned n) {
        if (n <= 16) return bits_.read(n);
        const std::uint64_t high = bits_.read(n - 16);
        return high << 16 | bits_.read(16);
    }

    // A distance slot's distance, from 1; none for a pattern of no symbol in the low-bits code.
    std::optional<std::uint64_t> read_distance(unsigned slot) {
        if (slot < 4) return slot + 1;
        const unsigned extra = slot / 2 - 1;
        std::uint64_t distance = (std::uint64_t{2} | (slot & 1)) << extra;
        if (extra < 4) return distance + bits_.read(extra) + 1;
        if (extra > 4) distance += read_wide(extra - 4) << 4;
        const int low = low_.decode(bits_);
        if (low < 0) return std::nullopt;
        return distance + static_cast<unsigned>(low) + 1;
    }

    std::uint32_t read_filter_number() {
        const unsigned bytes = bits_.read(2) + 1;
        std::uint32_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) value |= bits_.read(8) << (8 * i);
        return value;
    }

    IoResult<void> read_filter() {
        const std::uint32_t start = read_filter_number();
        const std::uint32_t length = read_filter_number();
        const unsigned type = bits_.read(3);
        const unsigned channels = type == static_cast<unsigned>(Rar50FilterType::Delta) ? bits_.read(5) + 1 : 0;
        if (type > static_cast<unsigned>(Rar50FilterType::Arm)) return tl::unexpected(damaged("unknown filter"));
        if (length > kRar50MaxFilterBlock) return tl::unexpected(damaged("filter run too long"));
        if (length == 0) return {};
        const Filter filter{window_.written() + start, length, static_cast<Rar50FilterType>(type), channels};
        if (!filters_.empty()) {
            const Filter& last = filters_.back();
            if (filter.start < last.start + last.length) return tl::unexpected(damaged("filters overlap"));
        }
        if (filters_.size() >= kMaxPendingFilters) return tl::unexpected(damaged("too many filters"));
        filters_.push_back(filter);
        if (filters_.size() == 1) start_filter_input();
        return {};
    }

    // A block header: flags, a check byte, and the block's size in 1 to 3 bytes. The block's data
    // ends (flags & 7) + 1 bits into its last byte.
    IoResult<void> read_block_header() {
        bits_.align_to_byte();
        const std::uint32_t flags = bits_.read(8);
        const std::uint32_t check = bits_.read(8);
        const unsigned size_bytes = ((flags >> 3) & 3) + 1;
        if (size_bytes == 4) return tl::unexpected(damaged("bad block header"));
        std::uint32_t size = 0;
        std::uint32_t sum = 0x5A ^ flags;
        for (unsigned i = 0; i < size_bytes; ++i) {
            const std::uint32_t byte = bits_.read(8);
            size |= byte << (8 * i);
            sum ^= byte;
        }
        if (auto ok = fail_if_overrun(); !ok) return ok;
        if ((sum & 0xFF) != check) return tl::unexpected(damaged("bad block header"));
        // The header is at least three bytes, so an empty block ends before its data, not before
        // the stream.
        block_end_ = bits_.bit_position() + std::uint64_t{size} * 8 - 8 + (flags & 7) + 1;
        last_block_ = (flags & 0x40) != 0;
        in_block_ = true;
        if (flags & 0x80) return read_tables();
        if (!tables_ready_) return tl::unexpected(damaged("block without tables"));
        return {};
    }

    IoResult<void> read_tables() {
        tables_ready_ = false;
        std::array<std::uint8_t, kLevelSymbols> level_lengths{};
        for (unsigned i = 0; i < kLevelSymbols;) {
            const auto length = static_cast<std::uint8_t>(bits_.read(4));
            if (length != 15) {
                level_lengths[i++] = length;
                continue;
            }
            const unsigned zeros = bits_.read(4);
            if (zeros == 0) {
                level_lengths[i++] = 15;
                continue;
            }
            for (unsigned n = zeros + 2; n > 0 && i < kLevelSymbols; --n) level_lengths[i++] = 0;
        }
        if (!level_.build(level_lengths)) return tl::unexpected(damaged("bad tables"));

        const unsigned total = kMainSymbols + distance_symbols_ + kLowSymbols + kLengthSymbols;
        std::array<std::uint8_t, kMaxTableSymbols> lengths{};
        for (unsigned i = 0; i < total;) {
            const int symbol = level_.decode(bits_);
            if (symbol < 0) return tl::unexpected(damaged("bad tables"));
            if (symbol < 16) {
                lengths[i++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            const bool shorter = symbol == 16 || symbol == 18;
            unsigned count = shorter ? 3 + bits_.read(3) : 11 + bits_.read(7);
            std::uint8_t value = 0;
            if (symbol < 18) {
                if (i == 0) return tl::unexpected(damaged("bad tables"));
                value = lengths[i - 1];
            }
            for (; count > 0 && i < total; --count) lengths[i++] = value;
        }
        if (auto ok = fail_if_overrun(); !ok) return ok;
        const std::span<const std::uint8_t> all(lengths.data(), total);
        if (!main_.build(all.first(kMainSymbols)) ||
            !distance_.build(all.subspan(kMainSymbols, distance_symbols_)) ||
            !low_.build(all.subspan(kMainSymbols + distance_symbols_, kLowSymbols)) ||
            !length_.build(all.subspan(kMainSymbols + distance_symbols_ + kLowSymbols, kLengthSymbols)))
            return tl::unexpected(damaged("bad tables"));
        tables_ready_ = true;
        return {};
    }

    const unsigned distance_symbols_;
    RarWindow window_;
    RarBits bits_;
    CanonicalHuffman level_, main_, distance_, low_, length_;
    bool tables_ready_ = false;
    std::array<std::uint64_t, 4> old_distances_{kNoDistance, kNoDistance, kNoDistance, kNoDistance};
    std::uint32_t last_length_ = 0;

    bool in_block_ = false;
    bool last_block_ = false;
    std::uint64_t block_end_ = 0;  // bit position where the current block's data ends
    bool stream_done_ = false;

    std::uint64_t file_start_ = 0;  // window position of the file's first byte
    std::uint64_t handed_ = 0;      // window position of the first byte not yet handed out
    std::uint64_t unpacked_size_ = 0;
    std::uint64_t produced_ = 0;
    std::optional<IoError> failure_;

    std::deque<Filter> filters_;
    std::vector<std::byte> filter_input_;  // the first filter's run, as far as it was decoded
    std::vector<std::byte> filtered_;      // a filter's output: [filtered_at_, filtered_end_) not handed out
    std::size_t filtered_at_ = 0;
    std::size_t filtered_end_ = 0;
};

}  // namespace

IoResult<std::unique_ptr<Unpacker>> make_rar50_unpacker(std::uint64_t window, Rar50Format format) {
    auto unpacker = std::make_unique<Rar50Unpacker>(format);
    if (!unpacker->allocate(window)) return tl::unexpected(IoError::message(IoKind::Other, "out of memory"));
    return unpacker;
}

}  // namespace ravelbox::rar
