// Relative paths handled as text ("a/b/c"), without making a path of them.
#pragma once

#include <string_view>

namespace ravelbox {

// The parent of a relative path ("a/b" for "a/b/c", "" for "c").
std::string_view rel_parent(std::string_view rel);

}  // namespace ravelbox
