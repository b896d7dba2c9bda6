#include "formats/tar/tar_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/bytes.h"

namespace ravelbox {

using tar::Block;
using tar::field;
using tar::kBlockSize;

namespace {

IoError end_of_archive() { return IoError::unexpected_eof("unexpected end of archive"); }
IoError malformed_sparse_map() { return IoError::invalid_data("malformed sparse map"); }
IoError too_many_chunks() { return IoError::invalid_data("too many sparse chunks"); }

// A stream that ends early is a truncated archive, whatever text the stream gave it.
IoError as_archive_error(IoError err) {
    return err.kind() == IoKind::UnexpectedEof ? end_of_archive() : err;
}

std::uint64_t padding_after(std::uint64_t size) { return (kBlockSize - size % kBlockSize) % kBlockSize; }

bool is_file_type(char type) { return type == '\0' || type == '0' || type == '7'; }

// What a pax header says about a GNU sparse file.
struct PaxSparse {
    std::optional<std::uint64_t> major;
    std::optional<std::uint64_t> real_size;
    std::optional<std::uint64_t> block_count;
    std::optional<std::string> name;
    std::vector<SparseChunk> map;
    bool has_map = false;
    std::optional<std::uint64_t> pending_offset;  // format 0.0 gives offset and size as two records
};

// "offset,size,offset,size,..." of format 0.1.
IoResult<void> parse_sparse_list(std::string_view text, std::vector<SparseChunk>& map) {
    if (text.empty()) return {};
    std::optional<std::uint64_t> offset;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = text.find(',', pos);
        const std::string_view item = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        auto value = tar::parse_decimal(item);
        if (!value) return tl::unexpected(malformed_sparse_map());
        if (!offset) {
            offset = *value;
        } else {
            if (map.size() >= kTarMaxSparseChunks) return tl::unexpected(too_many_chunks());
            map.push_back({*offset, *value});
            offset.reset();
        }
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    if (offset) return tl::unexpected(malformed_sparse_map());
    return {};
}

IoResult<void> apply_sparse_record(const tar::PaxRecord& rec, PaxSparse& sparse) {
    const std::string_view key = rec.key;
    if (key == "GNU.sparse.name") {
        sparse.name = std::string(rec.value);
        return {};
    }
    if (key == "GNU.sparse.map") {
        sparse.has_map = true;
        sparse.map.clear();
        return parse_sparse_list(rec.value, sparse.map);
    }
    auto value = tar::parse_decimal(rec.value);
    if (key == "GNU.sparse.major") {
        sparse.major = value;
    } else if (key == "GNU.sparse.minor") {
        // Only the major version changes where the map lives.
    } else if (key == "GNU.sparse.size" || key == "GNU.sparse.realsize") {
        if (!value) return tl::unexpected(IoError::invalid_data("invalid sparse file size"));
        sparse.real_size = value;
    } else if (key == "GNU.sparse.numblocks") {
        if (!value) return tl::unexpected(malformed_sparse_map());
        sparse.block_count = value;
    } else if (key == "GNU.sparse.offset") {
        if (!value) return tl::unexpected(malformed_sparse_map());
        sparse.pending_offset = value;
    } else if (key == "GNU.sparse.numbytes") {
        if (!value || !sparse.pending_offset) return tl::unexpected(malformed_sparse_map());
        if (sparse.map.size() >= kTarMaxSparseChunks) return tl::unexpected(too_many_chunks());
        sparse.has_map = true;
        sparse.map.push_back({*sparse.pending_offset, *value});
        sparse.pending_offset.reset();
    }
    return {};
}

}  // namespace

IoError TarReader::remember(IoError err) {
    failure_ = err;
    has_entry_ = false;
    return err;
}

IoResult<std::size_t> TarReader::read_some(std::span<std::byte> buf) {
    if (buf.empty()) return 0;
    if (buffer_pos_ == buffer_end_) {
        for (;;) {
            // A read as large as the buffer gains nothing from it.
            if (buf.size() >= buffer_.size()) {
                auto got = in_.read(buf);
                if (!got && got.error().kind() == IoKind::Interrupted) continue;
                return got;
            }
            // Bytes the stream holds in memory already are read where they lie.
            if (lends_) {
                auto lent = in_.lend(buffer_.size());
                if (!lent && lent.error().kind() == IoKind::Interrupted) continue;
                if (!lent) return tl::unexpected(lent.error());
                view_ = lent->data();
                buffer_pos_ = 0;
                buffer_end_ = lent->size();
                if (lent->empty()) return 0;
                break;
            }
            auto got = in_.read(buffer_);
            if (!got && got.error().kind() == IoKind::Interrupted) continue;
            if (!got) return got;
            view_ = buffer_.data();
            buffer_pos_ = 0;
            buffer_end_ = *got;
            if (*got == 0) return 0;
            break;
        }
    }
    const std::size_t n = std::min(buf.size(), buffer_end_ - buffer_pos_);
    std::memcpy(buf.data(), view_ + buffer_pos_, n);
    buffer_pos_ += n;
    return n;
}

IoResult<std::size_t> TarReader::read_full(std::span<std::byte> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        auto n = read_some(buf.subspan(got));
        if (!n) return tl::unexpected(as_archive_error(n.error()));
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

IoResult<void> TarReader::read_exact(std::span<std::byte> buf) {
    auto got = read_full(buf);
    if (!got) return tl::unexpected(got.error());
    if (*got < buf.size()) return tl::unexpected(end_of_archive());
    return {};
}

IoResult<bool> TarReader::read_block(std::array<std::byte, kBlockSize>& block) {
    auto got = read_full(block);
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) return false;
    if (*got < kBlockSize) return tl::unexpected(end_of_archive());
    return true;
}

IoResult<const TarEntry*> TarReader::next() {
    if (failure_) return tl::unexpected(*failure_);
    if (at_end_) return nullptr;
    if (has_entry_) {
        if (auto skipped = skip_data(); !skipped) return tl::unexpected(skipped.error());
        has_entry_ = false;
    }
    Pending pending;
    std::array<std::byte, kBlockSize> block;
    for (;;) {
        auto got = read_block(block);
        if (!got) return tl::unexpected(remember(got.error()));
        // An archive ends with zero blocks; one is enough to stop (the second, or the end of the
        // data after the first, only confirms it). Headers that announce an entry must have one.
        if (!*got || (tar::is_zero_block(block) && pending.any())) return tl::unexpected(remember(end_of_archive()));
        if (tar::is_zero_block(block)) {
            at_end_ = true;
            return nullptr;
        }
        if (!tar::checksum_matches(block)) return tl::unexpected(remember(IoError::invalid_data("tar header checksum mismatch")));
        const auto type = std::to_integer<char>(block[tar::kTypeFlag]);
        if (type == 'L' || type == 'K') {
            auto text = read_meta_data(block, kTarMaxName, type == 'L' ? "long name too long" : "long link name too long");
            if (!text) return tl::unexpected(remember(text.error()));
            text->resize(std::min(text->size(), text->find('\0')));
            (type == 'L' ? pending.long_name : pending.long_link) = std::move(*text);
        } else if (type == 'x' || type == 'g') {
            // Several extended headers may precede one entry; together they stay within the bound.
            const std::uint64_t room = type == 'x' ? kTarMaxPaxHeader - pending.pax_bytes : kTarMaxPaxHeader;
            auto data = read_meta_data(block, room, "pax extended header too large");
            if (!data) return tl::unexpected(remember(data.error()));
            auto checked = tar::for_each_pax_record(as_bytes(*data), [&](const tar::PaxRecord& rec) -> IoResult<void> {
                if (type == 'g') apply_global(rec);
                return {};
            });
            if (!checked) return tl::unexpected(remember(checked.error()));
            if (type == 'x') {
                pending.pax_bytes += data->size();
                pending.pax.push_back(std::move(*data));
            }
        } else {
            if (auto built = build_entry(block, std::move(pending)); !built) return tl::unexpected(remember(built.error()));
            has_entry_ = true;
            return &entry_;
        }
    }
}

IoResult<std::string> TarReader::read_meta_data(Block header, std::uint64_t limit, const char* too_long) {
    auto size = tar::parse_unsigned(field(header, tar::kSize));
    if (!size) return tl::unexpected(IoError::invalid_data("invalid size in tar header"));
    if (*size > limit) return tl::unexpected(IoError::invalid_data(too_long));
    // Grows as the data arrives, so a truncated archive never costs the announced size.
    std::string out;
    std::array<std::byte, 16 * 1024> chunk;
    std::uint64_t left = *size;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        if (auto r = read_exact(std::span(chunk).first(want)); !r) return tl::unexpected(r.error());
        out.append(as_chars(std::span(chunk).first(want)));
        left -= want;
    }
    if (auto r = pass_over(padding_after(*size)); !r) return tl::unexpected(r.error());
    return out;
}

