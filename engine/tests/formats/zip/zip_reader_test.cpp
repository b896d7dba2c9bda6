// The ZIP reader against archives made at test time by independent writers: every method, both
// encryptions, ZIP64, data descriptors, leading data, volume sets; the data read back must equal
// the source byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>

#include "formats/zip/zip_listing.h"
#include "formats/zip/zip_reader.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::read_file;
using test::run_ok;
using test::shell_quote;
using test::source_of;
using test::TempDir;
using test::write_file;

// The script is looked up beside this source file, so the tests find it whatever folder they are
// started from. `__FILE__` has to name a path that is still valid when the tests run.
const fs::path kFixtureScript = fs::path(__FILE__).parent_path() / "zip_fixture.py";

ZipReader open_reader(const fs::path& path) {
    auto reader = open_zip(source_of(path));
    if (!reader) ADD_FAILURE() << error_message(reader.error());
    return std::move(*reader);
}

// A linear scan that compares the stored name byte for byte and returns the first match, so a
// folder is found only with its trailing slash. Several tests dereference the result unchecked,
// for names they have just put into the archive.
std::optional<std::size_t> find_entry(const ZipReader& reader, std::string_view name) {
    for (std::size_t i = 0; i < reader.size(); ++i)
        if (reader.entries()[i].name == name) return i;
    return std::nullopt;
}

// The entry's whole data, or the error text of a failed open or read.
struct ReadOutcome {
    // Set only once the entry has been read to its end without an error. At most one of the three
    // fields is set; with none set, the name was not found and the test has already been marked as
    // failed.
    std::optional<std::string> data;
    // Failures before any data is read, such as a refused password, are kept apart from those met
    // while reading, because the tests expect different kinds from the two stages.
    std::optional<ZipFailure::Kind> open_failure;
    std::optional<IoError> read_failure;
};

// Runs the stages in order, lookup, open and read to the end, and stops at the first that fails.
// Expected failures are returned and not reported, so that tests of wrong passwords and damaged
// data can examine them.
ReadOutcome read_entry(ZipReader& reader, std::string_view name, const std::optional<Password>& password = std::nullopt) {
    ReadOutcome out;
    auto index = find_entry(reader, name);
    if (!index) {
        ADD_FAILURE() << "no entry " << name;
        return out;
    }
    auto entry = reader.open_entry(*index, password);
    if (!entry) {
        out.open_failure = entry.error().kind;
        return out;
    }
    std::vector<std::byte> bytes;
    // Reading to the very end matters: a wrong checksum or authentication code can only show up
    // once all the data has passed through.
    if (auto r = (*entry)->read_to_end(bytes); !r) {
        out.read_failure = r.error();
        return out;
    }
    out.data = std::string(as_chars(bytes));
    return out;
}

// For entries that have to be readable: any failure is reported here and an empty string is
// returned. A caller that expects empty data therefore cannot pass by mistake, since the test is
// already marked as failed.
std::string must_read(ZipReader& reader, std::string_view name, const std::optional<Password>& password = std::nullopt) {
    auto out = read_entry(reader, name, password);
    if (out.read_failure) ADD_FAILURE() << name << ": " << out.read_failure->text();
    if (out.open_failure) ADD_FAILURE() << name << ": open failed " << static_cast<int>(*out.open_failure);
    return out.data.value_or("");
}

// A small tree with compressible text, incompressible bytes, repeats further apart than deflate's
// 32 KiB window, an empty file and a nested folder.
class ZipFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Also creates `src`, the folder in which the archiving commands run.
        fs::create_directories(dir.path() / "src/sub");
        files["text.txt"] = test::pseudo_random(200000, 1, true);
        files["random.bin"] = test::pseudo_random(70000, 2, false);
        files["empty.txt"] = "";
        const std::string block = test::pseudo_random(40000, 3, false);
        // The second block begins 60,000 bytes after the first and the third 40,000 bytes after
        // the second. Both distances are beyond deflate's 32,768 bytes but within the 65,536 of
        // Deflate64, so that method can use long matches which plain deflate cannot reach.
        files["sub/far.bin"] = block + test::pseudo_random(20000, 4, true) + block + block;
        for (const auto& [name, data] : files) write_file(dir.path() / "src" / name, data);
    }

    // Checks only that the known files are present and equal. Further entries, such as folders or
    // a link added by a test, are not noticed.
    void expect_files(ZipReader& reader, const std::optional<Password>& password = std::nullopt) {
        // Compared without printing: the data is too long to be shown usefully.
        for (const auto& [name, data] : files) EXPECT_TRUE(must_read(reader, name, password) == data) << name;
    }

    TempDir dir;
    // Maps the name expected in the archive, relative to `src`, to the file's content. Writers
    // must therefore be run inside `src`, or the lookups by name fail.
    std::map<std::string, std::string> files;
};

