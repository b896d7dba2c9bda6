// The ZIP listing: kinds, modes and times from the central directory, and the password proof on
// the cheapest encrypted entry.
#include <gtest/gtest.h>

#include <map>

#include "formats/zip/zip_listing.h"
#include "ravelbox/open.h"
#include "support/test_support.h"
#include "common/local_time.h"
#include "common/source.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_ok;
using test::shell_quote;
using test::TempDir;
using test::write_file;

// Makes small archives with a fixture script, 7zz and zip, lists them through list_zip and
// compares the entries or the error kind with what is expected. The password tests damage chosen
// entries of an encrypted archive, so that success or failure reveals which entry the listing
// decrypted to prove the password. Finding the script beside this source file keeps the tests
// independent of the working directory.
const fs::path kFixtureScript = fs::path(__FILE__).parent_path() / "zip_fixture.py";

// Leaving out the password is how tests ask for the PasswordRequired failure. The progress object
// is private to the call, which is why the cancellation test calls list_zip directly.
Result<RawListing> list(const fs::path& zip, const std::optional<Password>& password = std::nullopt) {
    auto src = discover_volumes(zip);
    EXPECT_TRUE(src);
    JobProgress progress;
    return list_zip(*src, password, progress);
}

// Keyed by the stored name bytes, so a directory keeps its trailing slash. If a name occurs twice,
// the later entry wins.
std::map<std::string, RawEntry> by_name(const RawListing& listing) {
    std::map<std::string, RawEntry> out;
    for (const auto& e : listing.entries) out[e.name.bytes] = e;
    return out;
}

// Converts through the machine's own time zone, as the listing must for zoneless ZIP times, so the
// expectations hold in any zone. A local time with no matching instant gives 0; with several, the
// first is taken.
std::int64_t local_instant(int y, int mo, int d, int h, int mi, int s) {
    auto v = local_time_to_unix(LocalDateTime{y, mo, d, h, mi, s});
    return v.empty() ? 0 : v.front();
}

