#include <gtest/gtest.h>

#include <filesystem>

#include "ravelbox/detect.h"
#include "formats/sevenz/sevenz_listing.h"
#include "formats/sevenz/sevenz_test_util.h"
#include "support/test_support.h"
#include "common/source.h"
#include "common/memory_limit.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::run_ok;
using test::shell_quote;

// Archives "src" (made by make_sevenz_tree) in `dir` with 7zz and the given switches.
fs::path make_archive(const TempDir& dir, const std::string& name, const std::string& switches) {
    if (!fs::exists(dir / "src")) test::make_sevenz_tree(dir / "src");
    const fs::path archive = dir / name;
    run_ok("7zz a -t7z -bd " + shell_quote(archive.string()) + " src " + switches, dir.path());
    return archive;
}

Result<RawListing> list(const fs::path& archive, std::optional<Password> password = {}) {
    auto source = discover_volumes(archive);
    EXPECT_TRUE(source);
    JobProgress progress;
    return list_sevenz(*source, password, progress);
}

struct CoderCase {
    const char* name;
    const char* switches;
    const char* unsupported;  // the text of the expected Unsupported, or null when it decodes
};

class SevenzCoders : public ::testing::TestWithParam<CoderCase> {};

TEST_P(SevenzCoders, DecodesEveryFileByteForByte) {
    const CoderCase& c = GetParam();
    TempDir dir;
    const fs::path archive = make_archive(dir, "a.7z", c.switches);
    auto decoded = test::decode_archive(archive);
    if (c.unsupported) {
        ASSERT_TRUE(decoded.failure);
        const EngineError err = sevenz_error(*decoded.failure, false);
        EXPECT_EQ(err.kind(), EngineError::Kind::Unsupported);
        EXPECT_EQ(err.text(), c.unsupported);
        return;
    }
    ASSERT_FALSE(decoded.failure) << render_sevenz_failure(*decoded.failure);
    EXPECT_EQ(decoded.files, test::tree_files(dir / "src"));
}

