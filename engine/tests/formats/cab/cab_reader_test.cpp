// Cabinets built byte by byte: the directory's corners, and extraction's order and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "formats/cab/cab_archive.h"
#include "formats/cab/cab_extract.h"
#include "common/source_reader.h"
#include "formats/cab/cab_folder.h"
#include "hostile/hostile_support.h"
#include "support/cab_craft.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::build_cab;
using test::CraftCab;
using test::CraftFile;
using test::CraftFolder;
using test::TempDir;

// Cabinet times are MS-DOS local times without a zone, so the expected mtime holds only with a
// fixed one. tzset() makes the C library take up the changed variable before a test body runs.
class CabReader : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// Hands back the result unchecked, so that the failure tests can look at the error.
IoResult<CabArchive> read_bytes(const std::string& bytes) {
    auto source = make_memory_source(std::vector<std::byte>(as_bytes(bytes).begin(), as_bytes(bytes).end()));
    JobProgress progress;
    return read_cab(*source, progress);
}

// The base that many tests alter: one stored folder (type 0) with one block, and one file that
// covers it from offset 0. The file's size follows the data, so other contents stay consistent.
CraftCab one_stored_file(std::string data = "hello") {
    CraftCab cab;
    cab.folders.push_back(CraftFolder{0, {{data}}});
    cab.files.push_back(CraftFile{"dir\\hello.txt", static_cast<std::uint32_t>(data.size()), 0, 0});
    return cab;
}

