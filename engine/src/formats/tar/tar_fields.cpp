#include "formats/tar/tar_fields.h"

#include <algorithm>
#include <limits>

namespace ravelbox::tar {

namespace {

unsigned byte_at(std::span<const std::byte> bytes, std::size_t i) { return std::to_integer<unsigned>(bytes[i]); }

bool is_octal_digit(unsigned c) { return c >= '0' && c <= '7'; }

bool is_filler(unsigned c) { return c == 0 || c == ' '; }

std::optional<Number> parse_octal(std::span<const std::byte> bytes) {
    // Old writers pad on the left with spaces. A field whose text begins with a NUL holds no
    // number, whatever bytes were left after it: it is 0. Writers leave a field they had nothing
    // for (a folder's or link's size) blank that way, and reading digits behind the NUL would take
    // a size that other readers do not see, then read the following headers as data.
    std::size_t i = 0;
    while (i < bytes.size() && byte_at(bytes, i) == ' ') ++i;
    if (i == bytes.size() || byte_at(bytes, i) == 0) return Number{false, 0};
    std::uint64_t value = 0;
    for (; i < bytes.size() && is_octal_digit(byte_at(bytes, i)); ++i) {
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
        value = value << 3 | (byte_at(bytes, i) - '0');
    }
    for (; i < bytes.size(); ++i) {
        if (!is_filler(byte_at(bytes, i))) return std::nullopt;
    }
    return Number{false, value};
}

// Base-256: the first byte carries the marker bit (0x80), the sign bit (0x40) and six value bits.
std::optional<Number> parse_base256(std::span<const std::byte> bytes) {
    const bool negative = (byte_at(bytes, 0) & 0x40) != 0;
    // A negative number's magnitude is the complement of its bits plus one.
    const unsigned flip = negative ? 0xFF : 0x00;
    std::uint64_t value = (byte_at(bytes, 0) ^ flip) & 0x3F;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (value >> 56 != 0) return std::nullopt;
        value = value << 8 | ((byte_at(bytes, i) ^ flip) & 0xFF);
    }
    if (negative) {
        if (value == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
        ++value;
    }
    return Number{negative, value};
}

}  // namespace

std::string field_text(std::span<const std::byte> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::byte{0});
    return std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin()));
}

std::optional<Number> parse_number(std::span<const std::byte> bytes) {
    if (bytes.empty()) return std::nullopt;
    if ((byte_at(bytes, 0) & 0x80) != 0) return parse_base256(bytes);
    return parse_octal(bytes);
}

std::optional<std::uint64_t> parse_unsigned(std::span<const std::byte> bytes) {
    auto n = parse_number(bytes);
    if (!n || (n->negative && n->magnitude != 0)) return std::nullopt;
    return n->magnitude;
}

std::optional<std::int64_t> parse_signed(std::span<const std::byte> bytes) {
    auto n = parse_number(bytes);
    if (!n) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!n->negative) {
        if (n->magnitude > kMax) return std::nullopt;
        return static_cast<std::int64_t>(n->magnitude);
    }
    if (n->magnitude > kMax + 1) return std::nullopt;
    if (n->magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(n->magnitude);
}

bool is_zero_block(Block block) {
    return std::all_of(block.begin(), block.end(), [](std::byte b) { return b == std::byte{0}; });
}

bool checksum_matches(Block block) {
    auto stored = parse_unsigned(field(block, kChecksum));
    if (!stored) return false;
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
        const unsigned c = in_field ? ' ' : std::to_integer<unsigned>(block[i]);
        unsigned_sum += c;
        signed_sum += static_cast<std::int8_t>(c);
    }
    return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

bool is_posix_ustar(Block block) {
    static constexpr char kPosixMagic[] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};
    auto magic = field(block, kMagic);
    return std::equal(magic.begin(), magic.end(), std::begin(kPosixMagic),
                      [](std::byte a, char b) { return std::to_integer<char>(a) == b; });
}

IoResult<void> for_each_pax_record(std::span<const std::byte> data,
                                   const std::function<IoResult<void>(const PaxRecord&)>& visit) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const auto malformed = [] { return tl::unexpected(IoError::invalid_data("malformed pax extended header")); };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view rest = text.substr(pos);
        if (rest.find_first_not_of('\0') == std::string_view::npos) break;
        const std::size_t space = rest.find(' ');
        if (space == std::string_view::npos || space == 0 || space > 20) return malformed();
        auto length = parse_decimal(rest.substr(0, space));
        // The length counts the whole record: its own digits, the space, key, "=", value, newline.
        if (!length || *length < space + 3 || *length > rest.size()) return malformed();
        const std::string_view record = rest.substr(0, static_cast<std::size_t>(*length));
        if (record.back() != '\n') return malformed();
        const std::string_view body = record.substr(space + 1, record.size() - space - 2);
        const std::size_t eq = body.find('=');
        if (eq == std::string_view::npos || eq == 0) return malformed();
        if (auto r = visit({body.substr(0, eq), body.substr(eq + 1)}); !r) return r;
        pos += record.size();
    }
    return {};
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> parse_pax_time(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    bool has_fraction = false;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty() || !parse_decimal(fraction.substr(0, std::min<std::size_t>(fraction.size(), 18))) ||
            fraction.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        has_fraction = fraction.find_first_not_of('0') != std::string_view::npos;
        text = text.substr(0, dot);
    }
    auto seconds = parse_decimal(text);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!seconds) return std::nullopt;
    if (!negative) {
        if (*seconds > kMax) return std::nullopt;
        return static_cast<std::int64_t>(*seconds);
    }
    // -1.5 is a time before -1: round towards minus infinity.
    const std::uint64_t magnitude = *seconds + (has_fraction ? 1 : 0);
    if (magnitude < *seconds || magnitude > kMax) return std::nullopt;
    return -static_cast<std::int64_t>(magnitude);
}

}  // namespace ravelbox::tar
