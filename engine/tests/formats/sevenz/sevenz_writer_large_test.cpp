// A 7z job large enough for several LZMA2 workers: 7zz and our reader still get every byte back.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/compress_items.h"
#include "support/extract_job.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

TEST(SevenzTargetLarge, SeveralWorkersWriteOneStreamThatToolsRead) {
    TempDir dir;
    // 40 MiB at level fast: ten chunks of 4 MiB, so the job runs on more than one thread.
    for (int i = 0; i < 5; ++i) {
        const std::string part = pseudo_random(4 << 20, 30 + static_cast<std::uint32_t>(i), i % 2 == 0);
        write_file(dir / "src" / ("part" + std::to_string(i)), part + part);
    }
    CompressOptions options;
    options.target = CompressTarget::SevenZ;
    options.level = CompressLevel::Fast;
    JobProgress progress;
    ASSERT_TRUE(encode_items(items_of(dir / "src"), options, dir / "big.7z", progress, Password("pw")));
    run_ok("7zz t -ppw " + quoted(dir / "big.7z"));
    auto ours = extract_with_engine(dir / "big.7z", dir / "ours", Password("pw"));
    ASSERT_TRUE(ours) << error_message(ours.error());
    expect_same_tree(dir / "ours", dir / "src", SnapshotOptions{.folder_times = false, .link_groups = false});
}

}  // namespace
}  // namespace ravelbox::test
