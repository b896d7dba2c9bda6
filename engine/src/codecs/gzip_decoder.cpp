/*
 * Decodes gzip data, possibly several members back to back, into one run of bytes. read() takes
 * each member through header, body and trailer: read_header() resets the inflater and the running
 * totals, inflate_some() produces output and updates them, and finish_member() compares them with
 * the trailer and looks for another member. Bytes the inflater took beyond the deflate data wait
 * in ahead_, which next_byte() empties before it turns to input_. A failure is kept in failure_,
 * which read() checks first.
 */
#include "codecs/gzip_decoder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/bytes.h"
#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/input_buffer.h"

namespace ravelbox {
namespace {

constexpr std::size_t kInputSize = 128 * 1024;
// A name or comment in a member header is NUL-terminated and could run on without end; nothing
// legitimate comes near this.
constexpr std::size_t kMaxHeaderText = 64 * 1024;

constexpr unsigned kFlagHeaderCrc = 0x02;
constexpr unsigned kFlagExtra = 0x04;
constexpr unsigned kFlagName = 0x08;
constexpr unsigned kFlagComment = 0x10;
constexpr unsigned kFlagReserved = 0xE0;

IoError invalid_header() { return IoError::invalid_data("invalid gzip header"); }
IoError incomplete_deflate() { return IoError::unexpected_eof("incomplete deflate stream"); }

class GzipDecoder final : public Reader {
public:
    explicit GzipDecoder(std::unique_ptr<Reader> source) : source_(std::move(source)), input_(kInputSize) {}

    void start_first_member() {
        // The failure is held for the first read(), so opening a source with a bad header still
        // returns a decoder.
        if (auto header = read_header(); !header) failure_.set(std::move(header.error()));
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        // An empty buffer must not reach the loop, which ends only on output, failure or the end
        // of the data.
        if (buf.empty() || finished_) return std::size_t{0};
        // Loops because a member can end without producing a byte, and returning 0 would tell the
        // caller that the data is over. The trailer is handled before the header, since
        // finish_member() moves on to Header. A member's last bytes are returned before its
        // trailer is checked, so a checksum failure shows up on the following call.
        for (;;) {
            if (state_ == State::Trailer) {
                if (auto t = finish_member(); !t) return failure_.set(std::move(t.error()));
                if (finished_) return std::size_t{0};
            }
            if (state_ == State::Header) {
                if (auto h = read_header(); !h) return failure_.set(std::move(h.error()));
            }
            auto n = inflate_some(buf);
            if (!n) return failure_.set(std::move(n.error()));
            if (*n > 0) return n;
        }
    }

private:
    enum class State : std::uint8_t { Header, Body, Trailer };

    IoResult<std::uint8_t> next_byte() {
        if (ahead_pos_ < ahead_count_) return ahead_[ahead_pos_++];
        if (input_.empty()) {
            auto n = input_.refill(*source_);
            if (!n) return tl::unexpected(n.error());
            // Worded for a header; finish_member() replaces this error when the data ends inside a
            // trailer.
            if (*n == 0) return tl::unexpected(IoError::unexpected_eof("invalid gzip header"));
        }
        const std::uint8_t b = *input_.data();
        input_.consume(1);
        return b;
    }

    // Reads one member header, keeping a CRC of its bytes for the optional header check.
    IoResult<void> read_header() {
        std::uint32_t crc = 0;
        auto take = [&]() -> IoResult<std::uint8_t> {
            auto b = next_byte();
            if (b) {
                const std::byte byte{*b};
                crc = crc32_update(crc, std::span(&byte, 1));
            }
            return b;
        };
        std::uint8_t fixed[10];
        for (auto& b : fixed) {
            auto v = take();
            if (!v) return tl::unexpected(v.error());
            b = *v;
        }
        // The two signature bytes, then method 8 for deflate; a member with a reserved flag set is
        // refused. The other six fixed bytes are not used, but they do count in the header CRC.
        if (fixed[0] != 0x1F || fixed[1] != 0x8B || fixed[2] != 8 || (fixed[3] & kFlagReserved) != 0)
            return tl::unexpected(invalid_header());
        const unsigned flags = fixed[3];
        if (flags & kFlagExtra) {
            auto lo = take();
            if (!lo) return tl::unexpected(lo.error());
            auto hi = take();
            if (!hi) return tl::unexpected(hi.error());
            // The length is stored low byte first: 0x04, 0x01 means 260 bytes. They are skipped
            // through take() so that the CRC covers them.
            for (unsigned len = *lo | (unsigned{*hi} << 8); len > 0; --len) {
                if (auto b = take(); !b) return tl::unexpected(b.error());
            }
        }
        // The name comes before the comment in the stream, so the order of this list matters.
        for (unsigned flag : {kFlagName, kFlagComment}) {
            if (!(flags & flag)) continue;
            for (std::size_t len = 0;; ++len) {
                auto b = take();
                if (!b) return tl::unexpected(b.error());
                if (*b == 0) break;
                // A text of exactly 65536 bytes still passes if the next byte is its NUL.
                if (len == kMaxHeaderText) return tl::unexpected(IoError::invalid_data("gzip header field too long"));
            }
        }
        if (flags & kFlagHeaderCrc) {
            // Only the low 16 bits of the CRC are stored. The check bytes are not part of what
            // they cover, hence next_byte() and not take() below.
            const std::uint32_t expected = crc & 0xFFFF;
            auto lo = next_byte();
            if (!lo) return tl::unexpected(lo.error());
            auto hi = next_byte();
            if (!hi) return tl::unexpected(hi.error());
            if ((*lo | (unsigned{*hi} << 8)) != expected) return tl::unexpected(invalid_header());
        }
        // Every member is a deflate stream of its own with its own CRC and size, so nothing may
        // carry over from the previous one.
        inflater_.reset();
        crc_ = 0;
        size_ = 0;
        state_ = State::Body;
        return {};
    }

