#include "formats/iso/iso_record.h"

#include "common/bytes.h"
#include "formats/iso/iso_time.h"
#include "names/name_encoding.h"

namespace ravelbox {
namespace {

constexpr std::size_t kRootRecordOffset = 156;

unsigned byte_at(std::span<const std::byte> bytes, std::size_t i) { return std::to_integer<unsigned>(bytes[i]); }

// The GMT offset byte counts quarter hours east of Greenwich, as a signed byte.
std::int64_t offset_seconds(std::byte offset) { return static_cast<std::int64_t>(static_cast<std::int8_t>(offset)) * 900; }

// A field of ASCII digits, optionally after one "+"; none when anything else is in it.
std::optional<int> decimal_field(std::span<const std::byte> field) {
    std::size_t i = 0;
    if (!field.empty() && field[0] == std::byte{'+'}) i = 1;
    if (i == field.size()) return std::nullopt;
    int value = 0;
    for (; i < field.size(); ++i) {
        const unsigned c = std::to_integer<unsigned>(field[i]);
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<int>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<IsoRecord> parse_iso_record(std::span<const std::byte> bytes) {
    if (bytes.size() < kIsoMinRecordSize) return std::nullopt;
    const std::size_t name_length = byte_at(bytes, 32);
    if (bytes.size() < kIsoRecordHeaderSize + name_length) return std::nullopt;
    IsoRecord record;
    record.extent = (static_cast<std::uint64_t>(byte_at(bytes, 1)) + load_le32(bytes.data() + 2)) * kIsoSectorSize;
    record.size = load_le32(bytes.data() + 10);
    record.flags = static_cast<std::uint8_t>(byte_at(bytes, 25));
    record.name = bytes.subspan(kIsoRecordHeaderSize, name_length);
    // An identifier of even length is followed by one fill byte.
    const std::size_t use_start = kIsoRecordHeaderSize + name_length + (name_length % 2 == 0 ? 1 : 0);
    if (use_start < bytes.size()) record.system_use = bytes.subspan(use_start);
    record.mtime = iso_short_time(bytes.subspan<18, 7>());
    return record;
}

IoResult<IsoFolderPlace> iso_root_record(std::span<const std::byte> descriptor) {
    const auto bad = [] { return tl::unexpected(IoError::invalid_data("bad root folder")); };
    if (descriptor.size() < kRootRecordOffset + kIsoMinRecordSize) return bad();
    const auto record = parse_iso_record(descriptor.subspan(kRootRecordOffset, kIsoMinRecordSize));
    if (!record) return bad();
    return IsoFolderPlace{record->extent, record->size};
}

std::string clean_iso_name(std::string_view name) {
    std::string out(name);
    if (const auto semicolon = out.rfind(';'); semicolon != std::string::npos) {
        bool digits = true;
        for (std::size_t i = semicolon + 1; i < out.size(); ++i) digits = digits && out[i] >= '0' && out[i] <= '9';
        if (digits) out.resize(semicolon);
    }
    if (out.size() > 1 && out.back() == '.') out.pop_back();
    return out;
}

std::string ucs2be_to_utf8(std::span<const std::byte> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = load_be16(bytes.data() + 2 * i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char32_t low = load_be16(bytes.data() + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
    }
    return out;
}

std::optional<std::int64_t> iso_short_time(std::span<const std::byte, 7> stamp) {
    const auto field = [&](std::size_t i) { return std::to_integer<int>(stamp[i]); };
    // The date must exist; the checks below it (month < 13 and the like) follow from that.
    const auto t = utc_civil_to_unix(1900 + field(0), field(1), field(2), field(3), field(4), field(5));
    if (!t) return std::nullopt;
    return *t - offset_seconds(stamp[6]);
}

std::optional<std::int64_t> iso_long_time(std::span<const std::byte, 17> stamp) {
    const std::span<const std::byte> s(stamp);
    const auto year = decimal_field(s.subspan(0, 4));
    const auto month = decimal_field(s.subspan(4, 2));
    const auto day = decimal_field(s.subspan(6, 2));
    const auto hour = decimal_field(s.subspan(8, 2));
    const auto minute = decimal_field(s.subspan(10, 2));
    const auto second = decimal_field(s.subspan(12, 2));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const auto t = utc_civil_to_unix(*year, *month, *day, *hour, *minute, *second);
    if (!t) return std::nullopt;
    return *t - offset_seconds(stamp[16]);
}

}  // namespace ravelbox