void TarReader::apply_global(const tar::PaxRecord& rec) {
    if (rec.key == "mtime") {
        global_mtime_ = tar::parse_pax_time(rec.value);
    } else if (rec.key == "uid") {
        global_uid_ = tar::parse_decimal(rec.value);
    } else if (rec.key == "gid") {
        global_gid_ = tar::parse_decimal(rec.value);
    }
}

IoResult<void> TarReader::build_entry(Block header, Pending pending) {
    TarEntry e;
    e.type_flag = std::to_integer<char>(header[tar::kTypeFlag]);
    e.path = tar::field_text(field(header, tar::kName));
    if (tar::is_posix_ustar(header)) {
        const std::string prefix = tar::field_text(field(header, tar::kPrefix));
        if (!prefix.empty()) e.path = prefix + "/" + e.path;
    }
    if (pending.long_name) e.path = std::move(*pending.long_name);
    e.link_name = pending.long_link ? std::move(*pending.long_link) : tar::field_text(field(header, tar::kLinkName));
    if (auto mode = tar::parse_unsigned(field(header, tar::kMode)); mode && *mode <= UINT32_MAX)
        e.mode = static_cast<std::uint32_t>(*mode);
    e.mtime = global_mtime_ ? global_mtime_ : tar::parse_signed(field(header, tar::kMtime));
    e.uid = global_uid_ ? global_uid_ : tar::parse_unsigned(field(header, tar::kUid));
    e.gid = global_gid_ ? global_gid_ : tar::parse_unsigned(field(header, tar::kGid));
    std::optional<std::uint64_t> size = tar::parse_unsigned(field(header, tar::kSize));

    PaxSparse sparse;
    const auto apply = [&](const tar::PaxRecord& rec) -> IoResult<void> {
        // An empty value takes a keyword back to the header's own field.
        if (rec.key == "path" || rec.key == "linkpath") {
            if (rec.value.size() > kTarMaxName) return tl::unexpected(IoError::invalid_data("pax path too long"));
            if (!rec.value.empty()) (rec.key == "path" ? e.path : e.link_name) = rec.value;
        } else if (rec.key == "size") {
            if (rec.value.empty()) return {};
            size = tar::parse_decimal(rec.value);
            if (!size) return tl::unexpected(IoError::invalid_data("invalid size in pax header"));
        } else if (rec.key == "mtime") {
            if (auto t = tar::parse_pax_time(rec.value)) e.mtime = t;
        } else if (rec.key == "uid") {
            if (auto v = tar::parse_decimal(rec.value)) e.uid = v;
        } else if (rec.key == "gid") {
            if (auto v = tar::parse_decimal(rec.value)) e.gid = v;
        } else if (rec.key.starts_with("GNU.sparse.")) {
            return apply_sparse_record(rec, sparse);
        }
        return {};
    };
    for (const auto& data : pending.pax) {
        if (auto r = tar::for_each_pax_record(as_bytes(data), apply); !r) return r;
    }

    if (!size) {
        // A base-256 field with its sign bit set.
        const bool negative = (header[tar::kSize.offset] & std::byte{0xC0}) == std::byte{0xC0};
        return tl::unexpected(IoError::invalid_data(negative ? "negative size in tar header" : "invalid size in tar header"));
    }
    if (*size > kTarMaxEntrySize) return tl::unexpected(IoError::invalid_data("entry size too large"));
    // A directory's size field is not the length of any data (some writers put a listing size
    // there). Nor is a hard link's in a plain header: old writers stored the linked file's size
    // there without the data. A hard link with an extended header is a pax entry, and pax writers
    // may store the linked file's data again with each link, so there the size counts. Every
    // other type is followed by as many bytes as its size says.
    const bool no_data = e.type_flag == '5' || (e.type_flag == '1' && pending.pax.empty());
    e.stored_size = no_data ? 0 : *size;
    e.size = e.stored_size;
    entry_ = std::move(e);
    data_left_ = entry_.stored_size;
    padding_ = padding_after(entry_.stored_size);
    out_pos_ = 0;
    chunk_ = 0;

    if (entry_.type_flag == 'S') {
        auto real = tar::parse_unsigned(field(header, tar::kOldGnuRealSize));
        if (!real || *real > kTarMaxEntrySize) return tl::unexpected(IoError::invalid_data("invalid sparse file size"));
        entry_.sparse = true;
        entry_.size = *real;
        if (auto r = read_old_gnu_map(header); !r) return r;
        return check_sparse_map();
    }
    const bool pax_sparse = sparse.major || sparse.has_map || sparse.real_size;
    if (!is_file_type(entry_.type_flag) || !pax_sparse) return {};
    if (!sparse.real_size || *sparse.real_size > kTarMaxEntrySize)
        return tl::unexpected(IoError::invalid_data("invalid sparse file size"));
    entry_.sparse = true;
    entry_.size = *sparse.real_size;
    if (sparse.name) {
        if (sparse.name->size() > kTarMaxName) return tl::unexpected(IoError::invalid_data("pax path too long"));
        entry_.path = std::move(*sparse.name);
    }
    if (sparse.major == 1) {
        // Format 1.0 keeps its map at the start of the data.
        if (auto r = read_pax1_map(); !r) return r;
    } else {
        if (!sparse.has_map || sparse.pending_offset) return tl::unexpected(malformed_sparse_map());
        if (sparse.block_count && *sparse.block_count != sparse.map.size()) return tl::unexpected(malformed_sparse_map());
        entry_.sparse_map = std::move(sparse.map);
    }
    return check_sparse_map();
}

