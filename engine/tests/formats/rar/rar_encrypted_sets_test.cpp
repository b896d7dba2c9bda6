// Encrypted RAR 3 volume sets made by the original 3.00 archiver, with the data alone encrypted
// and with the headers encrypted too, named the old way (.rar, .r00) and the new (.partNN.rar):
// the one file runs on from the first volume into the second, and decrypts across the boundary
// to the exact bytes it was made from (kept beside the sets), opened from either volume; without
// a password it is asked for, and a wrong one is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;
using Kind = EngineError::Kind;

// Every set holds this one file.
constexpr const char* kName = "bigtext_64k.bin";
constexpr std::size_t kSize = 65536;

fs::path kept(const char* name) { return fixtures() / "rar3sets" / name; }

Result<ArchiveListing> list(const fs::path& archive, std::optional<Password> password) {
    JobProgress progress;
    ListingOptions options;
    options.password = std::move(password);
    return open_archive(archive, options, progress);
}

TEST(RarEncryptedSets, DecryptAcrossTheVolumeBoundaryFromEitherVolume) {
    // Each set as kept, and the names its volumes must have to be found as a set: the sets named
    // the new way are kept under other names and given theirs here.
    const struct {
        const char* kept[2];
        const char* named[2];
    } sets[] = {
        {{"encrypted_multivol_rar300.rar", "encrypted_multivol_rar300.r00"},
         {"encrypted_multivol_rar300.rar", "encrypted_multivol_rar300.r00"}},
        {{"encrypted_newnaming_rar300.vol1", "encrypted_newnaming_rar300.vol2"},
         {"encrypted_newnaming_rar300.part01.rar", "encrypted_newnaming_rar300.part02.rar"}},
        {{"header_encrypted_multivol_rar300.rar", "header_encrypted_multivol_rar300.r00"},
         {"header_encrypted_multivol_rar300.rar", "header_encrypted_multivol_rar300.r00"}},
        {{"header_encrypted_newnaming_rar300.vol1", "header_encrypted_newnaming_rar300.vol2"},
         {"header_encrypted_newnaming_rar300.part01.rar", "header_encrypted_newnaming_rar300.part02.rar"}},
    };
    for (const auto& set : sets) {
        TempDir volumes;
        for (int i = 0; i < 2; ++i) fs::copy_file(kept(set.kept[i]), volumes / set.named[i]);
        for (const char* opened : set.named) {
            SCOPED_TRACE(opened);
            const fs::path archive = volumes / opened;

            for (const std::optional<Password>& none : {std::optional<Password>{}, std::optional<Password>{Password("")}}) {
                auto listing = list(archive, none);
                ASSERT_FALSE(listing);
                EXPECT_EQ(listing.error().kind(), Kind::PasswordRequired) << error_message(listing.error());
            }
            auto wrong = list(archive, Password("passwore"));
            ASSERT_FALSE(wrong);
            EXPECT_EQ(wrong.error().kind(), Kind::WrongPassword) << error_message(wrong.error());

            auto listing = list(archive, Password("password"));
            ASSERT_TRUE(listing) << error_message(listing.error());
            ASSERT_EQ(listing->entries.size(), 1u);
            EXPECT_EQ(listing->entries.front().path, kName);
            EXPECT_EQ(listing->entries.front().size, kSize);

            TempDir dir;
            auto report = extract_with_engine(archive, dir.path(), Password("password"));
            ASSERT_TRUE(report) << error_message(report.error());
            EXPECT_TRUE(report->issues.empty());
            EXPECT_TRUE(read_file(dir / kName) == read_file(kept("bigtext_64k.expected")));
        }
    }
}

}  // namespace
}  // namespace ravelbox::test
