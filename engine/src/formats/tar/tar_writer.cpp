/*
 * Builds GNU-format tar headers and streams an archive in which each entry is a header block, its
 * data and zero padding to a block boundary. A caller takes a header from tar_header, runs
 * set_path and set_link_name over it, seals it with fill_checksum, then calls write_header,
 * write_data and end_data, and closes with finish. The two setters may themselves write long-name
 * records to the output, so they must run before the entry's own header goes out. The writer's
 * byte counters tie each header's announced size to the data that follows.
 */
#include "formats/tar/tar_writer.h"

#include <chrono>
#include <cstring>
#include <string>

namespace ravelbox::tar {
namespace {

constexpr std::uint64_t kOctalLimit = std::uint64_t{1} << 33;  // eleven octal digits
constexpr std::string_view kLongLinkName = "././@LongLink";
// Two blocks of zeros: written whole they end the archive, and slices of them serve as padding and
// as the NUL after a long name.
constexpr std::array<std::byte, kBlockSize * 2> kZeros{};

std::span<std::byte> field_of(Header& header, Field f) { return std::span(header).subspan(f.offset, f.length); }

// `length - 1` octal digits, zero-padded, then NUL.
void put_octal(std::span<std::byte> field, std::uint64_t value) {
    const std::size_t digits = field.size() - 1;
    // Fills from the last digit backwards, three bits at a time: 0644 in an eight-byte field
    // becomes "0000644" and a NUL. Bits beyond the field's digits are dropped, so callers must
    // pass a value that fits.
    for (std::size_t i = digits; i-- > 0;) {
        field[i] = static_cast<std::byte>('0' + (value & 7));
        value >>= 3;
    }
    field[digits] = std::byte{0};
}

// Sizes and times: octal below 2^33, else the base-256 form (marker byte, then the value
// big-endian in the field's last eight bytes).
void put_number(std::span<std::byte> field, std::uint64_t value) {
    if (value < kOctalLimit) {
        put_octal(field, value);
        return;
    }
    // The value needs eight bytes after the marker, so the field must be longer than that. 2^33
    // ends in the bytes 02 00 00 00 00.
    std::fill(field.begin(), field.end(), std::byte{0});
    field[0] = std::byte{0x80};
    for (std::size_t i = 0; i < 8; ++i)
        field[field.size() - 1 - i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

// Owner ids are written as 0 and the owner name fields stay zeroed, so no owner is carried over
// from the source. Name and checksum are left for the caller.
Header base_header(std::uint32_t mode, std::uint64_t mtime, char type, std::uint64_t size) {
    Header header{};
    put_octal(field_of(header, kMode), mode);
    put_octal(field_of(header, kUid), 0);
    put_octal(field_of(header, kGid), 0);
    put_number(field_of(header, kSize), size);
    put_number(field_of(header, kMtime), mtime);
    header[kTypeFlag] = static_cast<std::byte>(type);
    // GNU magic and version: "ustar " " \0".
    static constexpr char kGnuMagic[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', '\0'};
    std::memcpy(header.data() + kMagic.offset, kGnuMagic, sizeof kGnuMagic);
    return header;
}

std::uint64_t now_seconds() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// The longest prefix of the first `limit` bytes that is valid UTF-8, so that a reader that only
// sees the field shows no broken character.
std::string_view utf8_prefix(std::string_view value, std::size_t limit) {
    // Steps back one byte at a time: with a limit of 100 and a three-byte character starting at
    // byte 98, it settles on 98. The empty prefix ends the loop.
    for (std::size_t n = std::min(value.size(), limit);; --n)
        if (is_valid_utf8(value.substr(0, n)) || n == 0) return value.substr(0, n);
}

void put_text(std::span<std::byte> field, std::string_view text) {
    std::fill(field.begin(), field.end(), std::byte{0});
    // Text as long as the field fills it with no closing NUL; shorter text is ended by the zeros
    // above.
    std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
}

IoError refused(std::string text) { return IoError::message(IoKind::InvalidInput, std::move(text)); }

}  // namespace

Header tar_header(const CompressItem& item, char type, std::uint64_t size) {
    std::uint32_t mode = 0644;
    if (item.mode) mode = *item.mode & 07777;
    else if (type == kTypeSymlink) mode = 0777;
    else if (type == kTypeFolder) mode = 0755;
    // A missing or negative time becomes the current time, since the field is written from an
    // unsigned value.
    const std::uint64_t mtime = item.mtime && *item.mtime >= 0 ? static_cast<std::uint64_t>(*item.mtime) : now_seconds();
    return base_header(mode, mtime, type, size);
}

void fill_checksum(Header& header) {
    auto field = field_of(header, kChecksum);
    // The format sums the header with the checksum field itself read as spaces. Any change to the
    // header after this call makes the sum stale, so it comes last.
    std::fill(field.begin(), field.end(), std::byte{' '});
    std::uint64_t sum = 0;
    for (const std::byte b : header) sum += std::to_integer<std::uint8_t>(b);
    put_octal(field, sum);
}

IoResult<void> TarWriter::write_long_record(char type, std::string_view value) {
    // The size counts the closing NUL: a 150-byte path announces 151 bytes, and end_data adds 361
    // zeros.
    Header header = base_header(0644, 0, type, value.size() + 1);
    put_text(field_of(header, kName), kLongLinkName);
    fill_checksum(header);
    if (auto ok = write_header(header, value.size() + 1); !ok) return ok;
    if (auto ok = write_data(std::as_bytes(std::span(value))); !ok) return ok;
    if (auto ok = write_data(std::span(kZeros).first(1)); !ok) return ok;
    return end_data();
}

IoResult<void> TarWriter::set_path(Header& header, std::string_view path) {
    if (path.empty()) return tl::unexpected(refused("empty path in a tar entry"));
    if (path.find('\0') != std::string_view::npos) return tl::unexpected(refused("tar entry path holds a NUL byte"));
    if (path.front() == '/') return tl::unexpected(refused("absolute path in a tar entry: " + std::string(path)));
    // Compares whole components, so "a/../b" is refused while "a..b" passes. With no further
    // slash, end becomes the path's size and start moves past it, which ends the loop.
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..")
            return tl::unexpected(refused("tar entry path climbs out with \"..\": " + std::string(path)));
        start = end + 1;
    }
    const auto field = field_of(header, kName);
    if (path.size() > field.size()) {
        // The record carries the full path and applies to the next real header; the field keeps
        // only a shortened copy.
        if (auto ok = write_long_record('L', path); !ok) return ok;
        put_text(field, utf8_prefix(path, field.size()));
    } else {
        put_text(field, path);
    }
    return {};
}

IoResult<void> TarWriter::set_link_name(Header& header, std::string_view target) {
    if (target.find('\0') != std::string_view::npos)
        return tl::unexpected(refused("tar link target holds a NUL byte"));
    const auto field = field_of(header, kLinkName);
    if (target.size() > field.size()) {
        if (auto ok = write_long_record('K', target); !ok) return ok;
        put_text(field, utf8_prefix(target, field.size()));
    } else {
        put_text(field, target);
    }
    return {};
}

IoResult<void> TarWriter::write_header(const Header& header, std::uint64_t data_size) {
    if (in_data_) return tl::unexpected(refused("tar header written inside an entry's data"));
    if (auto ok = out_.write(header); !ok) return ok;
    // An entry without data never opens the data state, so another header may follow at once and
    // end_data does nothing.
    in_data_ = data_size > 0;
    data_left_ = data_size;
    data_written_ = 0;
    return {};
}

IoResult<void> TarWriter::write_data(std::span<const std::byte> data) {
    if (data.size() > data_left_) return tl::unexpected(refused("more tar entry data than its header announced"));
    if (auto ok = out_.write(data); !ok) return ok;
    // Counted only after the write succeeds, so the counters cover only data the output accepted.
    data_left_ -= data.size();
    data_written_ += data.size();
    return {};
}

IoResult<void> TarWriter::end_data() {
    if (!in_data_) return {};
    if (data_left_ != 0) return tl::unexpected(IoError::unexpected_eof("tar entry data ended before its size"));
    in_data_ = false;
    const std::size_t tail = static_cast<std::size_t>(data_written_ % kBlockSize);
    if (tail == 0) return {};
    return out_.write(std::span(kZeros).first(kBlockSize - tail));
}

IoResult<void> TarWriter::finish() {
    if (in_data_) return tl::unexpected(refused("tar archive finished inside an entry's data"));
    return out_.write(kZeros);
}

}  // namespace ravelbox::tar
