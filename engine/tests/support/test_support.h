// Helpers shared by the engine's tests: temporary folders, files, and running the independent
// tools that make fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/reader.h"
#include "common/source.h"

namespace ravelbox::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int status = -1;     // the exit status, or -1 when the command did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs a shell command line in `cwd` (the current folder when empty).
CommandResult run(const std::string& command, const std::filesystem::path& cwd = {});
// Runs it and fails the current test when it does not exit with 0.
std::string run_ok(const std::string& command, const std::filesystem::path& cwd = {});
// The Python interpreter for fixture scripts: the system's when there is one, since a version
// manager's shim costs seconds per start.
std::string python();
// Quotes a text for the shell.
std::string shell_quote(const std::string& text);
// Quotes a path for the shell.
std::string quoted(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, std::string_view contents);
std::string read_file(const std::filesystem::path& path);
std::vector<std::byte> read_bytes(const std::filesystem::path& path);
// Deterministic pseudo-random bytes: compressible when `text` is set, incompressible otherwise.
std::string pseudo_random(std::size_t size, std::uint32_t seed, bool text = false);

// A case's name as a parameterised test's name: every character but letters and digits becomes "_".
std::string test_name_of(std::string_view case_name);

// A reader over a copy of `bytes`, for feeding decoders in tests.
std::unique_ptr<Reader> memory_reader(std::string_view bytes);

// The archive source at `path` (its volume set, if any); fails the current test when there is none.
ArchiveSource source_of(const std::filesystem::path& path);

// The archives kept in tests/fixtures (RAR, cabinet and LHA archives made elsewhere).
std::filesystem::path fixtures();

}  // namespace ravelbox::test
