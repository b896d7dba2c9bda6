// Replacing this process with another program: the last step of a restart into a new executable.
#pragma once

#include <filesystem>
#include <string>

namespace ravelbox::app {

// Replaces this process with the program at `path`, started with no arguments and none of this
// process's descriptors beyond the standard three; returns only on failure, with the reason.
std::string exec_program(const std::filesystem::path& path);

}  // namespace ravelbox::app
