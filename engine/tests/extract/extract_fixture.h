// A hand-made extraction job for the tests of the writer and the finishing pass: a plan whose root
// is a fresh folder, a context over it, and entries made up on the spot.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "extract/extract_context.h"
#include "support/test_support.h"
#include "extract/output_file.h"

namespace ravelbox::test {

struct Job {
    explicit Job(ConflictPolicy policy = ConflictPolicy::Rename, bool test_run = false) {
        plan.root = dir / "out";
        plan.output = plan.root;
        plan.conflict = policy;
        std::filesystem::create_directory(plan.root);
        ctx = std::make_unique<ExtractContext>(plan, progress);
        ctx->test = test_run;
        if (!test_run) ctx->root = *RootDir::open(plan.root);
    }

    std::filesystem::path out(const std::string& rel) const { return plan.root / rel; }

    static ArchiveEntry entry(const std::string& path, std::uint64_t size = 0) {
        ArchiveEntry e;
        e.path = path;
        e.size = size;
        return e;
    }

    // Creates, writes and finishes one file; gives the file's final path, nothing when skipped.
    Result<std::optional<std::filesystem::path>> write(const std::string& rel, std::string_view data,
                                                      FileAttrs attrs = {}) {
        auto file = create_output_file(*ctx, entry(rel, data.size()), out(rel), attrs);
        if (!file) return tl::unexpected(file.error());
        if (!*file) return std::optional<std::filesystem::path>();
        OutputFile f = std::move(**file);
        if (auto w = write_chunk(f, as_bytes(data)); !w) return tl::unexpected(w.error());
        std::filesystem::path path = f.path();
        if (auto done = finish_output_file(std::move(f)); !done) return tl::unexpected(done.error());
        return std::optional<std::filesystem::path>(path);
    }

    TempDir dir;
    ExtractPlan plan;
    JobProgress progress;
    std::unique_ptr<ExtractContext> ctx;
};

inline mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

inline std::int64_t mtime_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mtim.tv_sec;
}

inline std::optional<std::string> origin_of(const std::filesystem::path& p) {
    char buf[2048];
    const ssize_t n = ::lgetxattr(p.c_str(), "user.xdg.origin.url", buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// Every name in a folder, recursively, as sorted relative paths ("a", "a/b").
inline std::vector<std::string> names_in(const std::filesystem::path& root) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(std::filesystem::symlink_status(root))) return names;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it)
        names.push_back(it->path().lexically_relative(root).native());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ravelbox::test
