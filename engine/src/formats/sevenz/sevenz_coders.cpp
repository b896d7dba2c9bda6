#include "formats/sevenz/sevenz_coders.h"

#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "codecs/bcj2_decoder.h"
#include "codecs/deflate64_decoder.h"
#include "codecs/ppmd7_decoder.h"
#include "codecs/ppmd7_model.h"
#include "exact_reader.h"

namespace ravelbox {
namespace {

using K = SevenzFailure::Kind;

constexpr std::uint64_t kCopy = 0x00;
constexpr std::uint64_t kDelta = 0x03;
constexpr std::uint64_t kLzma2 = 0x21;
constexpr std::uint64_t kArm64 = 0x0A;
constexpr std::uint64_t kRiscv = 0x0B;
constexpr std::uint64_t kLzma = 0x030101;
constexpr std::uint64_t kBcjX86 = 0x03030103;
constexpr std::uint64_t kBcj2 = 0x0303011B;
constexpr std::uint64_t kPpc = 0x03030205;
constexpr std::uint64_t kIa64 = 0x03030401;
constexpr std::uint64_t kArm = 0x03030501;
constexpr std::uint64_t kArmt = 0x03030701;
constexpr std::uint64_t kSparc = 0x03030805;
constexpr std::uint64_t kPpmd = 0x030401;
constexpr std::uint64_t kDeflate = 0x040108;
constexpr std::uint64_t kDeflate64 = 0x040109;
constexpr std::uint64_t kBzip2 = 0x040202;

constexpr std::size_t kInputChunk = 128 * 1024;

// The liblzma filter of a branch converter or Delta, by the 7z method (long and short ids).
std::optional<lzma_vli> lzma_filter_id(std::uint64_t method) {
    switch (method) {
    case kBcjX86: case 0x04: return LZMA_FILTER_X86;
    case kPpc: case 0x05: return LZMA_FILTER_POWERPC;
    case kIa64: case 0x06: return LZMA_FILTER_IA64;
    case kArm: case 0x07: return LZMA_FILTER_ARM;
    case kArmt: case 0x08: return LZMA_FILTER_ARMTHUMB;
    case kSparc: case 0x09: return LZMA_FILTER_SPARC;
    case kArm64: return LZMA_FILTER_ARM64;
    case kDelta: return LZMA_FILTER_DELTA;
    default: return std::nullopt;
    }
}

IoError corrupt_data(const char* what) { return IoError::invalid_data(std::string(what) + " data is corrupt"); }

// The C library stream structures, released when dropped (ending a never-started stream is safe
// in each library).
struct LzmaStream {
    lzma_stream s = LZMA_STREAM_INIT;
    LzmaStream() = default;
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    ~LzmaStream() { lzma_end(&s); }
};
struct ZStream {
    z_stream s{};
    ZStream() = default;
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;
    ~ZStream() { inflateEnd(&s); }
};
struct BzStream {
    bz_stream s{};
    BzStream() = default;
    BzStream(const BzStream&) = delete;
    BzStream& operator=(const BzStream&) = delete;
    ~BzStream() { BZ2_bzDecompressEnd(&s); }
};

}  // namespace

struct SevenzCoderPool::Impl {
    std::mutex mutex;
    std::vector<std::unique_ptr<LzmaStream>> idle;

