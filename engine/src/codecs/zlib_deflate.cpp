#include "codecs/zlib_deflate.h"

#include <algorithm>
#include <climits>
#include <string>

namespace ravelbox {
namespace {

// zlib counts in 32 bits: input goes in in pieces its counters can hold.
constexpr std::size_t kMaxFeed = UINT_MAX / 2;

}  // namespace

IoError zlib_deflate_error(int code) {
    if (code == Z_MEM_ERROR) return IoError::message(IoKind::Other, "deflate: out of memory");
    return IoError::message(IoKind::Other, "deflate: internal error " + std::to_string(code));
}

ZlibDeflate::ZlibDeflate(int level) : init_(deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)) {}

ZlibDeflate::~ZlibDeflate() {
    if (init_ == Z_OK) deflateEnd(&z_);
}

IoResult<void> ZlibDeflate::ready() const {
    if (init_ != Z_OK) return tl::unexpected(zlib_deflate_error(init_));
    return {};
}

IoResult<void> ZlibDeflate::restart(std::span<const std::byte> dictionary) {
    if (auto r = ready(); !r) return r;
    int rc = deflateReset(&z_);
    if (rc == Z_OK && !dictionary.empty())
        rc = deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dictionary.data()),
                                  static_cast<uInt>(std::min(dictionary.size(), kMaxFeed)));
    if (rc != Z_OK) return tl::unexpected(zlib_deflate_error(rc));
    return {};
}

// `drain.room()` gives the space for the next output (not empty, at most UINT_MAX bytes) and
// `drain.filled(n)` takes the first `n` bytes of it.
template <class Drain>
IoResult<void> ZlibDeflate::run(std::span<const std::byte> input, int flush, Drain&& drain) {
    if (auto r = ready(); !r) return r;
    do {
        const std::size_t piece = std::min(input.size(), kMaxFeed);
        // Only the last piece carries the flush.
        const int action = piece == input.size() ? flush : Z_NO_FLUSH;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(input.data()));
        z_.avail_in = static_cast<uInt>(piece);
        input = input.subspan(piece);
        for (;;) {
            const std::span<std::byte> room = drain.room();
            z_.next_out = reinterpret_cast<Bytef*>(room.data());
            z_.avail_out = static_cast<uInt>(room.size());
            const int rc = deflate(&z_, action);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return tl::unexpected(zlib_deflate_error(rc));
            const std::size_t produced = room.size() - z_.avail_out;
            if (auto r = drain.filled(produced); !r) return r;
            if (action == Z_FINISH) {
                if (rc == Z_STREAM_END) break;
                // Room given and nothing made, yet no end: only a fault in zlib does that.
                if (produced == 0 && rc == Z_BUF_ERROR) return tl::unexpected(zlib_deflate_error(rc));
            } else if (z_.avail_in == 0 && z_.avail_out != 0) {
                break;
            }
        }
    } while (!input.empty());
    return {};
}

IoResult<void> ZlibDeflate::code(std::span<const std::byte> input, int flush, Writer& out,
                                 std::span<std::byte> staging) {
    struct ToWriter {
        Writer& out;
        std::span<std::byte> staging;
        std::span<std::byte> room() const { return staging.first(std::min<std::size_t>(staging.size(), UINT_MAX)); }
        IoResult<void> filled(std::size_t n) {
            if (n == 0) return {};
            return out.write(staging.first(n));
        }
    };
    return run(input, flush, ToWriter{out, staging});
}

IoResult<void> ZlibDeflate::code(std::span<const std::byte> input, int flush, std::vector<std::byte>& out) {
    struct OntoVector {
        z_stream& z;
        std::vector<std::byte>& out;
        const std::size_t start;
        std::size_t used;
        std::span<std::byte> room() {
            if (used == out.size()) {
                // First room for all the input can make, so one call usually does; then twice what
                // came out so far.
                const std::size_t more = std::max<std::size_t>(deflateBound(&z, z.avail_in) + 64, used - start);
                out.resize(used + std::min<std::size_t>(more, UINT_MAX));
            }
            return std::span(out).subspan(used, std::min<std::size_t>(out.size() - used, UINT_MAX));
        }
        IoResult<void> filled(std::size_t n) {
            used += n;
            return {};
        }
    };
    OntoVector drain{z_, out, out.size(), out.size()};
    auto r = run(input, flush, drain);
    out.resize(drain.used);
    return r;
}

}  // namespace ravelbox
