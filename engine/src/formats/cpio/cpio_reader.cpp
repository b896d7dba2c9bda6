/*
 * Parses cpio records from a stream that only moves forward. open_cpio() sets up the stream, and
 * next_cpio_entry() leaves it at the first byte of the record's data. The caller must then use up
 * exactly that data and its padding before asking for the next record, or the next header is read
 * from the wrong place.
 */
#include "formats/cpio/cpio_reader.h"

#include <array>
#include <string_view>

#include "streams/filter_stage.h"
#include "formats/ascii_number.h"
#include "common/source_reader.h"
#include "common/source.h"

namespace ravelbox {
namespace {

constexpr std::size_t kMagicSize = 6;
constexpr std::size_t kNewcHeaderSize = 110;
constexpr std::size_t kOdcHeaderSize = 76;
// Checked before the name is allocated: eight hex digits could otherwise ask for almost 4 GiB.
constexpr std::uint64_t kMaxNameSize = 65536;

IoError cpio_failure(const char* text) { return IoError::invalid_data(text); }

// A header field: `width` digits at `offset` of the whole header.
struct Field {
    std::size_t offset;
    std::size_t width;
};

// Describes one header form as data, so a single parser serves them all. Offsets count from the
// start of the magic, which is why no field but the magic lies below 6.
struct Layout {
    std::size_t header_size;
    unsigned radix;
    std::uint64_t alignment;
    Field inode, mode, link_count, mtime, size, device_major, name_size;
    std::optional<Field> device_minor;  // odc has one device field
};

// Each pair is offset and width: {54, 8} reads the size from the eight digits at bytes 54 to 61.
constexpr Layout kNewc{kNewcHeaderSize, 16, 4, {6, 8}, {14, 8}, {38, 8}, {46, 8}, {54, 8}, {62, 8}, {94, 8},
                       Field{70, 8}};
// An alignment of 1 makes every padding come out as zero.
constexpr Layout kOdc{kOdcHeaderSize, 8, 1, {12, 6}, {18, 6}, {36, 6}, {48, 11}, {65, 11}, {6, 6}, {59, 6},
                      std::nullopt};

}  // namespace

Result<CpioStream> open_cpio(const ArchiveSource& source, std::optional<StreamCompression> compression,
                             JobProgress& progress, bool counting, bool prefetch) {
    auto bytes = open_source(source);
    if (!bytes) return tl::unexpected(EngineError::io(bytes.error()));
    auto reader = open_filter_stage(std::move(*bytes), compression, {&progress, counting, prefetch});
    if (!reader) return tl::unexpected(corrupt_or_cancelled(progress, reader.error()));
    return CpioStream{std::move(*reader)};
}

IoResult<std::optional<CpioHeader>> next_cpio_entry(CpioStream& stream) {
    // Sized for the longer header; an odc record fills only the first 76 bytes.
    std::array<char, kNewcHeaderSize> header{};
    if (!stream.reader->read_exact(as_writable_bytes(std::span(header).first(kMagicSize)))) {
        return tl::unexpected(cpio_failure("missing trailer"));
    }
    const std::string_view magic(header.data(), kMagicSize);
    if (!magic.starts_with("07070") || (magic[5] != '1' && magic[5] != '2' && magic[5] != '7')) {
        return tl::unexpected(cpio_failure("not a cpio record"));
    }
    const Layout& layout = magic[5] == '7' ? kOdc : kNewc;
    auto rest = std::span(header).subspan(kMagicSize, layout.header_size - kMagicSize);
    if (!stream.reader->read_exact(std::as_writable_bytes(rest))) {
        return tl::unexpected(cpio_failure("unexpected end of archive"));
    }

    bool ok = true;
    // A bad field only clears ok, so all fields are read first and one check below rejects the
    // header.
    auto field = [&](Field f) -> std::uint64_t {
        const auto value = parse_ascii_number(std::string_view(header.data() + f.offset, f.width), layout.radix);
        if (!value) ok = false;
        return value.value_or(0);
    };
    CpioHeader out;
    out.inode = field(layout.inode);
    out.mode = static_cast<std::uint32_t>(field(layout.mode));
    out.link_count = static_cast<std::uint32_t>(field(layout.link_count));
    out.mtime = field(layout.mtime);
    out.size = field(layout.size);
    out.device_major = field(layout.device_major);
    out.device_minor = layout.device_minor ? field(*layout.device_minor) : 0;
    const std::uint64_t name_size = field(layout.name_size);
    out.alignment = layout.alignment;
    if (!ok) return tl::unexpected(cpio_failure("bad cpio header"));
    if (name_size == 0 || name_size > kMaxNameSize) return tl::unexpected(cpio_failure("bad cpio name"));

    std::string name(static_cast<std::size_t>(name_size), '\0');
    if (!stream.reader->read_exact(as_writable_bytes(name))) {
        return tl::unexpected(cpio_failure("unexpected end of archive"));
    }
    // newc and crc pad header and name together to a multiple of 4.
    if (const std::uint64_t used = (layout.header_size + name_size) % layout.alignment; used != 0) {
        // A name of 11 bytes after the 110-byte header ends at 121, one past a multiple of 4, so 3
        // bytes are skipped.
        if (auto r = skip_cpio_data(stream, layout.alignment - used); !r) return tl::unexpected(r.error());
    }
    // The stored length counts the closing zero, so the name must be cut before it can equal the
    // trailer's.
    if (const auto zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
    if (name == "TRAILER!!!") return std::nullopt;
    out.name = std::move(name);
    return out;
}

IoResult<void> skip_cpio_data(CpioStream& stream, std::uint64_t count) {
    std::array<std::byte, 8192> buffer;
    while (count > 0) {
        // The minimum is taken in 64 bits, so narrowing to size_t cannot cut off a large count.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        auto n = stream.reader->read(std::span(buffer).first(want));
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return tl::unexpected(n.error());
        }
        if (*n == 0) return tl::unexpected(cpio_failure("unexpected end of archive"));
        count -= *n;
    }
    return {};
}

// Data of 10 bytes with alignment 4 leaves 2 over and needs 2 fill bytes; data of 8 needs none.
std::uint64_t cpio_data_padding(const CpioHeader& header) {
    const std::uint64_t used = header.size % header.alignment;
    return used == 0 ? 0 : header.alignment - used;
}

IoResult<void> skip_cpio_padding(CpioStream& stream, const CpioHeader& header) {
    return skip_cpio_data(stream, cpio_data_padding(header));
}

}  // namespace ravelbox
