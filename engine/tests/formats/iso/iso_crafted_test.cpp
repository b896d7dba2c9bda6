// Images made by genisoimage and then patched in the test: multi-extent files, Rock Ridge without
// alternate names, odd dates, missing descriptors, folders that share or overlap their extents,
// files cut short by the image's end, and a cancel while the tree is walked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/bytes.h"
#include "formats/entry_sink.h"
#include "formats/iso/iso_extract.h"
#include "formats/iso/iso_reader.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/le_bytes.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::run_ok;
using test::TempDir;

constexpr std::int64_t kStamp = 1614834367;  // 2021-03-04 05:06:07 UTC

class IsoCrafted : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    // Writes the files (path, contents) under in/, dates them, and makes the image with `options`.
    std::string make_image(const std::vector<std::pair<std::string, std::string>>& files, const std::string& options) {
        for (const auto& [path, contents] : files) test::write_file(dir_ / "in" / path, contents);
        run_ok("find in -exec touch -h -d @" + std::to_string(kStamp) + " {} + && genisoimage -quiet " + options +
                   " -o image.iso in 2>/dev/null",
               dir_.path());
        return test::read_file(dir_ / "image.iso");
    }

    fs::path save(const std::string& image, const std::string& name = "patched.iso") {
        test::write_file(dir_ / name, image);
        return dir_ / name;
    }

    // The start of the primary tree's record whose identifier is `identifier`.
    static std::size_t record_of(const std::string& image, const std::string& identifier) {
        for (std::size_t at = image.find(identifier); at != std::string::npos; at = image.find(identifier, at + 1)) {
            if (at < 33 || static_cast<unsigned char>(image[at - 1]) != identifier.size()) continue;
            const std::size_t start = at - 33;
            if (static_cast<unsigned char>(image[start]) >= 33 + identifier.size()) return start;
        }
        ADD_FAILURE() << "no record " << identifier;
        return 0;
    }

    static std::uint32_t le32_at(const std::string& image, std::size_t at) {
        return load_le32(reinterpret_cast<const std::byte*>(image.data() + at));
    }
    // A both-endian 32-bit field: little-endian, then big-endian.
    static void put_both32(std::string& image, std::size_t at, std::uint32_t value) {
        std::string le;
        test::put_le32(le, value);
        image.replace(at, 4, le);
        for (int i = 0; i < 4; ++i) image[at + 4 + i] = static_cast<char>(value >> (8 * (3 - i)));
    }

    IoResult<IsoImage> read(const fs::path& path) {
        JobProgress progress;
        return read_iso(test::source_of(path), progress);
    }

    static std::map<std::string, const RawEntry*> by_name(const IsoImage& image) {
        std::map<std::string, const RawEntry*> out;
        for (const RawEntry& e : image.entries) out[e.name.bytes] = &e;
        return out;
    }

    static std::vector<std::string> names(const IsoImage& image) {
        std::vector<std::string> out;
        for (const RawEntry& e : image.entries) out.push_back(e.name.bytes);
        return out;
    }

    TempDir dir_;
};

// Three records, the first two flagged as continued, make one file of three extents, read as
// bsdtar reads it.
TEST_F(IsoCrafted, MultiExtentFileIsOneEntry) {
    const std::string a(2048, 'A'), b(2048, 'B');
    std::string image = make_image({{"X1.BIN", a}, {"X2.BIN", b}, {"X3.BIN", "cc"}, {"Y.TXT", "y"}}, "");
    for (const char* part : {"X1.BIN;1", "X2.BIN;1"}) image[record_of(image, part) + 25] |= static_cast<char>(0x80);
    // Every record of one file carries the file's name.
    for (const char* part : {"X2.BIN;1", "X3.BIN;1"}) image.replace(record_of(image, part) + 33, 8, "X1.BIN;1");
    const fs::path patched = save(image);

    auto read_back = read(patched);
    ASSERT_TRUE(read_back) << read_back.error().text();
    EXPECT_EQ(names(*read_back), (std::vector<std::string>{"X1.BIN", "Y.TXT"}));
    EXPECT_EQ(read_back->entries[0].size, 4098u);
    EXPECT_EQ(read_back->entries[0].packed_size, 4098u);
    EXPECT_EQ(read_back->extents[0].size(), 3u);

    auto report = test::extract_with_engine(patched, dir_ / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty());
    EXPECT_EQ(test::read_file(dir_ / "ours/X1.BIN"), a + b + "cc");
    run_ok("mkdir bsd && bsdtar -xf patched.iso -C bsd", dir_.path());
    EXPECT_EQ(test::read_file(dir_ / "bsd/X1.BIN"), a + b + "cc");
}

