#include "formats/iso/zisofs.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/input_buffer.h"
#include "codecs/method_table.h"
#include "common/bytes.h"
#include "common/exact_reader.h"

namespace ravelbox {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic{0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
constexpr std::size_t kFieldLength = 16;
constexpr std::size_t kHeaderSize = 16;
constexpr std::uint8_t kSmallestBlockLog2 = 15;
constexpr std::uint8_t kLargestBlockLog2 = 17;
// The zlib wrapping of each block: two header bytes before the deflate data, the Adler-32 of the
// decoded bytes (big-endian) after it.
constexpr std::size_t kZlibHead = 2;
constexpr std::size_t kZlibTail = 4;

IoError damaged(const char* what) { return IoError::invalid_data(std::string("zisofs: ") + what); }

// A zlib header of deflate with a window of at most 32 KiB, no preset dictionary, and its check.
bool sound_zlib_head(std::uint8_t cmf, std::uint8_t flg) {
    const bool deflate = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7;
    const bool checked = ((static_cast<unsigned>(cmf) << 8) | flg) % 31 == 0;
    const bool no_dictionary = (flg & 0x20) == 0;
    return deflate && checked && no_dictionary;
}

class ZisofsReader final : public Reader {
public:
    ZisofsReader(std::unique_ptr<Reader> stored, std::uint64_t stored_size, const ZisofsField& field)
        : stored_(std::move(stored)), stored_size_(stored_size), field_(field) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (buf.empty()) return std::size_t{0};
        if (!started_) {
            if (auto begun = start(); !begun) return failure_.set(std::move(begun.error()));
            started_ = true;
        }
        while (taken_ == block_.size()) {
            if (next_block_ == blocks_) return std::size_t{0};
            if (auto decoded = decode_block(); !decoded) return failure_.set(std::move(decoded.error()));
        }
        const std::size_t n = std::min(buf.size(), block_.size() - taken_);
        std::memcpy(buf.data(), block_.data() + taken_, n);
        taken_ += n;
        return n;
    }

private:
    // The header and the pointer table; every pointer is checked before any block is read.
    IoResult<void> start() {
        if (!field_.supported()) return tl::unexpected(IoError::message(IoKind::InvalidInput, "zisofs: unknown algorithm"));
        if (field_.block_log2 < kSmallestBlockLog2 || field_.block_log2 > kLargestBlockLog2)
            return tl::unexpected(damaged("block size not 32, 64 or 128 KiB"));
        if (!field_.sizes_agree) return tl::unexpected(damaged("the two copies of the size differ"));
        const std::uint64_t header_size = std::uint64_t{field_.header_words} * 4;
        if (header_size < kHeaderSize) return tl::unexpected(damaged("header too short"));
        if (header_size > stored_size_) return tl::unexpected(damaged("header past the end of the data"));

        std::array<std::byte, kHeaderSize> header;
        if (auto read = take(header); !read) return read;
        if (std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0) return tl::unexpected(damaged("bad magic"));
        if (load_le32(header.data() + 8) != field_.size || std::to_integer<std::uint8_t>(header[12]) != field_.header_words ||
            std::to_integer<std::uint8_t>(header[13]) != field_.block_log2)
            return tl::unexpected(damaged("header disagrees with the Rock Ridge entry"));
        if (auto skipped = pass_to(header_size); !skipped) return skipped;

        const std::uint64_t block_size = std::uint64_t{1} << field_.block_log2;
        blocks_ = (std::uint64_t{field_.size} + block_size - 1) >> field_.block_log2;
        // At most 2^17 + 1 pointers, and never more than the stored bytes can hold.
        const std::uint64_t table_size = (blocks_ + 1) * 4;
        const std::uint64_t data_start = header_size + table_size;
        if (data_start > stored_size_) return tl::unexpected(damaged("pointer table past the end of the data"));
        std::vector<std::byte> table(static_cast<std::size_t>(table_size));
        if (auto read = take(table); !read) return read;
        pointers_.resize(static_cast<std::size_t>(blocks_ + 1));
        for (std::size_t i = 0; i < pointers_.size(); ++i) {
            pointers_[i] = load_le32(table.data() + 4 * i);
            const std::uint64_t floor = i == 0 ? data_start : pointers_[i - 1];
            if (pointers_[i] < floor) return tl::unexpected(damaged("block pointers out of order"));
            if (pointers_[i] > stored_size_) return tl::unexpected(damaged("block pointer past the end of the data"));
        }
        block_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(block_size, field_.size)));
        return {};
    }

    // The next block into block_: zeros for a block stored with no bytes, otherwise its zlib
    // stream inflated to exactly the block's share of the size and checked against its Adler-32.
    IoResult<void> decode_block() {
        const std::uint64_t block_size = std::uint64_t{1} << field_.block_log2;
        const std::uint64_t first = next_block_ * block_size;
        const auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, field_.size - first));
        const std::uint64_t begin = pointers_[static_cast<std::size_t>(next_block_)];
        const std::uint64_t length = pointers_[static_cast<std::size_t>(next_block_) + 1] - begin;
        ++next_block_;
        taken_ = 0;
        block_.resize(expected);
        if (length == 0) {
            std::fill(block_.begin(), block_.end(), std::byte{0});
            return {};
        }
        if (length < kZlibHead + kZlibTail) return tl::unexpected(damaged("block too short for its wrapping"));
        if (auto passed = pass_to(begin); !passed) return passed;

        std::array<std::byte, kZlibHead> head;
        if (auto read = take(head); !read) return read;
        if (!sound_zlib_head(std::to_integer<std::uint8_t>(head[0]), std::to_integer<std::uint8_t>(head[1])))
            return tl::unexpected(damaged("bad zlib header"));

        const std::uint64_t deflated = length - kZlibHead - kZlibTail;
        auto bounded = std::make_unique<ExactReader>(*stored_, deflated, "the image is cut short");
        const ExactReader& left = *bounded;
        DecoderParams params;
        params.wording.corrupt = damaged("block does not inflate");
        params.wording.truncated = damaged("block ends inside its deflate data");
        auto decoder = open_method_decoder(method_info(Method::Deflate), std::move(bounded), params);
        if (!decoder) return tl::unexpected(decoder.error());
        auto got = (*decoder)->read_up_to(block_);
        if (!got) return tl::unexpected(got.error());
        if (*got < expected) return tl::unexpected(damaged("block inflates short of its size"));
        std::array<std::byte, 1> beyond;
        auto more = (*decoder)->read(beyond);
        if (!more) return tl::unexpected(more.error());
        if (*more != 0) return tl::unexpected(damaged("block inflates past its size"));
        // Bytes the deflate data left unused before the checksum are passed over.
        const std::uint64_t unused = left.remaining();
        decoder->reset();
        position_ += deflated - unused;
        if (auto passed = pass_to(position_ + unused); !passed) return passed;

        std::array<std::byte, kZlibTail> tail;
        if (auto read = take(tail); !read) return read;
        const auto sum = adler32(adler32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(block_.data()),
                                 static_cast<uInt>(block_.size()));
        if (load_be32(tail.data()) != static_cast<std::uint32_t>(sum)) return tl::unexpected(damaged("block checksum mismatch"));
        return {};
    }

    IoResult<void> take(std::span<std::byte> out) {
        if (auto read = stored_->read_exact(out); !read) return read;
        position_ += out.size();
        return {};
    }

    // Moves forward to `offset` of the stored bytes; the pointers were checked to never go back.
    IoResult<void> pass_to(std::uint64_t offset) {
        if (offset < position_) return tl::unexpected(damaged("block pointers out of order"));
        if (auto skipped = stored_->skip(offset - position_); !skipped) return skipped;
        position_ = offset;
        return {};
    }

    std::unique_ptr<Reader> stored_;
    std::uint64_t stored_size_;
    ZisofsField field_;
    std::uint64_t position_ = 0;  // in the stored bytes
    std::vector<std::uint32_t> pointers_;
    std::uint64_t blocks_ = 0;
    std::uint64_t next_block_ = 0;
    std::vector<std::byte> block_;  // the decoded block being handed out
    std::size_t taken_ = 0;
    bool started_ = false;
    StickyFailure failure_;
};

}  // namespace

std::optional<ZisofsField> parse_zisofs_field(std::span<const std::byte> entry) {
    if (entry.size() < kFieldLength) return std::nullopt;
    ZisofsField field;
    field.algorithm = {static_cast<char>(entry[4]), static_cast<char>(entry[5])};
    field.header_words = std::to_integer<std::uint8_t>(entry[6]);
    field.block_log2 = std::to_integer<std::uint8_t>(entry[7]);
    field.size = load_le32(entry.data() + 8);
    field.sizes_agree = load_be32(entry.data() + 12) == field.size;
    return field;
}

std::unique_ptr<Reader> open_zisofs_reader(std::unique_ptr<Reader> stored, std::uint64_t stored_size,
                                           const ZisofsField& field) {
    return std::make_unique<ZisofsReader>(std::move(stored), stored_size, field);
}

}  // namespace ravelbox
