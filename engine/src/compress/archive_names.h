// Names for a new archive: the proposed name, the free output name, and the Unicode forms the
// walk gives entry names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/unicode_space.h"

namespace ravelbox {

// Whether a name is in use for a new archive: the path, its ".part", or with volumes its ".001"
// exists (a dangling link counts). A path that cannot be examined counts as free: creating the
// ".part" exclusively is what really claims the name.
bool output_taken(bool split, const std::filesystem::path& path);

// The path's bytes with the suffix's bytes appended ("x.zip" + ".part").
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Unicode normalisation form C (composed). Text that is not UTF-8 is made so first.
std::string nfc_string(std::string_view text);
// The full Unicode lower-case form, for names compared without regard to case.
std::string unicode_lower(std::string_view text);

// The last component of a path when it is a normal name (not a root, "." or ".."), as text with
// bytes that are not UTF-8 replaced.
std::optional<std::string> last_normal_name(const std::filesystem::path& path);

}  // namespace ravelbox
