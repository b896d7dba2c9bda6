/*
 * Inflates raw deflate or Deflate64 as a pull-style Reader. read() drives a state machine: a block
 * header selects stored bytes or Huffman codes, and the block's end leads back to the next header
 * or to Done. A length/distance pair only sets copy_len_ and copy_dist_; read() does the copying,
 * so a match can be split across calls. Output bytes go through emit(), which also fills the
 * window that matches copy from. fill() loads input into a 64-bit buffer, and the parsing methods
 * take bits from its low end.
 */
#include "codecs/deflate64_decoder.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace ravelbox {
namespace {

constexpr int kMaxBits = 15;
// Sets the fast table to 512 entries; longer codes take the bit-by-bit path in decode().
constexpr int kFastBits = 9;
constexpr std::size_t kWindowSize = 65536;  // both variants: deflate only uses the first 32 KiB
constexpr std::size_t kInputSize = 64 * 1024;

// Indexed by symbol - 257, together with kLengthExtra. Symbol 266 is index 9: base 13 with one
// extra bit, so length 13 or 14.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol. Symbol 31 reaches 49153 + 16383 = 65536, exactly kWindowSize, so no
// distance can exceed the window.
constexpr std::array<std::uint32_t, 32> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,   25,   33,
                                                     49,   65,   97,   129,  193,  257,   385,   513,   769,  1025, 1537,
                                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code length code. Lengths left off
// the end stay 0, meaning unused.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

IoError bad(const char* what) { return IoError::invalid_data(std::string("invalid deflate data: ") + what); }

// A canonical Huffman code: a table for codes up to kFastBits long, and the counts and sorted
// symbols that decode longer codes bit by bit.
struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    // Symbols sorted by code length, then by value. 320 is the largest header's 288 literal/length
    // plus 32 distance symbols.
    std::array<std::uint16_t, 320> symbol{};
    // Entry: symbol << 4 | length; 0 means "longer than kFastBits, or unused".
    std::array<std::uint16_t, 1u << kFastBits> fast{};

    // Each length must be at most kMaxBits, as it indexes count. Returns false when the lengths
    // ask for more codes than exist; an incomplete set is accepted, and decode() fails if one of
    // its unassigned codes turns up.
    bool build(std::span<const std::uint8_t> lengths) {
        count.fill(0);
        fast.fill(0);
        for (auto len : lengths) ++count[len];
        // Length 0 marks an unused symbol and must not take part in the code assignment.
        count[0] = 0;
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            // `left` is the number of codes still free at this length. Three codes of length 1
            // give 1 * 2 - 3 = -1, which is refused.
            left = left * 2 - count[len];
            if (left < 0) return false;  // over-subscribed
        }
        std::array<std::uint16_t, kMaxBits + 2> offs{};
        // offs[len] is where the symbols of that length start in `symbol`; the loop over the
        // symbols then advances it.
        for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
        std::array<std::uint16_t, kMaxBits + 1> next_code{};
        std::uint32_t code = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            // The first code of each length follows from the counts of the shorter ones. Lengths
            // {2, 1, 3, 3} give first codes 0, 10 and 110 in binary, so symbol 1 is 0, symbol 0 is
            // 10, symbol 2 is 110 and symbol 3 is 111.
            next_code[len] = static_cast<std::uint16_t>(code);
            code = (code + count[len]) << 1;
        }
        for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
            const int len = lengths[sym];
            if (len == 0) continue;
            symbol[offs[len]++] = static_cast<std::uint16_t>(sym);
            const std::uint32_t c = next_code[len]++;
            if (len <= kFastBits) {
                std::uint32_t rev = 0;
                // Codes arrive with their top bit first, while the bit buffer holds the earliest
                // bit lowest, so the table index needs the code reversed: 110 becomes 011.
                for (int i = 0; i < len; ++i) rev |= ((c >> i) & 1u) << (len - 1 - i);
                // The bits above the code belong to whatever follows it, so every index with these
                // low bits gets the same entry. The code 011 of length 3 fills 3, 11, 19 and so
                // on, 64 entries in all.
                for (std::uint32_t fill = rev; fill < (1u << kFastBits); fill += 1u << len)
                    fast[fill] = static_cast<std::uint16_t>(sym << 4 | static_cast<unsigned>(len));
            }
        }
        return true;
    }
};

class Deflate64Decoder final : public Reader {
public:
    Deflate64Decoder(std::unique_ptr<Reader> inner, DeflateVariant variant)
        : inner_(std::move(inner)), input_(kInputSize), window_(kWindowSize), deflate64_(variant == DeflateVariant::Deflate64) {}

