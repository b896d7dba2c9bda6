#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ravelbox/extract.h"
#include "formats/sevenz/sevenz_extract.h"
#include "ravelbox/open.h"
#include "formats/sevenz/sevenz_test_util.h"
#include "support/extract_job.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::extract_with_engine;
using test::run_ok;
using test::shell_quote;

fs::path make_archive(const TempDir& dir, const std::string& name, const std::string& switches) {
    const fs::path archive = dir / name;
    run_ok("7zz a -t7z -bd -snl " + shell_quote(archive.string()) + " src " + switches, dir.path());
    return archive;
}

void make_tree(const TempDir& dir) {
    test::make_sevenz_tree(dir / "src");
    fs::create_symlink("nested/deeper/leaf.txt", dir / "src" / "link");
    for (int i = 0; i < 6; ++i)
        test::write_file(dir / "src" / "many" / ("f" + std::to_string(i)), test::pseudo_random(5000 + i, 40 + i, true));
}

// The extracted tree equals the source: contents, empty files and folders, and the link itself.
void expect_same_tree(const fs::path& source, const fs::path& extracted) {
    const auto r = test::run("diff -r --no-dereference " + shell_quote(source.string()) + " " +
                             shell_quote(extracted.string()));
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(SevenzExtract, ExtractsSolidAndMultiBlockArchivesWhole) {
    struct Case {
        const char* name;
        const char* switches;
    };
    const Case cases[] = {{"solid", "-ms=on"}, {"blocks", "-ms=off"}, {"twoPerBlock", "-ms=2f -m0=BZip2"},
                          {"bcj2", "-mf=BCJ2"}, {"encryptedHeader", "-mhe=on -ppass"}};
    TempDir dir;
    make_tree(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = make_archive(dir, std::string(c.name) + ".7z", c.switches);
        const fs::path out = dir / (std::string("out-") + c.name);
        const bool pw = std::string(c.switches).find("-p") != std::string::npos;
        auto report = extract_with_engine(archive, out, pw ? std::optional<Password>(Password("pass")) : std::nullopt);
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;
        expect_same_tree(dir / "src", out / "src");
        EXPECT_EQ(fs::read_symlink(out / "src" / "link"), "nested/deeper/leaf.txt");
    }
}

// Archives that are not one plain file: numbered volumes, and a 7z behind an executable stub.
TEST(SevenzExtract, ExtractsVolumesAndArchivesBehindAStub) {
    TempDir dir;
    make_tree(dir);
    make_archive(dir, "v.7z", "-v32k");
    ASSERT_TRUE(fs::exists(dir / "v.7z.004"));
    const fs::path plain = make_archive(dir, "p.7z", "-ms=off");
    std::string stub(1024, '\0');
    stub[0] = 'M', stub[1] = 'Z', stub[60] = 64;
    stub.replace(64, 4, std::string("PE\0\0", 4));
    stub[64 + 6] = 1;                      // one section, its raw data ending at 1024
    stub[88 + 20] = 0, stub[88 + 21] = 4;
    test::write_file(dir / "setup.exe", stub + test::read_file(plain));
    for (const char* name : {"v.7z.001", "setup.exe"}) {
        SCOPED_TRACE(name);
        const fs::path out = dir / (std::string("out-") + name);
        auto report = extract_with_engine(dir / name, out);
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty());
        expect_same_tree(dir / "src", out / "src");
    }
}

TEST(SevenzExtract, SelectedFilesOnly) {
    TempDir dir;
    make_tree(dir);
    const fs::path archive = make_archive(dir, "a.7z", "");
    JobProgress progress;
    auto listing = open_archive(archive, {}, progress);
    ASSERT_TRUE(listing);
    std::vector<std::uint64_t> pick;
    for (const auto& e : listing->entries)
        if (e.path == "src/many/f3" || e.path == "src/text.txt") pick.push_back(e.index);
    ASSERT_EQ(pick.size(), 2u);
    auto report = extract_with_engine(archive, dir / "out", std::nullopt, pick);
    ASSERT_TRUE(report) << error_message(report.error());
    // A selection drops the leading folder its entries share ("src").
    EXPECT_EQ(test::read_file(dir / "out" / "many" / "f3"), test::read_file(dir / "src" / "many" / "f3"));
    EXPECT_EQ(test::read_file(dir / "out" / "text.txt"), test::read_file(dir / "src" / "text.txt"));
    EXPECT_FALSE(fs::exists(dir / "out" / "many" / "f2"));
    EXPECT_FALSE(fs::exists(dir / "out" / "program.bin"));
}

