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

void append_json_number(std::string& out, std::uint64_t value) { append_integer(out, value); }
void append_json_number(std::string& out, std::int64_t value) { append_integer(out, value); }

}  // namespace ravelbox::app
