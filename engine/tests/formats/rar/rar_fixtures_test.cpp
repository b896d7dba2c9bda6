// The RAR fixtures made elsewhere, each extracted by the engine and compared with what bsdtar
// extracts from the same archive. Where bsdtar fails (its decoder gets some 4.x checksums wrong)
// the engine's extraction must succeed cleanly, which means every stored CRC matched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

enum class Reference { Bsdtar, StoredCrc };

struct Case {
    const char* file;
    Reference reference = Reference::Bsdtar;
};

const Case kCases[] = {
    // 4.x
    {"rar.rar"},
    {"rar_compress_normal.rar"},
    {"rar_compress_best.rar"},
    {"rar_binary_data.rar"},
    {"rar_filter.rar"},
    {"rar_unicode.rar"},
    {"rar_windows.rar"},
    {"rar_subblock.rar"},
    {"rar_noeof.rar"},
    {"rar_sfx.exe"},
    {"rar_multi_lzss_blocks.rar", Reference::StoredCrc},
    {"rar_ppmd_lzss_conversion.rar", Reference::StoredCrc},
    // 5.x
    {"rar5_stored.rar"},
    {"rar5_compressed.rar"},
    {"rar5_multiple_files.rar"},
    {"rar5_multiple_files_solid.rar"},
    {"rar5_solid.rar"},
    {"rar5_arm.rar"},
    {"rar5_blake2.rar"},
    {"rar5_hardlink.rar"},
    {"rar5_symlink.rar"},
    {"rar5_fileattr.rar"},
    {"rar5_win32.rar"},
    {"rar5_owner.rar"},
    {"rar5_unicode.rar"},
    // bsdtar's ZIP reader takes this one for the ZIP archive stored inside it.
    {"rar5_zip_in_rar.rar", Reference::StoredCrc},
    {"rar5_invalid_hash_valid_htime_exfld.rar"},
    {"rar5_only_crypt_exfld.rar"},
    {"rar5_unsupported_exfld.rar"},
    {"rar5_sfx.exe"},
};

class RarFixture : public ::testing::TestWithParam<Case> {};

TEST_P(RarFixture, ExtractsAsTheReferenceDoes) {
    const Case& c = GetParam();
    TempDir dir;
    const fs::path archive = fixtures() / "rar" / c.file;
    const fs::path ours = dir / "ours";
    fs::create_directories(ours);
    auto report = extract_with_engine(archive, ours);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().code << ": " << report->issues.front().detail;
    if (c.reference == Reference::StoredCrc) {
        EXPECT_GT(report->files, 0u);
        return;
    }
    const fs::path theirs = dir / "theirs";
    fs::create_directories(theirs);
    run_ok("bsdtar -xf " + quoted(archive) + " -C " + quoted(theirs));
    expect_same_tree(ours, theirs, SnapshotOptions{.folder_times = false, .modes = false, .link_groups = false});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RarFixture, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return test_name_of(info.param.file); });

}  // namespace
}  // namespace ravelbox::test
