// Paths shown as text. Linux paths are bytes; what reaches the page or a log line is made valid
// UTF-8 first (each invalid run becomes U+FFFD).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ravelbox::app {

std::string path_text(const std::filesystem::path& path);

// The last component when it is a plain name (trailing separators and "." ignored); none for
// "", "/", "." and a path ending in "..".
std::optional<std::string> last_name_text(const std::filesystem::path& path);

// Whether two paths name the same thing component by component: repeated separators, a trailing
// separator and interior "." components do not matter; nothing is resolved on disk.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ravelbox::app