    std::unique_ptr<LzmaStream> take() {
        std::scoped_lock lock(mutex);
        if (idle.empty()) return std::make_unique<LzmaStream>();
        auto s = std::move(idle.back());
        idle.pop_back();
        return s;
    }
    void give(std::unique_ptr<LzmaStream> s) {
        std::scoped_lock lock(mutex);
        if (idle.size() < 4) idle.push_back(std::move(s));
    }
};

SevenzCoderPool::SevenzCoderPool() : impl_(std::make_unique<Impl>()) {}
SevenzCoderPool::~SevenzCoderPool() = default;

namespace {

// liblzma's raw decoder over an input reader.
class LzmaChainReader final : public Reader {
public:
    LzmaChainReader(std::unique_ptr<Reader> input, std::unique_ptr<LzmaStream> strm, SevenzCoderPool* pool)
        : input_(std::move(input)), strm_(std::move(strm)), pool_(pool) {}
    ~LzmaChainReader() override {
        if (pool_) pool_->impl().give(std::move(strm_));
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (finished_ || buf.empty()) return 0;
        lzma_stream& s = strm_->s;
        s.next_out = reinterpret_cast<std::uint8_t*>(buf.data());
        s.avail_out = buf.size();
        for (;;) {
            if (s.avail_in == 0 && !input_done_) {
                auto n = input_->read(in_);
                if (!n) return tl::unexpected(n.error());
                if (*n == 0) input_done_ = true;
                s.next_in = reinterpret_cast<const std::uint8_t*>(in_.data());
                s.avail_in = *n;
            }
            const lzma_ret ret = lzma_code(&s, input_done_ ? LZMA_FINISH : LZMA_RUN);
            const std::size_t produced = buf.size() - s.avail_out;
            if (ret == LZMA_STREAM_END) {
                finished_ = true;
                return produced;
            }
            if (ret == LZMA_MEM_ERROR) return tl::unexpected(IoError::message(IoKind::Other, "cannot allocate memory"));
            if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) return tl::unexpected(corrupt_data("LZMA"));
            if (produced > 0) return produced;
            if (input_done_ && s.avail_in == 0)
                return tl::unexpected(IoError::unexpected_eof("compressed data ends early"));
        }
    }

private:
    std::unique_ptr<Reader> input_;
    std::unique_ptr<LzmaStream> strm_;
    SevenzCoderPool* pool_;
    std::array<std::byte, kInputChunk> in_{};
    bool input_done_ = false;
    bool finished_ = false;
};

// Frames plain bytes as LZMA2 uncompressed chunks, so that liblzma's filters (which only run in
// front of an LZMA coder) can be applied to the output of any other coder.
class Lzma2StoredFramer final : public Reader {
public:
    explicit Lzma2StoredFramer(std::unique_ptr<Reader> input) : input_(std::move(input)) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (pos_ == len_) {
            if (ended_) return 0;
            auto n = input_->read_up_to(std::span(chunk_).subspan(3, kChunk));
            if (!n) return tl::unexpected(n.error());
            if (*n == 0) {
                chunk_[0] = std::byte{0};  // end of the LZMA2 stream
                len_ = 1;
                ended_ = true;
            } else {
                chunk_[0] = std::byte{first_ ? std::uint8_t{1} : std::uint8_t{2}};
                chunk_[1] = static_cast<std::byte>((*n - 1) >> 8);
                chunk_[2] = static_cast<std::byte>((*n - 1) & 0xFF);
                len_ = 3 + *n;
                first_ = false;
            }
            pos_ = 0;
        }
        const std::size_t take = std::min(buf.size(), len_ - pos_);
        std::memcpy(buf.data(), chunk_.data() + pos_, take);
        pos_ += take;
        return take;
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    std::unique_ptr<Reader> input_;
    std::array<std::byte, kChunk + 3> chunk_{};
    std::size_t pos_ = 0, len_ = 0;
    bool first_ = true, ended_ = false;
};

class DeflateReader final : public Reader {
public:
    DeflateReader(std::unique_ptr<Reader> input, std::unique_ptr<ZStream> strm)
        : input_(std::move(input)), strm_(std::move(strm)) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (finished_ || buf.empty()) return 0;
        z_stream& s = strm_->s;
        s.next_out = reinterpret_cast<Bytef*>(buf.data());
        s.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size(), UINT32_MAX));
        const uInt want = s.avail_out;
        for (;;) {
            // zlib is asked before the input: output of input it has taken already (all of the
            // input, near the end) may still wait inside it when the last read filled its buffer.
            const uInt offered = s.avail_in;
            const int ret = inflate(&s, Z_NO_FLUSH);
            const std::size_t produced = want - s.avail_out;
            if (ret == Z_STREAM_END) {
                finished_ = true;
                return produced;
            }
            if (ret != Z_OK && ret != Z_BUF_ERROR) return tl::unexpected(corrupt_data("Deflate"));
            if (produced > 0) return produced;
            if (s.avail_in > 0) {
                if (s.avail_in == offered) return tl::unexpected(corrupt_data("Deflate"));
                continue;
            }
            auto n = input_->read(in_);
            if (!n) return tl::unexpected(n.error());
            if (*n == 0) return tl::unexpected(IoError::unexpected_eof("compressed data ends early"));
            s.next_in = reinterpret_cast<Bytef*>(in_.data());
            s.avail_in = static_cast<uInt>(*n);
        }
    }

private:
    std::unique_ptr<Reader> input_;
    std::unique_ptr<ZStream> strm_;
    std::array<std::byte, kInputChunk> in_{};
    bool finished_ = false;
};

