// Unicode white space at the ends of a text that a user typed or pasted (U+00A0, U+3000, ...).
#pragma once

#include <string_view>

namespace ravelbox {

// `text` without Unicode white space at either end; invalid UTF-8 stops the trimming.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace ravelbox