struct MethodCase {
    // Used twice: as the value of 7zz's `-mm=` switch and as the suffix of the test's name, which
    // googletest limits to letters, digits and underscores.
    const char* option;
    // The number the entry's header must carry for that method, for example 8 for Deflate.
    std::uint16_t method;
};

class ZipMethodTest : public ZipFixture, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(ZipMethodTest, ReadsEveryEntryOfSevenZipArchive) {
    const fs::path zip = dir / "m.zip";
    // Run inside `src` on `.`, so that the entry names match the keys of `files`.
    run_ok("7zz a -tzip -mm=" + std::string(GetParam().option) + " " + quoted(zip) + " .", dir / "src");
    ZipReader reader = open_reader(zip);
    // Proves that the archive really uses the requested method, as the data would read back just
    // as well from another one. `text.txt` is compressible and not empty, which gives the writer
    // no cause to store it instead.
    EXPECT_EQ(reader.entries()[*find_entry(reader, "text.txt")].method, GetParam().method);
    expect_files(reader);
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipMethodTest,
                         ::testing::Values(MethodCase{"Copy", 0}, MethodCase{"Deflate", 8}, MethodCase{"Deflate64", 9},
                                           MethodCase{"BZip2", 12}, MethodCase{"LZMA", 14}, MethodCase{"XZ", 95},
                                           MethodCase{"PPMd", 98}),
                         [](const auto& info) { return std::string(info.param.option); });

struct CryptoCase {
    const char* option;
    // True when the entry must carry an AES record; the older ZipCrypto scheme has none.
    bool aes;
};

class ZipCryptoTest : public ZipFixture, public ::testing::WithParamInterface<CryptoCase> {};

TEST_P(ZipCryptoTest, DecryptsWithRightPasswordAndRefusesWrongOne) {
    const fs::path zip = dir / "e.zip";
    run_ok("7zz a -tzip -mem=" + std::string(GetParam().option) + " -pS3cret " + quoted(zip) + " .", dir / "src");
    ZipReader reader = open_reader(zip);
    EXPECT_EQ(reader.entries()[*find_entry(reader, "text.txt")].aes.has_value(), GetParam().aes);
    expect_files(reader, Password("S3cret"));

    // A wrong password is caught by the check byte or verifier, or (rarely) by the checksum.
    for (const char* wrong : {"s3cret", "wrong", "", "S3cret "}) {
        // Near misses are included: one differs only in the case of a letter, another only by a
        // blank at the end.
        auto out = read_entry(reader, "text.txt", Password(wrong));
        EXPECT_FALSE(out.data) << wrong;
        // The stage of the refusal depends on chance. ZipCrypto has one check byte, which about
        // one wrong password in 256 passes; the AES verifier has two bytes, passed by about one in
        // 65,536. The test therefore demands only that no data comes back, and checks the kind for
        // whichever stage refused.
        if (out.open_failure) {
            EXPECT_EQ(*out.open_failure, ZipFailure::Kind::WrongPassword) << wrong;
        }
        if (out.read_failure) {
            EXPECT_EQ(out.read_failure->kind(), IoKind::InvalidData) << wrong;
        }
    }
    // The reader itself does not ask for a password: without one it reports the entry as
    // unsupported. Asking is left to `list_zip`, which answers the same situation with
    // `PasswordRequired` below.
    auto none = read_entry(reader, "text.txt");
    ASSERT_TRUE(none.open_failure);
    EXPECT_EQ(*none.open_failure, ZipFailure::Kind::UnsupportedArchive);

    JobProgress progress;
    // `list_zip` tries the password while listing, so a wrong one is reported before anything is
    // extracted.
    EXPECT_TRUE(list_zip(source_of(zip), Password("S3cret"), progress));
    auto wrong = list_zip(source_of(zip), Password("nope"), progress);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), EngineError::Kind::WrongPassword);
    auto missing = list_zip(source_of(zip), std::nullopt, progress);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EngineError::Kind::PasswordRequired);
}