// BZip2, also across several concatenated streams (a parallel encoder may write them).
class Bzip2Reader final : public Reader {
public:
    explicit Bzip2Reader(std::unique_ptr<Reader> input) : input_(std::move(input)) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (buf.empty()) return 0;
        for (;;) {
            if (!strm_) {
                // A new stream starts only where input remains.
                if (avail_ == 0) {
                    auto n = refill();
                    if (!n) return tl::unexpected(n.error());
                    if (*n == 0) {
                        if (!started_) return tl::unexpected(IoError::unexpected_eof("compressed data ends early"));
                        return 0;
                    }
                }
                auto s = std::make_unique<BzStream>();
                if (BZ2_bzDecompressInit(&s->s, 0, 0) != BZ_OK)
                    return tl::unexpected(IoError::message(IoKind::Other, "cannot set up BZip2 decoding"));
                strm_ = std::move(s);
                started_ = true;
            }
            bz_stream& s = strm_->s;
            if (avail_ == 0) {
                auto n = refill();
                if (!n) return tl::unexpected(n.error());
                if (*n == 0) return tl::unexpected(IoError::unexpected_eof("compressed data ends early"));
            }
            s.next_in = reinterpret_cast<char*>(in_.data() + in_pos_);
            s.avail_in = static_cast<unsigned>(avail_);
            s.next_out = reinterpret_cast<char*>(buf.data());
            s.avail_out = static_cast<unsigned>(std::min<std::size_t>(buf.size(), UINT32_MAX));
            const unsigned want = s.avail_out;
            const int ret = BZ2_bzDecompress(&s);
            in_pos_ += avail_ - s.avail_in;
            avail_ = s.avail_in;
            const std::size_t produced = want - s.avail_out;
            if (ret == BZ_STREAM_END) strm_.reset();
            else if (ret != BZ_OK) return tl::unexpected(corrupt_data("BZip2"));
            if (produced > 0) return produced;
        }
    }

private:
    IoResult<std::size_t> refill() {
        auto n = input_->read(in_);
        if (!n) return n;
        in_pos_ = 0;
        avail_ = *n;
        return n;
    }

    std::unique_ptr<Reader> input_;
    std::unique_ptr<BzStream> strm_;
    std::array<std::byte, kInputChunk> in_{};
    std::size_t in_pos_ = 0, avail_ = 0;
    bool started_ = false;
};

SevenzResult<std::uint32_t> bcj_start_offset(const SevenzCoder& coder) {
    if (coder.props.empty()) return 0u;
    if (coder.props.size() != 4) return tl::unexpected(SevenzFailure::other("bad filter properties"));
    return load_le32(coder.props.data());
}

}  // namespace

std::optional<SevenzAesKey> SevenzKeyCache::key_for(const Password& password, const SevenzAesParams& params) {
    std::scoped_lock lock(mutex_);
    for (const auto& e : entries_)
        if (e.power == params.power && e.salt == params.salt) return e.key;
    auto key = derive_sevenz_key(password, params);
    if (key && entries_.size() < 16) entries_.push_back({params.power, params.salt, *key});
    return key;
}

std::uint64_t sevenz_memory_limit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 30;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
}

std::string sevenz_method_name(const SevenzCoder& coder) {
    switch (coder.method) {
    case kCopy: return "Copy";
    case kDelta: return "Delta";
    case kLzma2: return "LZMA2";
    case kLzma: return "LZMA";
    case kArm64: return "ARM64";
    case kRiscv: return "RISCV";
    case kBcjX86: case 0x04: return "BCJ";
    case kBcj2: return "BCJ2";
    case kPpc: case 0x05: return "PPC";
    case kIa64: case 0x06: return "IA64";
    case kArm: case 0x07: return "ARM";
    case kArmt: case 0x08: return "ARMT";
    case kSparc: case 0x09: return "SPARC";
    case kPpmd: return "PPMD";
    case kDeflate: return "Deflate";
    case kDeflate64: return "Deflate64";
    case kBzip2: return "BZip2";
    case kSevenzAesMethod: return "7zAES";
    default: break;
    }
    std::string hex = "method ";
    char digit[3];
    for (std::uint32_t i = coder.id_size; i > 0; --i) {
        std::snprintf(digit, sizeof digit, "%02X", static_cast<unsigned>(coder.method >> (8 * (i - 1)) & 0xFF));
        hex += digit;
    }
    if (coder.id_size == 0) hex += "00";
    return hex;
}

bool is_sevenz_lzma_filter(const SevenzCoder& coder) {
    return coder.num_in == 1 && coder.num_out == 1 && lzma_filter_id(coder.method).has_value();
}