// A continued record at the end of one folder does not lend its extent to a file of another.
TEST_F(IsoCrafted, PendingExtentsStayInTheirFolder) {
    std::string image = make_image({{"A/Z.BIN", std::string(2048, 'z')}, {"B/F.TXT", "f"}}, "");
    image[record_of(image, "Z.BIN;1") + 25] |= static_cast<char>(0x80);
    auto read_back = read(save(image));
    ASSERT_TRUE(read_back) << read_back.error().text();
    const auto entries = by_name(*read_back);
    EXPECT_FALSE(entries.contains("A/Z.BIN"));
    ASSERT_TRUE(entries.contains("B/F.TXT"));
    EXPECT_EQ(entries.at("B/F.TXT")->size, 1u);
}

// SUSP fields without any NM: with a Joliet tree the Joliet names are read; without one, Rock
// Ridge still gives the modes and times, and the names are the cleaned identifiers. Without the
// SP field no extension is read, and the relocation folder is an ordinary one.
TEST_F(IsoCrafted, RockRidgeWithoutAlternateNames) {
    const std::vector<std::pair<std::string, std::string>> files{
        {"Mixed Case.txt", "m"}, {"sub/r.bin", "rr"}, {"d/1/2/3/4/5/6/7/8/9/leaf.txt", "leaf"}};
    for (const bool joliet : {true, false}) {
        SCOPED_TRACE(joliet ? "with Joliet" : "without Joliet");
        std::string image = make_image(files, joliet ? "-R -J" : "-R");
        run_ok("chmod 640 in/sub/r.bin", dir_.path());
        image = make_image({}, joliet ? "-R -J" : "-R");
        // Each NM entry becomes an unknown one, which readers pass over.
        std::size_t patched_fields = 0;
        for (std::size_t at = image.find("NM"); at != std::string::npos; at = image.find("NM", at + 2)) {
            if (at + 4 < image.size() && image[at + 3] == '\1' && static_cast<unsigned char>(image[at + 2]) >= 5) {
                image[at] = 'X';
                ++patched_fields;
            }
        }
        ASSERT_GT(patched_fields, 5u);
        auto read_back = read(save(image));
        ASSERT_TRUE(read_back) << read_back.error().text();
        const auto entries = by_name(*read_back);
        if (joliet) {
            EXPECT_EQ(read_back->mode, IsoMode::Joliet);
            EXPECT_TRUE(entries.contains("Mixed Case.txt"));
            // The Joliet tree holds the deep folders where they are.
            EXPECT_TRUE(entries.contains("d/1/2/3/4/5/6/7/8/9/leaf.txt"));
            EXPECT_FALSE(entries.at("sub/r.bin")->mode);
        } else {
            EXPECT_EQ(read_back->mode, IsoMode::RockRidge);
            EXPECT_TRUE(entries.contains("MIXED_CA.TXT"));
            ASSERT_TRUE(entries.contains("SUB/R.BIN"));
            EXPECT_EQ(entries.at("SUB/R.BIN")->mode, 0100640u);
            EXPECT_EQ(entries.at("SUB/R.BIN")->mtime, kStamp);
            EXPECT_FALSE(entries.contains("RR_MOVED"));
            EXPECT_TRUE(entries.contains("D/1/2/3/4/5/6/7/8/9/LEAF.TXT"));
        }
        // No SP in the root's "." record: no extensions are read at all.
        const std::size_t sp = image.find(std::string("SP\x07\x01\xbe\xef", 6));
        ASSERT_NE(sp, std::string::npos);
        image[sp] = 'X';
        read_back = read(save(image));
        ASSERT_TRUE(read_back) << read_back.error().text();
        EXPECT_EQ(read_back->mode, joliet ? IsoMode::Joliet : IsoMode::Plain);
        if (!joliet) {
            EXPECT_TRUE(by_name(*read_back).contains("RR_MOVED"));
        }
        fs::remove_all(dir_ / "in");
    }
}

