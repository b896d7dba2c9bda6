// Every tar target at every level, read back by GNU tar and bsdtar, and every single-file target
// read back by its own command-line tool: what comes out equals what went in.
#include <gtest/gtest.h>

#include "compress/compress_fixture.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

struct TarCase {
    CompressTarget target;
    CompressLevel level;
};

// How each tool is told to read a compressed tar: brotli has no reader built into either tool, and
// GNU tar recognises lz4 frames only when told.
std::string extract_command(const std::string& tool, CompressTarget target, const fs::path& archive) {
    if (target == CompressTarget::TarBr) return "brotli -dc " + quoted(archive) + " | " + tool + " -xf -";
    if (target == CompressTarget::TarLz4 && tool == "tar") return "tar -I lz4 -xf " + quoted(archive);
    return tool + " -xf " + quoted(archive);
}

class TarRoundTrip : public testing::TestWithParam<TarCase> {};

TEST_P(TarRoundTrip, GnuTarAndBsdtarExtractTheSameTree) {
    const auto [target, level] = GetParam();
    TempDir dir;
    const fs::path tree = dir / "src" / "tree";
    make_rich_tree(tree);
    JobProgress progress;
    auto report = compress_job(options_for({tree}, dir / "out", target, level), progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;
    EXPECT_EQ(report->output, dir / "out" / ("tree." + std::string(compress_target_extension(target))));
    EXPECT_EQ(report->bytes_out, fs::file_size(report->output));
    EXPECT_EQ(folder_names(dir / "out"), std::vector<std::string>{report->output.filename().native()});
    EXPECT_EQ(progress.done.load(), report->bytes);
    EXPECT_EQ(progress.files_done.load(), report->files);

    for (const std::string tool : {"tar", "bsdtar"}) {
        SCOPED_TRACE(tool);
        const fs::path out = dir / ("x-" + tool);
        fs::create_directories(out);
        run_ok(extract_command(tool, target, report->output), out);
        ASSERT_TRUE(fs::is_directory(out / "tree"));
        expect_same_tree(out / "tree", tree);
        EXPECT_EQ(full_modes(out / "tree"), full_modes(tree));
    }
}

std::vector<TarCase> tar_cases() {
    std::vector<TarCase> cases;
    for (const auto target : {CompressTarget::TarGz, CompressTarget::TarXz, CompressTarget::TarZst,
                              CompressTarget::TarBz2, CompressTarget::TarLz4, CompressTarget::TarBr})
        for (const auto level : {CompressLevel::Store, CompressLevel::Fast, CompressLevel::Normal, CompressLevel::Best})
            cases.push_back({target, level});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllTargetsAndLevels, TarRoundTrip, testing::ValuesIn(tar_cases()),
                         [](const testing::TestParamInfo<TarCase>& info) {
                             return test_name_of(std::string(compress_target_name(info.param.target)) + "_" +
                                                 std::string(compress_level_name(info.param.level)));
                         });

class SingleRoundTrip : public testing::TestWithParam<TarCase> {};

TEST_P(SingleRoundTrip, TheStreamToolGivesBackTheFile) {
    const auto [target, level] = GetParam();
    static const std::map<CompressTarget, std::string> kTools = {
        {CompressTarget::Gz, "gzip"},   {CompressTarget::Xz, "xz"},   {CompressTarget::Zst, "zstd"},
        {CompressTarget::Bz2, "bzip2"}, {CompressTarget::Lz4, "lz4"}, {CompressTarget::Br, "brotli"}};
    TempDir dir;
    const std::string contents = pseudo_random(200'000, 3, true) + pseudo_random(400'000, 4);
    write_file(dir / "notes.txt", contents);
    JobProgress progress;
    auto report = compress_job(options_for({dir / "notes.txt"}, dir / "out", target, level), progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->output, dir / "out" / ("notes.txt." + std::string(compress_target_extension(target))));
    EXPECT_EQ(report->files, 1u);
    EXPECT_EQ(report->bytes, contents.size());
    EXPECT_EQ(progress.done.load(), contents.size());
    EXPECT_EQ(progress.files_done.load(), 1u);
    run_ok(kTools.at(target) + " -dc " + quoted(report->output) + " > back", dir.path());
    EXPECT_EQ(read_file(dir / "back"), contents);
}

std::vector<TarCase> single_cases() {
    std::vector<TarCase> cases;
    for (const auto target : {CompressTarget::Gz, CompressTarget::Xz, CompressTarget::Zst, CompressTarget::Bz2,
                              CompressTarget::Lz4, CompressTarget::Br})
        for (const auto level : {CompressLevel::Store, CompressLevel::Fast, CompressLevel::Normal, CompressLevel::Best})
            cases.push_back({target, level});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllTargetsAndLevels, SingleRoundTrip, testing::ValuesIn(single_cases()),
                         [](const testing::TestParamInfo<TarCase>& info) {
                             return test_name_of(std::string(compress_target_name(info.param.target)) + "_" +
                                                 std::string(compress_level_name(info.param.level)));
                         });

// The gzip header names the file for a single file and nothing for a tar archive.
TEST(GzipHeaders, NameOnlyInSingleFiles) {
    TempDir dir;
    write_file(dir / "notes.txt", "hello\n");
    JobProgress progress;
    auto single = compress_job(options_for({dir / "notes.txt"}, dir / "out", CompressTarget::Gz), progress);
    ASSERT_TRUE(single) << error_message(single.error());
    const std::string gz = read_file(single->output);
    ASSERT_GT(gz.size(), 20u);
    EXPECT_EQ(gz.substr(0, 3), "\x1F\x8B\x08");
    EXPECT_EQ(gz[3], '\x08');
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(gz.substr(10, 10), std::string("notes.txt") + '\0');

    auto tarred = compress_job(options_for({dir / "notes.txt"}, dir / "out", CompressTarget::TarGz, CompressLevel::Best),
                               progress);
    ASSERT_TRUE(tarred) << error_message(tarred.error());
    const std::string tgz = read_file(tarred->output);
    EXPECT_EQ(tgz[3], '\0');
    EXPECT_EQ(tgz[8], '\x02');  // level 9
    EXPECT_EQ(tgz[9], '\xFF');
    EXPECT_EQ(tarred->output.filename(), "notes.tar.gz");
}

}  // namespace
}  // namespace ravelbox::test
