// Inputs that change between the walk and their read, for every archive target: a file that grew
// or shrank is archived with an issue that says so, a vanished file is left out with an issue (7z
// ends the job instead), and a symbolic link put in a file's place is never followed. The
// archives are read back by independent tools.
#include <gtest/gtest.h>

#include <algorithm>

#include "compress/compress_fixture.h"

namespace ravelbox::test {
namespace {

struct TargetCase {
    CompressTarget target;
    // The command that extracts the archive (at "{}") into the working folder.
    std::string extract;
    // Whether an entry holds the file as it is when read (its size written after the data) rather
    // than the size the walk saw, cut or padded with zeros.
    bool current_size;
    // Whether a file that cannot be opened any more ends the job instead of being left out.
    bool unopenable_ends_job = false;
};

const std::string kKept = pseudo_random(70'000, 31);
const std::string kSecret = "never archived: reached only through a link";

std::string extract_command(const TargetCase& c, const fs::path& archive) {
    std::string command = c.extract;
    command.replace(command.find("{}"), 2, quoted(archive));
    return command + " >/dev/null";
}

class ChangedInputs : public testing::TestWithParam<TargetCase> {};

TEST_P(ChangedInputs, AreReportedAndNoLinkIsFollowed) {
    const TargetCase& c = GetParam();
    TempDir dir;
    const fs::path tree = dir / "src" / "t";
    write_file(tree / "a_kept", kKept);
    write_file(tree / "grows", std::string(10, 'g'));
    write_file(tree / "shrinks", std::string(5000, 's'));
    write_file(tree / "vanishes", std::string(700, 'v'));
    write_file(tree / "zlinked", std::string(20, 'z'));
    write_file(tree / "zz_last", "after them all");
    write_file(dir / "secret", kSecret);

    JobProgress progress;
    int changes = 0;
    // Once the walk has seen every file and before any is read.
    progress.test_hook = [&](JobPoint point, std::uint64_t) {
        if (point != JobPoint::InputsCollected) return;
        ++changes;
        write_file(tree / "grows", std::string(3000, 'G'));
        write_file(tree / "shrinks", std::string(100, 'S'));
        if (c.unopenable_ends_job) return;
        fs::remove(tree / "vanishes");
        fs::remove(tree / "zlinked");
        fs::create_symlink(dir / "secret", tree / "zlinked");
    };
    auto report = compress_job(options_for({tree}, dir / "out", c.target), progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(changes, 1);
    if (c.unopenable_ends_job) {
        ASSERT_EQ(report->issues.size(), 2u);
        EXPECT_EQ(report->skipped, 0u);
        EXPECT_EQ(report->files, 6u);
        const fs::path out = dir / "x";
        fs::create_directories(out);
        run_ok(extract_command(c, report->output), out);
        EXPECT_EQ(read_file(out / "t" / "grows"), std::string(3000, 'G'));
        EXPECT_EQ(read_file(out / "t" / "shrinks"), std::string(100, 'S'));
        EXPECT_EQ(read_file(out / "t" / "a_kept"), kKept);
    }
    if (c.unopenable_ends_job) return;

    // Two files are left out, the changed ones are in with a note each, in item order.
    ASSERT_EQ(report->issues.size(), 4u);
    EXPECT_EQ(report->issues[0],
              (JobIssue{"t/grows", "unreadable",
                        "file changed size while being archived: 10 bytes when listed, 3000 bytes when read"}));
    EXPECT_EQ(report->issues[1],
              (JobIssue{"t/shrinks", "unreadable",
                        "file changed size while being archived: 5000 bytes when listed, 100 bytes when read"}));
    EXPECT_EQ(report->issues[2], (JobIssue{"t/vanishes", "unreadable", "No such file or directory (os error 2)"}));
    EXPECT_EQ(report->issues[3], (JobIssue{"t/zlinked", "unreadable", "Too many levels of symbolic links (os error 40)"}));
    EXPECT_EQ(report->skipped, 2u);
    EXPECT_EQ(report->files, 4u);
    EXPECT_EQ(progress.files_done.load(), 6u);

    const fs::path out = dir / "x";
    fs::create_directories(out);
    run_ok(extract_command(c, report->output), out);
    EXPECT_EQ(folder_names(out / "t"), (std::vector<std::string>{"a_kept", "grows", "shrinks", "zz_last"}));
    EXPECT_EQ(read_file(out / "t" / "a_kept"), kKept);
    EXPECT_EQ(read_file(out / "t" / "zz_last"), "after them all");
    if (c.current_size) {
        EXPECT_EQ(read_file(out / "t" / "grows"), std::string(3000, 'G'));
        EXPECT_EQ(read_file(out / "t" / "shrinks"), std::string(100, 'S'));
    } else {
        EXPECT_EQ(read_file(out / "t" / "grows"), std::string(10, 'G'));
        EXPECT_EQ(read_file(out / "t" / "shrinks"), std::string(100, 'S') + std::string(4900, '\0'));
    }
    // Nothing of the link's target reached the archive, in any form.
    if (c.target == CompressTarget::Zip || c.target == CompressTarget::SevenZ) {
        const std::string listing = run_ok("7zz l -slt " + quoted(report->output));
        EXPECT_EQ(listing.find("zlinked"), std::string::npos) << listing;
    }
}

// 7z ends the job on a symbolic link put in a file's place or a file gone: with the open's own
// failure, the link never followed and nothing left behind.
TEST(SevenzChangedInputs, AnUnopenableFileEndsTheJob) {
    const TargetCase c{CompressTarget::SevenZ, "", true, true};
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link put in its place" : "file gone");
        TempDir dir;
        const fs::path tree = dir / "src" / "t";
        write_file(tree / "a_kept", kKept);
        write_file(tree / "b_changed", "plain");
        write_file(dir / "secret", kSecret);
        JobProgress progress;
        progress.test_hook = [&](JobPoint point, std::uint64_t) {
            if (point != JobPoint::InputsCollected) return;
            fs::remove(tree / "b_changed");
            if (link) fs::create_symlink(dir / "secret", tree / "b_changed");
        };
        auto report = compress_job(options_for({tree}, dir / "out", c.target), progress);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().kind(), EngineError::Kind::Io);
        EXPECT_NE(error_message(report.error()).find(link ? "(os error 40)" : "(os error 2)"), std::string::npos)
            << error_message(report.error());
        EXPECT_EQ(folder_names(dir / "out"), std::vector<std::string>{});
    }
}

// Every file of the job gone: the archive still opens, empty of data; 7z ends the job instead.
TEST_P(ChangedInputs, AllFilesGoneLeavesAReadableArchiveOrEndsTheJob) {
    const TargetCase& c = GetParam();
    TempDir dir;
    const fs::path tree = dir / "src" / "t";
    write_file(tree / "one", "1111");
    write_file(tree / "two", "2222");
    JobProgress progress;
    progress.test_hook = [&](JobPoint point, std::uint64_t) {
        if (point == JobPoint::InputsCollected) fs::remove_all(tree);
    };
    auto report = compress_job(options_for({tree}, dir / "out", c.target), progress);
    if (c.unopenable_ends_job) {
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().kind(), EngineError::Kind::Io);
        return;
    }
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->issues.size(), 2u);
    EXPECT_EQ(report->skipped, 2u);
    EXPECT_EQ(report->files, 0u);
    const fs::path out = dir / "x";
    fs::create_directories(out);
    run_ok(extract_command(c, report->output), out);
    EXPECT_EQ(folder_names(out / "t"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveTargets, ChangedInputs,
    testing::Values(TargetCase{CompressTarget::Zip, "7zz x -bd -y {}", true},
                    TargetCase{CompressTarget::SevenZ, "7zz x -bd -y {}", true, true},
                    TargetCase{CompressTarget::TarGz, "tar -xf {}", false},
                    TargetCase{CompressTarget::TarXz, "tar -xf {}", false},
                    TargetCase{CompressTarget::TarZst, "tar -xf {}", false},
                    TargetCase{CompressTarget::TarBz2, "tar -xf {}", false},
                    TargetCase{CompressTarget::TarLz4, "tar -I lz4 -xf {}", false},
                    TargetCase{CompressTarget::TarBr, "brotli -dc {} | tar -xf -", false}),
    [](const testing::TestParamInfo<TargetCase>& info) {
        std::string name(compress_target_extension(info.param.target));
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

}  // namespace
}  // namespace ravelbox::test
