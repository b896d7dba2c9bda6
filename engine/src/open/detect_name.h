// The file name detection's checks are given: some formats are recognised by their extension.
#pragma once

#include <filesystem>
#include <string>

namespace ravelbox {

// The file name in lower case; empty for a path without one.
std::string lowercase_file_name(const std::filesystem::path& path);

}  // namespace ravelbox
