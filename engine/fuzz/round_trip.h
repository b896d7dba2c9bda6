// What the writer targets share: a small file tree (or one file) made from the input, written
// through the public compress job, read back through the public open and extract jobs, and
// compared with what was written. Only the public ravelbox/ headers are used, so the targets
// follow the application's path and not the engine's inner layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "ravelbox/compress.h"

namespace ravelbox::fuzz {

// Bounds that keep one run at a few milliseconds: the whole tree's file bytes (enough for an
// incompressible tree to need two volumes of the smallest size), its entries, and how deep
// folders nest below the top folder.
inline constexpr std::size_t kMaxTreeBytes = 64 * 1024;
inline constexpr std::size_t kMaxTreeEntries = 24;
inline constexpr std::size_t kMaxTreeDepth = 4;

// The input taken from the front, one value at a time; zeros once it is used up.
class FuzzedBytes {
public:
    explicit FuzzedBytes(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t byte();
    std::uint16_t u16();
    std::span<const std::uint8_t> take(std::size_t n);
    bool empty() const { return at_ >= data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct TreeLimits {
    std::size_t bytes = kMaxTreeBytes;
    std::size_t entries = kMaxTreeEntries;
};

// Makes a folder `root` holding files (some empty), folders (some empty) and links to names
// beside them, with valid, bounded names chosen by the input.
void make_tree(FuzzedBytes& in, const std::filesystem::path& root, TreeLimits limits = {});
// Makes one regular file at `path` from the rest of the input; its name is the caller's.
void make_file(FuzzedBytes& in, const std::filesystem::path& path);
// A name that is valid everywhere the writers may put it: 1-100 characters (ASCII and a few
// composed non-ASCII letters), never "." or "..", no "/".
std::string make_name(FuzzedBytes& in);
// A password of 1-16 printable ASCII characters.
std::string make_password(FuzzedBytes& in);

// Runs the compress job with `options` (inputs: the one path it names; dest_dir: a folder of the
// scratch), then opens the output with the same password, checks the listing against the input
// tree, extracts it and compares the extracted tree with the input: names, kinds, sizes, file
// contents and link targets. Aborts with a message on any difference or failure.
void check_round_trip(const CompressOptions& options, const ScratchDir& scratch);

}  // namespace ravelbox::fuzz
