#include "codecs/lzma2_mt_encoder.h"

#include <algorithm>
#include <array>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

namespace ravelbox {
namespace {

constexpr std::size_t kOutChunk = 65536;

IoError lzma_failure(lzma_ret rc) {
    return IoError::message(rc == LZMA_MEM_ERROR ? IoKind::Other : IoKind::InvalidInput,
                            rc == LZMA_MEM_ERROR ? "can't allocate memory" : "LZMA2 compression failed");
}

// The coder's state, released with it; held by pointer since liblzma keeps pointers into it.
struct StreamBox {
    lzma_stream strm = LZMA_STREAM_INIT;
    StreamBox() = default;
    StreamBox(const StreamBox&) = delete;
    StreamBox& operator=(const StreamBox&) = delete;
    ~StreamBox() { lzma_end(&strm); }
};
using LzmaStream = std::unique_ptr<StreamBox>;

LzmaStream new_stream() { return std::make_unique<StreamBox>(); }

IoResult<LzmaStream> raw_lzma2(const lzma_options_lzma& options) {
    auto strm = new_stream();
    lzma_options_lzma opts = options;
    std::array<lzma_filter, 2> filters{{{LZMA_FILTER_LZMA2, &opts}, {LZMA_VLI_UNKNOWN, nullptr}}};
    const lzma_ret rc = lzma_raw_encoder(&strm->strm, filters.data());
    if (rc != LZMA_OK) return tl::unexpected(lzma_failure(rc));
    return strm;
}

// Runs `strm` over `input` to its end, appending everything it produces to `out`.
IoResult<void> encode_all(lzma_stream& strm, std::span<const std::byte> input, std::vector<std::byte>& out) {
    strm.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    strm.avail_in = input.size();
    for (;;) {
        const std::size_t used = out.size();
        out.resize(used + std::max<std::size_t>(kOutChunk, strm.avail_in / 2 + 64));
        strm.next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
        strm.avail_out = out.size() - used;
        const lzma_ret rc = lzma_code(&strm, LZMA_FINISH);
        out.resize(out.size() - strm.avail_out);
        if (rc == LZMA_STREAM_END) return {};
        if (rc != LZMA_OK) return tl::unexpected(lzma_failure(rc));
    }
}

class SingleEncoder final : public StreamEncoder {
public:
    SingleEncoder(Writer& out, LzmaStream strm) : out_(out), strm_(std::move(strm)) {}
    IoResult<void> write(std::span<const std::byte> data) override {
        strm_->strm.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
        strm_->strm.avail_in = data.size();
        while (strm_->strm.avail_in > 0)
            if (auto r = step(LZMA_RUN); !r) return tl::unexpected(r.error());
        return {};
    }
    IoResult<void> finish() override {
        for (;;) {
            auto r = step(LZMA_FINISH);
            if (!r) return tl::unexpected(r.error());
            if (*r) return {};
        }
    }

private:
    IoResult<bool> step(lzma_action action) {
        strm_->strm.next_out = reinterpret_cast<std::uint8_t*>(buf_.data());
        strm_->strm.avail_out = buf_.size();
        const lzma_ret rc = lzma_code(&strm_->strm, action);
        if (rc != LZMA_OK && rc != LZMA_STREAM_END) return tl::unexpected(lzma_failure(rc));
        const std::size_t produced = buf_.size() - strm_->strm.avail_out;
        if (produced > 0)
            if (auto w = out_.write(std::span(buf_).first(produced)); !w) return tl::unexpected(w.error());
        return rc == LZMA_STREAM_END;
    }
    Writer& out_;
    LzmaStream strm_;
    std::array<std::byte, kOutChunk> buf_{};
};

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
            auto strm = raw_lzma2(opts);
            if (!strm) {
                slot->result = tl::unexpected(strm.error());
                return;
            }
            slot->result = encode_all((*strm)->strm, *chunk, slot->packed);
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
    auto strm = raw_lzma2(options);
    if (!strm) return tl::unexpected(strm.error());
    return std::unique_ptr<StreamEncoder>(std::make_unique<SingleEncoder>(out, std::move(*strm)));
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
