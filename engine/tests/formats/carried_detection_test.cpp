// A request detects a path once and carries the detection to the opening: the opening uses it
// while the archive's files are the ones it looked at, and detects anew once they changed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ravelbox/detect.h"
#include "ravelbox/open.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// A gzip-compressed tar of one small file, made by the tools.
fs::path make_tar_gz(const fs::path& dir) {
    fs::create_directories(dir / "in");
    write_file(dir / "in" / "a.txt", "alpha\n");
    run_ok("tar -C " + quoted(dir / "in") + " -czf " + quoted(dir / "set.tgz") + " a.txt");
    return dir / "set.tgz";
}

TEST(CarriedDetection, UsedWhileTheFilesAreUnchanged) {
    TempDir dir;
    const fs::path archive = make_tar_gz(dir.path());
    auto detection = detect_path(archive);
    ASSERT_TRUE(detection) << error_message(detection.error());
    EXPECT_EQ(detection->detected.format, ArchiveFormat::Tar);
    EXPECT_EQ(detection->detected.compression, StreamCompression::Gzip);
    ASSERT_TRUE(detection->stamp);

    // A carried result that differs from what detection finds shows which one the opening used.
    ListingOptions options;
    options.detection = *detection;
    options.detection->detected.format = ArchiveFormat::Stream;
    JobProgress progress;
    auto listing = open_archive(archive, options, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(listing->format, ArchiveFormat::Stream);
    EXPECT_EQ(listing->compression, StreamCompression::Gzip);
}

TEST(CarriedDetection, DetectedAnewOnceTheFileWasReplaced) {
    TempDir dir;
    const fs::path archive = make_tar_gz(dir.path());
    auto detection = detect_path(archive);
    ASSERT_TRUE(detection) << error_message(detection.error());

    // Another archive under the same name between the request and the opening.
    run_ok("cd " + quoted(dir.path() / "in") + " && zip -q " + quoted(dir.path() / "new.zip") + " a.txt");
    fs::rename(dir.path() / "new.zip", archive);

    ListingOptions options;
    options.detection = *detection;
    JobProgress progress;
    auto listing = open_archive(archive, options, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(listing->format, ArchiveFormat::Zip);
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].path, "a.txt");
}

TEST(CarriedDetection, PathsThatAreNoArchive) {
    TempDir dir;
    fs::create_directories(dir.path() / "folder");
    // A pipe nobody writes to: reading it would wait for ever.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    write_file(dir.path() / "notes.txt", "just words\n");
    struct Case {
        const char* name;
        EngineError::Kind kind;
    };
    const Case cases[] = {
        {"folder", EngineError::Kind::NotArchive},
        {"pipe", EngineError::Kind::NotArchive},
        {"missing", EngineError::Kind::Io},
        {"notes.txt", EngineError::Kind::NotArchive},
    };
    for (const Case& c : cases) {
        auto detection = detect_path(dir.path() / c.name);
        ASSERT_FALSE(detection) << c.name;
        EXPECT_EQ(detection.error().kind(), c.kind) << c.name;
        EXPECT_FALSE(probe_archive(dir.path() / c.name)) << c.name;
    }
}

}  // namespace
}  // namespace ravelbox::test