IoResult<void> TarReader::read_old_gnu_map(Block header) {
    // Unused map slots are left empty; the first empty offset ends the map.
    auto add_entries = [this](Block block, std::size_t base, std::size_t count) -> IoResult<void> {
        for (std::size_t i = 0; i < count; ++i) {
            const auto at = base + i * tar::kSparseEntryLength;
            if (block[at] == std::byte{0}) break;
            auto offset = tar::parse_unsigned(block.subspan(at, 12));
            auto length = tar::parse_unsigned(block.subspan(at + 12, 12));
            if (!offset || !length) return tl::unexpected(malformed_sparse_map());
            if (entry_.sparse_map.size() >= kTarMaxSparseChunks) return tl::unexpected(too_many_chunks());
            entry_.sparse_map.push_back({*offset, *length});
        }
        return {};
    };
    if (auto r = add_entries(header, tar::kOldGnuSparse, tar::kOldGnuSparseCount); !r) return r;
    bool extended = header[tar::kOldGnuIsExtended] != std::byte{0};
    std::array<std::byte, kBlockSize> block;
    while (extended) {
        auto got = read_block(block);
        if (!got) return tl::unexpected(got.error());
        if (!*got) return tl::unexpected(end_of_archive());
        if (auto r = add_entries(block, 0, tar::kSparseExtCount); !r) return r;
        extended = block[tar::kSparseExtIsExtended] != std::byte{0};
    }
    return {};
}

