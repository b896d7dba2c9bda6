#include "codecs/lzma.h"

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstring>

#include "codecs/lzma_allocator.h"
#include "common/memory_limit.h"
#include "common/workers.h"
#include "codecs/input_buffer.h"

namespace ravelbox {

namespace {

constexpr std::size_t kInputSize = 64 * 1024;
constexpr std::array<std::uint8_t, 6> kXzMagic = {0xFD, '7', 'z', 'X', 'Z', 0x00};

// What the threaded .xz decoder may spend on blocks decoded side by side: enough per thread for
// the blocks that the usual presets write (a block of three dictionaries, the dictionary, and the
// block's packed bytes), never more than kThreadingCap in all. Blocks that do not fit are decoded
// one after the other, in the memory of one. Beyond that, up to kRecycled of freed buffers are
// kept for the next blocks. The cap lets seven blocks of the default preset decode side by side
// while the whole extraction stays under 300 MB; kept buffers beyond a dictionary's worth raised
// the peak more than they saved in page faults.
constexpr std::uint64_t kThreadingPerThread = 36ULL << 20;
constexpr std::uint64_t kThreadingCap = 256ULL << 20;
constexpr std::size_t kRecycled = 16U << 20;

std::uint64_t threading_budget(unsigned threads, std::uint64_t memlimit) {
    return std::min({kThreadingPerThread * std::max(threads, 1U), kThreadingCap, memlimit});
}

// Damaged data in the container's words, when it has its own.
std::optional<IoError> worded_failure(lzma_ret ret, const FaultWording& wording) {
    auto failure = lzma_failure(ret);
    if (!failure) return std::nullopt;
    const bool damaged = ret == LZMA_DATA_ERROR || ret == LZMA_FORMAT_ERROR || ret == LZMA_OPTIONS_ERROR;
    if (damaged) return wording.corrupt_or(std::move(*failure));
    return failure;
}

// Which decoder an .xz reader sets up once it has seen the first bytes.
enum class Start : std::uint8_t { Ready, ChooseXz };

class LzmaReader final : public Reader {
public:
    LzmaReader(std::unique_ptr<Reader> source, std::unique_ptr<LzmaDecoderStream> strm, LzmaStreamPool* pool,
               FaultWording wording, Start start, std::uint64_t memlimit)
        : source_(std::move(source)), input_(kInputSize), strm_(std::move(strm)), pool_(pool),
          wording_(std::move(wording)), start_(start), memlimit_(memlimit) {}
    ~LzmaReader() override {
        if (pool_) pool_->give(std::move(strm_));
    }
    LzmaReader(const LzmaReader&) = delete;
    LzmaReader& operator=(const LzmaReader&) = delete;

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (buf.empty() || ended_) return std::size_t{0};
        if (start_ == Start::ChooseXz) {
            if (auto chosen = choose_xz_decoder(); !chosen) return failure_.set(std::move(chosen.error()));
            start_ = Start::Ready;
        }
        for (;;) {
            if (input_.empty() && !input_.source_ended()) {
                if (auto n = input_.refill(*source_); !n) return failure_.set(std::move(n.error()));
            }
            const bool source_ended = input_.source_ended() && input_.empty();
            std::span<const std::uint8_t> in(input_.data(), input_.size());
            std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
            const lzma_ret ret = strm_->step(in, out, source_ended ? LZMA_FINISH : LZMA_RUN);
            const std::size_t consumed = input_.size() - in.size();
            input_.consume(consumed);
            const std::size_t produced = buf.size() - out.size();
            // liblzma tells what the stream would have needed: a sound file past the limit.
            if (ret == LZMA_MEMLIMIT_ERROR)
                return failure_.set(memory_limit_error(std::max(strm_->memory_use(), memlimit_ + 1), memlimit_));
            if (auto failure = worded_failure(ret, wording_)) return failure_.set(std::move(*failure));
            if (ret == LZMA_STREAM_END) ended_ = true;
            if (produced > 0 || ended_) return produced;
            if (source_ended) return failure_.set(wording_.truncated_or(IoError::unexpected_eof("premature eof")));
            if (consumed == 0) return failure_.set(wording_.corrupt_or(IoError::invalid_data("corrupt xz stream")));
        }
    }

private:
    // .xz data goes to liblzma's multi-threaded decoder, which gives the same bytes and spreads
    // the blocks of a large file over the processors; anything else (legacy .lzma under Xz) stays
    // with the decoder set up when the reader was opened.
    IoResult<void> choose_xz_decoder() {
        while (input_.size() < kXzMagic.size() && !input_.source_ended()) {
            if (auto n = input_.top_up(*source_); !n) return tl::unexpected(n.error());
        }
        if (input_.size() < kXzMagic.size() || std::memcmp(input_.data(), kXzMagic.data(), kXzMagic.size()) != 0)
            return {};
        // The threaded decoder does not tell what a block past the limit needs; the first block's
        // header does, and that block would be the first refused.
        if (auto need = first_block_need(); !need) {
            return tl::unexpected(need.error());
        } else if (*need > memlimit_) {
            return tl::unexpected(memory_limit_error(*need, memlimit_));
        }
        lzma_mt mt{};
        mt.flags = LZMA_CONCATENATED;
        mt.threads = worker_count(UINT64_MAX, processors_for_process());
        mt.timeout = 0;
        mt.memlimit_threading = threading_budget(mt.threads, memlimit_);
        mt.memlimit_stop = memlimit_;
        // The decoder set up when the reader was opened is ended with the C library's free, which
        // the recycling allocator passes blocks it never lent on to.
        strm_->use_allocator(std::make_unique<RecyclingLzmaAllocator>(kRecycled));
        if (auto failure = lzma_setup_failure(lzma_stream_decoder_mt(strm_->get(), &mt)))
            return tl::unexpected(*failure);
        return {};
    }

