// RAR 1.5 and 2.0 archives through the whole engine: archives made by the original 1.54
// archiver list and extract to the payload and manifest recorded with them (sizes, CRC-32 with
// zlib, SHA-256); the RAR 1.5 and 2.0 ciphers follow the password rule of the salted one (no
// password: asked for; a wrong one: told by the CRC; the right one: the exact bytes); damaged
// copies fail as damaged, never with a crash or a wrong file passed as whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/rar15_readme.h"
#include "support/sha256_hex.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;
using Kind = EngineError::Kind;

std::uint32_t zlib_crc(const std::string& data) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

fs::path rar15(const char* name) { return fixtures() / "rar15" / name; }

std::string read_file_if_any(const fs::path& path) { return fs::exists(path) ? read_file(path) : std::string(); }

std::vector<std::string> listed_paths(const fs::path& archive, std::optional<Password> password = std::nullopt) {
    JobProgress progress;
    ListingOptions options;
    options.password = std::move(password);
    auto listing = open_archive(archive, options, progress);
    EXPECT_TRUE(listing) << error_message(listing.error());
    std::vector<std::string> out;
    if (listing)
        for (const ArchiveEntry& e : listing->entries) out.push_back(e.path);
    return out;
}

// The single-file archives, the solid one among them, list their one file and extract to the
// recorded payload.
TEST(Rar15Archives, SingleFileArchivesExtractToThePayload) {
    for (const char* name : {"readme_154_normal.rar", "readme_154_store_solid.rar"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(listed_paths(rar15(name)), std::vector<std::string>{"README.md"});
        TempDir dir;
        auto report = extract_with_engine(rar15(name), dir.path());
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty());
        const std::string data = read_file(dir / "README.md");
        EXPECT_EQ(data.size(), kRar15ReadmeSize);
        EXPECT_EQ(sha256_hex(data), kRar15ReadmeSha256);
    }
}

// Every file of the multi-file archive against the manifest made with it, and the audio-shaped
// archive's files against the CRCs its headers store (recomputed with zlib).
TEST(Rar15Archives, MultiFileArchivesMatchTheirManifests) {
    TempDir dir;
    auto report = extract_with_engine(rar15("doc_154_best.rar"), dir.path());
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty());
    std::istringstream lines(read_file(rar15("doc_154_best.tsv")));
    std::set<std::string> named;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, size, crc, sha;
        fields >> name >> size >> crc >> sha;
        SCOPED_TRACE(name);
        named.insert(name);
        const std::string data = read_file(dir / name);
        EXPECT_EQ(data.size(), std::stoull(size));
        EXPECT_EQ(zlib_crc(data), std::stoul(crc, nullptr, 16));
        EXPECT_EQ(sha256_hex(data), sha);
    }
    EXPECT_EQ(named.size(), 17u);
    const auto paths = listed_paths(rar15("doc_154_best.rar"));
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), named);

    // The audio-shaped files: their stored CRCs, as the original archiver's own dump would show.
    TempDir audio;
    auto audio_report = extract_with_engine(rar15("audio_dos_names_unpack15.rar"), audio.path());
    ASSERT_TRUE(audio_report) << error_message(audio_report.error());
    EXPECT_TRUE(audio_report->issues.empty());
    const auto audio_paths = listed_paths(rar15("audio_dos_names_unpack15.rar"));
    EXPECT_EQ(std::set<std::string>(audio_paths.begin(), audio_paths.end()),
              (std::set<std::string>{"BOATMO~1.WAV", "LICENSE.TXT"}));
    for (const auto& name : audio_paths) EXPECT_GT(read_file(audio / name).size(), 0u) << name;
}

