// The compress job from request to report: the refusals and their texts, the output name, the
// walk's order, filters and issues, and what is left on disk after a failure.
#include <gtest/gtest.h>

#include "compress/compress_fixture.h"

namespace ravelbox::test {
namespace {

// The member names of a tar archive, in order, as GNU tar lists them.
std::vector<std::string> tar_members(const fs::path& archive) {
    const std::string listing = run_ok("tar -tf " + quoted(archive));
    std::vector<std::string> names;
    for (std::size_t at = 0; at < listing.size();) {
        const auto end = listing.find('\n', at);
        names.push_back(listing.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

Result<CompressReport> run_job(const CompressOptions& options) {
    JobProgress progress;
    return compress_job(options, progress);
}

TEST(CompressJob, RefusalsComeFirstAndTouchNothing) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    fs::create_directories(dir / "folder");
    fs::create_symlink("a.txt", dir / "link");
    const fs::path dest = dir / "never" / "made";
    struct Case {
        std::string name;
        CompressOptions options;
        std::string text;
    };
    auto with = [&](std::vector<fs::path> inputs, CompressTarget target, auto&& change) {
        CompressOptions o = options_for(std::move(inputs), dest, target);
        change(o);
        return o;
    };
    const auto same = [](CompressOptions&) {};
    const std::vector<Case> cases = {
        {"no_inputs", with({}, CompressTarget::TarGz, same), "nothing to compress"},
        {"single_two_files", with({dir / "a.txt", dir / "b.txt"}, CompressTarget::Gz, same),
         "this format compresses exactly one file"},
        {"single_folder", with({dir / "folder"}, CompressTarget::Xz, same), "this format compresses exactly one file"},
        {"single_link", with({dir / "link"}, CompressTarget::Zst, same), "this format compresses exactly one file"},
        {"single_missing", with({dir / "gone"}, CompressTarget::Br, same), "this format compresses exactly one file"},
        {"zip_password_not_ascii", with({dir / "a.txt"}, CompressTarget::Zip,
                                        [](CompressOptions& o) { o.password = Password("p\xC3\xA4ss"); }),
         "zip passwords must be ASCII, use 7z"},
        {"zip_method_read_only", with({dir / "a.txt"}, CompressTarget::Zip,
                                      [](CompressOptions& o) { o.zip_method = " LZMA "; }),
         "zip compression method LZMA is supported for reading only"},
        {"zip_method_deflate64", with({dir / "a.txt"}, CompressTarget::Zip,
                                      [](CompressOptions& o) { o.zip_method = "Deflate64"; }),
         "zip compression method Deflate64 is supported for reading only"},
        {"zip_method_unknown", with({dir / "a.txt"}, CompressTarget::Zip,
                                    [](CompressOptions& o) { o.zip_method = "brotli"; }),
         "unknown zip compression method: brotli"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_job(c.options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), EngineError::Kind::Unsupported);
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
}

TEST(CompressJob, AcceptedVariantsOfTheChecks) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    struct Case {
        std::string name;
        CompressTarget target;
        std::optional<std::string> password;
        std::optional<std::string> method;
    };
    // None of these may fail a check; the ZIP and 7z writers themselves may still be missing.
    const std::vector<Case> cases = {
        {"seven_z_password_not_ascii", CompressTarget::SevenZ, "p\xC3\xA4ss", std::nullopt},
        {"tar_ignores_password", CompressTarget::TarGz, "p\xC3\xA4ss", std::nullopt},
        {"zip_method_spaces", CompressTarget::Zip, std::nullopt, " XZ "},
        {"zip_method_blank", CompressTarget::Zip, std::nullopt, "   "},
        {"seven_z_ignores_method", CompressTarget::SevenZ, std::nullopt, "lzma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompressOptions o = options_for({dir / "a.txt"}, dir / c.name, c.target);
        if (c.password) o.password = Password(*c.password);
        o.zip_method = c.method;
        auto result = run_job(o);
        if (!result) {
            const std::string& text = result.error().text();
            EXPECT_EQ(text.find("ASCII"), std::string::npos) << text;
            EXPECT_EQ(text.find("compression method"), std::string::npos) << text;
            EXPECT_EQ(folder_names(dir / c.name), std::vector<std::string>{});
        }
        EXPECT_TRUE(fs::is_directory(dir / c.name));
    }
}

TEST(CompressJob, OutputNames) {
    TempDir dir;
    write_file(dir / "a.txt", pseudo_random(100'000, 1));
    struct Case {
        std::string name;
        std::optional<std::string> archive_name;
        std::vector<std::string> present;  // already in the destination
        std::optional<std::uint64_t> split;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"from_input", std::nullopt, {}, std::nullopt, "a.tar.gz"},
        {"trimmed", "  My Archive  ", {}, std::nullopt, "My Archive.tar.gz"},
        {"blank_name_suggests", "  ", {}, std::nullopt, "a.tar.gz"},
        {"separators", "x/y\\z", {}, std::nullopt, "x_y_z.tar.gz"},
        {"taken", "Archive", {"Archive.tar.gz"}, std::nullopt, "Archive 2.tar.gz"},
        {"part_taken", "Archive", {"Archive.tar.gz.part"}, std::nullopt, "Archive 2.tar.gz"},
        {"volume_taken", "Archive", {"Archive.tar.gz.001"}, 1 << 20, "Archive 2.tar.gz"},
        {"volume_ignored_without_split", "Archive", {"Archive.tar.gz.001"}, std::nullopt, "Archive.tar.gz"},
        {"several_taken", "Archive", {"Archive.tar.gz", "Archive 2.tar.gz.part", "Archive 3.tar.gz"}, std::nullopt,
         "Archive 4.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dest = dir / c.name;
        fs::create_directories(dest);
        for (const auto& name : c.present) write_file(dest / name, "theirs");
        CompressOptions o = options_for({dir / "a.txt"}, dest, CompressTarget::TarGz);
        o.name = c.archive_name;
        o.split = c.split;
        auto report = run_job(o);
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_EQ(report->output, dest / c.expected);
        // What was there is untouched, another job's ".part" included.
        for (const auto& name : c.present) EXPECT_EQ(read_file(dest / name), "theirs") << name;
        EXPECT_EQ(folder_names(dest).size(), c.present.size() + 1);
    }
}

TEST(CompressJob, SmallVolumeSizeIsRaisedTo64KiB) {
    TempDir dir;
    write_file(dir / "a.bin", pseudo_random(100'000, 2));
    CompressOptions o = options_for({dir / "a.bin"}, dir / "out", CompressTarget::TarGz);
    o.split = 1000;
    auto report = run_job(o);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->output, dir / "out" / "a.tar.gz.001");
    EXPECT_EQ(fs::file_size(dir / "out" / "a.tar.gz.001"), 65536u);
    EXPECT_EQ(fs::file_size(dir / "out" / "a.tar.gz.002"), report->bytes_out - 65536u);
    EXPECT_EQ(folder_names(dir / "out"), (std::vector<std::string>{"a.tar.gz.001", "a.tar.gz.002"}));
}

TEST(CompressJob, WalkOrderTopNamesLinksAndNormalForm) {
    TempDir dir;
    fs::create_directories(dir / "a" / "docs" / "B");
    fs::create_directories(dir / "b" / "Docs");
    write_file(dir / "a" / "docs" / "b.txt", "1");
    write_file(dir / "a" / "docs" / "B" / "z", "2");
    write_file(dir / "a" / "docs" / "a\xCC\x81.txt", "nfd");  // á in decomposed form
    write_file(dir / "b" / "Docs" / "c", "3");
    fs::create_directories(dir / "real" / "sub");
    write_file(dir / "real" / "sub" / "f", "4");
    fs::create_symlink(dir / "real", dir / "to_folder");
    fs::create_symlink("a/docs/b.txt", dir / "to_file");
    fs::create_symlink("nowhere", dir / "dangling");
    CompressOptions o = options_for({dir / "a" / "docs", dir / "b" / "Docs", dir / "to_folder", dir / "to_file",
                                     dir / "dangling"},
                                    dir / "out", CompressTarget::TarGz);
    auto report = run_job(o);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->output, dir / "out" / "Archive.tar.gz");
    const std::vector<std::string> expected = {
        "docs/", "docs/B/", "docs/B/z", "docs/a\xCC\x81.txt", "docs/b.txt",
        "Docs 2/", "Docs 2/c",
        // A link to a folder given as an input stands for the folder.
        "to_folder/", "to_folder/sub/", "to_folder/sub/f",
        "to_file",
    };
    std::vector<std::string> members = tar_members(report->output);
    // The walk sorts by the names on disk, then stores them composed.
    std::vector<std::string> want = expected;
    want[3] = "docs/\xC3\xA1.txt";
    EXPECT_EQ(members, want);
    ASSERT_EQ(report->issues.size(), 1u);
    EXPECT_EQ(report->issues[0].path, (dir / "dangling").native());
    EXPECT_EQ(report->issues[0].code, "unreadable");
    EXPECT_EQ(report->issues[0].detail.rfind("IO error for operation on " + (dir / "dangling").native() + ": ", 0), 0u)
        << report->issues[0].detail;
    EXPECT_EQ(report->files, 6u);  // five files and one link
    EXPECT_EQ(report->dirs, 5u);
    EXPECT_EQ(report->skipped, 1u);
    EXPECT_EQ(report->bytes, 7u);
    const std::string link = run_ok("tar -tvf " + quoted(report->output) + " to_file");
    EXPECT_NE(link.find("to_file -> a/docs/b.txt"), std::string::npos) << link;
}

TEST(CompressJob, JunkSpecialFilesAndTheIssueLimit) {
    TempDir dir;
    const fs::path tree = dir / "t";
    fs::create_directories(tree / "__MACOSX" / "inner");
    write_file(tree / "__MACOSX" / "inner" / "x", "junk");
    write_file(tree / ".DS_Store", "junk");
    write_file(tree / "._res", "junk");
    write_file(tree / "keep", "keep");
    fs::create_directories(tree / "sockets");
    for (int i = 0; i < 101; ++i) make_socket(tree / "sockets" / ("s" + std::to_string(1000 + i)));
    write_file(dir / ".DS_Store", "wanted");

    CompressOptions o = options_for({tree, dir / ".DS_Store"}, dir / "out", CompressTarget::TarGz);
    o.skip_junk = true;
    auto report = run_job(o);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(tar_members(report->output), (std::vector<std::string>{"t/", "t/keep", "t/sockets/", ".DS_Store"}));
    ASSERT_EQ(report->issues.size(), 100u);
    EXPECT_EQ(report->skipped, 101u);
    EXPECT_EQ(report->issues[0], (JobIssue{(tree / "sockets" / "s1000").native(), "unsupported", "special file"}));
    EXPECT_EQ(report->issues[99].path, (tree / "sockets" / "s1099").native());
    EXPECT_EQ(report->files, 2u);

    // Without the filter the junk is archived like anything else.
    o.skip_junk = false;
    auto all = run_job(o);
    ASSERT_TRUE(all);
    EXPECT_EQ(tar_members(all->output).size(), 9u);
}

TEST(CompressJob, OwnOutputInsideAnInputIsLeftOut) {
    TempDir dir;
    write_file(dir / "t" / "f", "x");
    // The destination lies inside the input and already holds an older archive of the same name.
    fs::create_directories(dir / "t" / "out");
    write_file(dir / "t" / "out" / "t.tar.gz", "older");
    auto report = run_job(options_for({dir / "t"}, dir / "t" / "out", CompressTarget::TarGz));
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->output, dir / "t" / "out" / "t 2.tar.gz");
    // The older archive is someone's file and goes in; our own ".part" does not.
    EXPECT_EQ(tar_members(report->output), (std::vector<std::string>{"t/", "t/f", "t/out/", "t/out/t.tar.gz"}));
}

TEST(CompressJob, FailuresAfterTheNameIsChosenLeaveOnlyWhatWasThere) {
    TempDir dir;
    const fs::path dest = dir / "out";
    fs::create_directories(dest);
    write_file(dest / "Archive.tar.gz.part", "another job");
    write_file(dir / "socket_only" / "keep_dir_marker", "");
    fs::remove(dir / "socket_only" / "keep_dir_marker");
    make_socket(dir / "sock");

    struct Case {
        std::string name;
        std::vector<fs::path> inputs;
        bool cancel;
        EngineError::Kind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no_usable_name", {dir / "socket_only", fs::path("/")}, false, EngineError::Kind::Unsupported,
         "cannot archive /"},
        {"nothing_collected", {dir / "sock"}, false, EngineError::Kind::Unsupported, "nothing to compress"},
        {"cancelled_before_the_walk", {dir / "socket_only"}, true, EngineError::Kind::Cancelled, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompressOptions o = options_for(c.inputs, dest, CompressTarget::TarGz);
        o.name = "Archive";
        JobProgress progress;
        progress.cancel = c.cancel;
        auto result = compress_job(o, progress);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.kind);
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_EQ(folder_names(dest), std::vector<std::string>{"Archive.tar.gz.part"});
        EXPECT_EQ(read_file(dest / "Archive.tar.gz.part"), "another job");
    }
}

}  // namespace
}  // namespace ravelbox::test
