// .xz files of several blocks, whose listing decodes the blocks side by side into the stream
// cache: the entries and the extracted tree are those of decoding in order, whatever the block
// layout; damage gives no bytes that decoding in order would not; files that are not one plain
// stream (several streams, padding) and a cache that fills up fall back to decoding in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "streams/stream_cache.h"
#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/cache_limit.h"
#include "support/extract_to.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::python;
using test::quoted;
using test::run_ok;
using test::CacheLimit;
using test::extract_to;
using test::TempDir;

const fs::path kMakeTree = fs::path(__FILE__).parent_path().parent_path().parent_path() / "extract" / "make_tree.py";

Result<ArchiveListing> list(const fs::path& archive) {
    JobProgress progress;
    return open_archive(archive, {}, progress);
}

bool has_cache(const ArchiveListing& listing) {
    return dynamic_cast<const StreamCache*>(listing.parsed.get()) != nullptr;
}

std::vector<std::string> names(const ArchiveListing& listing) {
    std::vector<std::string> out;
    for (const ArchiveEntry& e : listing.entries) out.push_back(e.path + ":" + std::to_string(e.size));
    return out;
}

// A tree with some bulk, its tar, and the tar as .xz in several layouts; and its cpio as .xz.
class Sources {
public:
    static Sources& get() {
        static Sources s;
        return s;
    }
    fs::path src() const { return dir_ / "src"; }
    fs::path path(const std::string& name) const { return dir_ / name; }

private:
    Sources() {
        run_ok(python() + " " + quoted(kMakeTree) + " src", dir_.path());
        test::write_file(dir_ / "src" / "top" / "bulk.bin", test::pseudo_random(3 << 20, 5, false));
        test::write_file(dir_ / "src" / "top" / "text.txt", test::pseudo_random(2 << 20, 6, true));
        run_ok("tar -C src -cf plain.tar top", dir_.path());
        // Blocks without sizes in their headers (one thread), with them (several), and blocks
        // larger than the cache's chunks.
        run_ok("xz -2 -T1 --block-size=100000 -c plain.tar > small-blocks.tar.xz && "
               "xz -2 -T4 --block-size=300000 -c plain.tar > sized-blocks.tar.xz && "
               "xz -2 -T2 --block-size=2500000 -c plain.tar > large-blocks.tar.xz",
               dir_.path());
        // Two streams one after the other, and a stream followed by padding.
        run_ok("head -c 2000000 plain.tar | xz -2 -T2 --block-size=200000 -c > two-streams.tar.xz && "
               "tail -c +2000001 plain.tar | xz -2 -T2 --block-size=200000 -c >> two-streams.tar.xz && "
               "cp sized-blocks.tar.xz padded.tar.xz && head -c 8 /dev/zero >> padded.tar.xz",
               dir_.path());
        run_ok("cd src && find top | cpio --quiet -o -H newc > ../plain.cpio && cd .. && "
               "xz -2 -T4 --block-size=300000 -c plain.cpio > sized-blocks.cpio.xz",
               dir_.path());
    }
    TempDir dir_;
};

TEST(XzBlocks, EveryLayoutListsAndExtractsAsDecodingInOrder) {
    const Sources& s = Sources::get();
    test::SnapshotOptions compare;
    compare.link_groups = false;  // cpio's hard links come back as links; the tar tree has them too
    // The cache's frames kept as they are, and mostly compressed (blocks decoded side by side share
    // what may be kept).
    for (std::uint64_t raw : {std::uint64_t{1} << 40, std::uint64_t{3} << 19}) {
        test::CacheRawBudget budget(raw);
        for (const char* name : {"small-blocks.tar.xz", "sized-blocks.tar.xz", "large-blocks.tar.xz",
                                 "two-streams.tar.xz", "padded.tar.xz", "sized-blocks.cpio.xz"}) {
            std::optional<ArchiveListing> in_order;
            {
                CacheLimit none(0);
                auto listing = list(s.path(name));
                ASSERT_TRUE(listing) << name << ": " << error_message(listing.error());
                in_order = std::move(*listing);
            }
            auto listing = list(s.path(name));
            ASSERT_TRUE(listing) << name << ": " << error_message(listing.error());
            EXPECT_FALSE(listing->damaged) << name;
            EXPECT_TRUE(has_cache(*listing)) << name;
            EXPECT_EQ(names(*listing), names(*in_order)) << name;
            TempDir out;
            auto report = extract_to(*listing, out / "x");
            ASSERT_TRUE(report) << name << ": " << error_message(report.error());
            EXPECT_TRUE(report->issues.empty()) << name << ": " << report->issues.front().detail;
            test::expect_same_tree(out / "x" / "top", s.src() / "top", compare);
        }
    }
}

// A damaged block: the listing is damaged where decoding in order finds it damaged, lists no entry
// that decoding in order does not, and the extraction writes no file other than as archived.
TEST(XzBlocks, DamageGivesNothingThatDecodingInOrderWouldNot) {
    const Sources& s = Sources::get();
    TempDir dir;
    for (const char* name : {"small-blocks.tar.xz", "large-blocks.tar.xz"}) {
        const fs::path damaged = dir / name;
        fs::copy_file(s.path(name), damaged);
        // A byte in the middle of the file, inside some block's packed data.
        run_ok("printf '\\125' | dd of=" + quoted(damaged) + " bs=1 seek=$(($(stat -c %s " + quoted(damaged) +
                   ") / 2)) conv=notrunc status=none",
               dir.path());
        std::optional<ArchiveListing> in_order;
        {
            CacheLimit none(0);
            auto listing = list(damaged);
            ASSERT_TRUE(listing) << name;
            in_order = std::move(*listing);
        }
        ASSERT_TRUE(in_order->damaged) << name;
        auto listing = list(damaged);
        ASSERT_TRUE(listing) << name << ": " << error_message(listing.error());
        ASSERT_TRUE(listing->damaged) << name;
        EXPECT_EQ(*listing->damaged, *in_order->damaged) << name;
        EXPECT_FALSE(has_cache(*listing)) << name;
        const auto ours = names(*listing);
        const auto theirs = names(*in_order);
        ASSERT_LE(ours.size(), theirs.size()) << name;
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin())) << name;

        TempDir out;
        auto report = extract_to(*listing, out / "x");
        ASSERT_TRUE(report) << name << ": " << error_message(report.error());
        EXPECT_FALSE(report->issues.empty()) << name;
        for (const auto& entry : fs::recursive_directory_iterator(out / "x")) {
            if (!entry.is_regular_file()) continue;
            const fs::path rel = fs::relative(entry.path(), out / "x");
            EXPECT_EQ(test::read_file(entry.path()), test::read_file(s.src() / rel)) << name << ": " << rel;
        }
    }
}

// A cache that fills up while the blocks are decoded: the listing is made again in order, whole.
TEST(XzBlocks, ACacheThatFillsUpFallsBackToDecodingInOrder) {
    const Sources& s = Sources::get();
    CacheLimit small(300000);
    auto listing = list(s.path("sized-blocks.tar.xz"));
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_FALSE(listing->damaged);
    EXPECT_FALSE(has_cache(*listing));
    TempDir out;
    auto report = extract_to(*listing, out / "x");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty());
    test::expect_same_tree(out / "x" / "top", s.src() / "top");
}

}  // namespace
}  // namespace ravelbox