INSTANTIATE_TEST_SUITE_P(Encryption, ZipCryptoTest,
                         ::testing::Values(CryptoCase{"ZipCrypto", false}, CryptoCase{"AES128", true},
                                           CryptoCase{"AES192", true}, CryptoCase{"AES256", true}),
                         [](const auto& info) { return std::string(info.param.option); });

TEST_F(ZipFixture, AesOverEveryMethodChecksTheAuthenticationCode) {
    // A stored entry and two compressed ones, because the authentication code has to be checked
    // whether or not a decompressor sits between the decryption and the caller.
    for (const char* method : {"Copy", "Deflate", "BZip2"}) {
        const fs::path zip = dir / (std::string(method) + ".zip");
        // Only one file is packed, which is why `entries()[0]` below is known to be `random.bin`.
        run_ok("7zz a -tzip -mem=AES256 -mm=" + std::string(method) + " -ppw " + quoted(zip) + " random.bin", dir / "src");
        ZipReader reader = open_reader(zip);
        EXPECT_TRUE(must_read(reader, "random.bin", Password("pw")) == files["random.bin"]) << method;

        // One flipped bit in the encrypted data: the HMAC refuses it before the end is reported.
        auto bytes = test::read_bytes(zip);
        const auto& rec = reader.entries()[0];
        // Counted from the local header: 30 fixed bytes, 10 for the name, 11 for the AES extra
        // field and 16 for the salt of AES-256. The remaining 104 go past the two-byte password
        // verifier into the encrypted data, at offset 171 in all. A flip in the salt or verifier
        // would make the password look wrong at opening and never reach the authentication code.
        bytes[rec.local_header_offset + 30 + rec.name.size() + 11 + 16 + 4 + 100] ^= std::byte{0x01};
        const fs::path bad = dir / (std::string(method) + "-bad.zip");
        write_file(bad, as_chars(bytes));
        ZipReader damaged = open_reader(bad);
        auto out = read_entry(damaged, "random.bin", Password("pw"));
        ASSERT_TRUE(out.read_failure) << method;
        EXPECT_EQ(out.read_failure->kind(), IoKind::InvalidData) << method;
    }
}

TEST_F(ZipFixture, InfoZipStreamedEntriesWithDataDescriptors) {
    const fs::path zip = dir / "pipe.zip";
    // Both ends of `zip` are pipes: it cannot know the size beforehand, nor seek back to fill it
    // in, so the sizes follow the data in a descriptor. Input from a pipe gets the entry name `-`.
    run_ok("cat text.txt | zip -q - - | cat > " + quoted(zip), dir / "src");
    const fs::path zip_enc = dir / "pipe-enc.zip";
    run_ok("cat random.bin | zip -q -P pipepw - - | cat > " + quoted(zip_enc), dir / "src");
    const fs::path tree = dir / "tree.zip";
    run_ok("zip -q -r " + quoted(tree) + " .", dir / "src");

    ZipReader plain = open_reader(zip);
    ASSERT_EQ(plain.size(), 1u);
    // Makes sure the archive has the property under test; with sizes in the header, the read below
    // would prove nothing about descriptors.
    EXPECT_TRUE(plain.entries()[0].has_data_descriptor());
    EXPECT_TRUE(must_read(plain, "-") == files["text.txt"]);

    // Encrypted with sizes after the data: the check byte comes from the time.
    ZipReader enc = open_reader(zip_enc);
    EXPECT_TRUE(enc.entries()[0].has_data_descriptor());
    EXPECT_TRUE(must_read(enc, "-", Password("pipepw")) == files["random.bin"]);

    ZipReader whole = open_reader(tree);
    expect_files(whole);
}

TEST_F(ZipFixture, BsdtarArchiveWithLinkAndTimes) {
    fs::create_symlink("text.txt", dir / "src/link");
    const fs::path zip = dir / "b.zip";
    // The shell expands `*`, so the names are stored without a leading `./` and match the keys of
    // `files`.
    run_ok("bsdtar --format zip -cf " + quoted(zip) + " *", dir / "src");
    ZipReader reader = open_reader(zip);
    expect_files(reader);
    // A symbolic link's data in a ZIP entry is the path it points to, not the content of the
    // target.
    EXPECT_EQ(must_read(reader, "link"), "text.txt");

    JobProgress progress;
    auto listing = list_zip(source_of(zip), std::nullopt, progress);
    ASSERT_TRUE(listing);
    bool saw_link = false;
    for (const auto& e : listing->entries) {
        if (e.name.bytes == "link") {
            saw_link = true;
            EXPECT_EQ(e.kind, EntryKind::Symlink);
        }
    }
    // Without this flag, the loop would also pass if the link were missing from the listing.
    EXPECT_TRUE(saw_link);
    const auto& rec = reader.entries()[*find_entry(reader, "text.txt")];
    ASSERT_TRUE(rec.extended_mtime);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "src/text.txt").c_str(), &st), 0);
    // The field holds whole seconds in 32 bits, while `st_mtime` is wider; both are brought to one
    // type for the comparison.
    EXPECT_EQ(static_cast<std::int64_t>(*rec.extended_mtime), static_cast<std::int64_t>(st.st_mtime));
}

