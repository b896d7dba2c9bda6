#include "streams/xz_block_cache.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "codecs/lzma.h"
#include "codecs/lzma_decoder_stream.h"
#include "common/memory_limit.h"
#include "common/source.h"
#include "common/workers.h"
#include "streams/cache_frames.h"

namespace ravelbox {

namespace {

constexpr std::size_t kInputPiece = 256 << 10;
// An index larger than this, or with more blocks, is left to the decoder that reads in order.
constexpr std::uint64_t kMaxIndexBytes = 16 << 20;
constexpr std::uint64_t kMaxBlocks = 1 << 17;
// The dictionaries of the blocks decoded side by side, together; a block that needs more than
// this is decoded alone, within the decoder's own memory limit.
constexpr std::uint64_t kDictionaryBudget = 192ULL << 20;
// A thread keeps its decoder for the next block only when it is no larger than this, so that the
// memory idle threads hold stays within the budget's reach.
constexpr std::uint64_t kKeptDecoder = kDictionaryBudget / kMaxWorkers;

struct Block {
    std::uint64_t offset = 0;      // of its header in the file
    std::uint64_t total_size = 0;  // header, data, padding and check
    std::uint64_t unpadded_size = 0;
    std::uint64_t uncompressed_size = 0;
};

struct Layout {
    lzma_stream_flags flags{};
    std::vector<Block> blocks;
};

IoResult<void> read_at(ByteSource& source, std::uint64_t offset, std::span<std::byte> out) {
    if (auto at = source.seek_to(offset); !at) return tl::unexpected(at.error());
    return source.read_exact(out);
}

struct IndexFree {
    void operator()(lzma_index* i) const { lzma_index_end(i, nullptr); }
};

// The blocks of a file that holds exactly one .xz stream, from its index. Anything else (several
// streams, padding, an index that does not account for every byte) is left to the decoder that
// reads in order, which checks it as it goes.
std::optional<Layout> read_layout(ByteSource& source) {
    auto length = source.length();
    if (!length || *length < 2 * LZMA_STREAM_HEADER_SIZE) return std::nullopt;
    std::array<std::byte, LZMA_STREAM_HEADER_SIZE> header{}, footer{};
    if (!read_at(source, 0, header) || !read_at(source, *length - LZMA_STREAM_HEADER_SIZE, footer)) return std::nullopt;
    Layout layout;
    lzma_stream_flags footer_flags{};
    if (lzma_stream_header_decode(&layout.flags, reinterpret_cast<const std::uint8_t*>(header.data())) != LZMA_OK ||
        lzma_stream_footer_decode(&footer_flags, reinterpret_cast<const std::uint8_t*>(footer.data())) != LZMA_OK ||
        lzma_stream_flags_compare(&layout.flags, &footer_flags) != LZMA_OK)
        return std::nullopt;
    const std::uint64_t index_size = footer_flags.backward_size;
    if (index_size > kMaxIndexBytes || index_size > *length - 2 * LZMA_STREAM_HEADER_SIZE) return std::nullopt;
    std::vector<std::byte> bytes(static_cast<std::size_t>(index_size));
    if (!read_at(source, *length - LZMA_STREAM_HEADER_SIZE - index_size, bytes)) return std::nullopt;

    lzma_index* raw = nullptr;
    std::uint64_t memlimit = 4 * kMaxIndexBytes;
    std::size_t pos = 0;
    if (lzma_index_buffer_decode(&raw, &memlimit, nullptr, reinterpret_cast<const std::uint8_t*>(bytes.data()), &pos,
                                 bytes.size()) != LZMA_OK)
        return std::nullopt;
    const std::unique_ptr<lzma_index, IndexFree> index(raw);
    // The stream that the index describes must be the whole file: then its blocks lie end to
    // end from the stream header to the index, each where the sizes before it put it.
    if (pos != bytes.size() || lzma_index_stream_flags(index.get(), &footer_flags) != LZMA_OK ||
        lzma_index_stream_size(index.get()) != *length)
        return std::nullopt;
    const lzma_vli count = lzma_index_block_count(index.get());
    if (count < 2 || count > kMaxBlocks) return std::nullopt;
    layout.blocks.reserve(static_cast<std::size_t>(count));
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index.get());
    while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK))
        layout.blocks.push_back(Block{iter.block.compressed_file_offset, iter.block.total_size,
                                      iter.block.unpadded_size, iter.block.uncompressed_size});
    if (layout.blocks.size() != count) return std::nullopt;
    return layout;
}

