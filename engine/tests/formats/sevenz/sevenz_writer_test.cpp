// Writing 7z archives: every level with and without a password (names encrypted or not), read
// back by 7zz and by our own reader, and what the listing shows of coders, blocks and attributes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "formats/sevenz/sevenz_settings.h"
#include "support/compress_items.h"
#include "support/extract_job.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

void make_tree(const fs::path& root) {
    fs::create_directories(root / "docs/deep");
    write_file(root / "docs/readme.txt", pseudo_random(40000, 1, true));
    write_file(root / "docs/deep/data.bin", pseudo_random(70000, 2));
    write_file(root / "empty.txt", "");
    write_file(root / "naïve résumé.txt", pseudo_random(3000, 3, true));
    fs::create_directory(root / "zfolder");
    fs::create_directory_symlink("docs/deep", root / "link");
    ::chmod((root / "docs/deep/data.bin").c_str(), 0600);
    ::chmod((root / "docs/readme.txt").c_str(), 0755);
}

// The value of `key` in each block of a `7zz l -slt` listing, in order.
std::vector<std::string> slt_values(const std::string& listing, const std::string& key) {
    std::vector<std::string> out;
    std::istringstream in(listing);
    std::string line;
    const std::string prefix = key + " = ";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

struct Case {
    const char* name;
    CompressLevel level;
    bool password;
    bool encrypt_names;
    const char* method;  // the Method line 7zz shows for the block
};

class SevenzLevels : public ::testing::TestWithParam<Case> {};

TEST_P(SevenzLevels, ToolsAndOurReaderGetTheTreeBack) {
    const Case c = GetParam();
    TempDir dir;
    make_tree(dir / "src");
    CompressOptions options;
    options.target = CompressTarget::SevenZ;
    options.level = c.level;
    options.encrypt_names = c.encrypt_names;
    std::optional<Password> password;
    if (c.password) password = Password("s3cret pass");
    const fs::path archive = dir / "out.7z";
    JobProgress progress;
    auto written = encode_items(items_of(dir / "src"), options, archive, progress, password);
    ASSERT_TRUE(written) << error_message(written.error());
    EXPECT_EQ(progress.files_done.load(), 5u);  // four files and the link
    EXPECT_EQ(progress.done.load(), 113000u);

    const std::string pw = c.password ? " -p's3cret pass'" : "";
    run_ok("7zz t" + pw + " " + quoted(archive));
    run_ok("7zz x -snl" + pw + " -o" + quoted(dir / "7zz") + " " + quoted(archive));
    const SnapshotOptions no_folder_times{.folder_times = false, .link_groups = false};
    expect_same_tree(dir / "7zz", dir / "src", no_folder_times);

    auto ours = extract_with_engine(archive, dir / "ours", password);
    ASSERT_TRUE(ours) << error_message(ours.error());
    expect_same_tree(dir / "ours", dir / "src", no_folder_times);

    const std::string listing = run_ok("7zz l -slt" + pw + " " + quoted(archive));
    EXPECT_EQ(slt_values(listing, "Solid"), std::vector<std::string>{"+"});
    EXPECT_EQ(slt_values(listing, "Blocks"), std::vector<std::string>{"1"});
    // 7zz names the key-derivation power only when it is not the usual 19.
    const auto methods = slt_values(listing, "Method");
    ASSERT_FALSE(methods.empty());
    EXPECT_EQ(methods.front(), c.method);
    // Folders and empty files stand first, in walk order; then files with data and the link.
    EXPECT_EQ(slt_values(listing, "Path"),
              (std::vector<std::string>{archive.string(), "docs", "docs/deep", "empty.txt", "zfolder",
                                        "docs/deep/data.bin", "docs/readme.txt", "link", "naïve résumé.txt"}));
    const auto attributes = slt_values(listing, "Attributes");
    ASSERT_EQ(attributes.size(), 8u);
    EXPECT_EQ(attributes[0], "D drwxr-xr-x");
    EXPECT_EQ(attributes[2], "A -rw-r--r--");
    EXPECT_EQ(attributes[4], "A -rw-------");
    EXPECT_EQ(attributes[6], "A lrwxrwxrwx");

    if (c.password) {
        EXPECT_NE(run("7zz t -pwrong " + quoted(archive)).status, 0);
        auto wrong = extract_with_engine(archive, dir / "wrong", Password("wrong"));
        EXPECT_FALSE(wrong && wrong->issues.empty());
        // Names are readable without the password unless they are encrypted too.
        const auto bare = run("7zz l -p " + quoted(archive));
        EXPECT_EQ(bare.status == 0, !c.encrypt_names) << bare.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SevenzLevels,
                         ::testing::Values(Case{"store", CompressLevel::Store, false, false, "Copy"},
                                           Case{"fast", CompressLevel::Fast, false, false, "LZMA2:17"},
                                           Case{"normal", CompressLevel::Normal, false, false, "LZMA2:17"},
                                           Case{"best", CompressLevel::Best, false, false, "LZMA2:17"},
                                           Case{"store_pw", CompressLevel::Store, true, false, "Copy 7zAES"},
                                           Case{"normal_pw", CompressLevel::Normal, true, false, "LZMA2:17 7zAES"},
                                           Case{"normal_pw_names", CompressLevel::Normal, true, true,
                                                "LZMA2:17 7zAES"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravelbox::test
