// The password rule of RAR archives: encrypted entries need a password to list, a wrong one is
// told from a right one where the archive stores a check value, and an archive whose encryption
// cannot be read fails as unsupported, naming why, never with a wrong success.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "ravelbox/open.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

using Kind = EngineError::Kind;

struct Case {
    const char* file;
    const char* password;
    std::optional<Kind> without;  // none: lists without a password
    std::optional<Kind> wrong;    // none: the wrong password cannot be told before the data
    std::optional<Kind> right;    // none: lists
};

const Case kCases[] = {
    {"rar5_encrypted.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, Kind::Unsupported},
    {"rar5_solid_encrypted.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, Kind::Unsupported},
    {"rar5_encrypted_filenames.rar", "password", Kind::PasswordRequired, Kind::WrongPassword, Kind::Unsupported},
    {"rar4_encrypted.rar", "password", Kind::PasswordRequired, Kind::Unsupported, Kind::Unsupported},
    {"rar4_encrypted_filenames.rar", "password", Kind::PasswordRequired, Kind::Unsupported, Kind::Unsupported},
    {"rar_encryption_data.rar", "12345678", Kind::PasswordRequired, Kind::Unsupported, Kind::Unsupported},
    {"rar_encryption_header.rar", "12345678", Kind::PasswordRequired, Kind::Unsupported, Kind::Unsupported},
};

std::optional<Kind> outcome(const char* file, std::optional<Password> password) {
    JobProgress progress;
    ListingOptions options;
    options.password = std::move(password);
    auto listing = open_archive(fixtures() / "rar" / file, options, progress);
    if (listing) return std::nullopt;
    if (listing.error().kind() == Kind::Unsupported) {
        EXPECT_EQ(listing.error().text(), "RAR encryption");
    }
    return listing.error().kind();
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

}  // namespace
}  // namespace ravelbox::test
