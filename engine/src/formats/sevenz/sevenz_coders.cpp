#include "formats/sevenz/sevenz_coders.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "codecs/bcj2_decoder.h"
#include "codecs/lzma.h"
#include "codecs/method_table.h"
#include "codecs/ppmd7_decoder.h"
#include "codecs/ppmd7_model.h"
#include "common/memory_limit.h"
#include "common/exact_reader.h"

namespace ravelbox {
namespace {

using K = SevenzFailure::Kind;

constexpr std::uint64_t kCopy = 0x00;
constexpr std::uint64_t kDelta = 0x03;
constexpr std::uint64_t kLzma2 = 0x21;
constexpr std::uint64_t kArm64 = 0x0A;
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

// How 7z has always worded a coder's damaged or cut-short data.
FaultWording sevenz_wording(std::string_view method) {
    return FaultWording{IoError::invalid_data(std::string(method) + " data is corrupt"),
                        IoError::unexpected_eof("compressed data ends early")};
}

}  // namespace

struct SevenzCoderPool::Impl {
    LzmaStreamPool lzma;
};

SevenzCoderPool::SevenzCoderPool() : impl_(std::make_unique<Impl>()) {}
SevenzCoderPool::~SevenzCoderPool() = default;

namespace {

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

// A coder the method table decodes on its own, with its properties and output size.
IoResult<std::unique_ptr<Reader>> table_decoder(const SevenzCoder& coder, std::unique_ptr<Reader> input,
                                                std::uint64_t out_size) {
    const MethodInfo* row = method_by_sevenz(coder.method);
    if (row == nullptr) return tl::unexpected(IoError::message(IoKind::InvalidInput, "unknown method"));
    DecoderParams params;
    params.properties = coder.props;
    params.unpacked_size = out_size;
    params.wording = sevenz_wording(row->name);
    return open_method_decoder(*row, std::move(input), params);
}

SevenzResult<std::uint32_t> bcj_start_offset(const SevenzCoder& coder) {
    if (coder.props.empty()) return 0u;
    if (coder.props.size() != 4) return tl::unexpected(SevenzFailure::other("bad filter properties"));
    return load_le32(coder.props.data());
}

}  // namespace

namespace {
std::atomic<std::uint64_t> g_derivations{0};
}  // namespace

std::uint64_t sevenz_key_derivations() { return g_derivations.load(std::memory_order_relaxed); }

std::optional<SevenzAesKey> SevenzKeyCache::key_for(const Password& password, const SevenzAesParams& params) {
    std::scoped_lock lock(mutex_);
    for (const auto& e : entries_)
        if (e.power == params.power && e.salt == params.salt) return e.key;
    auto key = derive_sevenz_key(password, params);
    g_derivations.fetch_add(1, std::memory_order_relaxed);
    if (key && entries_.size() < 16) entries_.push_back({params.power, params.salt, *key});
    return key;
}

std::uint64_t sevenz_memory_limit() { return decoder_memory_limit(); }

std::string sevenz_method_name(const SevenzCoder& coder) {
    if (const MethodInfo* row = method_by_sevenz(coder.method)) return std::string(row->name);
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
    if (need > limit) return tl::unexpected(SevenzFailure::of(K::MemoryLimit, memory_limit_text(need, limit)));
    auto reader = open_lzma_raw_decoder(std::move(input), chain.data(), sevenz_wording("LZMA"),
                                        options.pool ? &options.pool->impl().lzma : nullptr);
    if (!reader && reader.error() == LZMA_MEM_ERROR)
        return tl::unexpected(SevenzFailure::of(K::MemoryLimit, memory_unavailable_text(need)));
    if (!reader) return tl::unexpected(SevenzFailure::of(K::Unsupported, "LZMA coder options"));
    return std::move(*reader);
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
    case kDeflate64:
    case kBzip2:
        if (single) {
            auto reader = table_decoder(coder, std::move(inputs[0]), out_size);
            if (!reader) return tl::unexpected(SevenzFailure::other(reader.error().text()));
            return std::move(*reader);
        }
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
            const std::uint64_t limit = std::min(
                options.memory_limit != 0 ? options.memory_limit : sevenz_memory_limit(), ppmd7_memory_cap());
            if (memory > limit) return tl::unexpected(SevenzFailure::of(K::MemoryLimit, memory_limit_text(memory, limit)));
            auto reader = table_decoder(coder, std::move(inputs[0]), out_size);
            if (!reader) return tl::unexpected(SevenzFailure::of(K::MemoryLimit, memory_unavailable_text(memory)));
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