IoResult<void> TarReader::read_pax1_map() {
    // Decimal numbers, one a line: the count, then offset and size for each chunk; the map is
    // padded with NULs to a block boundary, and the file's data follows.
    std::optional<std::uint64_t> count;
    std::optional<std::uint64_t> offset;
    std::uint64_t value = 0;
    int digits = 0;
    std::array<std::byte, kBlockSize> block;
    for (;;) {
        if (data_left_ == 0) return tl::unexpected(malformed_sparse_map());
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, kBlockSize));
        if (auto r = read_exact(std::span(block).first(want)); !r) return tl::unexpected(r.error());
        data_left_ -= want;
        for (std::size_t i = 0; i < want; ++i) {
            const auto c = std::to_integer<unsigned char>(block[i]);
            if (c >= '0' && c <= '9') {
                if (++digits > 19) return tl::unexpected(malformed_sparse_map());
                value = value * 10 + (c - '0');
                continue;
            }
            if (c != '\n' || digits == 0) return tl::unexpected(malformed_sparse_map());
            if (!count) {
                if (value > kTarMaxSparseChunks) return tl::unexpected(too_many_chunks());
                count = value;
            } else if (!offset) {
                offset = value;
            } else {
                entry_.sparse_map.push_back({*offset, value});
                offset.reset();
            }
            value = 0;
            digits = 0;
            if (entry_.sparse_map.size() == *count && !offset) return {};
        }
    }
}

