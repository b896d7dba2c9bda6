// Tar archives written by python's tarfile from one line per member, for tests that need names,
// links or headers that a tree on disk cannot hold (parent names, absolute links, devices).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ravelbox::test {

// Members are tab-separated lines: "f NAME CONTENT", "d NAME", "l NAME TARGET" (symbolic),
// "h NAME TARGET" (hard), "c NAME" (character device), "p NAME PAXPATH" (a one-byte file whose
// pax path is PAXPATH, "\0" standing for a zero byte). Times are 1600000000, modes 0644 (folders
// 0755), in the pax format.
void make_tar(const std::filesystem::path& archive, const std::vector<std::string>& members);

}  // namespace ravelbox::test
