/*
 * Decompresses gzip data, joining the members of a file into one run of bytes. A member passes
 * through three states: its header is parsed here, its body goes through zlib as raw deflate, and
 * its trailer is compared with the checksum and size gathered along the way. The three stages draw
 * on one input buffer, so bytes that zlib leaves unused become the trailer and then the next
 * header. The first failure is kept and returned by later reads.
 */
#include "decoders/gzip_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "bytes.h"
#include "decoders/input_buffer.h"

namespace ravelbox {
namespace {

constexpr std::size_t kInputSize = 32 * 1024;
// A name or comment in a member header is NUL-terminated and could run on without end; nothing
// legitimate comes near this.
constexpr std::size_t kMaxHeaderText = 64 * 1024;

// Bits of the header's fourth byte. Bit 0x01, which marks text, has no effect on decoding and is
// let through.
constexpr unsigned kFlagHeaderCrc = 0x02;
constexpr unsigned kFlagExtra = 0x04;
constexpr unsigned kFlagName = 0x08;
constexpr unsigned kFlagComment = 0x10;
constexpr unsigned kFlagReserved = 0xE0;

IoError invalid_header() { return IoError::invalid_data("invalid gzip header"); }
IoError incomplete_deflate() { return IoError::unexpected_eof("incomplete deflate stream"); }

// A raw inflate stream (the member framing is parsed here, not by zlib), ended with its owner.
class InflateStream {
public:
    InflateStream() = default;
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    ~InflateStream() {
        // inflateEnd may run only on a stream that inflateInit2 has set up.
        if (ready_) inflateEnd(&z_);
    }
    bool init() {
        // Negative window bits select raw deflate, so zlib neither expects a gzip header nor
        // checks a trailer; the decoder does both.
        ready_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
        return ready_;
    }
    z_stream& get() { return z_; }

private:
    z_stream z_{};
    bool ready_ = false;
};

class GzipDecoder final : public Reader {
public:
    explicit GzipDecoder(std::unique_ptr<Reader> source) : source_(std::move(source)), input_(kInputSize) {}

    bool init() { return inflate_.init(); }

    // Needs init to have succeeded, because read_header resets the zlib stream. A bad header is
    // stored instead of returned, so opening succeeds and the first read reports it.
    void start_first_member() {
        if (auto header = read_header(); !header) failure_.set(std::move(header.error()));
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (buf.empty() || finished_) return std::size_t{0};
        for (;;) {
            // The trailer comes before the header so that one turn can go from the end of a member
            // to the body of the next.
            if (state_ == State::Trailer) {
                if (auto t = finish_member(); !t) return failure_.set(std::move(t.error()));
                if (finished_) return std::size_t{0};
            }
            if (state_ == State::Header) {
                if (auto h = read_header(); !h) return failure_.set(std::move(h.error()));
            }
            auto n = inflate_some(buf);
            if (!n) return failure_.set(std::move(n.error()));
            // Zero here means that the member ended without further output, as an empty one does.
            // Returning it would look like the end of all data, so the loop goes on to the
            // trailer.
            if (*n > 0) return n;
        }
    }

private:
    enum class State : std::uint8_t { Header, Body, Trailer };

    IoResult<std::uint8_t> next_byte() {
        if (input_.empty()) {
            auto n = input_.refill(*source_);
            if (!n) return tl::unexpected(n.error());
            // The text suits a header; finish_member replaces it when the data stops inside a
            // trailer.
            if (*n == 0) return tl::unexpected(IoError::unexpected_eof("invalid gzip header"));
        }
        const std::uint8_t b = *input_.data();
        input_.consume(1);
        return b;
    }

    // Reads one member header, keeping a CRC of its bytes for the optional header check.
    IoResult<void> read_header() {
        std::uint32_t crc = crc32(0, nullptr, 0);
        auto take = [&]() -> IoResult<std::uint8_t> {
            auto b = next_byte();
            if (b) {
                const Bytef byte = *b;
                crc = crc32(crc, &byte, 1);
            }
            return b;
        };
        std::uint8_t fixed[10];
        for (auto& b : fixed) {
            auto v = take();
            if (!v) return tl::unexpected(v.error());
            b = *v;
        }
        if (fixed[0] != 0x1F || fixed[1] != 0x8B || fixed[2] != 8 || (fixed[3] & kFlagReserved) != 0)
            return tl::unexpected(invalid_header());
        const unsigned flags = fixed[3];
        if (flags & kFlagExtra) {
            auto lo = take();
            if (!lo) return tl::unexpected(lo.error());
            auto hi = take();
            if (!hi) return tl::unexpected(hi.error());
            // The length is little-endian: bytes 05 01 give 0x0105, so 261 bytes are skipped. They
            // go through take because the header check covers them too.
            for (unsigned len = *lo | (unsigned{*hi} << 8); len > 0; --len) {
                if (auto b = take(); !b) return tl::unexpected(b.error());
            }
        }
        // The name precedes the comment in the header, so the order of this list matters.
        for (unsigned flag : {kFlagName, kFlagComment}) {
            if (!(flags & flag)) continue;
            for (std::size_t len = 0;; ++len) {
                auto b = take();
                if (!b) return tl::unexpected(b.error());
                if (*b == 0) break;
                // Tested after the NUL, so a text of exactly 65536 bytes still passes and one byte
                // more fails.
                if (len == kMaxHeaderText) return tl::unexpected(IoError::invalid_data("gzip header field too long"));
            }
        }
        if (flags & kFlagHeaderCrc) {
            // Taken before the two check bytes are read, and those come through next_byte, since
            // the check does not cover itself. It is the low half of the CRC-32.
            const std::uint32_t expected = crc & 0xFFFF;
            auto lo = next_byte();
            if (!lo) return tl::unexpected(lo.error());
            auto hi = next_byte();
            if (!hi) return tl::unexpected(hi.error());
            if ((*lo | (unsigned{*hi} << 8)) != expected) return tl::unexpected(invalid_header());
        }
        // Makes the stream ready for a new deflate body while keeping the raw mode chosen in init.
        if (inflateReset(&inflate_.get()) != Z_OK) return tl::unexpected(IoError::invalid_data("corrupt deflate stream"));
        crc_ = crc32(0, nullptr, 0);
        size_ = 0;
        state_ = State::Body;
        return {};
    }

