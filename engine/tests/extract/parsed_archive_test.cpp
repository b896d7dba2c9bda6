// The listing keeps what it parsed (a ZIP central directory, a 7z header and the keys derived from
// the password) and the extraction uses it, unless the archive's files changed in between.
#include <gtest/gtest.h>

#include <filesystem>

#include "ravelbox/extract.h"
#include "formats/sevenz/sevenz_coders.h"
#include "ravelbox/open.h"
#include "formats/sevenz/sevenz_test_util.h"
#include "support/extract_to.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::run_ok;
using test::shell_quote;
using test::extract_to;
using test::TempDir;

void expect_same_tree(const fs::path& source, const fs::path& extracted) {
    const auto r = test::run("diff -r " + shell_quote(source.string()) + " " + shell_quote(extracted.string()));
    EXPECT_EQ(r.status, 0) << r.output;
}

// An encrypted header and encrypted data: the listing derives the key once, for the header and
// the password proof, and the extraction derives none. A listing without the kept state (as a
// caller may build by hand) still extracts, deriving the key itself.
TEST(ParsedArchive, SevenzExtractionDerivesNoKeyAgain) {
    TempDir dir;
    test::make_sevenz_tree(dir / "src");
    const fs::path archive = dir / "a.7z";
    run_ok("7zz a -t7z -bd -mhe=on -ppass " + shell_quote(archive.string()) + " src", dir.path());

    JobProgress progress;
    ListingOptions lo;
    lo.password = Password("pass");
    const std::uint64_t before_listing = sevenz_key_derivations();
    auto listing = open_archive(archive, lo, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(sevenz_key_derivations() - before_listing, 1u);
    ASSERT_NE(listing->parsed, nullptr);

    const std::uint64_t before = sevenz_key_derivations();
    auto report = extract_to(*listing, dir / "kept");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty());
    EXPECT_EQ(sevenz_key_derivations(), before);
    expect_same_tree(dir / "src", dir / "kept" / "src");

    ArchiveListing by_hand = *listing;
    by_hand.parsed.reset();
    by_hand.parsed_stamp.reset();
    const std::uint64_t before_hand = sevenz_key_derivations();
    auto again = extract_to(by_hand, dir / "parsed");
    ASSERT_TRUE(again) << error_message(again.error());
    EXPECT_GT(sevenz_key_derivations(), before_hand);
    expect_same_tree(dir / "src", dir / "parsed" / "src");
}

// The archive is rewritten in place between listing and extraction with one of the same size and
// layout but other data: the directory kept from the listing would name the old checksums, so the
// extraction must read the archive anew and write what it holds now.
TEST(ParsedArchive, ZipRewrittenInPlaceIsReadAgain) {
    TempDir dir;
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    test::write_file(dir / "one" / "note.txt", "the first version");
    test::write_file(dir / "two" / "note.txt", "an other version!");
    run_ok("zip -q -0 -X ../one.zip note.txt", dir / "one");
    run_ok("zip -q -0 -X ../two.zip note.txt", dir / "two");
    const std::string replacement = test::read_file(dir / "two.zip");
    ASSERT_EQ(fs::file_size(dir / "one.zip"), replacement.size());

    JobProgress progress;
    auto listing = open_archive(dir / "one.zip", {}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_NE(listing->parsed, nullptr);
    test::write_file(dir / "one.zip", replacement);

    auto report = extract_to(*listing, dir / "out");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;
    EXPECT_EQ(test::read_file(dir / "out" / "note.txt"), "an other version!");
}

}  // namespace
}  // namespace ravelbox