    // Fills `buf` completely unless the stream ends or fails, so a short count means one of those;
    // 0 for a non-empty buffer means the end.
    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (pending_error_) return tl::unexpected(*pending_error_);
        std::size_t out = 0;
        while (out < buf.size()) {
            // A pending match comes before the state switch: the state is still Codes, and
            // decoding another symbol would overwrite copy_len_.
            if (copy_len_ > 0) {
                const std::size_t n = std::min<std::size_t>(copy_len_, buf.size() - out);
                // Copies byte by byte because source and destination may overlap: distance 1 with
                // length 5 repeats the last byte five times. emit() advances wpos_, which moves
                // the source along too. At distance 65536 the source is the very slot emit() is
                // about to overwrite, and it is read first.
                for (std::size_t i = 0; i < n; ++i) emit(buf, out, window_[(wpos_ - copy_dist_) & (kWindowSize - 1)]);
                copy_len_ -= static_cast<std::uint32_t>(n);
                continue;
            }
            switch (state_) {
            case State::Done: return out;
            case State::Header:
                // last_block_ is set when the final block's header is read, so it is tested only
                // here, once that block's data has been used up.
                if (last_block_) {
                    state_ = State::Done;
                    continue;
                }
                if (auto r = block_header(); !r) return fail(r.error(), out);
                continue;
            case State::Stored: {
                // Also handles a stored block of length 0, which produces nothing.
                if (stored_left_ == 0) {
                    state_ = State::Header;
                    continue;
                }
                auto b = stored_byte();
                if (!b) return fail(b.error(), out);
                emit(buf, out, *b);
                --stored_left_;
                continue;
            }
            case State::Codes:
                if (auto r = symbol(buf, out); !r) return fail(r.error(), out);
                continue;
            }
        }
        return out;
    }