TEST(ZipListing, ModesKindsAndTimesFromTheDirectory) {
    TempDir dir;
    const fs::path zip = dir / "attrs.zip";
    run_ok("python3 " + quoted(kFixtureScript) + " attrs " + quoted(zip));
    auto listing = list(zip);
    ASSERT_TRUE(listing) << error_message(listing.error());
    auto e = by_name(*listing);

    struct Case {
        const char* name;
        EntryKind kind;
        std::optional<std::uint32_t> mode;
        bool backslashes;
    };
    // Modes are octal with the file type on top: 0100444 is a regular file (0100000) with
    // permissions 0444, and 0120777 is a symlink. A nullopt row expects no mode at all, not a
    // default one.
    const Case cases[] = {
        {"dos_readonly.txt", EntryKind::File, 0100444, true},
        {"dos_dir/", EntryKind::Dir, 040775, true},
        {"no_attrs.txt", EntryKind::File, std::nullopt, true},
        {"setuid", EntryKind::File, 0100755, false},  // set-user-ID dropped
        {"link", EntryKind::Symlink, 0120777, false},
        {"ntfs_upper_zero", EntryKind::File, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Must come before the lookups below, since operator[] would quietly insert a default
        // entry for a missing name.
        ASSERT_TRUE(e.count(c.name)) << c.name;
        EXPECT_EQ(e[c.name].kind, c.kind) << c.name;
        EXPECT_EQ(e[c.name].mode, c.mode) << c.name;
        EXPECT_EQ(e[c.name].backslashes, c.backslashes) << c.name;
        // Holds for the symlink too: the listing gives its kind but leaves the target unset.
        EXPECT_FALSE(e[c.name].link_target) << c.name;
    }
    EXPECT_EQ(e["dos_readonly.txt"].mtime, local_instant(2020, 5, 17, 10, 30, 20));
    EXPECT_EQ(e["setuid"].mtime, local_instant(2021, 1, 2, 3, 4, 6));
    for (const char* invalid : {"month_zero", "seconds_30", "feb_30"}) EXPECT_FALSE(e[invalid].mtime) << invalid;
}

class ZipProof : public ::testing::Test {
protected:
    // Three encrypted stored files of 500, 20 and 20 bytes, in that order.
    void SetUp() override {
        fs::create_directories(dir / "src");
        write_file(dir / "src/a", test::pseudo_random(500, 1));
        write_file(dir / "src/b", test::pseudo_random(20, 2));
        write_file(dir / "src/c", test::pseudo_random(20, 3));
        run_ok("7zz a -tzip -mm=Copy -mem=ZipCrypto -ppw " + quoted(zip) + " a b c", dir / "src");
    }

    // A copy of the archive with one byte of an entry's data changed.
    fs::path damaged(std::size_t entry) {
        // Offset arithmetic for entry b: 30 header bytes, 1 name byte, 12 bytes of ZipCrypto
        // header, then 5 more, so byte 48 from the local header changes. The encryption header
        // stays intact, and the damage shows only once the data itself is decrypted and checked.
        // This relies on a local header without an extra field.
        auto src = discover_volumes(zip);
        auto reader = open_zip(*src);
        const auto& rec = reader->entries()[entry];
        auto bytes = test::read_bytes(zip);
        bytes[rec.local_header_offset + 30 + rec.name.size() + 12 + 5] ^= std::byte{0x40};
        const fs::path out = dir / ("damaged-" + std::to_string(entry) + ".zip");
        write_file(out, as_chars(bytes));
        return out;
    }

    // Declared before zip, whose initializer uses it; members are initialized in declaration
    // order.
    TempDir dir;
    fs::path zip = dir / "p.zip";
};

TEST_F(ZipProof, ProvesOnTheFirstOfTheSmallestEntries) {
    // Baseline: the undamaged archive lists with this password, so the failure below comes from
    // the changed byte.
    ASSERT_TRUE(list(zip, Password("pw")));
    // Damage in the second entry (the candidate) fails the proof; damage in the third is unseen.
    auto second = list(damaged(1), Password("pw"));
    ASSERT_FALSE(second);
    // The password is right here, but damaged data in the candidate looks the same as a wrong one.
    EXPECT_EQ(second.error().kind(), EngineError::Kind::WrongPassword);
    EXPECT_TRUE(list(damaged(2), Password("pw")));
    // Entry 0 holds 500 bytes against 20 in the others, so it is not the candidate and its damage
    // goes unnoticed.
    EXPECT_TRUE(list(damaged(0), Password("pw")));
}

TEST_F(ZipProof, EncryptedFlagsAndPasswordRule) {
    auto missing = list(zip);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EngineError::Kind::PasswordRequired);
    auto listing = list(zip, Password("pw"));
    ASSERT_TRUE(listing);
    for (const auto& e : listing->entries) EXPECT_TRUE(e.encrypted);
}

TEST_F(ZipProof, CancelledListingEndsWithCancelled) {
    JobProgress progress;
    // Set before the call, and with the correct password, so the error cannot be a password
    // failure.
    progress.cancel = true;
    auto result = list_zip(*discover_volumes(zip), Password("pw"), progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Cancelled);
}

TEST(ZipListing, OnlyEmptyEncryptedFilesNeedAPasswordButNoProof) {
    TempDir dir;
    write_file(dir / "empty", "");
    run_ok("zip -q -P secret e.zip empty", dir.path());
    auto none = list(dir / "e.zip");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), EngineError::Kind::PasswordRequired);
    // A wrong password is accepted because the only entry is empty and offers no data to test it
    // on; giving none at all still fails above.
    auto any = list(dir / "e.zip", Password("not the password"));
    ASSERT_TRUE(any);
    ASSERT_EQ(any->entries.size(), 1u);
    EXPECT_TRUE(any->entries[0].encrypted);
}

TEST(ZipListing, NotAZipFailsAsCorrupt) {
    TempDir dir;
    write_file(dir / "x.zip", test::pseudo_random(3000, 7));
    auto result = list(dir / "x.zip");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Corrupt);
}

}  // namespace
}  // namespace ravelbox
