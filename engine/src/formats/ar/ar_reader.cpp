#include "formats/ar/ar_reader.h"

#include <array>
#include <limits>

#include "common/bytes.h"
#include "common/exact_reader.h"
#include "formats/ascii_number.h"
#include "common/source.h"

namespace ravelbox {
namespace {

constexpr std::uint64_t kGlobalHeaderSize = 8;
constexpr std::size_t kMemberHeaderSize = 60;
// GNU name tables hold one line per long name; anything this large is not a real table.
constexpr std::uint64_t kMaxNameTable = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxBsdNameLength = 4096;

std::string_view trim_trailing(std::string_view text, char c) {
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

bool is_gnu_reference(std::string_view name) {
    if (name.size() < 2 || name.front() != '/') return false;
    for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// What one member header leads to.
struct Step {
    std::optional<ArMember> member;  // nothing for symbol tables, name tables and skipped names
    std::uint64_t next = 0;          // the next header's offset
};

class ArWalker {
public:
    ArWalker(ByteSource& source, std::uint64_t length) : source_(source), length_(length) {}

    IoResult<Step> member_at(std::uint64_t position);

private:
    IoResult<std::string> read_bytes(std::uint64_t count) {
        std::string out(static_cast<std::size_t>(count), '\0');
        auto r = source_.read_exact(as_writable_bytes(out));
        if (!r) return tl::unexpected(r.error());
        return out;
    }

    ByteSource& source_;
    std::uint64_t length_;
    std::string name_table_;
};

IoResult<Step> ArWalker::member_at(std::uint64_t position) {
    if (auto seek = source_.seek_to(position); !seek) return tl::unexpected(seek.error());
    std::array<std::byte, kMemberHeaderSize> header;
    if (!source_.read_exact(header)) return tl::unexpected(IoError::invalid_data("unexpected end of archive"));
    const std::string_view fields = as_chars(header);
    if (fields.substr(58, 2) != "`\n") return tl::unexpected(IoError::invalid_data("bad member header"));

    const auto size = parse_number_field(fields.substr(48, 10), 10);
    if (!size) return tl::unexpected(IoError::invalid_data("bad member size"));

    const std::uint64_t data_start = position + kMemberHeaderSize;
    const std::uint64_t end = checked_add(data_start, *size).value_or(std::numeric_limits<std::uint64_t>::max());
    if (end > length_) return tl::unexpected(IoError::invalid_data("unexpected end of archive"));
    // Data that ends at an odd offset is followed by one padding byte.
    Step step;
    step.next = end + (end & 1U);

    const std::string_view raw = trim_trailing(fields.substr(0, 16), ' ');
    std::string name;
    std::uint64_t data_offset = data_start;
    std::uint64_t data_size = *size;
    if (raw == "/" || raw == "/SYM64/") return step;
    if (raw == "//") {
        if (*size > kMaxNameTable) return tl::unexpected(IoError::invalid_data("name table too big"));
        auto table = read_bytes(*size);
        if (!table) return tl::unexpected(table.error());
        name_table_ = std::move(*table);
        return step;
    }
    if (raw.size() >= 3 && raw.starts_with("#1/")) {
        const auto length = parse_number_field(raw.substr(3), 10);
        if (!length || *length > kMaxBsdNameLength || *length > *size) {
            return tl::unexpected(IoError::invalid_data("bad name length"));
        }
        if (*length == 0) return step;
        auto bytes = read_bytes(*length);
        if (!bytes) return tl::unexpected(bytes.error());
        name = std::string(trim_trailing(*bytes, '\0'));
        if (name.empty()) return step;
        data_offset += *length;
        data_size -= *length;
    } else if (is_gnu_reference(raw)) {
        const auto offset = parse_number_field(raw.substr(1), 10);
        if (!offset || *offset > name_table_.size()) {
            return tl::unexpected(IoError::invalid_data("bad name reference"));
        }
        const std::string_view rest = std::string_view(name_table_).substr(static_cast<std::size_t>(*offset));
        name = std::string(rest.substr(0, rest.find('\n')));
    } else {
        name = std::string(raw);
    }
    if (name.empty()) return step;
    // GNU names end with a "/"; a name that was only that is nothing.
    if (name.back() == '/') name.pop_back();
    if (name.empty()) return step;
    // BSD symbol tables: "__.SYMDEF" and "__.SYMDEF SORTED".
    if (name.size() >= 9 && name.starts_with("__.SYMDEF")) return step;

    ArMember member;
    member.entry.name = entry_name_from_bytes(std::move(name));
    if (const auto mtime = parse_number_field(fields.substr(16, 12), 10);
        mtime && *mtime <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        member.entry.mtime = static_cast<std::int64_t>(*mtime);
    }
    if (const auto mode = parse_number_field(fields.substr(40, 8), 8); mode && *mode <= 0xFFFFFFFFU) {
        member.entry.mode = static_cast<std::uint32_t>(*mode);
    }
    member.entry.size = data_size;
    member.entry.packed_size = data_size;
    member.entry.kind = EntryKind::File;
    member.data_offset = data_offset;
    member.data_size = data_size;
    step.member = std::move(member);
    return step;
}

}  // namespace

std::optional<std::uint64_t> parse_number_field(std::string_view bytes, unsigned radix) {
    return parse_ascii_number(trim_trailing(bytes, ' '), radix);
}

Result<ArArchive> read_ar(ByteSource& source, JobProgress& progress) {
    auto length = source.length();
    if (!length) return tl::unexpected(EngineError::io(length.error()));
    ArArchive archive;
    ArWalker walker(source, *length);
    std::uint64_t position = kGlobalHeaderSize;
    while (position < *length) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        auto step = walker.member_at(position);
        if (!step) {
            archive.damaged = step.error().text();
            break;
        }
        if (step->member) archive.members.push_back(std::move(*step->member));
        position = step->next;
    }
    return archive;
}

Result<RawListing> list_ar(const ArchiveSource& source, JobProgress& progress) {
    auto stream = open_source(source);
    if (!stream) return tl::unexpected(EngineError::io(stream.error()));
    auto archive = read_ar(**stream, progress);
    if (!archive) return tl::unexpected(archive.error());
    if (archive->damaged && archive->members.empty()) {
        return tl::unexpected(EngineError::corrupt(*archive->damaged));
    }
    RawListing listing;
    listing.entries.reserve(archive->members.size());
    for (auto& member : archive->members) listing.entries.push_back(std::move(member.entry));
    listing.damaged = std::move(archive->damaged);
    return listing;
}

IoResult<std::unique_ptr<Reader>> open_ar_member(ByteSource& source, const ArMember& member) {
    if (auto seek = source.seek_to(member.data_offset); !seek) return tl::unexpected(seek.error());
    return std::make_unique<ExactReader>(source, member.data_size);
}

}  // namespace ravelbox
