// Entry paths made safe, the system junk that archives carry, and numbered names for taken ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace ravelbox {

// Why an entry path has no place below the destination.
enum class PathRefusal : std::uint8_t {
    Unsafe,  // it climbs above its own root
    Empty,   // nothing is left of it
};

// The components of an entry path that can only lie below the destination: cut at the first zero
// byte, split at "/", "." and empty pieces dropped, ".." only within what the path named itself,
// a leading drive prefix ("C:") dropped. Components keep their bytes exactly.
tl::expected<std::vector<std::string>, PathRefusal> sanitize_entry_path(std::string_view path);
// The same components as views into `path`, in `out` (cleared first, its storage reused): an
// extraction asks this of every entry, so it allocates nothing once `out` has grown.
std::optional<PathRefusal> split_entry_path(std::string_view path, std::vector<std::string_view>& out);

// The housekeeping files other systems leave in archives (".DS_Store", "__MACOSX", ...).
bool is_junk_path(std::span<const std::string_view> components);


// "report 2.pdf", "Backup 3.tar.gz", "notes 4": a space and the number before a short extension.
std::string numbered_name(std::string_view name, std::uint32_t n);
// The same folder, its last component numbered.
std::filesystem::path renamed_path(const std::filesystem::path& path, std::uint32_t n);
// folder/name when nothing is there, else the first free numbered form of the name.
std::filesystem::path unique_name(const std::filesystem::path& folder, std::string_view name);

// Whether something is at `path`, not following a final link. A path that cannot be examined for
// any reason but "not found" counts as taken, so that a name we cannot see is never claimed.
bool path_taken(const std::filesystem::path& path);

}  // namespace ravelbox
