/*
 * Gives tests scratch folders, shell commands, file contents and repeatable sample data. Commands
 * go through popen with their output captured, and run_ok and source_of turn a failure into a
 * gtest expectation, which marks the test failed but lets it continue. File helpers read and write
 * in binary mode, so contents keep their exact bytes.
 */
#include "support/test_support.h"

#include "common/source.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace ravelbox::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ravelbox-test-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so pattern holds the real folder
    // name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Every call here takes an error code, because an exception leaving a destructor would end the
    // test program.
    std::error_code ec;
    // Make read-only folders writable again so that everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The folder gets its permissions before the iterator advances, which is when it is opened
        // for descent. Links are skipped because changing permissions would follow them to a
        // target outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote can't be escaped inside single quotes, so close, escape and reopen: it's
        // becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

CommandResult run(const std::string& command, const fs::path& cwd) {
    // The braces keep a command such as "a; b" together, so neither part runs when the cd fails.
    std::string line = cwd.empty() ? command : "cd " + shell_quote(cwd.string()) + " && { " + command + "; }";
    line += " 2>&1";
    CommandResult result;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code: a shell that exits with 3 gives 3, one ended
    // by a signal gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string run_ok(const std::string& command, const fs::path& cwd) {
    CommandResult r = run(command, cwd);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return r.output;
}

void write_file(const fs::path& path, std::string_view contents) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::byte> read_bytes(const fs::path& path) {
    std::string s = read_file(path);
    std::vector<std::byte> out(s.size());
    if (!s.empty()) std::memcpy(out.data(), s.data(), s.size());
    return out;
}

std::string pseudo_random(std::size_t size, std::uint32_t seed, bool text) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    if (!text) {
        for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
        return out;
    }
    static constexpr std::string_view words[] = {"archive ", "volume ", "entry ", "the ", "of ", "data\n",
                                                 "folder ", "name ", "stream ", "block "};
    // The last word is cut to fit: for size 10, "archive " followed by "volume " gives "archive
    // vo".
    for (std::size_t i = 0; i < size;) {
        const auto w = words[rng() % std::size(words)];
        for (char c : w) {
            if (i >= size) break;
            out[i++] = c;
        }
    }
    return out;
}

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::string test_name_of(std::string_view case_name) {
    std::string name(case_name);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

std::string quoted(const fs::path& path) { return shell_quote(path.string()); }

ArchiveSource source_of(const fs::path& path) {
    auto source = discover_volumes(path);
    EXPECT_TRUE(source) << path;
    // The expectation does not stop the test, so a failed discovery must still return something:
    // an empty source.
    return source ? *source : ArchiveSource{};
}

std::unique_ptr<Reader> memory_reader(std::string_view bytes) {
    std::vector<std::byte> copy(bytes.size());
    if (!bytes.empty()) std::memcpy(copy.data(), bytes.data(), bytes.size());
    return make_memory_source(std::move(copy));
}

fs::path fixtures() { return RAVELBOX_FIXTURES; }

}  // namespace ravelbox::test
