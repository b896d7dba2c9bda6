// The decoded stream that the listing of a compressed tar or cpio keeps for the extraction: the
// extraction reads it instead of decoding again, the trees are the same with and without it, a
// cache that cannot be made or fills up is simply not used, and an archive that changed after
// its listing is read anew (and reported as changed when its entries no longer match).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "streams/stream_cache.h"
#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/cache_limit.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::python;
using test::quoted;
using test::run_ok;
using test::CacheLimit;
using test::CacheRawBudget;
using test::TempDir;

const fs::path kMakeTree = fs::path(__FILE__).parent_path().parent_path().parent_path() / "extract" / "make_tree.py";

// Points TMPDIR elsewhere for one test.
class TempFolder {
public:
    explicit TempFolder(const fs::path& folder) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempFolder() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

private:
    std::optional<std::string> old_;
};

bool has_cache(const ArchiveListing& listing) {
    return dynamic_cast<const StreamCache*>(listing.parsed.get()) != nullptr;
}

Result<JobReport> extract_listing(const ArchiveListing& listing, const fs::path& dest, bool test_run = false,
                                  std::optional<std::vector<std::uint64_t>> selection = std::nullopt) {
    JobProgress progress;
    ExtractOptions options;
    options.dest = dest;
    options.folder_mode = FolderMode::Never;
    options.test = test_run;
    options.selection = std::move(selection);
    return extract_archive(listing, options, progress);
}

Result<ArchiveListing> list(const fs::path& archive) {
    JobProgress progress;
    return open_archive(archive, {}, progress);
}

// One tree, made once, archived with every codec that keeps a cache, as tar and as cpio.
class Archives {
public:
    static Archives& get() {
        static Archives a;
        return a;
    }
    fs::path src() const { return dir_ / "src"; }
    fs::path path(const std::string& name) const { return dir_ / name; }

private:
    Archives() {
        run_ok(python() + " " + quoted(kMakeTree) + " src", dir_.path());
        // Some bulk, so that the stream spans many reads of the cache.
        test::write_file(dir_ / "src" / "top" / "bulk.bin", test::pseudo_random(1 << 20, 21, true));
        run_ok("tar -C src -cf plain.tar top", dir_.path());
        run_ok("xz -k -T0 -c plain.tar > a.tar.xz && lzma -k -c plain.tar > a.tar.lzma && "
               "bzip2 -k -c plain.tar > a.tar.bz2 && brotli -q 5 -c plain.tar > a.tar.br",
               dir_.path());
        // gzip in two members, cut inside an entry's data: the cache must carry the stream across.
        run_ok("head -c 700001 plain.tar | gzip -c > a.tar.gz && tail -c +700002 plain.tar | gzip -c >> a.tar.gz",
               dir_.path());
        run_ok("cd src && find top | cpio --quiet -o -H newc > ../plain.cpio", dir_.path());
        run_ok("xz -c plain.cpio > a.cpio.xz && bzip2 -c plain.cpio > a.cpio.bz2 && gzip -c plain.cpio > a.cpio.gz",
               dir_.path());
    }
    TempDir dir_;
};

struct CachedCase {
    const char* name;
};

class CachedStreams : public testing::TestWithParam<CachedCase> {};

