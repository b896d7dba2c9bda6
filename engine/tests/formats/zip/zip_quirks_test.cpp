// ZIP archives as other writers make them: folders marked only by their MS-DOS attribute,
// entries whose encryption the reader cannot undo, and names given again as UTF-8 in the Unicode
// Path field. Listing and extraction are compared with what 7zz, bsdtar and unzip make of them.
#include <gtest/gtest.h>

#include <map>

#include "ravelbox/extract.h"
#include "formats/zip/zip_listing.h"
#include "ravelbox/open.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"
#include "common/source.h"

namespace ravelbox {

void PrintTo(const EntryName& name, std::ostream* os) {
    *os << (name.kind == EntryName::Kind::Utf8 ? "utf8 \"" : "raw \"") << lossy_utf8(name.bytes) << '"';
}

namespace {

namespace fs = std::filesystem;
using test::describe;
using test::quoted;
using test::run;
using test::run_ok;
using test::shell_quote;
using test::TempDir;

const fs::path kFixtureScript = fs::path(__FILE__).parent_path() / "zip_quirk_fixture.py";

fs::path make_fixture(const TempDir& dir, const std::string& kind) {
    const fs::path zip = dir / (kind + ".zip");
    run_ok("python3 " + quoted(kFixtureScript) + " " + kind + " " + quoted(zip));
    return zip;
}

Result<RawListing> list(const fs::path& zip, const std::optional<Password>& password = std::nullopt) {
    auto src = discover_volumes(zip);
    EXPECT_TRUE(src);
    JobProgress progress;
    return list_zip(*src, password, progress);
}

Result<ArchiveListing> open_listing(const fs::path& zip, std::optional<NameEncoding> encoding = std::nullopt,
                                    const std::optional<Password>& password = std::nullopt) {
    JobProgress progress;
    ListingOptions options;
    options.encoding = std::move(encoding);
    options.password = password;
    return open_archive(zip, options, progress);
}

Result<JobReport> extract(const ArchiveListing& listing, const fs::path& dest) {
    JobProgress progress;
    ExtractOptions options;
    options.dest = dest;
    options.folder_mode = FolderMode::Never;
    return extract_archive(listing, options, progress);
}

// What a tree holds by kind and content alone: the tools differ from one another on modes and
// folder times, which other tests compare.
test::Tree shape(const fs::path& root) {
    test::SnapshotOptions options;
    options.modes = false;
    options.folder_times = false;
    options.link_groups = false;
    auto tree = test::snapshot(root, options);
    for (auto& [name, item] : tree) item.mtime = 0;
    return tree;
}

// The tree a reference tool extracts into a fresh folder `name`; `command` gets the archive last.
test::Tree reference(const TempDir& dir, const std::string& name, const std::string& command, const fs::path& zip,
                     bool may_fail = false) {
    fs::create_directory(dir / name);
    const auto r = run(command + " " + quoted(zip) + " >/dev/null 2>&1", dir / name);
    if (!may_fail) {
        EXPECT_EQ(r.status, 0) << command << ": " << r.output;
    }
    return shape(dir / name);
}

std::vector<std::string> names(const test::Tree& tree) {
    std::vector<std::string> out;
    for (const auto& [name, item] : tree) out.push_back(name);
    return out;
}

TEST(ZipQuirks, MsDosFolderAttributeMakesAFolderWithoutTrailingSlash) {
    TempDir dir;
    const fs::path zip = make_fixture(dir, "dos_folders");
    auto listing = list(zip);
    ASSERT_TRUE(listing) << error_message(listing.error());
    struct Case {
        const char* name;
        EntryKind kind;
        std::uint32_t mode;
    };
    const Case cases[] = {{"folder", EntryKind::Dir, 040775},        {"folder/inside.txt", EntryKind::File, 0100664},
                          {"ro_folder", EntryKind::Dir, 040555},     {"plain", EntryKind::File, 0100664},
                          {"archive_bit", EntryKind::File, 0100444}};
    ASSERT_EQ(listing->entries.size(), std::size(cases) + 1);
    for (const auto& c : cases) {
        const auto it = std::find_if(listing->entries.begin(), listing->entries.end(),
                                     [&](const RawEntry& e) { return e.name.bytes == c.name; });
        ASSERT_NE(it, listing->entries.end()) << c.name;
        EXPECT_EQ(it->kind, c.kind) << c.name;
        EXPECT_EQ(it->mode, c.mode) << c.name;
    }

    auto opened = open_listing(zip);
    ASSERT_TRUE(opened) << error_message(opened.error());
    auto report = extract(*opened, dir / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().path << ": " << report->issues.front().detail;
    const auto ours = shape(dir / "ours");
    EXPECT_EQ(ours.at("folder/inside.txt").content, "inside the folder\n");
    EXPECT_EQ(ours.at("ro_folder").kind, 'd');
    const auto sevenzip = reference(dir, "sevenzip", "7zz x -y", zip);
    EXPECT_EQ(ours, sevenzip) << "7zz made:\n" << describe(sevenzip) << "we made:\n" << describe(ours);
    // bsdtar takes only the attribute 0x10 alone for a folder, so its read-only folder is a file
    // and the entry inside it fails; the rest agrees.
    auto bsdtar = reference(dir, "bsdtar", "bsdtar -xf", zip, true);
    auto ours_but_read_only = ours;
    std::erase_if(ours_but_read_only, [](const auto& item) { return item.first.starts_with("ro_folder"); });
    std::erase_if(bsdtar, [](const auto& item) { return item.first.starts_with("ro_folder"); });
    EXPECT_EQ(ours_but_read_only, bsdtar) << "bsdtar made:\n" << describe(bsdtar) << "we made:\n" << describe(ours);
}

TEST(ZipQuirks, UndecryptableEntriesAreIssuesAndTheRestExtracts) {
    TempDir dir;
    const fs::path zip = make_fixture(dir, "unreadable");
    // No password is asked for: none would open these entries.
    for (const auto& password : {std::optional<Password>(), std::optional<Password>(Password("pw"))}) {
        auto listing = list(zip, password);
        ASSERT_TRUE(listing) << error_message(listing.error());
        std::map<std::string, bool> encrypted;
        for (const auto& e : listing->entries) encrypted[e.name.bytes] = e.encrypted;
        EXPECT_EQ(encrypted, (std::map<std::string, bool>{{"before.txt", false},
                                                          {"strong.bin", true},
                                                          {"aes_strength_9.bin", true},
                                                          {"aes_without_record.bin", true},
                                                          {"after.txt", false}}));
    }

    auto opened = open_listing(zip);
    ASSERT_TRUE(opened) << error_message(opened.error());
    auto report = extract(*opened, dir / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    std::vector<JobIssue> issues = report->issues;
    std::sort(issues.begin(), issues.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    const std::vector<JobIssue> expected = {
        {"aes_strength_9.bin", "unsupported", "unsupported: AES encryption of strength code 9"},
        {"aes_without_record.bin", "unsupported", "unsupported: AES encryption without its AES record"},
        {"strong.bin", "unsupported", "unsupported: strong encryption"},
    };
    EXPECT_EQ(issues, expected);

    // 7zz writes the readable entries too (and leaves empty files for the others).
    const auto ref = reference(dir, "sevenzip", "7zz x -y -pxx", zip, true);
    const auto ours = shape(dir / "ours");
    EXPECT_EQ(names(ours), (std::vector<std::string>{"after.txt", "before.txt"}));
    for (const char* name : {"before.txt", "after.txt"}) EXPECT_EQ(ours.at(name), ref.at(name)) << name;
}

TEST(ZipQuirks, PasswordIsProvedOnADecryptableEntryOnly) {
    TempDir dir;
    fs::create_directory(dir / "src");
    test::write_file(dir / "src/secret.txt", "a secret worth keeping, longer than the tiny entry\n");
    test::write_file(dir / "src/tiny", "t\n");
    const fs::path zip = dir / "mixed.zip";
    run_ok("zip -q -P pw " + quoted(zip) + " secret.txt && zip -q " + quoted(zip) + " tiny", dir / "src");
    // The smaller entry becomes one the reader cannot decrypt: the proof must pass it over.
    run_ok("python3 " + quoted(kFixtureScript) + " strong " + quoted(zip) + " tiny");

    auto none = list(zip);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), EngineError::Kind::PasswordRequired);
    auto wrong = list(zip, Password("not it"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), EngineError::Kind::WrongPassword);
    ASSERT_TRUE(list(zip, Password("pw")));

    auto opened = open_listing(zip, std::nullopt, Password("pw"));
    ASSERT_TRUE(opened) << error_message(opened.error());
    auto report = extract(*opened, dir / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->issues, (std::vector<JobIssue>{{"tiny", "unsupported", "unsupported: strong encryption"}}));
    EXPECT_EQ(test::read_file(dir / "ours/secret.txt"), test::read_file(dir / "src/secret.txt"));
}

TEST(ZipQuirks, UnicodePathFieldNamesTheEntryWhenItsChecksumMatches) {
    TempDir dir;
    const fs::path zip = make_fixture(dir, "unicode_paths");
    auto listing = list(zip);
    ASSERT_TRUE(listing) << error_message(listing.error());
    struct Case {
        EntryName name;
        EntryKind kind;
    };
    const Case cases[] = {
        {EntryName::utf8("café.txt"), EntryKind::File},
        {EntryName::utf8("Ärger/"), EntryKind::Dir},
        {EntryName::utf8("Ärger/büro.txt"), EntryKind::File},
        {EntryName::utf8("日本語.txt"), EntryKind::File},
        // A field whose CRC does not match, or of another version, is passed over.
        {EntryName::raw("wrong_crc_\x82.txt"), EntryKind::File},
        {EntryName::raw("version_2_\x82.txt"), EntryKind::File},
    };
    ASSERT_EQ(listing->entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(listing->entries[i].name, cases[i].name) << i;
        EXPECT_EQ(listing->entries[i].kind, cases[i].kind) << i;
    }

    // The names the tools list, also when the user picks a legacy encoding for the other names.
    for (const auto& encoding : {std::optional<NameEncoding>(), std::optional(NameEncoding::other("Shift_JIS"))}) {
        auto opened = open_listing(zip, encoding);
        ASSERT_TRUE(opened) << error_message(opened.error());
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < 4; ++i) paths.push_back(opened->entries[i].path);
        EXPECT_EQ(paths, (std::vector<std::string>{"café.txt", "Ärger", "Ärger/büro.txt", "日本語.txt"}));
    }
    for (const char* command : {"7zz l -slt", "unzip -Z1", "bsdtar -tf"}) {
        const std::string out = run_ok(std::string(command) + " " + quoted(zip));
        for (const char* name : {"café.txt", "Ärger/büro.txt", "日本語.txt"})
            EXPECT_NE(out.find(name), std::string::npos) << command << " does not list " << name;
    }

    // The extracted files of the named entries are where 7zz and unzip put them.
    auto opened = open_listing(zip);
    ASSERT_TRUE(opened);
    auto report = extract(*opened, dir / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    const auto ours = shape(dir / "ours");
    for (const auto& [name, command] : {std::pair{"sevenzip", "7zz x -y"}, std::pair{"unzip", "unzip -q"}}) {
        const auto ref = reference(dir, name, command, zip);
        for (const char* path : {"café.txt", "Ärger", "Ärger/büro.txt", "日本語.txt"}) {
            ASSERT_TRUE(ours.count(path) && ref.count(path)) << name << " " << path << "\n" << describe(ours) << describe(ref);
            EXPECT_EQ(ours.at(path), ref.at(path)) << name << " " << path;
        }
    }
}

TEST(ZipQuirks, UnicodeNamesDoNotSwayTheEncodingChoice) {
    TempDir dir;
    const fs::path zip = make_fixture(dir, "unicode_only");
    auto opened = open_listing(zip);
    ASSERT_TRUE(opened) << error_message(opened.error());
    // Every stored name is Shift_JIS, but every one is given again as UTF-8: nothing is left to
    // guess an encoding for.
    EXPECT_EQ(opened->encoding, NameEncoding::utf8());
    std::vector<std::string> paths;
    for (const auto& e : opened->entries) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"日本語.txt", "資料", "資料/報告書.txt"}));
    EXPECT_EQ(opened->entries[1].kind, EntryKind::Dir);
}

}  // namespace
}  // namespace ravelbox