    // The memory the first block's filters need, from its header; 0 when the header is not all
    // there or does not parse (the decoder then reports it in its own words).
    IoResult<std::uint64_t> first_block_need() {
        const std::size_t at = LZMA_STREAM_HEADER_SIZE;
        while (input_.size() <= at && !input_.source_ended()) {
            if (auto n = input_.top_up(*source_); !n) return tl::unexpected(n.error());
        }
        if (input_.size() <= at || input_.data()[at] == 0) return 0;  // no block: the index follows
        const std::size_t header_size = lzma_block_header_size_decode(input_.data()[at]);
        while (input_.size() < at + header_size && !input_.source_ended()) {
            if (auto n = input_.top_up(*source_); !n) return tl::unexpected(n.error());
        }
        if (input_.size() < at + header_size) return 0;
        lzma_stream_flags flags{};
        if (lzma_stream_header_decode(&flags, input_.data()) != LZMA_OK) return 0;
        std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters{};
        lzma_block block{};
        block.version = 1;
        block.check = flags.check;
        block.header_size = static_cast<std::uint32_t>(header_size);
        block.filters = filters.data();
        if (lzma_block_header_decode(&block, nullptr, input_.data() + at) != LZMA_OK) return 0;
        const std::uint64_t need = lzma_raw_decoder_memusage(filters.data());
        lzma_filters_free(filters.data(), nullptr);
        return need == UINT64_MAX ? 0 : need;
    }