private:
    enum class State : std::uint8_t { Header, Stored, Codes, Done };

    // A failure after some bytes were produced is reported on the next call, so no output is lost.
    IoResult<std::size_t> fail(IoError err, std::size_t out) {
        if (out == 0) return tl::unexpected(std::move(err));
        pending_error_ = std::move(err);
        // read() looks at pending_error_ before the state, so later calls return the error, not
        // the end of the stream.
        state_ = State::Done;
        return out;
    }

    void emit(std::span<std::byte> buf, std::size_t& out, std::uint8_t b) {
        window_[wpos_ & (kWindowSize - 1)] = b;
        ++wpos_;
        buf[out++] = static_cast<std::byte>(b);
    }

    // Tops the bit buffer up to at least `n` bits when the input allows; false when it ended.
    IoResult<bool> fill(int n) {
        // Input is added in whole bytes. No caller asks for more than 16 bits, so at most 15 + 8 =
        // 23 bits are held and the shift stays well inside 64 bits.
        while (bitcnt_ < n) {
            if (in_pos_ == in_end_) {
                // Bits already buffered stay in place, so a caller can still use them after a
                // false return.
                if (in_eof_) return false;
                auto got = inner_->read(input_);
                if (!got) {
                    if (got.error().kind() == IoKind::Interrupted) continue;
                    return tl::unexpected(got.error());
                }
                if (*got == 0) {
                    // Remembered so that the source is not read again after it has reported its
                    // end.
                    in_eof_ = true;
                    return false;
                }
                in_pos_ = 0;
                in_end_ = *got;
            }
            bitbuf_ |= static_cast<std::uint64_t>(std::to_integer<std::uint8_t>(input_[in_pos_++])) << bitcnt_;
            bitcnt_ += 8;
        }
        return true;
    }

    // Takes the next `n` bits as a number whose lowest bit came first; running out of input is an
    // error here, unlike in fill().
    IoResult<std::uint32_t> bits(int n) {
        auto ok = fill(n);
        if (!ok) return tl::unexpected(ok.error());
        if (!*ok) return tl::unexpected(bad("data ends early"));
        const auto v = static_cast<std::uint32_t>(bitbuf_ & ((std::uint64_t{1} << n) - 1));
        bitbuf_ >>= n;
        bitcnt_ -= n;
        return v;
    }

    IoResult<std::uint8_t> stored_byte() {
        auto v = bits(8);
        if (!v) return tl::unexpected(v.error());
        return static_cast<std::uint8_t>(*v);
    }

    IoResult<int> decode(const Huffman& h) {
        // Asks for the longest possible code, but a false result is no error: the last code of the
        // stream may be shorter than 15 bits. Each path below checks the code's length against
        // bitcnt_ instead.
        auto ok = fill(kMaxBits);
        if (!ok) return tl::unexpected(ok.error());
        const std::uint16_t entry = h.fast[bitbuf_ & ((1u << kFastBits) - 1)];
        // Bits beyond the end of input read as 0 and could complete a code that is not there, so
        // the entry counts only if all its bits were really read.
        if (entry != 0 && (entry & 15) <= bitcnt_) {
            bitbuf_ >>= entry & 15;
            bitcnt_ -= entry & 15;
            return entry >> 4;
        }
        // Walks the canonical code one length at a time: `first` is the first code of the length,
        // `index` the position of its symbol. With counts 1, 1, 2 and the bits 1, 1, 0, `first`
        // goes 0, 2, 6 and `index` 0, 1, 2. At length 3 the code 6 lies in the range, giving
        // symbol[2].
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            if (len > bitcnt_) return tl::unexpected(bad("data ends early"));
            code |= static_cast<int>((bitbuf_ >> (len - 1)) & 1);
            const int count = h.count[len];
            if (code - count < first) {
                bitbuf_ >>= len;
                bitcnt_ -= len;
                return h.symbol[static_cast<std::size_t>(index + (code - first))];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return tl::unexpected(bad("unused code"));
    }

    IoResult<void> block_header() {
        auto head = bits(3);
        if (!head) return tl::unexpected(head.error());
        // The lowest header bit marks the final block; the two above it are the block type.
        last_block_ = (*head & 1) != 0;
        switch (*head >> 1) {
        case 0: {
            // Stored data starts on a byte boundary. As the buffer is filled by whole bytes,
            // bitcnt_ % 8 is what remains of the current byte; whole bytes already buffered are
            // kept and read next.
            const int drop = bitcnt_ % 8;
            bitbuf_ >>= drop;
            bitcnt_ -= drop;
            auto len = bits(16);
            if (!len) return tl::unexpected(len.error());
            auto nlen = bits(16);
            if (!nlen) return tl::unexpected(nlen.error());
            // The length is followed by its one's complement: 5 must come with 0xFFFA.
            if ((*len ^ 0xFFFF) != *nlen) return tl::unexpected(bad("stored block length check"));
            stored_left_ = *len;
            state_ = State::Stored;
            return {};
        }
        case 1: return fixed_codes();
        case 2: return dynamic_codes();
        default: return tl::unexpected(bad("block type 3"));
        }
    }

    IoResult<void> fixed_codes() {
        std::array<std::uint8_t, 288> lit{};
        for (std::size_t i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        std::array<std::uint8_t, 32> dist{};
        dist.fill(5);
        // The results need no check, as both sets are complete: 24 codes of 7 bits, 152 of 8 and
        // 112 of 9 use up the literal code exactly, and 32 of 5 bits the distance code. The
        // reserved symbols among them are refused in symbol().
        lit_.build(lit);
        dist_.build(dist);
        state_ = State::Codes;
        return {};
    }

    IoResult<void> dynamic_codes() {
        // The fields are read in the order written here, which is their order in the stream.
        auto hlit = bits(5), hdist = bits(5), hclen = bits(4);
        if (!hlit) return tl::unexpected(hlit.error());
        if (!hdist) return tl::unexpected(hdist.error());
        if (!hclen) return tl::unexpected(hclen.error());
        const std::size_t nlit = *hlit + 257, ndist = *hdist + 1, nclen = *hclen + 4;
        // Deflate64 may use all 32 distance symbols, so the limits of plain deflate apply only to
        // that variant.
        if (!deflate64_ && (nlit > 286 || ndist > 30)) return tl::unexpected(bad("too many codes"));
        std::array<std::uint8_t, 19> clen{};
        for (std::size_t i = 0; i < nclen; ++i) {
            auto v = bits(3);
            if (!v) return tl::unexpected(v.error());
            clen[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(*v);
        }
        Huffman clh;
        if (!clh.build(clen)) return tl::unexpected(bad("code length code"));
        std::array<std::uint8_t, 320> lengths{};
        std::size_t i = 0;
        // Both sets of lengths form a single sequence, so a repeat may run from the literal/length
        // part into the distance part; they are split only after the loop.
        while (i < nlit + ndist) {
            auto sym = decode(clh);
            if (!sym) return tl::unexpected(sym.error());
            if (*sym < 16) {
                lengths[i++] = static_cast<std::uint8_t>(*sym);
                continue;
            }
            std::uint8_t value = 0;
            std::uint32_t repeat = 0;
            // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and the
            // remaining one, 18, writes 11 to 138 zeros. After a length of 8, symbol 16 with extra
            // bits 2 adds five more 8s.
            if (*sym == 16) {
                if (i == 0) return tl::unexpected(bad("repeat with no previous length"));
                value = lengths[i - 1];
                auto r = bits(2);
                if (!r) return tl::unexpected(r.error());
                repeat = 3 + *r;
            } else if (*sym == 17) {
                auto r = bits(3);
                if (!r) return tl::unexpected(r.error());
                repeat = 3 + *r;
            } else {
                auto r = bits(7);
                if (!r) return tl::unexpected(r.error());
                repeat = 11 + *r;
            }
            // Checked before writing, which keeps a repeat inside the announced counts and thereby
            // inside the array.
            if (i + repeat > nlit + ndist) return tl::unexpected(bad("too many lengths"));
            while (repeat-- > 0) lengths[i++] = value;
        }
        // Symbol 256 is the only way out of the Codes state other than failure. nlit is at least
        // 257, so this index belongs to the literal/length part.
        if (lengths[256] == 0) return tl::unexpected(bad("no end-of-block code"));
        if (!lit_.build(std::span(lengths).first(nlit))) return tl::unexpected(bad("literal/length code"));
        if (!dist_.build(std::span(lengths).subspan(nlit, ndist))) return tl::unexpected(bad("distance code"));
        state_ = State::Codes;
        return {};
    }

    // Decodes one literal, an end-of-block mark or a match. The caller must have room for one
    // byte; a match writes nothing here, so its length does not matter.
    IoResult<void> symbol(std::span<std::byte> buf, std::size_t& out) {
        auto sym = decode(lit_);
        if (!sym) return tl::unexpected(sym.error());
        if (*sym < 256) {
            emit(buf, out, static_cast<std::uint8_t>(*sym));
            return {};
        }
        if (*sym == 256) {
            state_ = State::Header;
            return {};
        }
        const int li = *sym - 257;
        // Symbols 286 and 287 can have codes but no entry in the length tables.
        if (li >= 29) return tl::unexpected(bad("invalid length code"));
        std::uint32_t length = kLengthBase[static_cast<std::size_t>(li)];
        int extra = kLengthExtra[static_cast<std::size_t>(li)];
        // In Deflate64, symbol 285 means 3 plus 16 extra bits, lengths 3 to 65538, where plain
        // deflate has a fixed 258.
        if (li == 28 && deflate64_) {
            length = 3;
            extra = 16;
        }
        if (extra > 0) {
            auto e = bits(extra);
            if (!e) return tl::unexpected(e.error());
            length += *e;
        }
        auto dsym = decode(dist_);
        if (!dsym) return tl::unexpected(dsym.error());
        if (*dsym >= (deflate64_ ? 32 : 30)) return tl::unexpected(bad("invalid distance code"));
        std::uint32_t dist = kDistBase[static_cast<std::size_t>(*dsym)];
        if (const int dextra = kDistExtra[static_cast<std::size_t>(*dsym)]; dextra > 0) {
            auto e = bits(dextra);
            if (!e) return tl::unexpected(e.error());
            dist += *e;
        }
        // Refuses a match that starts before the first output byte, where the window holds only
        // its initial zeros.
        if (dist > wpos_) return tl::unexpected(bad("distance too far back"));
        copy_len_ = length;
        copy_dist_ = dist;
        return {};
    }

    std::unique_ptr<Reader> inner_;
    std::optional<IoError> pending_error_;
    std::vector<std::byte> input_;
    // The unread part of input_ is [in_pos_, in_end_).
    std::size_t in_pos_ = 0, in_end_ = 0;
    bool in_eof_ = false;
    std::uint64_t bitbuf_ = 0;
    // The number of valid low bits in bitbuf_.
    int bitcnt_ = 0;
    std::vector<std::uint8_t> window_;
    std::uint64_t wpos_ = 0;  // bytes produced so far; the window index is its low 16 bits
    State state_ = State::Header;
    bool last_block_ = false;
    bool deflate64_;
    std::uint32_t stored_left_ = 0;
    // The bytes still to copy from the current match, and how far back they lie; the distance
    // stays the same during the copy.
    std::uint32_t copy_len_ = 0, copy_dist_ = 0;
    Huffman lit_, dist_;
};

}  // namespace

std::unique_ptr<Reader> make_deflate64_decoder(std::unique_ptr<Reader> compressed, DeflateVariant variant) {
    return std::make_unique<Deflate64Decoder>(std::move(compressed), variant);
}

}  // namespace ravelbox
