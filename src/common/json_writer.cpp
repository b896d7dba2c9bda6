#include "common/json_writer.h"

#include <array>
#include <charconv>

namespace ravelbox::app {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes from `s` form one well-formed UTF-8 character, or, negated, how many make the
// longest start of one that breaks off (at least 1): those are replaced by one U+FFFD and reading
// goes on after them. `s[0]` is at least 0x80.
int utf8_length(const unsigned char* s, std::size_t left) {
    const unsigned char lead = s[0];
    int need;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range; later ones are always 80..BF
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (static_cast<std::size_t>(k) >= left) return -k;
        const unsigned char c = s[k];
        if (c < low || c > high) return -k;
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
        constexpr std::string_view hex = "0123456789abcdef";
        const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(code, sizeof code);
    }
    }
}

void append_unit(std::string& out, unsigned unit) {
    constexpr std::string_view hex = "0123456789abcdef";
    const char code[] = {'\\', 'u', hex[(unit >> 12) & 0xF], hex[(unit >> 8) & 0xF], hex[(unit >> 4) & 0xF], hex[unit & 0xF]};
    out.append(code, sizeof code);
}

// The code point of a well-formed UTF-8 character of `length` bytes.
unsigned decode_utf8(const unsigned char* s, int length) {
    static constexpr unsigned kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    unsigned code = s[0] & kLeadMask[length];
    for (int k = 1; k < length; ++k) code = (code << 6) | (s[k] & 0x3F);
    return code;
}

template <typename T>
void append_integer(std::string& out, T value) {
    std::array<char, 24> digits;
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    out.push_back('"');
    std::size_t plain = 0;  // start of the bytes not yet written, which need no change
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const int length = utf8_length(s + i, n - i);
            if (length > 0) {
                i += static_cast<std::size_t>(length);
                continue;
            }
            out.append(text.data() + plain, i - plain);
            out += kReplacement;
            i += static_cast<std::size_t>(-length);
            plain = i;
            continue;
        }
        out.append(text.data() + plain, i - plain);
        append_escape(out, c);
        plain = ++i;
    }
    out.append(text.data() + plain, n - plain);
    out.push_back('"');
}

std::size_t count_beyond_ascii(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        count += byte >= 0x80 && (byte & 0xC0) != 0x80;  // any byte beyond ASCII but a continuation
    }
    return count;
}

std::string escape_beyond_ascii(std::string_view json) {
    const auto* s = reinterpret_cast<const unsigned char*>(json.data());
    const std::size_t n = json.size();
    std::string out;
    out.reserve(n + n / 4);
    std::size_t plain = 0;
    std::size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        out.append(json.data() + plain, i - plain);
        const int length = utf8_length(s + i, n - i);
        if (length < 0) {
            append_unit(out, 0xFFFD);
            i += static_cast<std::size_t>(-length);
        } else {
            const unsigned code = decode_utf8(s + i, length);
            if (code >= 0x10000) {
                append_unit(out, 0xD800 + ((code - 0x10000) >> 10));
                append_unit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                append_unit(out, code);
            }
            i += static_cast<std::size_t>(length);
        }
        plain = i;
    }
    out.append(json.data() + plain, n - plain);
    return out;
}

void append_json_number(std::string& out, std::uint64_t value) { append_integer(out, value); }
void append_json_number(std::string& out, std::int64_t value) { append_integer(out, value); }

}  // namespace ravelbox::app
