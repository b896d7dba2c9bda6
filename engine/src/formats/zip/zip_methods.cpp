#include "formats/zip/zip_methods.h"

#include <lzma.h>
#include <zlib.h>

#include <array>

#include "bytes.h"
#include "codecs/deflate64_decoder.h"
#include "codecs/ppmd8_decoder.h"
#include "decoders/decoder.h"
#include "decoders/input_buffer.h"
#include "decoders/lzma_decoder.h"
#include "formats/zip/zip_reader.h"

namespace ravelbox {
namespace {

constexpr std::size_t kInputSize = 64 * 1024;

// Raw deflate (no zlib or gzip wrapper) through zlib.
class InflateReader final : public Reader {
public:
    explicit InflateReader(std::unique_ptr<Reader> packed) : packed_(std::move(packed)), input_(kInputSize) {}
    InflateReader(const InflateReader&) = delete;
    InflateReader& operator=(const InflateReader&) = delete;
    ~InflateReader() override {
        if (initialised_) inflateEnd(&strm_);
    }

    bool init() {
        initialised_ = inflateInit2(&strm_, -MAX_WBITS) == Z_OK;
        return initialised_;
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (ended_ || buf.empty()) return 0;
        strm_.next_out = reinterpret_cast<Bytef*>(buf.data());
        strm_.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size(), UINT32_MAX));
        for (;;) {
            // zlib is asked before the source: when the last read filled the caller's buffer it
            // may still hold output of input it has taken, possibly all the input there is.
            const std::size_t offered = input_.size();
            strm_.next_in = const_cast<Bytef*>(input_.data());
            strm_.avail_in = static_cast<uInt>(std::min<std::size_t>(offered, UINT32_MAX));
            const int ret = inflate(&strm_, Z_NO_FLUSH);
            const std::size_t taken = std::min<std::size_t>(offered, UINT32_MAX) - strm_.avail_in;
            input_.consume(taken);
            const std::size_t n = produced(buf);
            if (ret == Z_STREAM_END) {
                ended_ = true;
                return n;
            }
            if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT)
                return failure_.set(IoError::invalid_data(std::string("invalid deflate data: ") + (strm_.msg ? strm_.msg : "data error")));
            if (ret == Z_MEM_ERROR) return failure_.set(IoError::message(IoKind::Other, "out of memory"));
            if (strm_.avail_out == 0) return n;
            if (!input_.empty()) {
                // With input and room for output zlib always moves; standing still means a fault.
                if (taken == 0 && n == 0) return failure_.set(IoError::invalid_data("invalid deflate data"));
                continue;
            }
            if (n > 0) return n;
            if (input_.source_ended()) return failure_.set(IoError::invalid_data("deflate data ends early"));
            if (auto r = input_.refill(*packed_); !r) return failure_.set(r.error());
        }
    }

private:
    std::size_t produced(std::span<std::byte> buf) const {
        return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(strm_.next_out) - buf.data());
    }

    std::unique_ptr<Reader> packed_;
    InputBuffer input_;
    StickyFailure failure_;
    z_stream strm_{};
    bool initialised_ = false;
    bool ended_ = false;
};