bool is_sevenz_lzma_coder(const SevenzCoder& coder) {
    return coder.num_in == 1 && coder.num_out == 1 && (coder.method == kLzma || coder.method == kLzma2);
}

SevenzResult<std::unique_ptr<Reader>> make_sevenz_lzma_chain(std::span<const SevenzCoder* const> filters,
                                                             const SevenzCoder* last, std::uint64_t last_out_size,
                                                             std::unique_ptr<Reader> input,
                                                             const SevenzDecodeOptions& options) {
    if (filters.size() > 3) return tl::unexpected(SevenzFailure::of(K::Unsupported, "too many filters"));
    std::array<lzma_filter, 5> chain{};
    std::array<lzma_options_bcj, 3> bcj{};
    std::array<lzma_options_delta, 3> delta{};
    lzma_options_lzma lzma{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const SevenzCoder& f = *filters[i];
        const lzma_vli id = *lzma_filter_id(f.method);
        chain[n].id = id;
        if (id == LZMA_FILTER_DELTA) {
            if (f.props.size() != 1) return tl::unexpected(SevenzFailure::other("bad Delta properties"));
            delta[i].type = LZMA_DELTA_TYPE_BYTE;
            delta[i].dist = std::to_integer<std::uint32_t>(f.props[0]) + 1;
            chain[n].options = &delta[i];
        } else {
            auto start = bcj_start_offset(f);
            if (!start) return tl::unexpected(start.error());
            bcj[i].start_offset = *start;
            chain[n].options = &bcj[i];
        }
        ++n;
    }
    std::uint32_t dict = 4096;
    if (last == nullptr) {
        // Plain bytes wrapped as stored LZMA2 chunks; the smallest dictionary does.
        input = std::make_unique<Lzma2StoredFramer>(std::move(input));
        chain[n].id = LZMA_FILTER_LZMA2;
    } else if (last->method == kLzma2) {
        if (last->props.size() != 1) return tl::unexpected(SevenzFailure::other("bad LZMA2 properties"));
        const unsigned p = std::to_integer<unsigned>(last->props[0]);
        if (p > 40) return tl::unexpected(SevenzFailure::other("bad LZMA2 properties"));
        dict = p == 40 ? UINT32_MAX : (2u | (p & 1u)) << (p / 2 + 11);
        chain[n].id = LZMA_FILTER_LZMA2;
    } else {
        if (last->props.size() != 5) return tl::unexpected(SevenzFailure::other("bad LZMA properties"));
        unsigned d = std::to_integer<unsigned>(last->props[0]);
        if (d >= 9 * 5 * 5) return tl::unexpected(SevenzFailure::other("bad LZMA properties"));
        lzma.lc = d % 9;
        d /= 9;
        lzma.lp = d % 5;
        lzma.pb = d / 5;
        dict = load_le32(last->props.data() + 1);
        lzma.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma.ext_size_low = static_cast<std::uint32_t>(last_out_size);
        lzma.ext_size_high = static_cast<std::uint32_t>(last_out_size >> 32);
        chain[n].id = LZMA_FILTER_LZMA1EXT;
    }
    // A dictionary larger than the data it produces is never used, so a hostile size costs no
    // more memory than the output could fill.
    // Rounded up to a power of two, so that the blocks of one archive ask for the same size and a
    // pooled decoder keeps its dictionary from block to block.
    if (last != nullptr) {
        std::uint64_t cap = 4096;
        while (cap < last_out_size && cap < dict) cap <<= 1;
        dict = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint32_t>(dict, 4096), cap));
    }
    lzma.dict_size = dict;
    chain[n].options = &lzma;
    ++n;
    chain[n].id = LZMA_VLI_UNKNOWN;

    const std::uint64_t need = lzma_raw_decoder_memusage(chain.data());
    if (need == UINT64_MAX) return tl::unexpected(SevenzFailure::of(K::Unsupported, "LZMA coder options"));
    const std::uint64_t limit = options.memory_limit != 0 ? options.memory_limit : sevenz_memory_limit();
    if (need > limit) return tl::unexpected(SevenzFailure::of(K::MemoryLimit));
    auto strm = options.pool ? options.pool->impl().take() : std::make_unique<LzmaStream>();
    strm->s.next_in = nullptr;
    strm->s.avail_in = 0;
    const lzma_ret ret = lzma_raw_decoder(&strm->s, chain.data());
    if (ret == LZMA_MEM_ERROR) return tl::unexpected(SevenzFailure::of(K::MemoryLimit));
    if (ret != LZMA_OK) return tl::unexpected(SevenzFailure::of(K::Unsupported, "LZMA coder options"));
    return std::unique_ptr<Reader>(std::make_unique<LzmaChainReader>(std::move(input), std::move(strm), options.pool));
}

