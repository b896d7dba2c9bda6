// Deliberately damaged RAR archives: each fails as damaged, at the listing or as an issue of the
// extraction, and never passes as clean.
#include <gtest/gtest.h>

#include <filesystem>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

const char* const kDamaged[] = {
    "rar5_bad_tables.rar", "rar5_distance_overflow.rar", "rar5_readtables_overflow.rar", "rar_overflow.rar",
    "rar5_leftshift1.rar", "rar5_leftshift2.rar", "rar5_truncated_huff.rar", "rar_invalid1.rar",
    "rar_endarc_huge.rar", "rar_newsub_huge.rar", "rar_symlink_huge.rar", "rar_ppmd_use_after_free.rar",
    "rar_ppmd_use_after_free2.rar", "rar5_loop_bug.rar", "rar5_block_size_is_too_small.rar",
    "rar5_window_buf_and_size_desync.rar", "rar5_decode_number_out_of_bounds_read.rar",
    "rar5_invalid_dict_reference.rar", "rar5_bytes_remaining_underflow.rar", "rar5_data_ready_pointer_leak.rar",
    "rar5_unpacked_size_exceeds_declared.rar", "rar5_different_winsize_on_merge.rar",
};

TEST(RarDamaged, FailsAsDamagedNeverClean) {
    TempDir dir;
    for (const char* name : kDamaged) {
        SCOPED_TRACE(name);
        JobProgress progress;
        auto listing = open_archive(fixtures() / "rar" / name, ListingOptions{}, progress);
        if (!listing) {
            EXPECT_EQ(listing.error().kind(), EngineError::Kind::Corrupt) << error_message(listing.error());
            continue;
        }
        ExtractOptions options;
        options.dest = dir / name;
        options.folder_mode = FolderMode::Never;
        JobProgress job;
        auto report = extract_archive(*listing, options, job);
        if (!report) {
            EXPECT_EQ(report.error().kind(), EngineError::Kind::Corrupt) << error_message(report.error());
            continue;
        }
        const bool noted = listing->damaged.has_value();
        EXPECT_TRUE(noted || !report->issues.empty()) << "extracted as if whole";
        for (const JobIssue& issue : report->issues) EXPECT_EQ(issue.code, "corrupt") << issue.detail;
    }
}

}  // namespace
}  // namespace ravelbox::test