// With the cache and without it, the extraction gives the tree the archive was made from; with it,
// the extraction reads the cache (so the archive is decoded once), whether its frames are kept as
// they are, compressed, or some of each.
TEST_P(CachedStreams, SameTreeWithAndWithoutTheCache) {
    const Archives& a = Archives::get();
    const fs::path archive = a.path(GetParam().name);
    TempDir out;
    test::SnapshotOptions compare;
    compare.link_groups = false;  // cpio's hard links come back as links; the tar tree has them too
    for (std::uint64_t raw : {std::uint64_t{1} << 40, std::uint64_t{0}, std::uint64_t{3} << 19}) {
        CacheRawBudget budget(raw);
        const fs::path to = out / ("cached-" + std::to_string(raw));
        auto listing = list(archive);
        ASSERT_TRUE(listing) << error_message(listing.error());
        ASSERT_TRUE(has_cache(*listing));
        const std::uint64_t reads = stream_cache_reads();
        auto report = extract_listing(*listing, to);
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;
        EXPECT_EQ(stream_cache_reads(), reads + 1);
        test::expect_same_tree(to / "top", a.src() / "top", compare);
    }
    {
        CacheLimit none(0);
        auto listing = list(archive);
        ASSERT_TRUE(listing) << error_message(listing.error());
        EXPECT_FALSE(has_cache(*listing));
        const std::uint64_t reads = stream_cache_reads();
        auto report = extract_listing(*listing, out / "decoded");
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;
        EXPECT_EQ(stream_cache_reads(), reads);
        test::expect_same_tree(out / "decoded" / "top", a.src() / "top", compare);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CachedStreams,
                         testing::Values(CachedCase{"a.tar.xz"}, CachedCase{"a.tar.lzma"}, CachedCase{"a.tar.bz2"},
                                         CachedCase{"a.tar.br"}, CachedCase{"a.tar.gz"}, CachedCase{"a.cpio.xz"},
                                         CachedCase{"a.cpio.bz2"}, CachedCase{"a.cpio.gz"}),
                         [](const auto& info) { return test::test_name_of(info.param.name); });

// A test run and a selection read the cache too, and one listing serves several extractions.
TEST(StreamCache, TestRunsAndSelectionsReadTheCache) {
    const Archives& a = Archives::get();
    auto listing = list(a.path("a.tar.xz"));
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_TRUE(has_cache(*listing));
    TempDir out;
    const std::uint64_t reads = stream_cache_reads();
    auto tested = extract_listing(*listing, out / "test", true);
    ASSERT_TRUE(tested) << error_message(tested.error());
    EXPECT_TRUE(tested->issues.empty());
    EXPECT_FALSE(fs::exists(out / "test"));

    std::optional<std::uint64_t> bulk;
    for (const ArchiveEntry& entry : listing->entries)
        if (entry.path == "top/bulk.bin") bulk = entry.index;
    ASSERT_TRUE(bulk);
    auto picked = extract_listing(*listing, out / "pick", false, std::vector<std::uint64_t>{*bulk});
    ASSERT_TRUE(picked) << error_message(picked.error());
    EXPECT_TRUE(picked->issues.empty());
    // A selection is placed below its common folder.
    EXPECT_TRUE(test::read_file(out / "pick" / "bulk.bin") == test::read_file(a.src() / "top" / "bulk.bin"));
    EXPECT_EQ(stream_cache_reads(), reads + 2);
}

// A temporary folder that cannot hold the cache (not a folder at all, which refuses even root), or
// a cache that fills its limit: the listing keeps none and the extraction decodes the archive.
TEST(StreamCache, ACacheThatCannotBeWrittenFallsBack) {
    const Archives& a = Archives::get();
    TempDir dir;
    test::write_file(dir / "not-a-folder", "x");
    struct Setting {
        const char* name;
        std::optional<fs::path> tmpdir;
        std::optional<std::uint64_t> limit;
    };
    for (const Setting& s : {Setting{"unwritable folder", dir / "not-a-folder", std::nullopt},
                             Setting{"full after a few bytes", std::nullopt, 4096}}) {
        std::optional<TempFolder> folder;
        if (s.tmpdir) folder.emplace(*s.tmpdir);
        CacheLimit limit(s.limit);
        for (const char* name : {"a.tar.xz", "a.cpio.bz2"}) {
            auto listing = list(a.path(name));
            ASSERT_TRUE(listing) << s.name << ": " << error_message(listing.error());
            EXPECT_FALSE(has_cache(*listing)) << s.name;
            const fs::path out = dir / (std::string(s.name) + name);
            auto report = extract_listing(*listing, out);
            ASSERT_TRUE(report) << s.name << ": " << error_message(report.error());
            EXPECT_TRUE(report->issues.empty()) << s.name;
            EXPECT_TRUE(test::read_file(out / "top" / "bulk.bin") == test::read_file(a.src() / "top" / "bulk.bin")) << s.name;
        }
    }
}

// Rewritten after the listing: the cache is not used (it holds the old bytes). When the new
// archive's entries no longer match the listed ones the extraction fails as changed; when they
// do, it writes what the archive holds now.
TEST(StreamCache, AnArchiveChangedAfterItsListingIsReadAnew) {
    TempDir dir;
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    fs::create_directories(dir / "three");
    test::write_file(dir / "one" / "note.txt", "the first version");
    test::write_file(dir / "two" / "note.txt", "a second version, longer than the first");
    test::write_file(dir / "three" / "note.txt", "the third version");
    for (const char* v : {"one", "two", "three"})
        run_ok(std::string("tar --mtime=@1600000000 -C ") + v + " -cf - note.txt | xz -c > " + v + ".tar.xz", dir.path());

    auto listing = list(dir / "one.tar.xz");
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_TRUE(has_cache(*listing));
    fs::copy_file(dir / "two.tar.xz", dir / "one.tar.xz", fs::copy_options::overwrite_existing);
    auto changed = extract_listing(*listing, dir / "out-two");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind(), EngineError::Kind::Corrupt);
    EXPECT_NE(error_message(changed.error()).find("archive changed"), std::string::npos) << error_message(changed.error());

    // Same entries, other bytes (the file's time moved so the stamp differs even within a second).
    fs::copy_file(dir / "three.tar.xz", dir / "one.tar.xz", fs::copy_options::overwrite_existing);
    fs::last_write_time(dir / "one.tar.xz", fs::last_write_time(dir / "one.tar.xz") + std::chrono::hours(1));
    const std::uint64_t reads = stream_cache_reads();
    auto report = extract_listing(*listing, dir / "out-three");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(stream_cache_reads(), reads);
    EXPECT_EQ(test::read_file(dir / "out-three" / "note.txt"), "the third version");
}

}  // namespace
}  // namespace ravelbox