IoError damaged() { return *lzma_failure(LZMA_DATA_ERROR); }

}  // namespace

// The threads, the cache file and what each block has put in it so far.
class XzBlockCache {
public:
    XzBlockCache(const ArchiveSource& source, Layout layout, std::unique_ptr<CacheFile> file, JobProgress& progress,
                 bool counting)
        : source_(source), layout_(std::move(layout)), file_(std::move(file)), progress_(progress), counting_(counting),
          states_(layout_.blocks.size()), memlimit_(lzma_memory_limit()) {
        const unsigned threads = worker_count(layout_.blocks.size(), processors_for_process());
        threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }

    ~XzBlockCache() { stop(); }

    IoResult<std::size_t> read(std::span<std::byte> buf);
    IoResult<void> skip(std::uint64_t n);
    std::shared_ptr<const StreamCache> finish();
    bool given_up() const {
        std::scoped_lock lock(mutex_);
        return given_up_;
    }

private:
    struct BlockState {
        std::vector<CacheFrame> frames;
        bool done = false;
        std::optional<IoError> failure;
    };
    // Why a block's decoding ended early.
    struct Stop {
        std::optional<IoError> failure;  // the block's own; none when the cache was given up or the job stopped
    };

    void stop() {
        {
            std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        threads_.clear();
    }
    void work();
    // Moves the reader to its next frame, decoding it unless `pass_over` bytes cover it whole
    // (then it is passed over and its size taken from `pass_over`). False at the stream's end;
    // the failure where the stream breaks.
    IoResult<bool> next_frame(std::uint64_t* pass_over);
    // `strm` is the thread's own, kept from block to block so that the dictionary's memory is
    // reused rather than faulted in afresh for every block.
    std::optional<Stop> decode_block(std::size_t k, ByteSource& source, LzmaDecoderStream& strm,
                                     FrameCompressor& compressor, std::vector<std::byte>& in,
                                     std::vector<std::byte>& out);
    bool acquire_memory(std::uint64_t bytes);
    void release_memory(std::uint64_t bytes);
    bool should_stop() const {
        std::scoped_lock lock(mutex_);
        return stopping_ || given_up_;
    }

    const ArchiveSource source_;
    const Layout layout_;
    const std::unique_ptr<CacheFile> file_;
    JobProgress& progress_;
    const bool counting_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BlockState> states_;
    std::size_t next_block_ = 0;
    std::uint64_t memory_in_use_ = 0;
    const std::uint64_t memlimit_;
    bool given_up_ = false;
    bool stopping_ = false;

    // The reader's place: block, frame within it, and the frame's decoded bytes.
    std::size_t block_ = 0;
    std::size_t frame_ = 0;
    // The frame's bytes are the first `current_size_` of `current_`, which keeps its length so
    // that no frame pays for clearing it.
    std::vector<std::byte> current_;
    std::size_t current_size_ = 0;
    std::size_t pos_ = 0;
    std::optional<IoError> failed_;
    FrameDecompressor decompressor_;

    std::vector<std::jthread> threads_;  // last: joined first
};

bool XzBlockCache::acquire_memory(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return stopping_ || given_up_ || memory_in_use_ == 0 || memory_in_use_ + bytes <= kDictionaryBudget;
    });
    if (stopping_ || given_up_) return false;
    memory_in_use_ += bytes;
    return true;
}

void XzBlockCache::release_memory(std::uint64_t bytes) {
    {
        std::scoped_lock lock(mutex_);
        memory_in_use_ -= bytes;
    }
    changed_.notify_all();
}

void XzBlockCache::work() {
    auto source = open_source(source_);
    LzmaDecoderStream strm;
    FrameCompressor compressor;
    std::vector<std::byte> in(kInputPiece);
    std::vector<std::byte> out(CacheFile::kChunk);
    for (;;) {
        std::size_t k;
        {
            std::scoped_lock lock(mutex_);
            if (stopping_ || given_up_ || next_block_ >= states_.size()) return;
            k = next_block_++;
        }
        std::optional<Stop> stopped;
        if (!source) stopped = Stop{source.error()};
        else stopped = decode_block(k, **source, strm, compressor, in, out);
        {
            std::scoped_lock lock(mutex_);
            states_[k].done = true;
            if (stopped) {
                if (stopped->failure) states_[k].failure = std::move(stopped->failure);
                else if (!stopping_ && !progress_.cancelled()) given_up_ = true;
            }
        }
        changed_.notify_all();
        if (stopped && !stopped->failure) return;
    }
}

