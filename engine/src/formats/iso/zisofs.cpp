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

constexpr std::size_t kFieldLength = 16;
// The zlib wrapping of each zlib block: two header bytes before the deflate data, the Adler-32 of
// the decoded bytes (big-endian) after it.
constexpr std::size_t kZlibHead = 2;
constexpr std::size_t kZlibTail = 4;
// Pointers read from the table at a time: the table of a large file is never held whole.
constexpr std::uint64_t kPointerWindow = 1024;

// What tells the two versions apart in the stream itself.
struct Layout {
    std::array<std::uint8_t, 8> magic;
    std::size_t header_size;     // the fixed header; a longer one is allowed, its rest unused
    std::size_t pointer_width;   // bytes per block pointer
    std::uint8_t smallest_log2;  // block sizes a writer uses
    std::uint8_t largest_log2;
    const char* name;            // as messages name the format
};

constexpr Layout kVersion1{{0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07}, 16, 4, 15, 17, "zisofs"};
// Writers of zisofs2 offer blocks up to 1 MiB, beyond the 128 KiB of the first version.
constexpr Layout kVersion2{{0xEF, 0x22, 0x55, 0xA1, 0xBC, 0x1B, 0x95, 0xA0}, 24, 8, 15, 20, "zisofs2"};

// The compressors zisofs2 numbers in its header, and the two letters its entries name them by.
struct Algorithm {
    std::uint8_t id;
    std::array<char, 2> letters;
};
constexpr std::array<Algorithm, 5> kAlgorithms{{
    {1, {'P', 'Z'}},  // zlib
    {2, {'X', 'Z'}},  // xz
    {3, {'L', '4'}},  // lz4
    {4, {'Z', 'D'}},  // zstd
    {5, {'B', '2'}},  // bzip2
}};

bool is_zlib(const ZisofsField& field) {
    return field.version == 1 ? field.algorithm == std::array{'p', 'z'} : field.algorithm == std::array{'P', 'Z'};
}
bool is_xz(const ZisofsField& field) { return field.version == 2 && field.algorithm == std::array{'X', 'Z'}; }

// A zlib header of deflate with a window of at most 32 KiB, no preset dictionary, and its check.
bool sound_zlib_head(std::uint8_t cmf, std::uint8_t flg) {
    const bool deflate = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7;
    const bool checked = ((static_cast<unsigned>(cmf) << 8) | flg) % 31 == 0;
    const bool no_dictionary = (flg & 0x20) == 0;
    return deflate && checked && no_dictionary;
}

std::uint8_t byte_at(std::span<const std::byte> bytes, std::size_t i) { return std::to_integer<std::uint8_t>(bytes[i]); }

class ZisofsReader final : public Reader {
public:
    ZisofsReader(std::unique_ptr<ByteSource> stored, const ZisofsField& field)
        : stored_(std::move(stored)), field_(field), layout_(field.version == 2 ? kVersion2 : kVersion1) {}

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
    IoError damaged(const char* what) const { return IoError::invalid_data(std::string(layout_.name) + ": " + what); }
    tl::unexpected<IoError> fail(const char* what) const { return tl::unexpected(damaged(what)); }

    // The header, checked against the Rock Ridge entry, and the first window of pointers.
    IoResult<void> start() {
        if (!field_.supported())
            return tl::unexpected(IoError::message(IoKind::InvalidInput, std::string(layout_.name) + ": unknown algorithm"));
        if (field_.block_log2 < layout_.smallest_log2 || field_.block_log2 > layout_.largest_log2)
            return fail(field_.version == 2 ? "block size not 32 KiB to 1 MiB" : "block size not 32, 64 or 128 KiB");
        if (!field_.sizes_agree) return fail("the two copies of the size differ");
        auto stored_size = stored_->length();
        if (!stored_size) return tl::unexpected(stored_size.error());
        stored_size_ = *stored_size;
        const std::uint64_t header_size = std::uint64_t{field_.header_words} * 4;
        if (header_size < layout_.header_size) return fail("header too short");
        if (header_size > stored_size_) return fail("header past the end of the data");

        std::array<std::byte, kVersion2.header_size> bytes;
        const auto header = std::span(bytes).first(layout_.header_size);
        if (auto read = read_at(0, header); !read) return read;
        if (std::memcmp(header.data(), layout_.magic.data(), layout_.magic.size()) != 0) return fail("bad magic");
        if (!header_agrees(header)) return fail("header disagrees with the Rock Ridge entry");

        blocks_ = (field_.size >> field_.block_log2) + ((field_.size & (block_size() - 1)) != 0 ? 1 : 0);
        table_start_ = header_size;
        // At most 2^49 + 1 pointers of 8 bytes: no overflow, and the table must fit the stored bytes.
        data_start_ = table_start_ + (blocks_ + 1) * layout_.pointer_width;
        if (data_start_ > stored_size_) return fail("pointer table past the end of the data");
        if (auto loaded = load_pointers(0, data_start_); !loaded) return loaded;
        block_.reserve(static_cast<std::size_t>(std::min(block_size(), field_.size)));
        return {};
    }

