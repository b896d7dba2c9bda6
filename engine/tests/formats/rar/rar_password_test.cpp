// The password rule of RAR archives: encrypted entries need a password to list, a wrong one is
// told from a right one (by the check value where the archive stores one), the right one lists
// and extracts with every stored checksum verified, and an encryption that cannot be read fails
// as unsupported, naming why, never with a wrong success.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "formats/rar/rar3_aes_craft.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

using Kind = EngineError::Kind;
namespace fs = std::filesystem;

struct Case {
    const char* file;
    const char* password;
    std::optional<Kind> without;  // none: lists without a password
    std::optional<Kind> wrong;    // none: the wrong password cannot be told before the data
    std::optional<Kind> right;    // none: lists
};

const Case kCases[] = {
    {"rar5_encrypted.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
    {"rar5_solid_encrypted.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
    {"rar5_encrypted_filenames.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
    {"rar5_solid_encrypted_filenames.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
    // 4.x stores no check value: a wrong password fails the proof's CRC, or the first header's.
    {"rar4_encrypted.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
    {"rar4_encrypted_filenames.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
    {"rar4_solid_encrypted.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
    {"rar4_solid_encrypted_filenames.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
    {"rar_encryption_data.rar", "12345678", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
    {"rar_encryption_header.rar", "12345678", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
    {"rar_encryption_partially.rar", "12345678", Kind::PasswordRequired, Kind::WrongPassword, std::nullopt},
};

std::optional<Kind> outcome_at(const std::filesystem::path& path, std::optional<Password> password) {
    JobProgress progress;
    ListingOptions options;
    options.password = std::move(password);
    auto listing = open_archive(path, options, progress);
    if (listing) return std::nullopt;
    if (listing.error().kind() == Kind::Unsupported) {
        EXPECT_EQ(listing.error().text(), "RAR encryption");
    }
    return listing.error().kind();
}

std::optional<Kind> outcome(const char* file, std::optional<Password> password) {
    return outcome_at(fixtures() / "rar" / file, std::move(password));
}

TEST(RarPassword, ListingFollowsThePasswordRule) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(outcome(c.file, std::nullopt), c.without);
        EXPECT_EQ(outcome(c.file, Password("")), c.without) << "an empty password is none";
        EXPECT_EQ(outcome(c.file, Password("not the one")), c.wrong);
        EXPECT_EQ(outcome(c.file, Password(c.password)), c.right);
    }
}

// The four files of the encrypted fixtures each say where they come from. In the non-solid 5.x
// archive without name encryption d.txt has a password of its own: it is the one file refused.
TEST(RarPassword, RightPasswordExtractsEveryFileVerified) {
    struct Extraction {
        const char* file;
        const char* password;
        std::vector<std::string> refused;
    };
    const Extraction cases[] = {
        {"rar4_encrypted.rar", "password", {"d.txt"}},
        {"rar4_encrypted_filenames.rar", "password", {}},
        // Solid: each file's padding must not reach the decoding of the next one.
        {"rar4_solid_encrypted.rar", "password", {}},
        {"rar4_solid_encrypted_filenames.rar", "password", {}},
        {"rar5_encrypted.rar", "password", {"d.txt"}},
        {"rar5_solid_encrypted.rar", "password", {}},
        {"rar5_encrypted_filenames.rar", "password", {}},
        {"rar5_solid_encrypted_filenames.rar", "password", {}},
    };
    for (const Extraction& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.password);
        TempDir dir;
        auto report = extract_with_engine(fixtures() / "rar" / c.file, dir.path(), Password(c.password));
        ASSERT_TRUE(report) << error_message(report.error());
        std::vector<std::string> refused;
        for (const JobIssue& issue : report->issues) {
            EXPECT_EQ(issue.code, "wrong_password") << issue.detail;
            refused.push_back(issue.path);
        }
        EXPECT_EQ(refused, c.refused);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            if (std::find(refused.begin(), refused.end(), name) != refused.end()) continue;
            EXPECT_EQ(read_file(dir / name), std::string("This is from ") + name) << name;
        }
    }
    for (const char* file : {"rar_encryption_data.rar", "rar_encryption_header.rar", "rar_encryption_partially.rar"}) {
        SCOPED_TRACE(file);
        TempDir dir;
        auto report = extract_with_engine(fixtures() / "rar" / file, dir.path(), Password("12345678"));
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty());
        for (const char* name : {"foo.txt", "bar.txt"})
            EXPECT_EQ(read_file(dir / name), std::string("data of ") + name + "\n") << name;
    }
}

// A 4.x AES file shorter than one cipher block, or not a whole number of blocks: the padding is
// no data, a right password gives the file and a wrong one is told at opening.
TEST(RarPassword, EncryptedFilesOfAnyLengthUpToABlockBoundary) {
    const std::string data = "1234567890abcdefXYZ";
    for (const std::size_t size : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string content = data.substr(0, size);
        write_file(dir / "one.rar", rar3_encrypted_stored("one.dat", content, "TestPass", {1, 2, 3, 4, 5, 6, 7, static_cast<unsigned char>(size)}));
        EXPECT_EQ(outcome_at(dir / "one.rar", Password("test-pass-321")), Kind::WrongPassword);
        fs::create_directories(dir / "out");
        auto report = extract_with_engine(dir / "one.rar", dir / "out", Password("TestPass"));
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;
        EXPECT_EQ(read_file(dir / "out" / "one.dat"), content);
    }
}

// Where only some files are encrypted and the headers are plain, the listing still asks for the
// password; an extraction that runs without one writes the plain files and gives each encrypted
// file an issue of its own, instead of ending the job at the first of them.
TEST(RarPassword, PlainFilesExtractWithoutThePassword) {
    struct Partial {
        const char* file;
        const char* password;
        std::vector<std::string> plain;
        std::vector<std::string> refused;
        const char* content;  // printf-like: the name goes where %s stands
    };
    const Partial cases[] = {
        {"rar_encryption_partially.rar", "12345678", {"bar.txt"}, {"foo.txt"}, "data of %s\n"},
        {"rar4_encrypted.rar", "password", {"a.txt", "c.txt"}, {"b.txt", "d.txt"}, "This is from %s"},
        {"rar5_encrypted.rar", "password", {"a.txt", "c.txt"}, {"b.txt", "d.txt"}, "This is from %s"},
    };
    for (const Partial& c : cases) {
        SCOPED_TRACE(c.file);
        JobProgress progress;
        ListingOptions listing_options;
        listing_options.password = Password(c.password);
        auto listing = open_archive(fixtures() / "rar" / c.file, listing_options, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        listing->password.reset();
        TempDir dir;
        ExtractOptions options;
        options.dest = dir.path();
        options.folder_mode = FolderMode::Never;
        auto report = extract_archive(*listing, options, progress);
        ASSERT_TRUE(report) << error_message(report.error());
        std::vector<std::string> refused;
        for (const JobIssue& issue : report->issues) {
            EXPECT_EQ(issue.code, "password_required") << issue.path << ": " << issue.detail;
            refused.push_back(issue.path);
        }
        EXPECT_EQ(refused, c.refused);
        for (const std::string& name : c.plain) {
            std::string expected = c.content;
            expected.replace(expected.find("%s"), 2, name);
            EXPECT_EQ(read_file(dir / name), expected) << name;
        }
        for (const std::string& name : c.refused) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
}

}  // namespace
}  // namespace ravelbox::test
