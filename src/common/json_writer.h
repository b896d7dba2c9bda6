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

}  // namespace ravelbox::app
