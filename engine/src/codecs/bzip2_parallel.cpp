#include "codecs/bzip2_parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "codecs/bzip2_blocks.h"
#include "codecs/input_buffer.h"

namespace ravelbox {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// No block of a valid stream takes this many bits (900,000 symbols of at most 20 bits, and its
// tables): a longer stretch without a boundary is damage.
constexpr std::uint64_t kMaxBlockBits = std::uint64_t{3} << 23;
// Decoded bytes a worker keeps for one block before it leaves the rest to the reader (a block of
// long runs can decode to tens of megabytes).
constexpr std::size_t kOutputBudget = 2 << 20;
// Compressed bytes read ahead of the reader, and boundaries kept, whatever the input looks like.
constexpr std::size_t kMaxAheadBytes = 16 << 20;
constexpr std::size_t kMaxMarks = 1 << 16;

// One block handed to a worker: the speculation that it ends at the next magic.
struct Job {
    BzPiece piece;
    int level = 0;
    bool done = false;       // under the pool's lock
    bool abandoned = false;  // under the pool's lock: the reader no longer wants it
};

struct Mark {
    BzMagic magic;
    std::shared_ptr<Job> job;
};

IoError no_memory() { return bz_failure(BzStatus::NoMemory, {}); }

class ParallelBzip2Decoder final : public Reader {
public:
    ParallelBzip2Decoder(std::unique_ptr<Reader> source, unsigned workers, FaultWording wording,
                         std::vector<std::uint64_t> false_magics)
        : source_(std::move(source)), wording_(std::move(wording)), false_magics_(std::move(false_magics)),
          max_jobs_(workers + 2) {
        std::sort(false_magics_.begin(), false_magics_.end());
        workers_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i)
            workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    }

    ~ParallelBzip2Decoder() override {
        for (auto& w : workers_) w.request_stop();
        {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
        workers_.clear();
    }

    ParallelBzip2Decoder(const ParallelBzip2Decoder&) = delete;
    ParallelBzip2Decoder& operator=(const ParallelBzip2Decoder&) = delete;

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (buf.empty()) return std::size_t{0};
        auto* out = reinterpret_cast<std::uint8_t*>(buf.data());
        for (;;) {
            if (current_) {
                const auto& decoded = current_->piece.output;
                if (out_pos_ < decoded.size()) {
                    const std::size_t n = std::min(buf.size(), decoded.size() - out_pos_);
                    std::memcpy(out, decoded.data() + out_pos_, n);
                    out_pos_ += n;
                    return n;
                }
                if (current_->piece.outcome == BzPieceOutcome::Paused) {
                    std::size_t produced = 0;
                    const auto outcome = continue_block_piece(current_->piece, std::span(out, buf.size()), produced);
                    current_->piece.outcome = outcome;
                    if (outcome == BzPieceOutcome::Damaged) return failure_.set(invalid_data());
                    if (outcome == BzPieceOutcome::NoMemory) return failure_.set(no_memory());
                    if (produced > 0) return produced;
                    if (outcome == BzPieceOutcome::Paused) continue;
                }
                current_.reset();
            }
            if (finished_) return std::size_t{0};
            if (auto step = advance(); !step) return failure_.set(std::move(step.error()));
        }
    }

private:
    enum class Phase : std::uint8_t { Header, Magic };

    IoError invalid_data() const { return bz_failure(BzStatus::Damaged, wording_); }
    IoError header_missing() const { return bz_failure(BzStatus::NoHeader, wording_); }
    IoError truncated() const { return bz_truncated(wording_); }

    std::span<const std::uint8_t> window() const { return window_; }
    std::uint64_t window_end_bit() const { return (base_ + window_.size()) * 8; }
    std::uint64_t rel(std::uint64_t bit) const { return bit - base_ * 8; }

    // ---- the workers ----