    bool header_agrees(std::span<const std::byte> header) const {
        if (field_.version == 1)
            return load_le32(header.data() + 8) == field_.size && byte_at(header, 12) == field_.header_words &&
                   byte_at(header, 13) == field_.block_log2;
        const std::uint8_t id = byte_at(header, 10);
        const bool same_algorithm = std::any_of(kAlgorithms.begin(), kAlgorithms.end(), [&](const Algorithm& a) {
            return a.id == id && a.letters == field_.algorithm;
        });
        return byte_at(header, 8) == 0 && byte_at(header, 9) == field_.header_words && same_algorithm &&
               byte_at(header, 11) == field_.block_log2 && load_le64(header.data() + 12) == field_.size;
    }

    std::uint64_t block_size() const { return std::uint64_t{1} << field_.block_log2; }

    // Pointers `first` onwards, as many as the window holds. None may go back from the one
    // before it (`floor` for the first) nor pass the stored bytes.
    IoResult<void> load_pointers(std::uint64_t first, std::uint64_t floor) {
        const std::uint64_t count = std::min(kPointerWindow, blocks_ + 1 - first);
        table_.resize(static_cast<std::size_t>(count * layout_.pointer_width));
        if (auto read = read_at(table_start_ + first * layout_.pointer_width, table_); !read) return read;
        pointers_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            const std::byte* at = table_.data() + i * layout_.pointer_width;
            const std::uint64_t pointer = layout_.pointer_width == 4 ? load_le32(at) : load_le64(at);
            if (pointer < floor) return fail("block pointers out of order");
            if (pointer > stored_size_) return fail("block pointer past the end of the data");
            pointers_.push_back(pointer);
            floor = pointer;
        }
        pointers_first_ = first;
        return {};
    }

    // Where block `index` begins and ends in the stored bytes. Blocks are taken in order, so a
    // block whose end is not in the window is the window's last pointer: the next window starts
    // there, that pointer read again and held to no less than it was.
    IoResult<std::pair<std::uint64_t, std::uint64_t>> block_bounds(std::uint64_t index) {
        if (index + 1 >= pointers_first_ + pointers_.size())
            if (auto loaded = load_pointers(index, pointers_.back()); !loaded) return tl::unexpected(loaded.error());
        const auto at = static_cast<std::size_t>(index - pointers_first_);
        return std::pair{pointers_[at], pointers_[at + 1]};
    }

    // The next block into block_: zeros for a block stored with no bytes, otherwise its
    // compressed bytes decoded to exactly the block's share of the size.
    IoResult<void> decode_block() {
        const std::uint64_t first = next_block_ * block_size();
        const auto expected = static_cast<std::size_t>(std::min(block_size(), field_.size - first));
        auto bounds = block_bounds(next_block_);
        if (!bounds) return tl::unexpected(bounds.error());
        const auto [begin, end] = *bounds;
        ++next_block_;
        taken_ = 0;
        block_.resize(expected);
        if (begin == end) {
            std::fill(block_.begin(), block_.end(), std::byte{0});
            return {};
        }
        return is_xz(field_) ? decode_xz(begin, end - begin) : decode_zlib(begin, end - begin);
    }

    IoResult<void> decode_zlib(std::uint64_t begin, std::uint64_t length) {
        if (length < kZlibHead + kZlibTail) return fail("block too short for its wrapping");
        std::array<std::byte, kZlibHead> head;
        if (auto read = read_at(begin, head); !read) return read;
        if (!sound_zlib_head(byte_at(head, 0), byte_at(head, 1))) return fail("bad zlib header");
        if (auto decoded = decode(Method::Deflate, length - kZlibHead - kZlibTail); !decoded) return decoded;
        // Bytes the deflate data left unused before the checksum are passed over.
        std::array<std::byte, kZlibTail> tail;
        if (auto read = read_at(begin + length - kZlibTail, tail); !read) return read;
        const auto sum = adler32(adler32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(block_.data()),
                                 static_cast<uInt>(block_.size()));
        if (load_be32(tail.data()) != static_cast<std::uint32_t>(sum)) return fail("block checksum mismatch");
        return {};
    }

    IoResult<void> decode_xz(std::uint64_t begin, std::uint64_t length) {
        if (auto moved = stored_->seek_to(begin); !moved) return tl::unexpected(moved.error());
        return decode(Method::Xz, length);
    }

    // Decodes the next `length` stored bytes with `method`: exactly the block's size must come out.
    IoResult<void> decode(Method method, std::uint64_t length) {
        DecoderParams params;
        params.wording.corrupt = damaged("block does not decode");
        params.wording.truncated = damaged("block ends inside its compressed data");
        auto bounded = std::make_unique<ExactReader>(*stored_, length, "the image is cut short");
        auto decoder = open_method_decoder(method_info(method), std::move(bounded), params);
        if (!decoder) return tl::unexpected(decoder.error());
        auto got = (*decoder)->read_up_to(block_);
        if (!got) return tl::unexpected(got.error());
        if (*got < block_.size()) return fail("block decodes short of its size");
        std::array<std::byte, 1> beyond;
        auto more = (*decoder)->read(beyond);
        if (!more) return tl::unexpected(more.error());
        if (*more != 0) return fail("block decodes past its size");
        return {};
    }

    IoResult<void> read_at(std::uint64_t offset, std::span<std::byte> out) {
        if (auto moved = stored_->seek_to(offset); !moved) return tl::unexpected(moved.error());
        return stored_->read_exact(out);
    }

    std::unique_ptr<ByteSource> stored_;
    ZisofsField field_;
    const Layout& layout_;
    std::uint64_t stored_size_ = 0;
    std::uint64_t table_start_ = 0;
    std::uint64_t data_start_ = 0;
    std::uint64_t blocks_ = 0;
    std::vector<std::byte> table_;           // the raw bytes of the pointer window
    std::vector<std::uint64_t> pointers_;    // the window: pointers from pointers_first_ on
    std::uint64_t pointers_first_ = 0;
    std::uint64_t next_block_ = 0;
    std::vector<std::byte> block_;  // the decoded block being handed out
    std::size_t taken_ = 0;
    bool started_ = false;
    StickyFailure failure_;
};

}  // namespace

bool ZisofsField::supported() const { return is_zlib(*this) || is_xz(*this); }

std::optional<ZisofsField> parse_zisofs_field(std::span<const std::byte> entry) {
    if (entry.size() < kFieldLength) return std::nullopt;
    ZisofsField field;
    const bool z2 = entry[1] == std::byte{'2'};
    field.version = z2 || byte_at(entry, 3) == 2 ? 2 : 1;
    field.algorithm = {static_cast<char>(entry[4]), static_cast<char>(entry[5])};
    field.header_words = byte_at(entry, 6);
    field.block_log2 = byte_at(entry, 7);
    if (field.version == 2) {
        field.size = load_le64(entry.data() + 8);
    } else {
        field.size = load_le32(entry.data() + 8);
        field.sizes_agree = load_be32(entry.data() + 12) == field.size;
    }
    return field;
}

std::unique_ptr<Reader> open_zisofs_reader(std::unique_ptr<ByteSource> stored, const ZisofsField& field) {
    return std::make_unique<ZisofsReader>(std::move(stored), field);
}

}  // namespace ravelbox