IoResult<void> TarReader::check_sparse_map() {
    std::uint64_t end = 0;
    std::uint64_t stored = 0;
    for (const auto& chunk : entry_.sparse_map) {
        auto chunk_end = checked_add(chunk.offset, chunk.length);
        if (chunk.offset < end || !chunk_end || *chunk_end > entry_.size) return tl::unexpected(malformed_sparse_map());
        end = *chunk_end;
        stored += chunk.length;
    }
    if (stored != data_left_) return tl::unexpected(IoError::invalid_data("sparse map does not match the entry's data"));
    return {};
}

IoResult<std::size_t> TarReader::read_stored(std::span<std::byte> buf) {
    buf = buf.first(static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), data_left_)));
    if (buf.empty()) return 0;
    auto got = read_some(buf);
    if (!got) return tl::unexpected(remember(as_archive_error(got.error())));
    if (*got == 0) return tl::unexpected(remember(end_of_archive()));
    data_left_ -= *got;
    return *got;
}

IoResult<TarDataPiece> TarReader::piece(std::span<std::byte> buf, bool fill_holes) {
    if (failure_) return tl::unexpected(*failure_);
    if (!has_entry_ || buf.empty()) return TarDataPiece{};
    if (!entry_.sparse) {
        auto got = read_stored(buf);
        if (!got) return tl::unexpected(got.error());
        return TarDataPiece{*got, false};
    }
    if (out_pos_ >= entry_.size) return TarDataPiece{};
    const auto& map = entry_.sparse_map;
    while (chunk_ < map.size() && out_pos_ >= map[chunk_].offset + map[chunk_].length) ++chunk_;
    if (chunk_ < map.size() && out_pos_ >= map[chunk_].offset) {
        const std::uint64_t in_chunk = map[chunk_].offset + map[chunk_].length - out_pos_;
        auto got = read_stored(buf.first(static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), in_chunk))));
        if (!got) return tl::unexpected(got.error());
        out_pos_ += *got;
        return TarDataPiece{*got, false};
    }
    const std::uint64_t hole_end = chunk_ < map.size() ? map[chunk_].offset : entry_.size;
    std::uint64_t hole = hole_end - out_pos_;
    if (fill_holes) {
        hole = std::min<std::uint64_t>(hole, buf.size());
        std::memset(buf.data(), 0, static_cast<std::size_t>(hole));
    }
    out_pos_ += hole;
    return TarDataPiece{hole, true};
}

IoResult<std::size_t> TarReader::read_data(std::span<std::byte> buf) {
    return piece(buf, true).map([](TarDataPiece p) { return static_cast<std::size_t>(p.length); });
}

IoResult<TarDataPiece> TarReader::read_piece(std::span<std::byte> buf) { return piece(buf, false); }

IoResult<void> TarReader::skip_data() {
    if (failure_) return tl::unexpected(*failure_);
    if (!has_entry_) return {};
    const std::uint64_t n = data_left_ + padding_;
    data_left_ = 0;
    padding_ = 0;
    out_pos_ = entry_.size;
    if (auto r = pass_over(n); !r) return tl::unexpected(remember(r.error()));
    return {};
}

IoResult<void> TarReader::pass_over(std::uint64_t n) {
    const std::size_t buffered = buffer_end_ - buffer_pos_;
    if (n <= buffered) {
        buffer_pos_ += static_cast<std::size_t>(n);
        return {};
    }
    n -= buffered;
    buffer_pos_ = buffer_end_ = 0;
    if (seekable_ == nullptr) return in_.skip(n).map_error(as_archive_error);
    // A seek past the end succeeds, so the position it gives is checked against the length: an
    // archive whose data runs past its end is cut short. The length is asked for once.
    if (!source_length_) {
        auto len = seekable_->length();
        if (!len) return tl::unexpected(len.error());
        source_length_ = *len;
    }
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return tl::unexpected(end_of_archive());
    auto pos = seekable_->seek(SeekFrom::Current, static_cast<std::int64_t>(n));
    if (!pos) return tl::unexpected(pos.error());
    if (*pos > *source_length_) return tl::unexpected(end_of_archive());
    return {};
}

}  // namespace ravelbox