INSTANTIATE_TEST_SUITE_P(Methods, SevenzCoders,
                         ::testing::Values(CoderCase{"LZMA", "-m0=LZMA", nullptr},
                                           CoderCase{"LZMA2", "-m0=LZMA2", nullptr},
                                           CoderCase{"Copy", "-m0=Copy", nullptr},
                                           CoderCase{"Deflate", "-m0=Deflate", nullptr},
                                           CoderCase{"Deflate64", "-m0=Deflate64", nullptr},
                                           CoderCase{"BZip2", "-m0=BZip2", nullptr},
                                           CoderCase{"PPMd", "-m0=PPMd", nullptr},
                                           CoderCase{"PPMdSolidBlocks", "-m0=PPMd:o=32:mem=24 -ms=2f", nullptr},
                                           CoderCase{"BCJ", "-mf=BCJ", nullptr},
                                           CoderCase{"BCJ2", "-mf=BCJ2", nullptr},
                                           CoderCase{"ARM", "-mf=ARM", nullptr},
                                           CoderCase{"ARMT", "-mf=ARMT", nullptr},
                                           CoderCase{"ARM64", "-mf=ARM64", nullptr},
                                           CoderCase{"PPC", "-mf=PPC", nullptr},
                                           CoderCase{"IA64", "-mf=IA64", nullptr},
                                           CoderCase{"SPARC", "-mf=SPARC", nullptr},
                                           CoderCase{"Delta", "-mf=Delta:4", nullptr},
                                           CoderCase{"BcjOverCopy", "-m0=BCJ -m1=Copy", nullptr},
                                           CoderCase{"DeltaOverBZip2", "-m0=Delta:2 -m1=BZip2", nullptr},
                                           CoderCase{"LzmaWithEndMarker", "-m0=LZMA:eos", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SevenzListing, MatchesSevenZipsOwnListing) {
    TempDir dir;
    const fs::path archive = make_archive(dir, "a.7z", "-mtm=on");
    auto listing = list(archive);
    ASSERT_TRUE(listing) << error_message(listing.error());
    const auto expected = test::sevenzip_slt(archive);
    ASSERT_EQ(listing->entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const RawEntry& e = listing->entries[i];
        const auto& x = expected[i];
        SCOPED_TRACE(x.at("Path"));
        EXPECT_EQ(e.name, EntryName::utf8(x.at("Path")));
        EXPECT_EQ(std::to_string(e.size), x.at("Size"));
        EXPECT_EQ(std::to_string(e.packed_size), x.at("Packed Size").empty() ? "0" : x.at("Packed Size"));
        EXPECT_EQ(e.kind == EntryKind::Dir, x.at("Attributes").front() == 'D');
        EXPECT_FALSE(e.encrypted);
        ASSERT_TRUE(e.mode);
        // The Unix half of the attributes, as 7zz prints it ("-rw-r--r--").
        EXPECT_EQ((*e.mode & 0777) == 0644 || (*e.mode & 0777) == 0755, true);
        ASSERT_TRUE(e.mtime);
        const std::string modified = x.at("Modified").substr(0, 19);
        const std::string ours = run_ok("TZ=UTC date -u -d @" + std::to_string(*e.mtime) + " '+%Y-%m-%d %H:%M:%S'");
        EXPECT_EQ(ours.substr(0, 19), modified);
    }
}

TEST(SevenzListing, KindsOfEmptyFilesFoldersAndLinks) {
    TempDir dir;
    test::make_sevenz_tree(dir / "src");
    fs::create_symlink("nested/deeper/leaf.txt", dir / "src" / "link");
    const fs::path archive = make_archive(dir, "a.7z", "-snl");
    auto listing = list(archive);
    ASSERT_TRUE(listing) << error_message(listing.error());
    std::map<std::string, const RawEntry*> by_name;
    for (const auto& e : listing->entries) by_name[e.name.bytes] = &e;
    ASSERT_TRUE(by_name.count("src/link"));
    EXPECT_EQ(by_name["src/link"]->kind, EntryKind::Symlink);
    EXPECT_EQ(*by_name["src/link"]->mode & 0170000, 0120000u);
    EXPECT_EQ(by_name["src/empty-dir"]->kind, EntryKind::Dir);
    EXPECT_EQ(by_name["src/nested/empty.txt"]->kind, EntryKind::File);
    EXPECT_EQ(by_name["src/nested/empty.txt"]->size, 0u);
    // The link's data is its target.
    auto decoded = test::decode_archive(archive);
    EXPECT_EQ(decoded.files["src/link"], "nested/deeper/leaf.txt");
}

TEST(SevenzListing, ReadsSolidAndPerFileBlocks) {
    TempDir dir;
    const auto solid = test::decode_archive(make_archive(dir, "solid.7z", "-ms=on"));
    const auto blocks = test::decode_archive(make_archive(dir, "blocks.7z", "-ms=off"));
    ASSERT_FALSE(solid.failure);
    ASSERT_FALSE(blocks.failure);
    EXPECT_EQ(solid.blocks, 1u);
    EXPECT_EQ(blocks.blocks, test::tree_files(dir / "src").size());
    EXPECT_EQ(solid.files, blocks.files);
}

TEST(SevenzListing, ReadsNumberedVolumes) {
    TempDir dir;
    make_archive(dir, "v.7z", "-v100k -mx=0");
    ASSERT_TRUE(fs::exists(dir / "v.7z.003"));
    auto listing = list(dir / "v.7z.001");
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(test::decode_archive(dir / "v.7z.001").files, test::tree_files(dir / "src"));
}

TEST(SevenzListing, FindsArchiveBehindExecutableStub) {
    TempDir dir;
    const fs::path archive = make_archive(dir, "a.7z", "");
    // A minimal PE image whose one section ends at 512; the archive is the overlay after it.
    std::string stub(512, '\0');
    stub[0] = 'M', stub[1] = 'Z', stub[60] = 64;
    stub.replace(64, 4, std::string("PE\0\0", 4));
    stub[64 + 6] = 1;                       // one section
    stub[88 + 20] = 0, stub[88 + 21] = 2;   // its raw data at 512, size 0
    test::write_file(dir / "setup.exe", stub + test::read_file(archive));
    auto source = discover_volumes(dir / "setup.exe");
    ASSERT_TRUE(source);
    auto detected = detect_format(*source);
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->format, ArchiveFormat::SevenZ);
    EXPECT_EQ(detected->offset, 512u);
    source->offset = detected->offset;
    JobProgress progress;
    auto listing = list_sevenz(*source, std::nullopt, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(listing->entries.size(), test::sevenzip_slt(archive).size());
}

struct PasswordCase {
    const char* name;
    std::optional<std::string> password;
    std::optional<EngineError::Kind> error;  // none: lists
};

class SevenzPasswords : public ::testing::TestWithParam<std::tuple<bool, PasswordCase>> {};

TEST_P(SevenzPasswords, ProvesThePasswordWhenOpened) {
    const auto& [encrypt_header, c] = GetParam();
    TempDir dir;
    const fs::path archive =
        make_archive(dir, "p.7z", std::string("-psecret\xC3\xA9 ") + (encrypt_header ? "-mhe=on" : "-mhe=off"));
    std::optional<Password> pw;
    if (c.password) pw = Password(*c.password);
    auto listing = list(archive, pw);
    if (c.error) {
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), *c.error) << error_message(listing.error());
        return;
    }
    ASSERT_TRUE(listing) << error_message(listing.error());
    bool any = false;
    for (const auto& e : listing->entries) any = any || e.encrypted;
    EXPECT_TRUE(any);
    EXPECT_EQ(test::decode_archive(archive, pw).files, test::tree_files(dir / "src"));
}

INSTANTIATE_TEST_SUITE_P(
    HeaderPlainOrEncrypted, SevenzPasswords,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(PasswordCase{"Right", "secret\xC3\xA9", std::nullopt},
                                         PasswordCase{"Wrong", "secret", EngineError::Kind::WrongPassword},
                                         PasswordCase{"None", std::nullopt, EngineError::Kind::PasswordRequired},
                                         PasswordCase{"Empty", "", EngineError::Kind::PasswordRequired})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) ? "EncryptedHeader" : "PlainHeader") + std::get<1>(info.param).name;
    });