// A damaged byte in a solid block: the file it hits and every selected file after it in the block
// get an issue and are not left on disk; the files before it and the other blocks are extracted.
TEST(SevenzExtract, DamagedBlockLosesItsRestWithIssues) {
    TempDir dir;
    fs::create_directories(dir / "src");
    for (int i = 0; i < 6; ++i)
        test::write_file(dir / "src" / ("f" + std::to_string(i) + ".txt"), test::pseudo_random(1000, 70 + i, true));
    const fs::path archive = make_archive(dir, "a.7z", "-m0=Delta:1 -ms=3f");
    // Delta-coded data keeps its size: the files lie one after another from byte 32, in the order
    // of the header, and a changed byte changes every later byte of its block.
    auto decoded = test::decode_archive(archive);
    ASSERT_EQ(decoded.blocks, 2u);
    std::string bytes = test::read_file(archive);
    bytes[32 + 1000 + 10] ^= 0x55;  // inside the second file of the first block
    test::write_file(archive, bytes);
    auto report = extract_with_engine(archive, dir / "out");
    ASSERT_TRUE(report) << error_message(report.error());
    std::vector<std::string> paths;
    for (const auto& issue : report->issues) {
        paths.push_back(issue.path);
        EXPECT_EQ(issue.code, "corrupt");
        EXPECT_EQ(issue.detail, "archive is damaged: ChecksumVerificationFailed");
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"src/f1.txt", "src/f2.txt"}));
    EXPECT_EQ(test::read_file(dir / "out" / "src" / "f0.txt"), test::read_file(dir / "src" / "f0.txt"));
    EXPECT_FALSE(fs::exists(dir / "out" / "src" / "f1.txt"));
    EXPECT_FALSE(fs::exists(dir / "out" / "src" / "f2.txt"));
    for (int i = 3; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_EQ(test::read_file(dir / "out" / "src" / name), test::read_file(dir / "src" / name));
    }
}

TEST(SevenzExtract, EmptyFilesWithoutAnyBlock) {
    TempDir dir;
    fs::create_directories(dir / "src" / "d");
    test::write_file(dir / "src" / "empty", "");
    const fs::path archive = make_archive(dir, "a.7z", "");
    auto report = extract_with_engine(archive, dir / "out");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "src" / "empty"));
    EXPECT_TRUE(fs::is_directory(dir / "out" / "src" / "d"));
}

TEST(SevenzExtract, ArchiveChangedWhileOpen) {
    TempDir dir;
    make_tree(dir);
    const fs::path archive = make_archive(dir, "a.7z", "");
    JobProgress progress;
    auto listing = open_archive(archive, {}, progress);
    ASSERT_TRUE(listing);
    fs::remove(archive);
    run_ok("7zz a -t7z -bd " + shell_quote(archive.string()) + " src/text.txt", dir.path());
    ExtractOptions options;
    options.dest = dir / "out";
    auto report = extract_archive(*listing, options, progress);
    ASSERT_FALSE(report);
    EXPECT_EQ(error_message(report.error()), "archive is damaged: archive changed while it was open");
}

TEST(SevenzExtract, CancelledJobLeavesNothing) {
    TempDir dir;
    make_tree(dir);
    const fs::path archive = make_archive(dir, "a.7z", "-ms=off");
    JobProgress progress;
    auto listing = open_archive(archive, {}, progress);
    ASSERT_TRUE(listing);
    progress.cancel = true;
    ExtractOptions options;
    options.dest = dir / "out";
    auto report = extract_archive(*listing, options, progress);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), EngineError::Kind::Cancelled);
    EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
}

// A cancel while several workers write: the job ends as cancelled and no file it made is left.
TEST(SevenzExtract, CancelWhileWorkersRun) {
    TempDir dir;
    fs::create_directories(dir / "src");
    for (int i = 0; i < 32; ++i)
        test::write_file(dir / "src" / ("f" + std::to_string(i)), test::pseudo_random(600'000, 90 + i, true));
    const fs::path archive = make_archive(dir, "a.7z", "-ms=off");
    JobProgress progress;
    auto listing = open_archive(archive, {}, progress);
    ASSERT_TRUE(listing);
    ExtractOptions options;
    options.dest = dir / "out";
    options.folder_mode = FolderMode::Always;
    progress.test_hook = [&progress](JobPoint point, std::uint64_t count) {
        if (point == JobPoint::FileDone && count == 2) progress.cancel = true;
    };
    auto report = extract_archive(*listing, options, progress);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), EngineError::Kind::Cancelled);
    EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
}

TEST(SevenzExtract, WorkerPlan) {
    struct Case {
        std::size_t blocks;
        unsigned processors;
        unsigned workers;
        unsigned threads;
    };
    const Case cases[] = {{2, 1, 1, 1}, {1, 4, 1, 4}, {100, 16, 8, 1}, {3, 16, 3, 1}, {1, 0, 1, 1}, {5, 0, 1, 1}};
    for (const auto& c : cases) {
        const SevenzWorkerPlan plan = sevenz_worker_plan(c.blocks, c.processors);
        EXPECT_EQ(plan.workers, c.workers) << c.blocks << " blocks, " << c.processors << " processors";
        EXPECT_EQ(plan.decoder_threads, c.threads);
    }
}

}  // namespace
}  // namespace ravelbox
