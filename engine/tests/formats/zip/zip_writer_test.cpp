// Writing ZIP archives: every method at every level, with and without a password, read back by the
// independent tools and by our own reader, and the entry rules that users notice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "compress/zip_entry_options.h"
#include "support/compress_items.h"
#include "support/extract_job.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// A small tree with text, binary, an empty file, a nested folder, a non-ASCII name and a link.
void make_tree(const fs::path& root) {
    fs::create_directories(root / "docs/deep");
    write_file(root / "docs/readme.txt", pseudo_random(40000, 1, true));
    write_file(root / "docs/deep/data.bin", pseudo_random(70000, 2));
    write_file(root / "empty.txt", "");
    write_file(root / "naïve résumé.txt", pseudo_random(3000, 3, true));
    fs::create_directory_symlink("docs/deep", root / "link");
    ::chmod((root / "docs/deep/data.bin").c_str(), 0600);
    ::chmod((root / "docs/readme.txt").c_str(), 0755);
}

struct Case {
    std::string method;
    CompressLevel level;
    bool password;
};

std::string case_name(const Case& c) {
    static constexpr const char* kLevels[] = {"store", "fast", "normal", "best"};
    return c.method + "_" + kLevels[static_cast<int>(c.level)] + (c.password ? "_pw" : "");
}

class ZipMethods : public ::testing::TestWithParam<Case> {};

TEST_P(ZipMethods, ToolsAndOurReaderGetTheTreeBack) {
    const Case c = GetParam();
    TempDir dir;
    make_tree(dir / "src");
    CompressOptions options;
    options.target = CompressTarget::Zip;
    options.level = c.level;
    options.zip_method = c.method;
    std::optional<Password> password;
    if (c.password) password = Password("s3cret pass");
    const fs::path zip = dir / "out.zip";
    JobProgress progress;
    const auto items = items_of(dir / "src");
    auto written = encode_items(items, options, zip, progress, password);
    ASSERT_TRUE(written) << error_message(written.error());
    EXPECT_EQ(progress.files_done.load(), 5u);  // four files and the link

    const std::string pw = c.password ? " -p's3cret pass'" : "";
    run_ok("7zz t" + pw + " " + quoted(zip));
    run_ok("7zz x -snl" + pw + " -o" + quoted(dir / "7zz") + " " + quoted(zip));
    const SnapshotOptions contents{.folder_times = false, .modes = false, .link_groups = false};
    expect_same_tree(dir / "7zz", dir / "src", contents);

    auto ours = extract_with_engine(zip, dir / "ours", password);
    ASSERT_TRUE(ours) << error_message(ours.error());
    expect_same_tree(dir / "ours", dir / "src", SnapshotOptions{.folder_times = false, .link_groups = false});

    const bool plain_method = c.level == CompressLevel::Store || c.method == "stored" || c.method == "deflate";
    if (!c.password || plain_method) {
        // bsdtar reads a link's target with the header and cannot decrypt it there, so with a password
        // it gets an archive of the same items without the link.
        fs::path for_bsdtar = zip;
        if (c.password) {
            auto no_link = items;
            std::erase_if(no_link, [](const CompressItem& item) { return item.kind.link() != nullptr; });
            for_bsdtar = dir / "nolink.zip";
            ASSERT_TRUE(encode_items(no_link, options, for_bsdtar, progress, password));
            fs::create_directory(dir / "bsdtar");
            fs::create_directory_symlink("docs/deep", dir / "bsdtar/link");
        } else {
            fs::create_directory(dir / "bsdtar");
        }
        run_ok("bsdtar -xf " + quoted(for_bsdtar) + (c.password ? " --passphrase 's3cret pass'" : ""), dir / "bsdtar");
        expect_same_tree(dir / "bsdtar", dir / "src", SnapshotOptions{.folder_times = false, .link_groups = false});
    }
    if (!c.password && (plain_method || c.method == "bzip2")) {
        run_ok("unzip -q " + quoted(zip) + " -d " + quoted(dir / "unzip"));
        expect_same_tree(dir / "unzip", dir / "src", SnapshotOptions{.folder_times = false, .link_groups = false});
    }
    if (c.password) {
        EXPECT_NE(run("7zz t -pwrong " + quoted(zip)).status, 0);
        auto wrong = extract_with_engine(zip, dir / "wrong", Password("wrong"));
        EXPECT_FALSE(wrong && wrong->issues.empty());
    }
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const char* method : {"stored", "deflate", "bzip2", "zstd", "xz", "ppmd"})
        for (auto level : {CompressLevel::Store, CompressLevel::Fast, CompressLevel::Normal, CompressLevel::Best})
            for (bool password : {false, true}) cases.push_back({method, level, password});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ZipMethods, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return test_name_of(case_name(info.param)); });

}  // namespace
}  // namespace ravelbox::test