    IoResult<std::size_t> inflate_some(std::span<std::byte> buf) {
        for (;;) {
            // The inflater may still hold output when the last call filled the caller's buffer;
            // the source is asked for more only when it has nothing left to give.
            const auto step = inflater_.run(std::span(input_.data(), input_.size()), buf);
            // Must come before the tests of input_ below, which rely on what is left after this
            // step.
            input_.consume(step.consumed);
            if (step.status == Inflater::Status::Corrupt) return tl::unexpected(IoError::invalid_data("corrupt deflate stream"));
            crc_ = crc32_update(crc_, buf.first(step.produced));
            size_ += step.produced;
            if (step.status == Inflater::Status::Ended) {
                // The trailer starts with the bytes the inflater read past the stream's end.
                ahead_count_ = inflater_.read_ahead(ahead_);
                ahead_pos_ = 0;
                state_ = State::Trailer;
                return step.produced;
            }
            if (step.produced > 0) return step.produced;
            if (!input_.empty()) {
                // With input on hand, no output and nothing consumed, another round would change
                // nothing and the loop would never end.
                if (step.consumed == 0) return tl::unexpected(IoError::invalid_data("corrupt deflate stream"));
                continue;
            }
            // The source ran out before the inflater saw the end of the deflate data.
            if (input_.source_ended()) return tl::unexpected(incomplete_deflate());
            if (auto n = input_.refill(*source_); !n) return tl::unexpected(n.error());
        }
    }

    // Checks the member's trailer, then looks for another member: the data ends only where the
    // source does.
    IoResult<void> finish_member() {
        std::uint8_t trailer[8];
        for (auto& b : trailer) {
            auto v = next_byte();
            if (!v) {
                // Data cut off inside the trailer gets the same error as data cut off in the body;
                // other read errors pass unchanged.
                if (v.error().kind() == IoKind::UnexpectedEof) return tl::unexpected(incomplete_deflate());
                return tl::unexpected(v.error());
            }
            b = *v;
        }
        const auto* t = reinterpret_cast<const std::byte*>(trailer);
        // The trailer holds the CRC, then the size modulo 2^32, both little-endian; a 5 GiB member
        // stores 1 GiB, hence the cast.
        if (load_le32(t) != crc_ || load_le32(t + 4) != static_cast<std::uint32_t>(size_))
            return tl::unexpected(IoError::invalid_data("corrupt gzip stream does not have a matching checksum"));
        // The source is asked for more only when both buffers are empty. Whatever follows is
        // parsed as another member header, so trailing bytes that are no gzip member make the read
        // fail.
        if (ahead_pos_ == ahead_count_ && input_.empty()) {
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
    Inflater inflater_;
    StickyFailure failure_;
    // Bytes taken back from the inflater at a member's end; those from ahead_pos_ up to
    // ahead_count_ are unread and come before the contents of input_.
    std::array<std::uint8_t, 8> ahead_{};
    std::size_t ahead_count_ = 0;
    std::size_t ahead_pos_ = 0;
    State state_ = State::Header;
    // CRC and length of the current member's output so far, compared with its trailer.
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    bool finished_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> open_gzip_decoder(std::unique_ptr<Reader> source) {
    auto decoder = std::make_unique<GzipDecoder>(std::move(source));
    // Reads from the source at once, before the caller's first read().
    decoder->start_first_member();
    return std::unique_ptr<Reader>(std::move(decoder));
}

}  // namespace ravelbox