TEST(SevenzListing, OnlyEmptyEncryptedFilesNeedNoProof) {
    TempDir dir;
    fs::create_directories(dir / "src");
    test::write_file(dir / "src" / "a", "");
    run_ok("7zz a -t7z -bd e.7z src -pabc", dir.path());
    auto listing = list(dir / "e.7z", Password("anything"));
    ASSERT_TRUE(listing) << error_message(listing.error());
}

// The proof decodes as little as it can: in one solid block of 10, 5 and 1 bytes the first file is
// cheapest (running sums 10, 15, 16); a later block's small file beats a big first one; empty and
// unencrypted files never prove anything.
TEST(SevenzListing, ProofCandidateNeedsFewestDecodedBytes) {
    auto archive_of = [](std::vector<std::pair<std::uint32_t, std::uint64_t>> files, std::vector<bool> encrypted) {
        SevenzArchive a;
        for (bool e : encrypted) {
            SevenzFolder f;
            f.coders.push_back(SevenzCoder{e ? kSevenzAesMethod : 0x21, e ? 4u : 1u, 1, 1, {}});
            a.folders.push_back(f);
        }
        for (auto [folder, size] : files) {
            SevenzFile f;
            f.folder = folder;
            f.size = size;
            f.has_stream = size > 0;
            if (!f.has_stream) f.folder.reset();
            a.files.push_back(f);
        }
        return a;
    };
    EXPECT_EQ(sevenz_proof_candidate(archive_of({{0, 10}, {0, 5}, {0, 1}}, {true})), 0u);
    EXPECT_EQ(sevenz_proof_candidate(archive_of({{0, 100}, {1, 30}, {1, 2}}, {true, true})), 1u);
    EXPECT_EQ(sevenz_proof_candidate(archive_of({{0, 3}, {1, 30}}, {false, true})), 1u);
    EXPECT_EQ(sevenz_proof_candidate(archive_of({{0, 0}, {0, 0}}, {true})), std::nullopt);
    EXPECT_EQ(sevenz_proof_candidate(archive_of({{0, 7}, {1, 7}}, {true, true})), 0u);
}

TEST(SevenzListing, NotASevenZipArchive) {
    TempDir dir;
    test::write_file(dir / "x.7z", "PK\x03\x04 not a 7z at all, padded to more than thirty-two bytes");
    auto listing = list(dir / "x.7z");
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::NotArchive);
}

TEST(SevenzListing, CancelledBeforeEntries) {
    TempDir dir;
    const fs::path archive = make_archive(dir, "a.7z", "");
    auto source = discover_volumes(archive);
    JobProgress progress;
    progress.cancel = true;
    auto listing = list_sevenz(*source, std::nullopt, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::Cancelled);
}

TEST(SevenzErrors, ConvertsReaderFailures) {
    using K = SevenzFailure::Kind;
    struct Case {
        SevenzFailure failure;
        bool password_given;
        std::string code;
        std::string message;
    };
    SevenzFailure version = SevenzFailure::of(K::UnsupportedVersion);
    version.major = 1, version.minor = 4;
    const Case cases[] = {
        {SevenzFailure::of(K::BadSignature), false, "not_archive", "not a supported archive"},
        {SevenzFailure::of(K::UnsupportedMethod, "PPMD"), false, "unsupported", "unsupported: PPMD"},
        {SevenzFailure::of(K::MemoryLimit, memory_limit_text(1536u << 20, 1024u << 20)), false, "limit_exceeded",
         "extraction limit exceeded: decoding needs 1536 MiB of memory, more than the 1024 MiB allowed"},
        {SevenzFailure::of(K::PasswordRequired), false, "password_required", "password required"},
        {SevenzFailure::of(K::PasswordRequired), true, "wrong_password", "wrong password"},
        {SevenzFailure::of(K::ChecksumVerificationFailed), false, "corrupt", "archive is damaged: ChecksumVerificationFailed"},
        {version, false, "corrupt", "archive is damaged: UnsupportedVersion { major: 1, minor: 4 }"},
        {SevenzFailure::other("decoded block size does not match its declared size"), false, "corrupt",
         "archive is damaged: Other(\"decoded block size does not match its declared size\")"},
        {SevenzFailure::of(K::NextHeaderCrcMismatch), true, "corrupt", "archive is damaged: NextHeaderCrcMismatch"},
    };
    for (const auto& c : cases) {
        const EngineError err = sevenz_error(c.failure, c.password_given);
        EXPECT_EQ(error_code(err), c.code);
        EXPECT_EQ(error_message(err), c.message);
    }
}

TEST(SevenzTimes, TruncatesTowardZero) {
    EXPECT_EQ(sevenz_time_to_unix(116444736000000000ull), 0);
    EXPECT_EQ(sevenz_time_to_unix(116444736000000000ull + 15'000'000), 1);
    EXPECT_EQ(sevenz_time_to_unix(116444736000000000ull - 15'000'000), -1);
    EXPECT_EQ(sevenz_time_to_unix(0), -11644473600);
}

}  // namespace
}  // namespace ravelbox
