#include "codecs/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>

#include "codecs/crc32.h"
#include "codecs/encoder_levels.h"
#include "codecs/zlib_deflate.h"

namespace ravelbox {

namespace {

// Deflate looks back at most this far, so this much of the previous block is all a block needs.
constexpr std::size_t kWindow = 32'768;

}  // namespace

struct ParallelDeflate::Block {
    std::vector<std::byte> input;
    std::vector<std::byte> dictionary;
    bool last = false;
    // Filled by whoever compresses the block.
    std::vector<std::byte> output;
    std::uint32_t crc = 0;
    std::optional<IoError> failure;
};

// One zlib coder, restarted for every block.
struct ParallelDeflate::Deflater {
    ZlibDeflate zlib;

    explicit Deflater(int level) : zlib(level) {}

    void compress(Block& block) {
        block.crc = crc32_update(0, block.input);
        auto r = zlib.restart(block.dictionary);
        if (r) r = zlib.code(block.input, block.last ? Z_FINISH : Z_SYNC_FLUSH, block.output);
        if (!r) block.failure = std::move(r.error());
    }
};

unsigned deflate_threads(std::uint64_t size) {
    return encoder_threads(size, kDeflateBlockSize, kDeflateThreadMemory);
}

ParallelDeflate::ParallelDeflate(Writer& out, int level, unsigned threads)
    : out_(out),
      level_(std::clamp(level, 0, 9)),
      threads_(std::max(threads, 1u)),
      max_in_flight_(2 * std::size_t{threads_}) {
    current_.reserve(kDeflateBlockSize);
}

ParallelDeflate::~ParallelDeflate() = default;

IoResult<void> ParallelDeflate::write(std::span<const std::byte> data) {
    if (failure_) return tl::unexpected(*failure_);
    if (finished_) return tl::unexpected(IoError::message(IoKind::Other, "deflate: write after finish"));
    while (!data.empty()) {
        // A full block goes out only once more input follows, so the last block is always the
        // one that finish() ends the stream with.
        if (current_.size() == kDeflateBlockSize) {
            if (auto r = submit(false); !r) return r;
        }
        const std::size_t take = std::min(kDeflateBlockSize - current_.size(), data.size());
        current_.insert(current_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        data = data.subspan(take);
    }
    return {};
}

IoResult<void> ParallelDeflate::finish() {
    if (failure_) return tl::unexpected(*failure_);
    if (finished_) return {};
    auto r = submit(true);
    while (r && !in_flight_.empty()) r = write_oldest();
    if (workers_) workers_->stop();
    if (!r) return r;
    finished_ = true;
    return {};
}

IoResult<void> ParallelDeflate::submit(bool last) {
    Block block;
    block.last = last;
    block.dictionary = window_;
    // The window for the next block: the last 32 KiB of everything so far.
    if (current_.size() >= kWindow) {
        window_.assign(current_.end() - kWindow, current_.end());
    } else {
        window_.insert(window_.end(), current_.begin(), current_.end());
        if (window_.size() > kWindow) window_.erase(window_.begin(), window_.end() - kWindow);
    }
    block.input = std::move(current_);
    if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
        current_.clear();
    } else {
        current_ = {};
        current_.reserve(kDeflateBlockSize);
    }

    // A stream of one block gains nothing from workers; and when no thread could be started the
    // calling thread does the work, with the very same bytes.
    if (!workers_) {
        const bool alone = last && in_flight_.empty();
        workers_ = std::make_unique<Workers>(
            threads_ > 1 && !alone ? threads_ : 0, [this] { return std::make_unique<Deflater>(level_); },
            [](Deflater& deflater, Block& b, std::stop_token) { deflater.compress(b); });
    }
    in_flight_.push_back(workers_->submit(std::move(block)));
    // Bounded memory: wait for the oldest block once enough are on their way; with no worker,
    // each block goes out at once.
    while (in_flight_.size() >= (workers_->threads() == 0 ? 1 : max_in_flight_)) {
        if (auto r = write_oldest(); !r) return r;
    }
    return {};
}

IoResult<void> ParallelDeflate::write_oldest() {
    const Workers::Handle ticket = std::move(in_flight_.front());
    in_flight_.pop_front();
    Block& block = workers_->wait(ticket);
    if (block.failure) {
        failure_ = block.failure;
        return tl::unexpected(*failure_);
    }
    crc_ = static_cast<std::uint32_t>(
        crc32_combine(crc_, block.crc, static_cast<z_off_t>(block.input.size())));
    bytes_in_ += block.input.size();
    if (auto r = out_.write(block.output); !r) {
        failure_ = r.error();
        return r;
    }
    bytes_out_ += block.output.size();
    if (spare_.size() < max_in_flight_) spare_.push_back(std::move(block.input));
    return {};
}

}  // namespace ravelbox