std::optional<XzBlockCache::Stop> XzBlockCache::decode_block(std::size_t k, ByteSource& source, LzmaDecoderStream& strm,
                                                             FrameCompressor& compressor, std::vector<std::byte>& in,
                                                             std::vector<std::byte>& out) {
    const Block& b = layout_.blocks[k];
    std::array<std::uint8_t, 1024> header{};
    if (b.total_size < 1 || !read_at(source, b.offset, std::as_writable_bytes(std::span(header).first(1))))
        return Stop{damaged()};
    const std::uint32_t header_size = lzma_block_header_size_decode(header[0]);
    if (header[0] == 0 || header_size >= b.total_size ||
        !read_at(source, b.offset, std::as_writable_bytes(std::span(header).first(header_size))))
        return Stop{damaged()};

    std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters{};
    lzma_block block{};
    block.version = 1;
    block.check = layout_.flags.check;
    block.header_size = header_size;
    block.filters = filters.data();
    if (auto failure = lzma_failure(lzma_block_header_decode(&block, nullptr, header.data()))) return Stop{*failure};
    struct FiltersFree {
        lzma_filter* f;
        ~FiltersFree() { lzma_filters_free(f, nullptr); }
    } filters_free{filters.data()};
    if (auto failure = lzma_failure(lzma_block_compressed_size(&block, b.unpadded_size))) return Stop{*failure};
    // The index's size is the one the block must decode to, whether or not its header says.
    if (block.uncompressed_size == LZMA_VLI_UNKNOWN) block.uncompressed_size = b.uncompressed_size;
    if (block.uncompressed_size != b.uncompressed_size) return Stop{damaged()};

    const std::uint64_t memory = lzma_raw_decoder_memusage(filters.data());
    if (memory == UINT64_MAX) return Stop{*lzma_failure(LZMA_OPTIONS_ERROR)};
    if (memory > memlimit_) return Stop{memory_limit_error(memory, memlimit_)};
    if (!acquire_memory(memory)) return Stop{};
    struct Release {
        XzBlockCache* self;
        LzmaDecoderStream& strm;
        std::uint64_t bytes;
        ~Release() {
            if (bytes > kKeptDecoder) strm.end();
            self->release_memory(bytes);
        }
    } release{this, strm, memory};

    if (auto failure = lzma_setup_failure(lzma_block_decoder(strm.get(), &block))) return Stop{*failure};

    std::uint64_t offset = b.offset + header_size;
    std::uint64_t left = b.total_size - header_size;
    std::uint64_t produced = 0;
    std::span<const std::uint8_t> pending;
    const std::span<std::uint8_t> chunk(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    std::span<std::uint8_t> room = chunk;
    for (;;) {
        if (progress_.cancelled() || should_stop()) return Stop{};
        if (pending.empty() && left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
            if (auto got = read_at(source, offset, std::span(in).first(n)); !got) return Stop{got.error()};
            offset += n;
            left -= n;
            pending = {reinterpret_cast<const std::uint8_t*>(in.data()), n};
        }
        const bool last_input = left == 0;
        const lzma_ret ret = strm.step(pending, room, last_input ? LZMA_FINISH : LZMA_RUN);
        const std::size_t filled = chunk.size() - room.size();
        if (filled == chunk.size() || (ret == LZMA_STREAM_END && filled > 0)) {
            produced += filled;
            if (produced > b.uncompressed_size) return Stop{damaged()};
            auto frame = file_->append(compressor, std::span(out).first(filled));
            if (!frame) return Stop{};
            {
                std::scoped_lock lock(mutex_);
                states_[k].frames.push_back(*frame);
            }
            changed_.notify_all();
            room = chunk;
        }
        if (ret == LZMA_STREAM_END) break;
        if (auto failure = lzma_failure(ret)) return Stop{*failure};
        // Every packed byte given and the block still not ended: its sizes do not add up.
        if (last_input && pending.empty() && ret == LZMA_BUF_ERROR) return Stop{damaged()};
    }
    if (left != 0 || !pending.empty() || produced != b.uncompressed_size) return Stop{damaged()};
    return std::nullopt;
}

IoResult<bool> XzBlockCache::next_frame(std::uint64_t* pass_over) {
    for (;;) {
        if (failed_) return tl::unexpected(*failed_);
        if (block_ == states_.size()) return false;
        std::unique_lock lock(mutex_);
        BlockState& state = states_[block_];
        changed_.wait(lock, [&] { return given_up_ || frame_ < state.frames.size() || state.done; });
        if (given_up_) {
            failed_ = IoError::message(IoKind::Other, "the decoded-stream cache was given up");
            continue;
        }
        if (frame_ < state.frames.size()) {
            const CacheFrame frame = state.frames[frame_++];
            lock.unlock();
            current_size_ = 0;
            pos_ = 0;
            if (pass_over && *pass_over >= frame.size) {
                *pass_over -= frame.size;
                return true;
            }
            if (current_.size() < frame.size) current_.resize(frame.size);
            if (auto decoded = decode_frame(file_->fd(), frame, decompressor_, std::span(current_).first(frame.size));
                !decoded) {
                failed_ = decoded.error();
                continue;
            }
            current_size_ = frame.size;
            return true;
        }
        // The block is done and every frame of it read: its failure, or on to the next.
        if (state.failure) {
            failed_ = state.failure;
            continue;
        }
        const Block& b = layout_.blocks[block_];
        ++block_;
        frame_ = 0;
        if (counting_) progress_.done.store(b.offset + b.total_size, std::memory_order_relaxed);
    }
}

IoResult<std::size_t> XzBlockCache::read(std::span<std::byte> buf) {
    if (progress_.cancelled()) return tl::unexpected(IoError::cancelled());
    if (buf.empty()) return std::size_t{0};
    while (pos_ == current_size_) {
        auto more = next_frame(nullptr);
        if (!more) return tl::unexpected(more.error());
        if (!*more) return std::size_t{0};
    }
    const std::size_t n = std::min(buf.size(), current_size_ - pos_);
    std::memcpy(buf.data(), current_.data() + pos_, n);
    pos_ += n;
    return n;
}

IoResult<void> XzBlockCache::skip(std::uint64_t n) {
    if (progress_.cancelled()) return tl::unexpected(IoError::cancelled());
    for (;;) {
        const std::size_t here = static_cast<std::size_t>(std::min<std::uint64_t>(n, current_size_ - pos_));
        pos_ += here;
        n -= here;
        if (n == 0) return {};
        auto more = next_frame(&n);
        if (!more) return tl::unexpected(more.error());
        if (!*more) return tl::unexpected(IoError::unexpected_eof());
        if (progress_.cancelled()) return tl::unexpected(IoError::cancelled());
    }
}

std::shared_ptr<const StreamCache> XzBlockCache::finish() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return given_up_ || std::all_of(states_.begin(), states_.end(), [](const BlockState& s) { return s.done; });
        });
    }
    stop();  // nothing appends to the file after this
    std::scoped_lock lock(mutex_);
    if (given_up_) return nullptr;
    CacheFrames frames;
    for (const BlockState& state : states_) {
        if (state.failure) return nullptr;
        for (const CacheFrame& f : state.frames) frames.decoded_size += f.size;
        frames.frames.insert(frames.frames.end(), state.frames.begin(), state.frames.end());
    }
    frames.fd = file_->release();
    if (!frames.fd) return nullptr;
    return std::make_shared<StreamCache>(std::move(frames));
}

XzBlockReader::XzBlockReader(std::unique_ptr<XzBlockCache> cache) : cache_(std::move(cache)) {}
XzBlockReader::~XzBlockReader() = default;

IoResult<std::size_t> XzBlockReader::read(std::span<std::byte> buf) { return cache_->read(buf); }
IoResult<void> XzBlockReader::skip(std::uint64_t n) { return cache_->skip(n); }
std::shared_ptr<const StreamCache> XzBlockReader::finish() { return cache_->finish(); }
bool XzBlockReader::cache_given_up() const { return cache_->given_up(); }

std::unique_ptr<XzBlockReader> open_xz_block_reader(const ArchiveSource& source, JobProgress& progress, bool counting) {
    if (processors_for_process() < 2) return nullptr;
    auto bytes = open_source(source);
    if (!bytes) return nullptr;
    auto layout = read_layout(**bytes);
    if (!layout) return nullptr;
    auto file = make_cache_file();
    if (!file) return nullptr;
    return std::make_unique<XzBlockReader>(
        std::make_unique<XzBlockCache>(source, std::move(*layout), std::move(file), progress, counting));
}

}  // namespace ravelbox
