// JSON text appended by hand, for answers too large to be built as a document first. Values come
// out as compact_json writes them: UTF-8 kept as it is, the quote, the backslash and control
// characters escaped, and every ill-formed UTF-8 sequence (its longest well-formed start, or one
// stray byte) replaced by U+FFFD, so texts from paths never make the writer fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravelbox::app {

void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, std::uint64_t value);
void append_json_number(std::string& out, std::int64_t value);

// How many characters beyond ASCII `text` holds, counted by their lead bytes.
std::size_t count_beyond_ascii(std::string_view text);

// `json`, a JSON text, with every character beyond ASCII written as a \u escape (a surrogate pair
// beyond U+FFFF) and every ill-formed UTF-8 run as \ufffd: it reads back as the same document,
// from text that is ASCII only. Outside strings JSON holds only ASCII, so only strings change.
std::string escape_beyond_ascii(std::string_view json);

}  // namespace ravelbox::app
