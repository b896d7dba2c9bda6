// Writing ZIP archives: every method at every level, with and without a password, read back by the
// independent tools and by our own reader, and the entry rules that users notice.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "formats/zip/zip_archive_writer.h"
#include "formats/zip/zip_entry_options.h"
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

// Writes `items` with the given number of entry workers.
void encode_with_workers(const std::vector<CompressItem>& items, const CompressOptions& options,
                         const std::optional<Password>& password, unsigned workers, const fs::path& zip) {
    JobProgress progress;
    WriteInput input;
    input.options = &options;
    input.progress = &progress;
    input.items = &items;
    input.password = password;
    const int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    BufferedOutput out{UniqueFd(fd)};
    auto written = write_zip_with_workers(input, out, workers);
    ASSERT_TRUE(written) << error_message(written.error());
    ASSERT_TRUE(out.close());
    std::uint64_t files = 0;
    for (const auto& item : items) files += item.kind.is_folder() ? 0 : 1;
    EXPECT_EQ(progress.files_done.load(), files);
}

// Many small entries go to the workers, one past the limit streams with parallel deflate between
// them; the archive must not depend on how many workers there were.
TEST(ZipWorkers, SameBytesForOneAndEightWorkers) {
    TempDir dir;
    make_tree(dir / "src");
    for (int i = 0; i < 40; ++i)
        write_file(dir / "src" / "many" / ("f" + std::to_string(i)), pseudo_random(1000 + 2000 * i, 40 + i, i % 3 != 0));
    const auto small_items = items_of(dir / "src");
    write_file(dir / "src" / "many" / "huge", pseudo_random(7 << 20, 99, true));
    const auto items = items_of(dir / "src");
    for (const char* method : {"deflate", "bzip2", "zstd", "xz", "ppmd", "stored"}) {
        SCOPED_TRACE(method);
        // The large entry only where it takes a path of its own (parallel deflate, stored).
        const bool with_huge = std::string_view(method) == "deflate" || std::string_view(method) == "stored";
        CompressOptions options;
        options.target = CompressTarget::Zip;
        options.level = CompressLevel::Fast;
        options.zip_method = method;
        encode_with_workers(with_huge ? items : small_items, options, std::nullopt, 1, dir / "one.zip");
        encode_with_workers(with_huge ? items : small_items, options, std::nullopt, 8, dir / "eight.zip");
        EXPECT_TRUE(read_bytes(dir / "one.zip") == read_bytes(dir / "eight.zip"));
        run_ok("7zz t " + quoted(dir / "eight.zip"));
    }
    // With a password the salts differ, but every tool still reads what the workers wrote.
    CompressOptions options;
    options.target = CompressTarget::Zip;
    options.level = CompressLevel::Normal;
    encode_with_workers(items, options, Password("pw"), 8, dir / "pw.zip");
    run_ok("7zz t -ppw " + quoted(dir / "pw.zip"));
    auto ours = extract_with_engine(dir / "pw.zip", dir / "ours", Password("pw"));
    ASSERT_TRUE(ours) << error_message(ours.error());
    expect_same_tree(dir / "ours", dir / "src", SnapshotOptions{.folder_times = false, .link_groups = false});
}

INSTANTIATE_TEST_SUITE_P(Table, ZipMethods, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return test_name_of(case_name(info.param)); });

}  // namespace
}  // namespace ravelbox::test