// The supplementary descriptor is Joliet only when its escape sequences name UCS-2 level 1, 2
// or 3; otherwise the primary tree's names are read.
TEST_F(IsoCrafted, JolietEscapes) {
    const std::string original = make_image({{"Mixed Case.txt", "m"}}, "-J");
    std::size_t svd = 0;
    for (std::size_t at = 32768; at < 98304 && at + 2048 <= original.size(); at += 2048)
        if (original[at] == 2 && original.compare(at + 1, 5, "CD001") == 0) svd = at;
    ASSERT_NE(svd, 0u);
    for (const auto& [level, joliet] : {std::pair{0x40, true}, std::pair{0x43, true}, std::pair{0x45, true},
                                        std::pair{0x41, false}, std::pair{0x44, false}}) {
        SCOPED_TRACE(level);
        std::string image = original;
        image[svd + 90] = static_cast<char>(level);
        auto read_back = read(save(image));
        ASSERT_TRUE(read_back) << read_back.error().text();
        EXPECT_EQ(names(*read_back), std::vector<std::string>{joliet ? "Mixed Case.txt" : "MIXED_CA.TXT"});
    }
}

// The POSIX file type decides the kind: a device node, or a link type without a target, is
// "other", which extraction reports as a special file and does not make.
TEST_F(IsoCrafted, RockRidgeFileTypes) {
    make_image({{"DEV.TXT", "d"}, {"PLAIN.TXT", "p"}}, "-R");
    run_ok("ln -s PLAIN.TXT in/LINK && find in -exec touch -h -d @" + std::to_string(kStamp) + " {} +", dir_.path());
    std::string image = make_image({}, "-R");
    const auto field_in = [&](const std::string& identifier, const std::string& sig) {
        const std::size_t record = record_of(image, identifier);
        const std::size_t at = image.find(sig, record);
        EXPECT_LT(at, record + static_cast<unsigned char>(image[record])) << sig << " of " << identifier;
        return at;
    };
    put_both32(image, field_in("DEV.TXT;1", "PX") + 4, 0020644);
    image[field_in("LINK.;1", "SL")] = 'X';
    const fs::path patched = save(image);
    auto read_back = read(patched);
    ASSERT_TRUE(read_back) << read_back.error().text();
    const auto entries = by_name(*read_back);
    EXPECT_EQ(entries.at("DEV.TXT")->kind, EntryKind::Other);
    EXPECT_EQ(entries.at("DEV.TXT")->mode, 0020644u);
    EXPECT_EQ(entries.at("LINK")->kind, EntryKind::Other);
    EXPECT_EQ(entries.at("PLAIN.TXT")->kind, EntryKind::File);

    auto report = test::extract_with_engine(patched, dir_ / "out");
    ASSERT_TRUE(report) << error_message(report.error());
    std::vector<std::string> issues;
    for (const JobIssue& issue : report->issues) issues.push_back(issue.path + ": " + issue.code + ": " + issue.detail);
    std::sort(issues.begin(), issues.end());
    EXPECT_EQ(issues, (std::vector<std::string>{"DEV.TXT: unsupported: special file", "LINK: unsupported: special file"}));
    EXPECT_EQ(test::read_file(dir_ / "out/PLAIN.TXT"), "p");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "out/DEV.TXT")));
}

TEST_F(IsoCrafted, RecordDates) {
    const std::string original = make_image({{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}}, "");
    std::string image = original;
    image[record_of(image, "A.TXT;1") + 19] = 0;                    // month 0
    image[record_of(image, "B.TXT;1") + 24] = static_cast<char>(0xF8);  // 2 hours west of Greenwich
    auto read_back = read(save(image));
    ASSERT_TRUE(read_back) << read_back.error().text();
    const auto entries = by_name(*read_back);
    EXPECT_EQ(entries.at("A.TXT")->mtime, std::nullopt);
    EXPECT_EQ(entries.at("B.TXT")->mtime, kStamp + 7200);
    EXPECT_EQ(entries.at("C.TXT")->mtime, kStamp);
}