// The ZIP form of LZMA: a 2-byte encoder version, a 2-byte length of the properties (5), the
// properties, then raw LZMA data, with or without an end marker.
class ZipLzmaReader final : public Reader {
public:
    ZipLzmaReader(std::unique_ptr<Reader> packed, std::uint64_t unpacked_size)
        : packed_(std::move(packed)), input_(kInputSize), unpacked_size_(unpacked_size) {}
    ZipLzmaReader(const ZipLzmaReader&) = delete;
    ZipLzmaReader& operator=(const ZipLzmaReader&) = delete;
    ~ZipLzmaReader() override {
        lzma_end(&strm_);
        free(options_);  // allocated by lzma_properties_decode with liblzma's default allocator
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (ended_ || buf.empty()) return 0;
        if (!started_) {
            if (auto r = start(); !r) return failure_.set(r.error());
        }
        strm_.next_out = reinterpret_cast<std::uint8_t*>(buf.data());
        strm_.avail_out = buf.size();
        while (strm_.avail_out > 0) {
            if (input_.empty() && !input_.source_ended()) {
                auto n = input_.refill(*packed_);
                if (!n) return failure_.set(n.error());
            }
            strm_.next_in = input_.data();
            strm_.avail_in = input_.size();
            const lzma_ret ret = lzma_code(&strm_, input_.source_ended() ? LZMA_FINISH : LZMA_RUN);
            input_.consume(input_.size() - strm_.avail_in);
            if (ret == LZMA_STREAM_END) {
                ended_ = true;
                break;
            }
            if (ret == LZMA_DATA_ERROR || ret == LZMA_BUF_ERROR)
                return failure_.set(IoError::invalid_data("invalid LZMA data"));
            if (ret != LZMA_OK) return failure_.set(IoError::message(IoKind::Other, "LZMA decoder failed"));
            if (strm_.avail_out < buf.size() && input_.empty()) break;
        }
        return buf.size() - strm_.avail_out;
    }

private:
    IoResult<void> start() {
        started_ = true;
        std::array<std::byte, 9> head;
        if (auto r = packed_->read_exact(head); !r) {
            if (r.error().kind() == IoKind::UnexpectedEof) return tl::unexpected(IoError::invalid_data("LZMA header ends early"));
            return r;
        }
        if (load_le16(head.data() + 2) != 5) return tl::unexpected(IoError::invalid_data("bad LZMA properties size"));
        filters_[0].id = LZMA_FILTER_LZMA1EXT;
        filters_[1].id = LZMA_VLI_UNKNOWN;
        if (lzma_properties_decode(&filters_[0], nullptr, reinterpret_cast<const std::uint8_t*>(head.data() + 4), 5) != LZMA_OK)
            return tl::unexpected(IoError::invalid_data("bad LZMA properties"));
        options_ = static_cast<lzma_options_lzma*>(filters_[0].options);
        // The size is known from the directory; an end marker may still come first.
        options_->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options_->ext_size_low = static_cast<std::uint32_t>(unpacked_size_);
        options_->ext_size_high = static_cast<std::uint32_t>(unpacked_size_ >> 32);
        if (lzma_raw_decoder_memusage(filters_) > lzma_memory_limit())
            return tl::unexpected(IoError::message(IoKind::Other, "memory limit reached"));
        if (lzma_raw_decoder(&strm_, filters_) != LZMA_OK)
            return tl::unexpected(IoError::message(IoKind::Other, "LZMA decoder failed"));
        return {};
    }

    std::unique_ptr<Reader> packed_;
    InputBuffer input_;
    StickyFailure failure_;
    lzma_stream strm_ = LZMA_STREAM_INIT;
    lzma_filter filters_[2]{};
    lzma_options_lzma* options_ = nullptr;
    std::uint64_t unpacked_size_;
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace

bool zip_method_supported(std::uint16_t method) {
    switch (method) {
    case zip_method::kStored:
    case zip_method::kDeflate:
    case zip_method::kDeflate64:
    case zip_method::kBzip2:
    case zip_method::kLzma:
    case zip_method::kZstd:
    case zip_method::kXz:
    case zip_method::kPpmd: return true;
    default: return false;
    }
}

IoResult<std::unique_ptr<Reader>> open_zip_method(std::uint16_t method, std::unique_ptr<Reader> packed,
                                                  std::uint64_t unpacked_size) {
    switch (method) {
    case zip_method::kStored: return packed;
    case zip_method::kDeflate: {
        auto reader = std::make_unique<InflateReader>(std::move(packed));
        if (!reader->init()) return tl::unexpected(IoError::message(IoKind::Other, "out of memory"));
        return reader;
    }
    case zip_method::kDeflate64: return make_deflate64_decoder(std::move(packed));
    case zip_method::kBzip2: return open_decoder(StreamCompression::Bzip2, std::move(packed));
    case zip_method::kLzma: return std::make_unique<ZipLzmaReader>(std::move(packed), unpacked_size);
    case zip_method::kZstd: return open_decoder(StreamCompression::Zstd, std::move(packed));
    case zip_method::kXz: return open_decoder(StreamCompression::Xz, std::move(packed));
    case zip_method::kPpmd: return make_ppmd8_zip_decoder(std::move(packed), unpacked_size);
    default: break;
    }
    return tl::unexpected(IoError::message(IoKind::InvalidInput, "compression method " + std::to_string(method)));
}

}  // namespace ravelbox