TEST_F(ZipFixture, PythonZipfileMethodsAndUtf8Names) {
    const fs::path zip = dir / "py.zip";
    run_ok("python3 -c " + shell_quote(R"(
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1], 'w')
data = open('text.txt', 'rb').read()
for name, m in [('stored', zipfile.ZIP_STORED), ('deflated', zipfile.ZIP_DEFLATED),
                ('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA)]:
    z.writestr(name, data, compress_type=m)
z.writestr('na\u00efve-\u65e5\u672c.txt', b'utf8 name', compress_type=zipfile.ZIP_DEFLATED)
z.close()
)") + " " + quoted(zip), dir / "src");
    ZipReader reader = open_reader(zip);
    for (const char* name : {"stored", "deflated", "bzip2", "lzma"}) EXPECT_TRUE(must_read(reader, name) == files["text.txt"]) << name;
    // The same name as its UTF-8 bytes, written out so that the comparison does not depend on the
    // encoding of this source file.
    const std::string utf8_name = "na\xc3\xafve-\xe6\x97\xa5\xe6\x9c\xac.txt";
    EXPECT_EQ(must_read(reader, utf8_name), "utf8 name");
    EXPECT_TRUE(reader.entries()[*find_entry(reader, utf8_name)].utf8_names());
    JobProgress progress;
    auto listing = list_zip(source_of(zip), std::nullopt, progress);
    ASSERT_TRUE(listing);
    // The entry written last is also listed last. Its name is expected in the raw form even though
    // the entry is flagged as UTF-8.
    EXPECT_EQ(listing->entries.back().name, EntryName::raw(utf8_name));
}

TEST_F(ZipFixture, ZstdEntriesFromAScript) {
    run_ok("zstd -q -19 text.txt -o text.zst && zstd -q random.bin -o random.zst", dir / "src");
    const fs::path zip = dir / "z.zip";
    // 93 is the ZIP method number of Zstandard. The data was compressed beforehand by the `zstd`
    // tool, at two different levels.
    run_ok("python3 " + quoted(kFixtureScript) + " raw " + quoted(zip) + " text.txt:93:text.zst:text.txt random.bin:93:random.zst:random.bin",
           dir / "src");
    ZipReader reader = open_reader(zip);
    EXPECT_TRUE(must_read(reader, "text.txt") == files["text.txt"]);
    EXPECT_TRUE(must_read(reader, "random.bin") == files["random.bin"]);
}

TEST_F(ZipFixture, ArchiveBehindAProgramStub) {
    const fs::path zip = dir / "a.zip";
    run_ok("zip -q -r " + quoted(zip) + " .", dir / "src");
    write_file(dir / "stub", test::pseudo_random(5000, 9, false));
    // Offsets relative to the archive's own start, and (zip -A) relative to the file's start.
    run_ok("cat stub a.zip > plain-sfx.exe && cp plain-sfx.exe adjusted-sfx.exe && zip -q -A adjusted-sfx.exe", dir.path());
    // Each file is read twice, with and without a given start offset. The four combinations cover
    // both ways of counting offsets, and the reader has to find the right base in each.
    for (const char* name : {"plain-sfx.exe", "adjusted-sfx.exe"}) {
        ZipReader reader = open_reader(dir / name);
        expect_files(reader);
        // The same archive found by detection at its start offset reads the same way.
        ArchiveSource shifted = source_of(dir / name);
        // Must equal the length of the stub written above.
        shifted.offset = 5000;
        auto at_offset = open_zip(shifted);
        ASSERT_TRUE(at_offset) << name << ": " << error_message(at_offset.error());
        expect_files(*at_offset);
    }
}

TEST_F(ZipFixture, SplitVolumeSetReadsAsOneArchive) {
    const fs::path zip = dir / "v.zip";
    run_ok("7zz a -tzip -mm=Deflate " + quoted(zip) + " .", dir / "src");
    // Numbering starts at 1 with three digits, giving `v.zip.001`, `v.zip.002` and so on.
    // `random.bin` alone is longer than a 50,000-byte volume, so its data has to cross a boundary.
    run_ok("split -b 50000 -d -a 3 --numeric-suffixes=1 v.zip v.zip.", dir.path());
    ASSERT_TRUE(fs::exists(dir / "v.zip.002"));
    ArchiveSource src = source_of(dir / "v.zip.001");
    // Shows that the further volumes were found from the first one alone.
    EXPECT_GE(src.volumes.size(), 3u);
    auto reader = open_zip(src);
    ASSERT_TRUE(reader) << error_message(reader.error());
    expect_files(*reader);
}

TEST(ZipReader, Zip64WithMoreThan65535Entries) {
    TempDir dir;
    const fs::path zip = dir / "many.zip";
    // The classic end record counts entries in 16 bits, at most 65,535. A reader that ignored
    // ZIP64 could not arrive at 70,000; the low 16 bits of that number are only 4,464.
    run_ok("python3 " + quoted(kFixtureScript) + " many " + quoted(zip) + " 70000");
    ZipReader reader = open_reader(zip);
    ASSERT_EQ(reader.size(), 70000u);
    EXPECT_EQ(reader.entries()[69998].name, "d/069998");
    EXPECT_EQ(must_read(reader, "d/069998"), "69998");
    EXPECT_EQ(must_read(reader, "d/000001"), "");
}

// The listing against what 7-Zip and unzip report for the same archive.
TEST_F(ZipFixture, ListingAgreesWithSevenZipAndUnzip) {
    fs::create_symlink("text.txt", dir / "src/link");
    const fs::path zip = dir / "l.zip";
    // `-y` stores the link itself; without it, `zip` would follow the link and pack the text a
    // second time.
    run_ok("zip -q -r -y " + quoted(zip) + " .", dir / "src");
    JobProgress progress;
    auto listing = list_zip(source_of(zip), std::nullopt, progress);
    ASSERT_TRUE(listing);

    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> reference;  // path: size, packed
    std::string path;
    std::uint64_t size = 0;
    for (std::istringstream lines(run_ok("7zz l -slt " + quoted(zip))); std::getline(lines, path);) {
        // The first `Path` line names the archive itself and is skipped by its file name, so no
        // file in the tree may have `l.zip` in its name.
        if (path.rfind("Path = ", 0) == 0 && path.find(zip.filename().string()) == std::string::npos) {
            const std::string name = path.substr(7);
            std::string line;
            // Takes lines from the same stream as the outer loop up to the blank line that ends
            // the entry's block, so the outer loop resumes at the next entry.
            while (std::getline(lines, line) && !line.empty()) {
                // Relies on `Size` coming before `Packed Size` in a block: the value is held until
                // the second line completes the pair. Matching at position 0 keeps `Packed Size`
                // from being taken for `Size`.
                if (line.rfind("Size = ", 0) == 0) size = std::stoull(line.substr(7));
                if (line.rfind("Packed Size = ", 0) == 0) reference[name] = {size, std::stoull(line.substr(14))};
            }
        }
    }
    ASSERT_EQ(reference.size(), listing->entries.size());
    const std::string unzip_listing = run_ok("unzip -Zl " + quoted(zip));
    for (const auto& e : listing->entries) {
        std::string name = e.name.bytes;
        // The listing keeps the slash at the end of a folder's name, while 7zz prints it without:
        // `sub/` is looked up as `sub`.
        if (e.kind == EntryKind::Dir) name.pop_back();
        // Checked before the lookups below, because `operator[]` would insert a pair of zeros for
        // an unknown name.
        ASSERT_TRUE(reference.count(name)) << name;
        EXPECT_EQ(e.size, reference[name].first) << name;
        EXPECT_EQ(e.packed_size, reference[name].second) << name;
        // The blank before and the line break after make the whole name match, not just a part of
        // a longer one. Here the folder keeps its slash, as unzip prints it.
        EXPECT_NE(unzip_listing.find(" " + e.name.bytes + "\n"), std::string::npos) << name;
        // Works in both directions: the link must be listed as one, and no other entry may be.
        EXPECT_EQ(e.kind == EntryKind::Symlink, name == "link") << name;
        EXPECT_TRUE(e.mtime);
    }
}

}  // namespace
}  // namespace ravelbox
