#include "codecs/lzma2_mt_encoder.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "codecs/lzma_encoder.h"
#include "common/job_workers.h"

namespace ravelbox {
namespace {

constexpr std::size_t kOutChunk = 65536;

// Sets `strm` up as a raw encoder of the one coder `filter` (LZMA1 or LZMA2) with `options`.
IoResult<void> start_raw(lzma_stream* strm, lzma_vli filter, const lzma_options_lzma& options) {
    lzma_options_lzma opts = options;
    std::array<lzma_filter, 2> filters{{{filter, &opts}, {LZMA_VLI_UNKNOWN, nullptr}}};
    const lzma_ret rc = lzma_raw_encoder(strm, filters.data());
    if (rc != LZMA_OK) return tl::unexpected(lzma_io_error(rc));
    return {};
}

// One raw stream of `filter` on the calling thread.
IoResult<std::unique_ptr<StreamEncoder>> raw_encoder(Writer& out, lzma_vli filter, const lzma_options_lzma& options) {
    auto encoder = std::make_unique<LzmaStreamEncoder>(out, kOutChunk);
    if (auto r = start_raw(encoder->stream(), filter, options); !r) return tl::unexpected(r.error());
    return std::unique_ptr<StreamEncoder>(std::move(encoder));
}

using Chunk = std::shared_ptr<const std::vector<std::byte>>;

// One chunk on its way: its input, the chunk before it (whose tail primes the dictionary), and
// what the worker that took it made of it.
struct Task {
    Chunk input;
    Chunk previous;
    IoResult<void> result;
    std::vector<std::byte> packed;
};

// Compresses `task` on `strm`, which keeps its match finder's memory from one chunk to the next:
// liblzma sets a raw encoder up again on the same stream without allocating it anew. A stop asked
// for on `stop` (the encoder dropped before its end) leaves the chunk half done.
void compress(LzmaEncodeStream& strm, const lzma_options_lzma& options, Task& task, std::stop_token stop) {
    lzma_options_lzma opts = options;
    if (task.previous) {
        // Three quarters of the dictionary's reach. Priming costs time as well as it saves bytes:
        // on a tree of system files a chunk primed with the whole reach took 1.7 times as long as
        // one unprimed, with three quarters 1.5 times, for output 0.3% larger; an eighth was
        // nearly as fast as unprimed but 5% larger.
        const std::size_t reach = std::min<std::size_t>(task.previous->size(), opts.dict_size - opts.dict_size / 4);
        opts.preset_dict = reinterpret_cast<const std::uint8_t*>(task.previous->data() + task.previous->size() - reach);
        opts.preset_dict_size = static_cast<std::uint32_t>(reach);
    }
    task.result = start_raw(strm.stream(), LZMA_FILTER_LZMA2, opts);
    if (task.result) task.result = strm.finish_into(*task.input, task.packed, stop);
    // The end mark goes once, after the last chunk.
    if (task.result && !task.packed.empty() && task.packed.back() == std::byte{0}) task.packed.pop_back();
    // The chunk before is needed no longer: let it go now rather than when this one is written.
    task.previous.reset();
}

// Workers, each with its own encoder, take chunks in the order they come; the calling thread reads
// ahead while they work and writes their output in chunk order. At most `threads` + kAhead chunks
// are held at once, so memory follows the thread count, not the input.
class MtEncoder final : public StreamEncoder {
public:
    MtEncoder(Writer& out, const lzma_options_lzma& options, std::size_t chunk_size, unsigned threads)
        : out_(out), options_(options), chunk_size_(chunk_size), threads_(std::max(1u, threads)) {
        current_.reserve(chunk_size_);
    }

    IoResult<void> write(std::span<const std::byte> data) override {
        while (!data.empty()) {
            const std::size_t n = std::min(data.size(), chunk_size_ - current_.size());
            current_.insert(current_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
            data = data.subspan(n);
            if (current_.size() == chunk_size_)
                if (auto r = submit(); !r) return r;
        }
        return {};
    }

    IoResult<void> finish() override {
        if (!current_.empty())
            if (auto r = submit(); !r) return r;
        while (!in_flight_.empty())
            if (auto r = retire(); !r) return r;
        if (workers_) workers_->stop();
        const std::array<std::byte, 1> end_mark{std::byte{0}};
        return out_.write(end_mark);
    }

private:
    using Workers = JobWorkers<Task, LzmaEncodeStream>;
    // Chunks read ahead beyond one per worker, so a worker that finishes finds the next waiting.
    static constexpr std::size_t kAhead = 2;

    IoResult<void> submit() {
        Task task;
        task.input = std::make_shared<const std::vector<std::byte>>(std::move(current_));
        task.previous = std::move(previous_);
        previous_ = task.input;
        current_ = {};
        current_.reserve(chunk_size_);
        // With one thread asked for, every chunk is compressed here, with the very same bytes.
        if (!workers_)
            workers_.emplace(threads_ > 1 ? threads_ : 0, [] { return std::make_unique<LzmaEncodeStream>(); },
                             [this](LzmaEncodeStream& strm, Task& t, std::stop_token stop) {
                                 compress(strm, options_, t, stop);
                             });
        in_flight_.push_back(workers_->submit(std::move(task)));
        while (in_flight_.size() >= workers_->threads() + kAhead)
            if (auto r = retire(); !r) return r;
        // What is already done goes out now, which frees its memory early.
        while (!in_flight_.empty() && workers_->ended(in_flight_.front()))
            if (auto r = retire(); !r) return r;
        return {};
    }

    IoResult<void> retire() {
        const Workers::Handle ticket = std::move(in_flight_.front());
        in_flight_.pop_front();
        Task& task = workers_->wait(ticket);
        if (!task.result) return task.result;
        return out_.write(task.packed);
    }

    Writer& out_;
    lzma_options_lzma options_;
    std::size_t chunk_size_;
    unsigned threads_;
    std::vector<std::byte> current_;
    Chunk previous_;
    // Chunks in their order, written out from the front.
    std::deque<Workers::Handle> in_flight_;
    // Last, so the workers are stopped and joined before what they use goes away.
    std::optional<Workers> workers_;
};

}  // namespace

IoResult<std::unique_ptr<StreamEncoder>> lzma2_encoder(Writer& out, const lzma_options_lzma& options) {
    return raw_encoder(out, LZMA_FILTER_LZMA2, options);
}

IoResult<std::unique_ptr<StreamEncoder>> lzma1_encoder(Writer& out, const lzma_options_lzma& options) {
    return raw_encoder(out, LZMA_FILTER_LZMA1, options);
}

IoResult<std::unique_ptr<StreamEncoder>> lzma2_mt_encoder(Writer& out, const lzma_options_lzma& options,
                                                          std::size_t chunk_size, unsigned threads) {
    if (chunk_size == 0) return tl::unexpected(IoError::message(IoKind::InvalidInput, "chunk size 0"));
    return std::unique_ptr<StreamEncoder>(std::make_unique<MtEncoder>(out, options, chunk_size, threads));
}

std::uint8_t lzma2_dictionary_property(std::uint32_t dictionary) {
    for (std::uint8_t p = 0; p < 40; ++p) {
        const std::uint64_t size = std::uint64_t{2u | (p & 1u)} << (p / 2 + 11);
        if (size >= dictionary) return p;
    }
    return 40;
}

}  // namespace ravelbox
