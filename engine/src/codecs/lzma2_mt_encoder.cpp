#include "codecs/lzma2_mt_encoder.h"

#include <algorithm>
#include <array>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "codecs/lzma_encoder.h"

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

// One chunk being compressed on its own thread.
struct Job {
    IoResult<void> result;
    std::vector<std::byte> packed;
    std::jthread thread;
};

class MtEncoder final : public StreamEncoder {
public:
    MtEncoder(Writer& out, const lzma_options_lzma& options, std::size_t chunk_size, unsigned threads)
        : out_(out), options_(options), chunk_size_(chunk_size), threads_(std::max(1u, threads)) {
        current_.reserve(chunk_size_);
    }
    ~MtEncoder() override {
        for (auto& job : jobs_)
            if (job->thread.joinable()) job->thread.join();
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
        while (!jobs_.empty())
            if (auto r = retire(); !r) return r;
        const std::array<std::byte, 1> end_mark{std::byte{0}};
        return out_.write(end_mark);
    }

private:
    IoResult<void> submit() {
        while (jobs_.size() >= threads_)
            if (auto r = retire(); !r) return r;
        auto chunk = std::make_shared<const std::vector<std::byte>>(std::move(current_));
        current_ = {};
        current_.reserve(chunk_size_);
        auto job = std::make_unique<Job>();
        Job* slot = job.get();
        auto compress = [slot, chunk, previous = previous_, options = options_] {
            lzma_options_lzma opts = options;
            if (previous) {
                // Only the dictionary's reach of the chunk before matters.
                const std::size_t reach = std::min<std::size_t>(previous->size(), opts.dict_size);
                opts.preset_dict = reinterpret_cast<const std::uint8_t*>(previous->data() + previous->size() - reach);
                opts.preset_dict_size = static_cast<std::uint32_t>(reach);
            }
            LzmaEncodeStream strm;
            slot->result = start_raw(strm.stream(), LZMA_FILTER_LZMA2, opts);
            if (slot->result) slot->result = strm.finish_into(*chunk, slot->packed);
            // The end mark goes once, after the last chunk.
            if (slot->result && !slot->packed.empty() && slot->packed.back() == std::byte{0}) slot->packed.pop_back();
        };
        try {
            job->thread = std::jthread(compress);
        } catch (const std::system_error&) {
            compress();  // no thread to be had: this chunk is compressed here, with the same bytes
        }
        previous_ = std::move(chunk);
        jobs_.push_back(std::move(job));
        return {};
    }

    IoResult<void> retire() {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        if (job->thread.joinable()) job->thread.join();
        if (!job->result) return job->result;
        return out_.write(job->packed);
    }

    Writer& out_;
    lzma_options_lzma options_;
    std::size_t chunk_size_;
    unsigned threads_;
    std::vector<std::byte> current_;
    Chunk previous_;
    std::deque<std::unique_ptr<Job>> jobs_;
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