    std::unique_ptr<Reader> source_;
    InputBuffer input_;
    std::unique_ptr<LzmaDecoderStream> strm_;
    LzmaStreamPool* pool_;
    FaultWording wording_;
    StickyFailure failure_;
    Start start_;
    std::uint64_t memlimit_;
    bool ended_ = false;
};

// Reads the header on the first read, then hands every read to the raw decoder it sets up.
class HeadedLzmaReader final : public Reader {
public:
    HeadedLzmaReader(std::unique_ptr<Reader> packed, std::uint64_t unpacked_size)
        : packed_(std::move(packed)), unpacked_size_(unpacked_size) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (!decoder_) {
            if (buf.empty()) return std::size_t{0};
            auto opened = open();
            if (!opened) return failure_.set(std::move(opened.error()));
            decoder_ = std::move(*opened);
        }
        return decoder_->read(buf);
    }

private:
    IoResult<std::unique_ptr<Reader>> open() {
        std::array<std::byte, 9> head;
        if (auto r = packed_->read_exact(head); !r) {
            if (r.error().kind() == IoKind::UnexpectedEof) return tl::unexpected(IoError::invalid_data("LZMA header ends early"));
            return tl::unexpected(r.error());
        }
        if ((std::to_integer<unsigned>(head[2]) | std::to_integer<unsigned>(head[3]) << 8) != 5)
            return tl::unexpected(IoError::invalid_data("bad LZMA properties size"));
        std::array<lzma_filter, 2> chain{};
        chain[0].id = LZMA_FILTER_LZMA1EXT;
        chain[1].id = LZMA_VLI_UNKNOWN;
        if (lzma_properties_decode(&chain[0], nullptr, reinterpret_cast<const std::uint8_t*>(head.data() + 4), 5) != LZMA_OK)
            return tl::unexpected(IoError::invalid_data("bad LZMA properties"));
        // Allocated by liblzma with its default allocator; freed once the decoder has copied it.
        std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(static_cast<lzma_options_lzma*>(chain[0].options),
                                                                        &std::free);
        // The size is known from the directory; an end marker may still come first.
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options->ext_size_low = static_cast<std::uint32_t>(unpacked_size_);
        options->ext_size_high = static_cast<std::uint32_t>(unpacked_size_ >> 32);
        const std::uint64_t need = lzma_raw_decoder_memusage(chain.data());
        if (const std::uint64_t limit = lzma_memory_limit(); need > limit)
            return tl::unexpected(memory_limit_error(need, limit));
        const IoError invalid = IoError::invalid_data("invalid LZMA data");
        auto decoder = open_lzma_raw_decoder(std::move(packed_), chain.data(), FaultWording{invalid, invalid});
        if (!decoder) return tl::unexpected(IoError::message(IoKind::Other, "LZMA decoder failed"));
        return std::move(*decoder);
    }

    std::unique_ptr<Reader> packed_;
    std::unique_ptr<Reader> decoder_;
    std::uint64_t unpacked_size_;
    StickyFailure failure_;
};

}  // namespace

LzmaStreamPool::LzmaStreamPool() = default;
LzmaStreamPool::~LzmaStreamPool() = default;

std::unique_ptr<LzmaDecoderStream> LzmaStreamPool::take() {
    std::scoped_lock lock(mutex_);
    if (idle_.empty()) return std::make_unique<LzmaDecoderStream>();
    auto s = std::move(idle_.back());
    idle_.pop_back();
    return s;
}

void LzmaStreamPool::give(std::unique_ptr<LzmaDecoderStream> stream) {
    // A few are plenty: one per worker that decodes blocks at a time.
    std::scoped_lock lock(mutex_);
    if (idle_.size() < 4) idle_.push_back(std::move(stream));
}

std::uint64_t lzma_memory_limit() { return decoder_memory_limit(); }

IoResult<std::unique_ptr<Reader>> open_lzma_decoder(LzmaContainer container, std::unique_ptr<Reader> source,
                                                    std::uint64_t memlimit) {
    auto strm = std::make_unique<LzmaDecoderStream>();
    const lzma_ret ret = container == LzmaContainer::Alone
                             ? lzma_alone_decoder(strm->get(), memlimit)
                             : lzma_auto_decoder(strm->get(), memlimit, LZMA_CONCATENATED);
    if (auto failure = lzma_setup_failure(ret)) return tl::unexpected(std::move(*failure));
    const Start start = container == LzmaContainer::Xz ? Start::ChooseXz : Start::Ready;
    return std::unique_ptr<Reader>(
        std::make_unique<LzmaReader>(std::move(source), std::move(strm), nullptr, FaultWording{}, start, memlimit));
}

tl::expected<std::unique_ptr<Reader>, lzma_ret> open_lzma_raw_decoder(std::unique_ptr<Reader> packed,
                                                                      const lzma_filter* chain,
                                                                      FaultWording wording,
                                                                      LzmaStreamPool* pool) {
    auto strm = pool ? pool->take() : std::make_unique<LzmaDecoderStream>();
    strm->get()->next_in = nullptr;
    strm->get()->avail_in = 0;
    const lzma_ret ret = lzma_raw_decoder(strm->get(), chain);
    if (ret != LZMA_OK) {
        if (pool) pool->give(std::move(strm));
        return tl::unexpected(ret);
    }
    return std::unique_ptr<Reader>(std::make_unique<LzmaReader>(std::move(packed), std::move(strm), pool,
                                                                std::move(wording), Start::Ready, 0));
}

std::unique_ptr<Reader> make_headed_lzma_reader(std::unique_ptr<Reader> packed, std::uint64_t unpacked_size) {
    return std::make_unique<HeadedLzmaReader>(std::move(packed), unpacked_size);
}

}  // namespace ravelbox