// Each case changes a fresh copy of the one-file cabinet before it is built, then inspects the
// parsed directory. An ASSERT in a check leaves only that lambda.
TEST_F(CabReader, Directory) {
    struct Case {
        const char* name;
        std::function<void(CraftCab&)> change;
        std::function<void(const CabArchive&)> check;
    };
    // The longest name that is accepted; DirectoryFailures has the 4097-byte one that is not. The
    // lambdas hold it by reference, so it must outlive the table.
    const std::string long_name(4096, 'n');
    const Case cases[] = {
        {"plain", [](CraftCab&) {},
         [](const CabArchive& a) {
             ASSERT_EQ(a.entries.size(), 1U);
             EXPECT_EQ(a.entries[0].name, EntryName::utf8("dir\\hello.txt"));
             // The name keeps its backslash as stored, and this flag marks it. Extraction turns it
             // into a directory, as ReservesAreSkippedWhenReading shows.
             EXPECT_TRUE(a.entries[0].backslashes);
             EXPECT_EQ(a.entries[0].size, 5U);
             EXPECT_EQ(a.entries[0].mtime, 1614834368);  // 2021-03-04 05:06:08 UTC
             EXPECT_TRUE(a.files[0].usable);
         }},
        {"reserves", [](CraftCab& c) { c.reserve = test::CraftReserve{10, 4, 3}; },
         [](const CabArchive& a) {
             // The third reserve belongs to the data blocks and is kept for reading them later.
             // The right name on the next line shows that the header and folder reserves were
             // stepped over.
             EXPECT_EQ(a.data_reserve, 3U);
             EXPECT_EQ(a.entries[0].name, EntryName::utf8("dir\\hello.txt"));
         }},
        {"four set names",
         [](CraftCab& c) {
             // Each pair adds a cabinet name and a disk name between the header and the folder
             // records. Missing one of the four strings would shift all that follows, and the file
             // name would come out wrong.
             c.previous = {"prev.cab", "disk 1"};
             c.next = {"next.cab", "disk 3"};
         },
         [](const CabArchive& a) { EXPECT_EQ(a.entries[0].name, EntryName::utf8("dir\\hello.txt")); }},
        {"a 4096-byte name", [&](CraftCab& c) { c.files[0].name = long_name; },
         [&](const CabArchive& a) { EXPECT_EQ(a.entries[0].name.bytes, long_name); }},
        {"UTF-8 names by attribute, bytes otherwise",
         [](CraftCab& c) {
             // The last byte can not occur in UTF-8. With attribute 0x80 it is replaced by U+FFFD,
             // the bytes EF BF BD; without the attribute the name keeps its bytes as raw.
             c.files[0].name = "caf\xC3\xA9\xFF";
             c.files[0].attributes = 0x80;
             c.files.push_back(c.files[0]);
             c.files[1].attributes = 0;
         },
         [](const CabArchive& a) {
             EXPECT_EQ(a.entries[0].name, EntryName::utf8("caf\xC3\xA9\xEF\xBF\xBD"));
             EXPECT_EQ(a.entries[1].name, EntryName::raw("caf\xC3\xA9\xFF"));
         }},
        {"seconds field 30", [](CraftCab& c) { c.files[0].time = (5 << 11) | (6 << 5) | 30; },
         [](const CabArchive& a) { EXPECT_FALSE(a.entries[0].mtime); }},
        {"1980-02-30", [](CraftCab& c) { c.files[0].date = (0 << 9) | (2 << 5) | 30; },
         [](const CabArchive& a) { EXPECT_FALSE(a.entries[0].mtime); }},
        {"spanning folder indexes",
         [](CraftCab& c) {
             // These values mark files that continue from or into another cabinet. They are far
             // above the folder count but must not be refused as a missing folder: the files are
             // listed and only marked unusable.
             for (const std::uint16_t index : {0xFFFD, 0xFFFE, 0xFFFF}) {
                 c.files.push_back(c.files[0]);
                 c.files.back().folder = index;
             }
         },
         [](const CabArchive& a) {
             ASSERT_EQ(a.files.size(), 4U);
             EXPECT_TRUE(a.files[0].usable);
             for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(a.files[i].usable);
         }},
        {"methods and windows",
         [](CraftCab& c) {
             // The low bits give the method and the high byte the LZX window: 0x1503 is method 3
             // with window 21, 0x1A03 the same with 26. Window 26 passes here, as the directory
             // only records it; LzxWindows shows it refused when the folder is opened.
             for (const std::uint16_t type : {1, 2, 0x1503, 0x1A03, 7}) c.folders.push_back(CraftFolder{type, {}});
         },
         [](const CabArchive& a) {
             // The stored folder of the base cabinet stays at index 0, so the five added ones are
             // 1 to 5.
             ASSERT_EQ(a.folders.size(), 6U);
             EXPECT_EQ(a.folders[1].method, CabMethod::Mszip);
             EXPECT_EQ(a.folders[2].method, CabMethod::Unsupported);
             EXPECT_EQ(a.folders[3].method, CabMethod::Lzx);
             EXPECT_EQ(a.folders[3].window_bits, 21U);
             EXPECT_EQ(a.folders[4].window_bits, 26U);
             EXPECT_EQ(a.folders[5].method, CabMethod::Unsupported);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CraftCab cab = one_stored_file();
        c.change(cab);
        auto archive = read_bytes(build_cab(cab));
        ASSERT_TRUE(archive) << archive.error().text();
        c.check(*archive);
    }
}

TEST_F(CabReader, DirectoryFailures) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* failure;
    };
    CraftCab long_name = one_stored_file();
    long_name.files[0].name.assign(4097, 'n');
    CraftCab missing_folder = one_stored_file();
    // One folder means that 0 is the only valid index; this is the first one past it.
    missing_folder.files[0].folder = 1;
    const std::string whole = build_cab(one_stored_file());
    // The cuts follow the record sizes: the header has 36 bytes, a folder record 8 and a file
    // record 16 before its name. So 20 bytes end inside the header, and 36 + 8 + 10 end inside the
    // file record.
    const Case cases[] = {
        {"no signature", "MSCX" + whole.substr(4), "not a cabinet"},
        {"header cut short", whole.substr(0, 20), "unexpected end of archive"},
        {"file records cut short", whole.substr(0, 36 + 8 + 10), "unexpected end of archive"},
        {"a 4097-byte name", build_cab(long_name), "name too long"},
        {"folder index equal to the count", build_cab(missing_folder), "file refers to a missing folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto archive = read_bytes(c.bytes);
        ASSERT_FALSE(archive);
        EXPECT_EQ(archive.error().kind(), IoKind::InvalidData);
        EXPECT_EQ(archive.error().text(), c.failure);
    }
}

TEST_F(CabReader, TruncatedCabinetFailsToList) {
    TempDir dir;
    const std::string whole = build_cab(one_stored_file());
    // 50 bytes are the header, the folder record and 6 bytes of the file record. Going through
    // open_archive() checks that the reader's InvalidData arrives as Corrupt with its text
    // unchanged.
    test::write_file(dir / "cut.cab", whole.substr(0, 50));
    JobProgress progress;
    auto listing = open_archive(dir / "cut.cab", ListingOptions{}, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::Corrupt);
    EXPECT_EQ(listing.error().text(), "unexpected end of archive");
}

TEST_F(CabReader, SortKeepsListingOrderAtEqualOffsets) {
    // An unstable sort can keep ties in order by luck on a short input, so several lengths are
    // tried.
    for (const std::size_t count : {3U, 20U, 21U, 60U}) {
        SCOPED_TRACE(count);
        std::vector<CabFile> files(count);
        std::vector<CabWork> work;
        for (std::size_t i = 0; i < count; ++i) {
            // Offsets run through four values and repeat. For a count of 20 they start 0, 300,
            // 200, 100, 0, so the list begins unsorted and files 0 and 4 tie.
            files[i].offset = (count - i) % 4 * 100;
            work.push_back(CabWork{i, nullptr, {}});
        }
        sort_cab_files(work, files);
        for (std::size_t i = 1; i < count; ++i) {
            const CabFile& a = files[work[i - 1].file];
            const CabFile& b = files[work[i].file];
            // Holding for each neighbouring pair, this strict order holds for the whole list. At
            // equal offsets the lower listing index must come first.
            EXPECT_TRUE(a.offset < b.offset || (a.offset == b.offset && work[i - 1].file < work[i].file));
        }
    }
}

// --- extraction of built cabinets ---

struct Extracted {
    // An error here means that the whole job failed. A single file that can't be extracted is an
    // issue inside a successful report.
    Result<JobReport> report;
    fs::path dest;
};

// The cabinet and the output folder have fixed names within dir, so each extraction needs its own
// TempDir, which has to live until the results are read.
Extracted extract_bytes(const TempDir& dir, const std::string& bytes) {
    const fs::path cab = dir / "made.cab";
    test::write_file(cab, bytes);
    return Extracted{test::extract_with_engine(cab, dir / "out"), dir / "out"};
}

TEST_F(CabReader, FilesAtTheSameOffsetReopenTheFolder) {
    const std::string data = test::pseudo_random(300, 11);
    CraftCab cab;
    // Two blocks, so the second file's data starts in a block the first file used up.
    cab.folders.push_back(CraftFolder{0, {{data.substr(0, 180)}, {data.substr(180)}}});
    // Sorted by offset, "whole" comes first and leaves the folder at 300. "a" then needs offset
    // 200 and ends at 250, and "c" needs 200 again, so the position has to go back twice.
    cab.files = {CraftFile{"a", 50, 200, 0}, CraftFile{"whole", 300, 0, 0}, CraftFile{"c", 50, 200, 0}};
    TempDir dir;
    auto out = extract_bytes(dir, build_cab(cab));
    ASSERT_TRUE(out.report) << error_message(out.report.error());
    EXPECT_TRUE(out.report->issues.empty());
    EXPECT_EQ(test::read_file(out.dest / "whole"), data);
    EXPECT_EQ(test::read_file(out.dest / "a"), data.substr(200, 50));
    EXPECT_EQ(test::read_file(out.dest / "c"), data.substr(200, 50));
}

TEST_F(CabReader, ReservesAreSkippedWhenReading) {
    CraftCab cab = one_stored_file("reserved data");
    // Here each data block carries 5 extra bytes ahead of its data. If they were not skipped, they
    // would turn up in the extracted file.
    cab.reserve = test::CraftReserve{7, 4, 5};
    cab.previous = {"a.cab", "disk a"};
    cab.next = {"c.cab", "disk c"};
    TempDir dir;
    auto out = extract_bytes(dir, build_cab(cab));
    ASSERT_TRUE(out.report) << error_message(out.report.error());
    EXPECT_TRUE(out.report->issues.empty());
    EXPECT_EQ(test::read_file(out.dest / "dir" / "hello.txt"), "reserved data");
}

TEST_F(CabReader, ChecksumsAreCheckedUnlessZero) {
    CraftCab cab;
    cab.folders.push_back(CraftFolder{0, {{"0123456789", 0, 0}}});
    // "later" lies in the second block, whose checksum is 0 and goes unchecked. It fails all the
    // same, because the first block has to be read to get there.
    cab.folders.push_back(CraftFolder{0, {{"abc", 0, 1}, {"def", 0, 0}}});
    cab.folders.push_back(CraftFolder{0, {{"fine", 0, 0}}});
    cab.files = {CraftFile{"unchecked", 10, 0, 0}, CraftFile{"bad", 2, 0, 1}, CraftFile{"later", 3, 3, 1},
                 CraftFile{"other", 4, 0, 2}};
    TempDir dir;
    auto out = extract_bytes(dir, build_cab(cab));
    ASSERT_TRUE(out.report) << error_message(out.report.error());
    // The damaged folder fails for each of its files, with the same text; the others are whole.
    const std::vector<JobIssue> expected{{"bad", "corrupt", "read error: checksum mismatch"},
                                         {"later", "corrupt", "archive is damaged: checksum mismatch"}};
    EXPECT_EQ(out.report->issues, expected);
    EXPECT_EQ(test::read_file(out.dest / "unchecked"), "0123456789");
    EXPECT_EQ(test::read_file(out.dest / "other"), "fine");
    // A file that fails must not leave a partial copy behind.
    EXPECT_FALSE(fs::exists(out.dest / "bad"));
    EXPECT_FALSE(fs::exists(out.dest / "later"));
}

TEST_F(CabReader, ARightChecksumPasses) {
    // The checksum: the size fields' word XOR the data's words, the 1 to 3 bytes left over as one
    // big-endian value.
    const std::string data = "abcdefg";
    // Both sizes are 7, the stored one in the low half and the unpacked one in the high half:
    // 0x00070007. The block below gives its size as 0, which here stands for the length of its
    // data. The sum comes to 0x64010401; it must not be 0, or the check would be skipped.
    const std::uint32_t sizes = 7U | 7U << 16;
    const std::uint32_t sum = sizes ^ (0x64636261U) ^ (0x65U << 16 | 0x66U << 8 | 0x67U);
    CraftCab cab;
    cab.folders.push_back(CraftFolder{0, {{data, 0, sum}}});
    cab.files = {CraftFile{"f", 7, 0, 0}};
    TempDir dir;
    auto out = extract_bytes(dir, build_cab(cab));
    ASSERT_TRUE(out.report) << error_message(out.report.error());
    EXPECT_TRUE(out.report->issues.empty());
    EXPECT_EQ(test::read_file(out.dest / "f"), data);
}

TEST_F(CabReader, UnreadableFilesAreIssues) {
    CraftCab cab;
    cab.folders.push_back(CraftFolder{2, {{"qqqq", 4, 0}}});  // Quantum
    cab.folders.push_back(CraftFolder{0, {{"ok!", 0, 0}, {"", 0, 0}}});  // then a block of size 0
    cab.folders.push_back(CraftFolder{0, {{"xy", 3, 0}}});
    // "fine" ends at offset 3, before the block of size 0, and so succeeds; the next two files in
    // that folder have to go through that block. In the last folder a stored block holds 2 bytes
    // but declares 3.
    cab.files = {CraftFile{"quantum", 4, 0, 0}, CraftFile{"spanning", 4, 0, 0xFFFE},
                 CraftFile{"fine", 3, 0, 1}, CraftFile{"past the end", 10, 3, 1},
                 CraftFile{"sizes differ", 2, 0, 2}, CraftFile{"beyond", 2, 100, 1}};
    TempDir dir;
    auto out = extract_bytes(dir, build_cab(cab));
    ASSERT_TRUE(out.report) << error_message(out.report.error());
    // Issues come in the order of work, not of listing: the spanning file before any folder is
    // read, then folder by folder, by offset within each. So "beyond", the last file listed, comes
    // before "sizes differ".
    const std::vector<JobIssue> expected{
        {"spanning", "unsupported", "continues in another cabinet"},
        {"quantum", "unsupported", "Quantum compression"},
        {"past the end", "corrupt", "read error: data block continues in another cabinet"},
        {"beyond", "corrupt", "archive is damaged: data block continues in another cabinet"},
        {"sizes differ", "corrupt", "read error: stored block with different sizes"},
    };
    EXPECT_EQ(out.report->issues, expected);
    EXPECT_EQ(test::read_file(out.dest / "fine"), "ok!");
}

// Only the folders holding selected files are read, and each only as far as its last one.
TEST_F(CabReader, UnselectedDataIsNeverDecoded) {
    CraftCab cab;
    cab.folders.push_back(CraftFolder{0, {{"bad!", 0, 1}}});
    // Both blocks marked with checksum 1 are wrong on purpose. Decoding either would add an issue,
    // so an empty issue list proves that neither was read.
    cab.folders.push_back(CraftFolder{0, {{"good", 0, 0}, {"tail", 0, 1}}});
    cab.files = {CraftFile{"in the damaged folder", 4, 0, 0}, CraftFile{"wanted", 4, 0, 1},
                 CraftFile{"after", 4, 4, 1}};
    TempDir dir;
    const fs::path made = dir / "made.cab";
    test::write_file(made, build_cab(cab));
    // The selection holds listing indexes, so 1 is "wanted".
    auto report = test::extract_with_engine(made, dir / "out", std::nullopt, std::vector<std::uint64_t>{1});
    ASSERT_TRUE(report) << error_message(report.error());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;
    EXPECT_EQ(test::read_file(dir / "out" / "wanted"), "good");
}

TEST_F(CabReader, FolderEndingEarly) {
    CraftCab cab;
    // The folder holds 5 bytes. "inside" starts within them but wants 9, and "after" starts at 20,
    // past the end. No block of size 0 follows, so the text speaks of the folder's end and not of
    // another cabinet.
    cab.folders.push_back(CraftFolder{0, {{"short", 0, 0}}});
    cab.files = {CraftFile{"inside", 9, 0, 0}, CraftFile{"after", 2, 20, 0}};
    TempDir dir;
    auto out = extract_bytes(dir, build_cab(cab));
    ASSERT_TRUE(out.report) << error_message(out.report.error());
    const std::vector<JobIssue> expected{{"inside", "corrupt", "read error: unexpected end of folder"},
                                         {"after", "corrupt", "archive is damaged: unexpected end of folder"}};
    EXPECT_EQ(out.report->issues, expected);
}

// An LZX folder opens for the windows LZX has (2^15 to 2^25); another ends the job.
TEST_F(CabReader, LzxWindows) {
    test::LzxWriter w;
    w.header(false);
    w.uncompressed_block("lzx data");
    for (const std::uint16_t window : {21, 26}) {
        SCOPED_TRACE(window);
        CraftCab cab;
        // The shift binds tighter than the OR, so window 21 gives 0x1503. The 8 is the unpacked
        // length of "lzx data".
        cab.folders.push_back(CraftFolder{static_cast<std::uint16_t>(3 | window << 8), {{w.finish(), 8, 0}}});
        cab.files = {CraftFile{"f", 8, 0, 0}};
        TempDir dir;
        auto out = extract_bytes(dir, build_cab(cab));
        if (window == 21) {
            ASSERT_TRUE(out.report) << error_message(out.report.error());
            EXPECT_TRUE(out.report->issues.empty());
            EXPECT_EQ(test::read_file(out.dest / "f"), "lzx data");
        } else {
            // An unsupported window fails the job as a whole, unlike an unsupported method, which
            // becomes an issue for the file.
            ASSERT_FALSE(out.report);
            EXPECT_EQ(out.report.error().kind(), EngineError::Kind::Io);
            EXPECT_EQ(error_message(out.report.error()).find("unsupported LZX window") != std::string::npos, true)
                << error_message(out.report.error());
        }
    }
}

TEST_F(CabReader, BadMszipBlocks) {
    struct Case {
        const char* name;
        std::string data;
        std::uint16_t size;
        const char* detail;
    };
    // A block is "CK" followed by deflate data. FF starts with the reserved block type 3, which
    // can't be inflated. The bytes 4B 04 00 inflate to the single letter "a", while the block
    // declares 3. The explicit string lengths keep a zero byte that a plain literal would end at.
    const Case cases[] = {
        {"no CK", "XK\x03\x00", 1, "read error: bad MSZIP block"},
        {"bad deflate", std::string("CK\xFF\xFF\xFF\xFF", 6), 4, nullptr},
        {"wrong size", std::string("CK\x4b\x04\x00", 5), 3, "read error: MSZIP block has the wrong size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CraftCab cab;
        cab.folders.push_back(CraftFolder{1, {{c.data, c.size, 0}}});
        cab.files = {CraftFile{"f", c.size, 0, 0}};
        TempDir dir;
        auto out = extract_bytes(dir, build_cab(cab));
        ASSERT_TRUE(out.report) << error_message(out.report.error());
        ASSERT_EQ(out.report->issues.size(), 1U);
        // A null detail stands for an error text that continues with the inflater's own message,
        // so only its start is compared.
        if (c.detail != nullptr) EXPECT_EQ(out.report->issues[0].detail, c.detail);
        else EXPECT_TRUE(out.report->issues[0].detail.starts_with("read error: MSZIP: ")) << out.report->issues[0].detail;
    }
}

TEST_F(CabReader, CancelledWhileReadingTheDirectory) {
    // The lambda keeps the built string in one variable, so that both iterators point into the
    // same buffer; two calls of build_cab() would give two strings.
    auto source = make_memory_source([] {
        const std::string b = build_cab(one_stored_file());
        return std::vector<std::byte>(as_bytes(b).begin(), as_bytes(b).end());
    }());
    JobProgress progress;
    progress.cancel = true;
    auto archive = read_cab(*source, progress);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().text(), "cancelled");
    // The reader's error carries only an I/O kind and a text. The cancel flag in progress is what
    // turns it into Cancelled instead of Corrupt.
    EXPECT_EQ(corrupt_or_cancelled(progress, archive.error()).kind(), EngineError::Kind::Cancelled);
}

}  // namespace
}  // namespace ravelbox