TEST_F(IsoCrafted, ImageFailures) {
    const std::string original = make_image({{"A/F.TXT", "f"}, {"B/G.TXT", "g"}}, "");
    struct Case {
        const char* what;
        std::function<void(std::string&)> patch;
        const char* text;
    };
    const Case cases[] = {
        {"no CD001 at 32768", [](std::string& s) { s[32769] = 'X'; }, "no volume descriptor"},
        {"a root record too short for its identifier", [](std::string& s) { s[32768 + 156 + 32] = 9; },
         "bad root folder"},
        {"a folder of 100 MiB",
         [](std::string& s) { put_both32(s, record_of(s, "A") + 10, 100u << 20); }, "folder outside of the image"},
        {"a folder past the end",
         [](std::string& s) { put_both32(s, record_of(s, "B") + 2, static_cast<std::uint32_t>(s.size() / 2048)); },
         "folder outside of the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = original;
        c.patch(image);
        const fs::path patched = save(image);
        auto read_back = read(patched);
        ASSERT_FALSE(read_back);
        EXPECT_EQ(read_back.error().text(), c.text);
        JobProgress progress;
        auto listed = list_iso(test::source_of(patched), progress);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().kind(), EngineError::Kind::Corrupt);
        EXPECT_EQ(listed.error().text(), c.text);
    }
}

// Two records for one folder list it twice and its contents once; a folder that points back at
// the root ends the loop there.
TEST_F(IsoCrafted, SharedFoldersAreReadOnce) {
    const std::string original = make_image({{"A/F.TXT", "f"}, {"B/G.TXT", "g"}}, "");
    std::string image = original;
    const std::size_t a = record_of(image, "A"), b = record_of(image, "B");
    image.replace(b + 2, 8, image.substr(a + 2, 8));
    image.replace(b + 10, 8, image.substr(a + 10, 8));
    auto read_back = read(save(image));
    ASSERT_TRUE(read_back) << read_back.error().text();
    // The folder pushed last is read first: B's record finds A's contents.
    EXPECT_EQ(names(*read_back), (std::vector<std::string>{"A", "B", "B/F.TXT"}));

    image = original;
    const std::uint32_t root = le32_at(image, 32768 + 156 + 2);
    put_both32(image, a + 2, root);
    read_back = read(save(image));
    ASSERT_TRUE(read_back) << read_back.error().text();
    EXPECT_EQ(names(*read_back), (std::vector<std::string>{"A", "B", "B/G.TXT"}));
}

// Folders whose extents overlap, each inside the image: one walk still reads no more folder
// bytes than the image holds.
TEST_F(IsoCrafted, OverlappingFoldersCannotMultiplyTheReading) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 6; ++i) files.push_back({"D" + std::to_string(i) + "/F.TXT", "f"});
    std::string image = make_image(files, "");
    const auto sectors = static_cast<std::uint32_t>(image.size() / 2048);
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::size_t at = record_of(image, "D" + std::to_string(i));
        // Each folder starts one sector further and runs to the image's end.
        put_both32(image, at + 2, 20 + i);
        put_both32(image, at + 10, (sectors - 20 - i) * 2048);
    }
    auto read_back = read(save(image));
    ASSERT_FALSE(read_back);
    EXPECT_EQ(read_back.error().text(), "folder outside of the image");
}

// A directory record of `length` bytes (at least 34) naming `name`.
std::string bare_record(std::uint32_t block, std::uint32_t size, bool folder, const std::string& name) {
    std::string r(33, '\0');
    std::string le;
    test::put_le32(le, block);
    r.replace(2, 4, le);
    le.clear();
    test::put_le32(le, size);
    r.replace(10, 4, le);
    r[25] = folder ? 0x02 : 0x00;
    r[32] = static_cast<char>(name.size());
    r += name;
    if (r.size() % 2) r += '\0';
    r[0] = static_cast<char>(r.size());
    return r;
}