SevenzResult<std::unique_ptr<Reader>> make_sevenz_coder(const SevenzCoder& coder,
                                                        std::vector<std::unique_ptr<Reader>> inputs,
                                                        const SevenzDecodeOptions& options,
                                                        std::uint64_t out_size) {
    const bool single = coder.num_in == 1 && coder.num_out == 1 && inputs.size() == 1;
    switch (coder.method) {
    case kCopy:
        if (single) return std::move(inputs[0]);
        break;
    case kDeflate:
        if (single) {
            auto s = std::make_unique<ZStream>();
            if (inflateInit2(&s->s, -15) != Z_OK) return tl::unexpected(SevenzFailure::other("cannot set up Deflate"));
            return std::unique_ptr<Reader>(std::make_unique<DeflateReader>(std::move(inputs[0]), std::move(s)));
        }
        break;
    case kDeflate64:
        if (single) return make_deflate64_decoder(std::move(inputs[0]), DeflateVariant::Deflate64);
        break;
    case kBzip2:
        if (single) return std::unique_ptr<Reader>(std::make_unique<Bzip2Reader>(std::move(inputs[0])));
        break;
    case kPpmd:
        if (single) {
            // Properties: the model order, then its memory size (32-bit little-endian).
            if (coder.props.size() != 5) return tl::unexpected(SevenzFailure::other("bad PPMd properties"));
            const auto order = std::to_integer<std::uint32_t>(coder.props[0]);
            const std::uint32_t memory = load_le32(coder.props.data() + 1);
            if (order < kPpmd7MinOrder || order > kPpmd7MaxOrder || memory < kPpmd7MinMemory ||
                memory > kPpmd7MaxMemory)
                return tl::unexpected(SevenzFailure::of(K::Unsupported, "PPMd properties"));
            const std::uint64_t limit = options.memory_limit != 0 ? options.memory_limit : sevenz_memory_limit();
            if (memory > limit || memory > ppmd7_memory_cap()) return tl::unexpected(SevenzFailure::of(K::MemoryLimit));
            auto reader = make_ppmd7_decoder(std::move(inputs[0]), order, memory, out_size);
            if (!reader) return tl::unexpected(SevenzFailure::of(K::MemoryLimit));
            return std::move(*reader);
        }
        break;
    case kBcj2:
        if (coder.num_in == 4 && coder.num_out == 1 && inputs.size() == 4)
            return make_bcj2_decoder(std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]),
                                     std::move(inputs[3]));
        break;
    case kSevenzAesMethod: {
        if (!single) break;
        if (options.password == nullptr || options.password->empty())
            return tl::unexpected(SevenzFailure::of(K::PasswordRequired));
        auto params = parse_sevenz_aes_params(coder.props);
        if (!params) return tl::unexpected(SevenzFailure::other("bad AES properties"));
        if (params->power > kSevenzAesMaxPower && params->power != 0x3F)
            return tl::unexpected(SevenzFailure::of(K::Unsupported, "AES key derivation power " + std::to_string(params->power)));
        std::optional<SevenzAesKey> key = options.keys ? options.keys->key_for(*options.password, *params)
                                                       : derive_sevenz_key(*options.password, *params);
        if (!key) return tl::unexpected(SevenzFailure::other("cannot derive the AES key"));
        return make_sevenz_aes_decoder(std::move(inputs[0]), *key, params->iv);
    }
    default:
        if (is_sevenz_lzma_filter(coder) || is_sevenz_lzma_coder(coder)) {
            if (inputs.size() != 1) break;
            if (is_sevenz_lzma_coder(coder))
                return tl::unexpected(SevenzFailure::other("LZMA coder needs its output size"));
            const SevenzCoder* f = &coder;
            return make_sevenz_lzma_chain(std::span(&f, 1), nullptr, 0, std::move(inputs[0]), options);
        }
        return tl::unexpected(SevenzFailure::of(K::UnsupportedMethod, sevenz_method_name(coder)));
    }
    return tl::unexpected(SevenzFailure::of(K::Unsupported, sevenz_method_name(coder) + " with this stream layout"));
}

std::unique_ptr<Reader> make_sevenz_sized_reader(std::unique_ptr<Reader> inner, std::uint64_t count) {
    return std::make_unique<ExactReader>(std::move(inner), count, "decoded data ends before its declared size");
}

}  // namespace ravelbox