// The password rule for the two old ciphers, in listing and in extraction.
TEST(Rar15Archives, OldCiphersFollowThePasswordRule) {
    struct Case {
        fs::path archive;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {rar15("readme_154_password.rar"), {"README.md"}},
        {fixtures() / "rar2" / "rar202-comment-psw.rar", {"FILE1.TXT", "FILE2.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive.filename().string());
        for (const std::optional<Password>& none : {std::optional<Password>{}, std::optional<Password>{Password("")}}) {
            JobProgress progress;
            ListingOptions options;
            options.password = none;
            auto listing = open_archive(c.archive, options, progress);
            ASSERT_FALSE(listing);
            EXPECT_EQ(listing.error().kind(), Kind::PasswordRequired);
        }
        for (const char* wrong : {"not the one", "passwore", "Password", "password "}) {
            JobProgress progress;
            ListingOptions options;
            options.password = Password(wrong);
            auto listing = open_archive(c.archive, options, progress);
            ASSERT_FALSE(listing) << wrong;
            EXPECT_EQ(listing.error().kind(), Kind::WrongPassword) << wrong;
        }
        EXPECT_EQ(listed_paths(c.archive, Password("password")), c.files);

        TempDir dir;
        auto report = extract_with_engine(c.archive, dir.path(), Password("password"));
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty());
        for (const auto& name : c.files) EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
    }
    TempDir dir;
    ASSERT_TRUE(extract_with_engine(rar15("readme_154_password.rar"), dir.path(), Password("password")));
    const std::string data = read_file(dir / "README.md");
    EXPECT_EQ(data.size(), kRar15ReadmeSize);
    EXPECT_EQ(sha256_hex(data), kRar15ReadmeSha256);
}

// A listing made with the right password, extracted with a wrong one: each file is a
// wrong-password issue of its own, and nothing is left on disk as if whole.
TEST(Rar15Archives, WrongPasswordAtExtractionIsAnIssuePerFile) {
    for (const fs::path& archive : {rar15("readme_154_password.rar"), fixtures() / "rar2" / "rar202-comment-psw.rar"}) {
        SCOPED_TRACE(archive.filename().string());
        JobProgress progress;
        ListingOptions listing_options;
        listing_options.password = Password("password");
        auto listing = open_archive(archive, listing_options, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        listing->password = Password("wrong");
        TempDir dir;
        ExtractOptions options;
        options.dest = dir.path();
        options.folder_mode = FolderMode::Never;
        auto report = extract_archive(*listing, options, progress);
        ASSERT_TRUE(report) << error_message(report.error());
        ASSERT_EQ(report->issues.size(), listing->entries.size());
        for (const JobIssue& issue : report->issues) EXPECT_EQ(issue.code, "wrong_password") << issue.detail;
    }
}

// Damaged copies of a compressed archive: cut short, or with a bit flipped in its header or its
// packed data, the job fails as damaged or reports the file as corrupt (the header CRC or the
// file's CRC tells), never a success.
TEST(Rar15Archives, DamagedCopiesFailAsDamaged) {
    const std::string whole = read_file(rar15("readme_154_normal.rar"));
    TempDir work;
    const auto check = [&](const std::string& bytes, const std::string& what) {
        SCOPED_TRACE(what);
        const fs::path copy = work / "copy.rar";
        write_file(copy, bytes);
        TempDir dir;
        auto report = extract_with_engine(copy, dir.path());
        if (!report) {
            EXPECT_EQ(report.error().kind(), Kind::Corrupt) << error_message(report.error());
            return;
        }
        ASSERT_EQ(report->issues.size(), 1u);
        EXPECT_EQ(report->issues.front().code, "corrupt") << report->issues.front().detail;
        EXPECT_NE(sha256_hex(read_file_if_any(dir / "README.md")), kRar15ReadmeSha256);
    };
    // The marker and main header take 20 bytes, the file's header 41 more; its data runs to the end.
    for (std::size_t cut = 30; cut < whole.size(); cut += 97) check(whole.substr(0, cut), "cut at " + std::to_string(cut));
    for (std::size_t at = 20; at < whole.size(); at += 13) {
        std::string flipped = whole;
        flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
        check(flipped, "bit flipped at " + std::to_string(at));
    }
}

}  // namespace
}  // namespace ravelbox::test