// Twenty nested folders with 200-byte names, the last holding a quarter of a million one-letter
// files: an 8 MiB image whose paths would come to a gigabyte. The walk gives up instead.
TEST_F(IsoCrafted, PathsCannotOutgrowTheImage) {
    constexpr std::uint32_t kDepth = 20, kFirstFolder = 18, kSectorsOfFiles = 4000;
    const std::uint32_t files_block = kFirstFolder + kDepth;
    std::string image(static_cast<std::size_t>(files_block + kSectorsOfFiles) * 2048, '\0');
    const auto put_sector = [&](std::uint32_t block, const std::string& bytes) { image.replace(block * 2048, bytes.size(), bytes); };
    std::string pvd(2048, '\0');
    pvd[0] = 1;
    pvd.replace(1, 5, "CD001");
    pvd.replace(156, 34, bare_record(kFirstFolder, 2048, true, std::string(1, '\0')));
    put_sector(16, pvd);
    put_sector(17, std::string("\xff" "CD001", 6));
    for (std::uint32_t level = 0; level < kDepth; ++level) {
        const std::uint32_t child = kFirstFolder + level + 1;
        const std::uint32_t size = child == files_block ? kSectorsOfFiles * 2048 : 2048;
        put_sector(kFirstFolder + level, bare_record(child, size, true, std::string(200, static_cast<char>('a' + level))));
    }
    std::string sector;
    for (int i = 0; i < 60; ++i) sector += bare_record(0, 0, false, "F");
    for (std::uint32_t i = 0; i < kSectorsOfFiles; ++i) put_sector(files_block + i, sector);

    auto read_back = read(save(image));
    ASSERT_FALSE(read_back);
    EXPECT_EQ(read_back.error().text(), "names too long for the image");
}

// The last file's data runs past the end of a cut image: that file is an issue and leaves
// nothing behind, the others are extracted.
TEST_F(IsoCrafted, FileCutShortByTheImageEnd) {
    const std::string big = test::pseudo_random(300000, 7);
    std::string image = make_image({{"A.TXT", "first"}, {"Z.BIN", big}}, "");
    const std::size_t z = record_of(image, "Z.BIN;1");
    const std::uint64_t start = static_cast<std::uint64_t>(le32_at(image, z + 2)) * 2048;
    ASSERT_EQ(le32_at(image, z + 10), big.size());
    image.resize(start + 1000);
    const fs::path patched = save(image);

    auto report = test::extract_with_engine(patched, dir_ / "out");
    ASSERT_TRUE(report) << error_message(report.error());
    ASSERT_EQ(report->issues.size(), 1u);
    EXPECT_EQ(report->issues[0].path, "Z.BIN");
    EXPECT_EQ(report->issues[0].code, "corrupt");
    EXPECT_EQ(report->issues[0].detail, "read error: the image is cut short");
    EXPECT_FALSE(fs::exists(dir_ / "out/Z.BIN"));
    EXPECT_EQ(test::read_file(dir_ / "out/A.TXT"), "first");
}

// A sink that sets the job's cancel flag once the first pass has asked for `after` places, and
// counts the files it is asked to write.
class CancellingSink final : public EntrySink {
public:
    CancellingSink(JobProgress& progress, int after) : progress_(progress), after_(after) {}
    std::optional<std::string> destination(const ArchiveEntry& entry, Asking) override {
        if (--after_ == 0) progress_.cancel = true;
        return (fs::path("/nonexistent") / entry.path).native();
    }
    std::optional<std::uint64_t> last_selected_index() const override { return std::nullopt; }
    Result<void> make_folder(const fs::path&, FileAttrs) override { return {}; }
    void prepare_folder(const fs::path&) override {}
    Result<CopyOutcome> write_file(const ArchiveEntry&, const fs::path&, Reader&, const FileWrite&) override {
        ++files_written;
        return CopyOutcome::Done;
    }
    void defer_symlink(std::string_view, const fs::path&, std::string) override {}
    void defer_hard_link(std::string_view, const fs::path&, std::string) override {}
    void add_issue(std::string_view, std::string_view, std::string) override {}
    Result<void> entry_failed(std::string_view, EngineError err) override { return tl::unexpected(err); }
    Result<void> archive_broke(IoError err) override { return tl::unexpected(EngineError::io(err)); }
    bool cancelled() const override { return progress_.cancelled(); }
    void set_current_name(std::string_view) override {}

    int files_written = 0;

private:
    JobProgress& progress_;
    int after_;
};

TEST_F(IsoCrafted, CancelInTheFirstPassWritesNothing) {
    make_image({{"A.TXT", "a"}, {"B/C.TXT", "c"}, {"D.TXT", "d"}}, "");
    JobProgress listing_progress;
    auto listing = open_archive(dir_ / "image.iso", ListingOptions{}, listing_progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    JobProgress progress;
    CancellingSink sink(progress, 2);
    const ExtractRequest request{listing->source, std::nullopt, listing->entries, listing->password, progress};
    auto outcome = extract_iso(request, sink);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), EngineError::Kind::Cancelled);
    EXPECT_EQ(sink.files_written, 0);
}

}  // namespace
}  // namespace ravelbox