    // Gives at least one byte, or zero when the deflate stream has ended; in that case the state
    // is already Trailer.
    IoResult<std::size_t> inflate_some(std::span<std::byte> buf) {
        z_stream& z = inflate_.get();
        // zlib counts in uInt, so a larger buffer is filled only in part and the caller reads
        // again.
        const std::size_t room = std::min<std::size_t>(buf.size(), UINT_MAX);
        for (;;) {
            // More output may be waiting inside zlib when the last call filled the caller's
            // buffer; only ask the source for more when zlib has nothing left to give.
            if (input_.empty() && !output_full_) {
                auto n = input_.refill(*source_);
                if (!n) return tl::unexpected(n.error());
                if (*n == 0) return tl::unexpected(incomplete_deflate());
            }
            z.next_in = const_cast<Bytef*>(input_.data());
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(input_.size(), UINT_MAX));
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = static_cast<uInt>(room);
            const uInt in_before = z.avail_in;
            const int ret = inflate(&z, Z_NO_FLUSH);
            // What zlib did not take stays buffered; after the last deflate block that is the
            // trailer.
            input_.consume(in_before - z.avail_in);
            const std::size_t produced = room - z.avail_out;
            // If a 100-byte buffer comes back full, zlib may hold more, so the next call runs
            // inflate even without input. If nothing was waiting, Z_BUF_ERROR clears the flag and
            // the loop refills.
            output_full_ = z.avail_out == 0;
            crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(produced));
            size_ += produced;
            switch (ret) {
            case Z_OK: break;
            case Z_STREAM_END:
                state_ = State::Trailer;
                output_full_ = false;
                return produced;
            case Z_BUF_ERROR:
                // No progress was possible: with input at hand that cannot happen, so the input
                // was empty and the next turn reads more.
                if (produced == 0 && !input_.empty()) return tl::unexpected(IoError::invalid_data("corrupt deflate stream"));
                output_full_ = false;
                break;
            case Z_MEM_ERROR: return tl::unexpected(IoError::message(IoKind::Other, "out of memory"));
            default: return tl::unexpected(IoError::invalid_data("corrupt deflate stream"));
            }
            // Input can be used up without output, for instance by a block's code tables; then
            // another turn is needed.
            if (produced > 0) return produced;
        }
    }

    // Checks the member's trailer, then looks for another member: the data ends only where the
    // source does.
    IoResult<void> finish_member() {
        std::uint8_t trailer[8];
        for (auto& b : trailer) {
            auto v = next_byte();
            if (!v) {
                // Other source errors pass through unchanged, so an I/O failure is not mistaken
                // for truncated data.
                if (v.error().kind() == IoKind::UnexpectedEof) return tl::unexpected(incomplete_deflate());
                return tl::unexpected(v.error());
            }
            b = *v;
        }
        const auto* t = reinterpret_cast<const std::byte*>(trailer);
        // The trailer stores the size modulo 2^32: a member of 5 GiB (5368709120 bytes) records
        // 1073741824, hence the cast.
        if (load_le32(t) != crc_ || load_le32(t + 4) != static_cast<std::uint32_t>(size_))
            return tl::unexpected(IoError::invalid_data("corrupt gzip stream does not have a matching checksum"));
        // Buffered bytes already prove that more follows. Whatever follows must be a member
        // header, so padding after the last member fails as an invalid header.
        if (input_.empty()) {
            auto n = input_.refill(*source_);
            if (!n) return tl::unexpected(n.error());
            if (*n == 0) {
                finished_ = true;
                return {};
            }
        }
        state_ = State::Header;
        return {};
    }

    std::unique_ptr<Reader> source_;
    InputBuffer input_;
    InflateStream inflate_;
    StickyFailure failure_;
    State state_ = State::Header;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    bool output_full_ = false;
    bool finished_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> open_gzip_decoder(std::unique_ptr<Reader> source) {
    auto decoder = std::make_unique<GzipDecoder>(std::move(source));
    if (!decoder->init()) return tl::unexpected(IoError::message(IoKind::Other, "out of memory"));
    // Must follow init and reads from the source, so opening may wait for input.
    decoder->start_first_member();
    return std::unique_ptr<Reader>(std::move(decoder));
}

}  // namespace ravelbox