    void work(std::stop_token stop) {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, stop, [&] { return !queue_.empty(); });
                if (stop.stop_requested()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                if (job->abandoned) continue;
            }
            decode_block_piece(job->piece, kOutputBudget);
            std::lock_guard lock(mutex_);
            job->done = true;
            changed_.notify_all();
        }
    }

    void abandon(Mark& mark) {
        if (!mark.job) return;
        std::lock_guard lock(mutex_);
        mark.job->abandoned = true;
        --jobs_;
        mark.job.reset();
    }

    // ---- input ----

    // Reads one more chunk behind the window, first dropping what lies before the reader's
    // position; false at the end of the source.
    IoResult<bool> read_more() {
        if (ended_) return false;
        const std::uint64_t keep = pos_ / 8;
        if (keep > base_ && keep - base_ >= window_.size() / 2) {
            const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keep - base_, window_.size()));
            window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
            base_ += drop;
            scanned_ = std::max(scanned_, base_);
        }
        const std::size_t at = window_.size();
        window_.resize(at + kReadChunk);
        for (;;) {
            auto n = source_->read(std::as_writable_bytes(std::span(window_.data() + at, kReadChunk)));
            if (!n) {
                if (n.error().kind() == IoKind::Interrupted) continue;
                window_.resize(at);
                return tl::unexpected(std::move(n.error()));
            }
            window_.resize(at + *n);
            if (*n == 0) ended_ = true;
            break;
        }
        scan();
        return true;
    }

    // Records the magics that start in bytes not yet looked at; near the window's end only once
    // the bytes a magic could need are there.
    void scan() {
        const std::uint64_t end = base_ + window_.size();
        const std::uint64_t limit = ended_ ? end : (end > 6 ? end - 6 : 0);
        if (limit <= scanned_) return;
        std::vector<BzMagic> found;
        find_bz_magics(window(), static_cast<std::size_t>(scanned_ - base_), static_cast<std::size_t>(limit - base_),
                       base_, found);
        if (!false_magics_.empty()) {
            for (const std::uint64_t bit : false_magics_)
                if (bit >= scanned_ * 8 && bit < limit * 8 && bit + 80 <= window_end_bit()) found.push_back({bit, false});
            std::sort(found.begin(), found.end(), [](const BzMagic& a, const BzMagic& b) { return a.bit < b.bit; });
            found.erase(std::unique(found.begin(), found.end(),
                                    [](const BzMagic& a, const BzMagic& b) { return a.bit == b.bit; }),
                        found.end());
        }
        for (const auto& m : found)
            if (m.bit >= pos_) marks_.push_back({m, nullptr});
        scanned_ = limit;
    }

    // Hands the blocks between known magics to the workers, as many as may be in flight.
    void submit() {
        if (spec_level_ == 0) return;
        for (std::size_t i = considered_; i + 1 < marks_.size(); considered_ = ++i) {
            if (jobs_ >= allowed_jobs()) return;
            Mark& mark = marks_[i];
            const std::uint64_t bits = marks_[i + 1].magic.bit - mark.magic.bit;
            if (marks_[i + 1].magic.bit / 8 - pos_ / 8 > kMaxAheadBytes) return;
            if (mark.job || mark.magic.end_of_stream || bits < 80 || bits > kMaxBlockBits) continue;
            auto job = std::make_shared<Job>();
            job->level = spec_level_;
            job->piece.block_bits = bits;
            build_block_stream(window(), rel(mark.magic.bit), bits, spec_level_,
                               read_bz_bits(window(), rel(mark.magic.bit) + 48, 32), job->piece.input);
            mark.job = job;
            std::lock_guard lock(mutex_);
            ++jobs_;
            queue_.push_back(std::move(job));
            changed_.notify_one();
        }
    }

    // Work is handed out slowly at first: a caller that wants only the first bytes (a format
    // check) should not set every worker decoding.
    std::size_t allowed_jobs() const { return std::min<std::size_t>(max_jobs_, 1 + 2 * blocks_); }

    // Reads ahead while the workers could take more.
    IoResult<void> fill() {
        if (spec_level_ == 0) return {};
        while (!ended_ && jobs_ < allowed_jobs() && marks_.size() < kMaxMarks &&
               window_.size() - std::min<std::uint64_t>(window_.size(), pos_ / 8 - base_) < kMaxAheadBytes + kReadChunk) {
            if (auto more = read_more(); !more) return tl::unexpected(more.error());
            submit();
        }
        submit();
        return {};
    }

    // Reads until bit `bit` is in the window (and scanned); false when the source ends first.
    IoResult<bool> have_bits(std::uint64_t bit) {
        while (window_end_bit() < bit || (!ended_ && scanned_ * 8 < bit)) {
            auto more = read_more();
            if (!more) return tl::unexpected(more.error());
            if (!*more) return window_end_bit() >= bit;
        }
        return true;
    }

    // Drops the magics before the reader's position, with the work started for them.
    void drop_marks_before(std::uint64_t bit) {
        while (!marks_.empty() && marks_.front().magic.bit < bit) {
            abandon(marks_.front());
            marks_.pop_front();
            if (considered_ > 0) --considered_;
        }
    }

    // ---- the stream, in order ----

    IoResult<void> advance() {
        if (auto filled = fill(); !filled) return filled;
        return phase_ == Phase::Header ? stream_header() : next_magic();
    }

    IoResult<void> stream_header() {
        auto have = have_bits(pos_ + 32);
        if (!have) return tl::unexpected(have.error());
        const std::size_t at = static_cast<std::size_t>(pos_ / 8 - base_);
        const std::size_t avail = window_.size() - at;
        if (avail == 0) {
            if (streams_ == 0) return tl::unexpected(truncated());
            finished_ = true;
            return {};
        }
        static constexpr std::uint8_t kHeader[3] = {'B', 'Z', 'h'};
        for (std::size_t i = 0; i < std::min<std::size_t>(avail, 3); ++i)
            if (window_[at + i] != kHeader[i]) return tl::unexpected(header_missing());
        if (avail < 4) return tl::unexpected(truncated());
        const std::uint8_t digit = window_[at + 3];
        if (digit < '1' || digit > '9') return tl::unexpected(header_missing());
        level_ = digit - '0';
        if (spec_level_ == 0) spec_level_ = level_;
        combined_crc_ = 0;
        pos_ += 32;
        phase_ = Phase::Magic;
        return {};
    }

    IoResult<void> next_magic() {
        // The position must be scanned (and 48 bits present) to know whether a magic starts there.
        auto have = have_bits(pos_ + 48);
        if (!have) return tl::unexpected(have.error());
        drop_marks_before(pos_);
        if (marks_.empty() || marks_.front().magic.bit != pos_) {
            if (!*have) return tl::unexpected(truncated());
            return tl::unexpected(invalid_data());
        }
        have = have_bits(pos_ + 80);
        if (!have) return tl::unexpected(have.error());
        if (!*have) return tl::unexpected(truncated());
        const std::uint32_t stored = read_bz_bits(window(), rel(pos_) + 48, 32);
        if (marks_.front().magic.end_of_stream) {
            if (stored != combined_crc_) return tl::unexpected(invalid_data());
            pos_ = (pos_ + 80 + 7) / 8 * 8;
            ++streams_;
            phase_ = Phase::Header;
            drop_marks_before(pos_);
            return {};
        }
        return next_block(stored);
    }

    // The block at the reader's position: the worker's result when its guess of the block's end
    // held, otherwise the end found by decoding the block here.
    IoResult<void> next_block(std::uint32_t stored_crc) {
        while (marks_.size() < 2 && !ended_ && window_end_bit() - pos_ <= kMaxBlockBits) {
            auto more = read_more();
            if (!more) return tl::unexpected(more.error());
        }
        std::shared_ptr<Job> job = marks_.front().job;
        std::size_t end_index = 1;
        if (job && job->level == level_) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return job->done; });
            --jobs_;
            marks_.front().job.reset();
        } else {
            abandon(marks_.front());
            job.reset();
            if (marks_.size() >= 2 && marks_[1].magic.bit - pos_ <= kMaxBlockBits) job = decode_here(marks_[1].magic.bit);
        }
        if (!job || !placed(*job)) {
            auto placement = place_block();
            if (!placement) return tl::unexpected(placement.error());
            end_index = placement->end_index;
            job = std::move(placement->job);
        }
        switch (job->piece.outcome) {
        case BzPieceOutcome::Done:
        case BzPieceOutcome::Paused: break;
        case BzPieceOutcome::NoMemory: return tl::unexpected(no_memory());
        default: return tl::unexpected(invalid_data());
        }
        combined_crc_ = ((combined_crc_ << 1) | (combined_crc_ >> 31)) ^ stored_crc;
        pos_ = marks_[end_index].magic.bit;
        drop_marks_before(pos_);
        current_ = std::move(job);
        out_pos_ = 0;
        ++blocks_;
        return {};
    }

    // The block at the reader's position, decoded up to the magic it ends at.
    struct Placement {
        std::size_t end_index;  // in `marks_`
        std::shared_ptr<Job> job;
    };

    // Where the block at the reader's position ends, when the guess that it ends at the next magic
    // failed; a valid block is always placed, and only a block that no way of placing it decodes
    // makes the stream damaged.
    IoResult<Placement> place_block() {
        // The quick probe first; it can be misled, since a block of one byte reads on into the
        // next one before it gives its byte.
        auto found = find_block_end(BzFeed::Whole);
        if (found)
            if (auto placement = try_ending_in_byte_of(*found)) return std::move(*placement);
        // Then every boundary the block could end at, in order, one block decode each: magics by
        // chance are rare, so the first or second places a valid block.
        auto tried = try_each_boundary();
        if (!tried) return tl::unexpected(tried.error());
        if (*tried) return std::move(**tried);
        // Past the trials, the block is decoded alone on this thread with its input handed over a
        // byte at a time, which no magic by chance can mislead: its end is the byte where its
        // first byte came out.
        if (auto exact = find_block_end(BzFeed::ByteAtATime))
            if (auto placement = try_ending_in_byte_of(*exact)) return std::move(*placement);
        // Damaged, in the words the quick probe found for it.
        return tl::unexpected(found ? invalid_data() : found.error());
    }

    // The block at the reader's position decoded up to the magics that start in the byte of
    // marks_[first], in order (more than one only where test magics crowd together); the first
    // that decodes it whole, or nothing.
    std::optional<Placement> try_ending_in_byte_of(std::size_t first) {
        const auto end_byte = [&](std::size_t i) { return (marks_[i].magic.bit - pos_ + 32 + 7) / 8; };
        for (std::size_t i = first; i < marks_.size() && end_byte(i) == end_byte(first); ++i) {
            if (marks_[i].magic.bit - pos_ < 80) continue;
            auto job = decode_here(marks_[i].magic.bit);
            if (placed(*job)) return Placement{i, std::move(job)};
        }
        return std::nullopt;
    }

    static bool placed(const Job& job) {
        return job.piece.outcome == BzPieceOutcome::Done || job.piece.outcome == BzPieceOutcome::Paused ||
               job.piece.outcome == BzPieceOutcome::NoMemory;
    }

    // The block at the reader's position decoded up to the first magic at which it decodes whole
    // (its CRC checked, nothing left over), trying at most kMaxTrials of them; nothing when none
    // does.
    IoResult<std::optional<Placement>> try_each_boundary() {
        constexpr std::size_t kMaxTrials = 64;
        auto have = have_bits(pos_ + kMaxBlockBits);
        if (!have) return tl::unexpected(have.error());
        std::size_t trials = 0;
        for (std::size_t i = 1; i < marks_.size() && trials < kMaxTrials; ++i) {
            const std::uint64_t bits = marks_[i].magic.bit - pos_;
            if (bits > kMaxBlockBits) break;
            if (bits < 80) continue;
            ++trials;
            auto job = decode_here(marks_[i].magic.bit);
            if (placed(*job)) return std::optional<Placement>(Placement{i, std::move(job)});
        }
        return std::optional<Placement>();
    }

    std::shared_ptr<Job> decode_here(std::uint64_t end_bit) {
        auto job = std::make_shared<Job>();
        job->level = level_;
        job->piece.block_bits = end_bit - pos_;
        build_block_stream(window(), rel(pos_), end_bit - pos_, level_, read_bz_bits(window(), rel(pos_) + 48, 32),
                           job->piece.input);
        decode_block_piece(job->piece, kOutputBudget);
        return job;
    }

    // The index in `marks_` of the first magic in the byte where the block at the reader's
    // position ends, found by decoding the block up to its first byte over all the bits it could
    // span.
    IoResult<std::size_t> find_block_end(BzFeed feed) {
        auto have = have_bits(pos_ + kMaxBlockBits);
        if (!have) return tl::unexpected(have.error());
        const std::uint64_t span = std::min(window_end_bit() - pos_, kMaxBlockBits);
        BzPiece probe;
        probe.block_bits = span;
        build_block_stream(window(), rel(pos_), span, level_, 0, probe.input);
        const BzProbe result = probe_block_end(probe, feed);
        switch (result.kind) {
        case BzProbe::Kind::NoMemory: return tl::unexpected(no_memory());
        case BzProbe::Kind::Damaged: return tl::unexpected(invalid_data());
        case BzProbe::Kind::RunsOn:
            if (ended_ && span == window_end_bit() - pos_) return tl::unexpected(truncated());
            return tl::unexpected(invalid_data());
        case BzProbe::Kind::Ends: break;
        }
        for (std::size_t i = 1; i < marks_.size(); ++i) {
            const std::uint64_t bits = marks_[i].magic.bit - pos_;
            if (bits > span) break;
            if ((32 + bits + 7) / 8 == result.taken) return i;
        }
        // The block ends where no magic follows: damage, or the data stops there or inside the
        // magic that should come next. Only the byte of the block's end is known: any bit of it will do.
        if (ended_ && span == window_end_bit() - pos_) {
            const std::uint64_t last = pos_ + result.taken * 8 - 32;
            for (std::uint64_t end = last >= pos_ + 7 ? last - 7 : pos_; end <= last; ++end)
                if (magic_cut_short(end)) return tl::unexpected(truncated());
        }
        return tl::unexpected(invalid_data());
    }

    // Whether the data from `bit` to its end is the start of a magic (or nothing).
    bool magic_cut_short(std::uint64_t bit) const {
        const std::uint64_t end = window_end_bit();
        if (bit >= end) return true;
        const unsigned left = static_cast<unsigned>(std::min<std::uint64_t>(end - bit, 48));
        if (left == 48) return false;
        std::uint64_t value = read_bz_bits(window(), rel(bit), std::min(left, 32U));
        if (left > 32) value = (value << (left - 32)) | read_bz_bits(window(), rel(bit) + 32, left - 32);
        return value == kBzBlockMagic >> (48 - left) || value == kBzEndMagic >> (48 - left);
    }

    std::unique_ptr<Reader> source_;
    FaultWording wording_;
    std::vector<std::uint64_t> false_magics_;
    StickyFailure failure_;

    std::vector<std::uint8_t> window_;  // compressed bytes from `base_` on
    std::uint64_t base_ = 0;
    std::uint64_t scanned_ = 0;  // magics starting before this byte are in `marks_`
    bool ended_ = false;
    std::deque<Mark> marks_;  // from the reader's position on, in order
    std::size_t considered_ = 0;  // the first marks_, already handed out or passed over

    Phase phase_ = Phase::Header;
    std::uint64_t pos_ = 0;  // in bits: the next header or magic
    int level_ = 0;
    int spec_level_ = 0;  // the level workers assume: the first stream's
    std::uint32_t combined_crc_ = 0;
    std::uint64_t streams_ = 0;
    std::uint64_t blocks_ = 0;
    bool finished_ = false;

    std::shared_ptr<Job> current_;  // the block being given out
    std::size_t out_pos_ = 0;

    const std::size_t max_jobs_;
    std::size_t jobs_ = 0;  // handed out, not yet taken back; under `mutex_`
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::jthread> workers_;  // last: stopped and joined first
};

}  // namespace

IoResult<std::unique_ptr<Reader>> open_parallel_bzip2_decoder(std::unique_ptr<Reader> source, unsigned workers,
                                                              FaultWording wording,
                                                              std::vector<std::uint64_t> false_magics) {
    return std::unique_ptr<Reader>(std::make_unique<ParallelBzip2Decoder>(
        std::move(source), std::max(workers, 2U), std::move(wording), std::move(false_magics)));
}

}  // namespace ravelbox
