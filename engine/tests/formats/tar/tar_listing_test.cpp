// Tar listings of archives written at test time by GNU tar and bsdtar, checked field by field
// against what those tools list, and the data read back against the files they archived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include "ravelbox/error.h"
#include "formats/tar/tar_listing.h"
#include "formats/tar/tar_reader.h"
#include "support/test_support.h"
#include "formats/tar/tar_craft.h"
#include "common/unique_fd.h"
#include "common/source.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// One line of a tool's verbose listing.
struct ToolEntry {
    char type = '-';
    std::string perms;
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime;  // only GNU tar lists whole times
    std::string name;
    std::optional<std::string> target;
};

std::int64_t utc_seconds(const std::string& date, const std::string& time) {
    std::tm tm{};
    std::sscanf(date.c_str(), "%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday);
    std::sscanf(time.c_str(), "%d:%d:%d", &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<std::int64_t>(::timegm(&tm));
}

// The name and link target after the fixed columns: "name -> target" or "name link to target".
void split_name(ToolEntry& e, const std::string& rest) {
    for (const char* sep : {" -> ", " link to "}) {
        if (const auto at = rest.find(sep); at != std::string::npos && (e.type == 'l' || e.type == 'h')) {
            e.name = rest.substr(0, at);
            e.target = rest.substr(at + std::strlen(sep));
            return;
        }
    }
    e.name = rest;
}

std::string rest_after_columns(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    return rest.substr(rest.find_first_not_of(' '));
}

std::vector<ToolEntry> gnu_tar_listing(const fs::path& archive) {
    const std::string out = run_ok("TZ=UTC tar --list --verbose --numeric-owner --full-time --quoting-style=literal -f " +
                                   shell_quote(archive.string()));
    std::vector<ToolEntry> entries;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        ToolEntry e;
        std::string owner, size, date, time;
        in >> e.perms >> owner >> size >> date >> time;
        e.type = e.perms[0];
        e.size = std::stoull(size);
        e.mtime = utc_seconds(date, time);
        split_name(e, rest_after_columns(in));
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<ToolEntry> bsdtar_listing(const fs::path& archive) {
    const std::string out = run_ok("bsdtar -tvf " + shell_quote(archive.string()) + " --numeric-owner");
    std::vector<ToolEntry> entries;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        ToolEntry e;
        std::string links, uid, gid, size, month, day, time;
        in >> e.perms >> links >> uid >> gid >> size >> month >> day >> time;
        e.type = e.perms[0];
        e.size = std::stoull(size);
        split_name(e, rest_after_columns(in));
        entries.push_back(std::move(e));
    }
    return entries;
}

char type_char(EntryKind kind) {
    switch (kind) {
    case EntryKind::File: return '-';
    case EntryKind::Dir: return 'd';
    case EntryKind::Symlink: return 'l';
    case EntryKind::Hardlink: return 'h';
    case EntryKind::Other: return '?';
    }
    return '?';
}

std::string perm_string(std::uint32_t mode) {
    std::string out;
    for (int shift = 6; shift >= 0; shift -= 3) {
        out += (mode >> shift & 4) ? 'r' : '-';
        out += (mode >> shift & 2) ? 'w' : '-';
        out += (mode >> shift & 1) ? 'x' : '-';
    }
    return out;
}

// Compares a listing with a tool's, entry by entry. Devices and FIFOs list as Other.
void expect_same_listing(const RawListing& listing, const std::vector<ToolEntry>& tool, const char* tool_name) {
    SCOPED_TRACE(tool_name);
    ASSERT_EQ(listing.entries.size(), tool.size());
    for (std::size_t i = 0; i < tool.size(); ++i) {
        const RawEntry& ours = listing.entries[i];
        const ToolEntry& theirs = tool[i];
        SCOPED_TRACE(theirs.name);
        EXPECT_EQ(ours.name.bytes, theirs.name);
        const bool special = theirs.type == 'p' || theirs.type == 'c' || theirs.type == 'b';
        // bsdtar shows a hard link with its file type; GNU tar with "h".
        const char expected_type = special ? '?' : theirs.target && theirs.type != 'l' ? 'h' : theirs.type;
        EXPECT_EQ(type_char(ours.kind), expected_type);
        EXPECT_EQ(ours.size, ours.kind == EntryKind::File ? theirs.size : 0u);
        EXPECT_EQ(ours.packed_size, ours.size);
        if (theirs.mtime) {
            EXPECT_EQ(ours.mtime, theirs.mtime);
        }
        ASSERT_TRUE(ours.mode);
        EXPECT_EQ(perm_string(*ours.mode), theirs.perms.substr(1, 9));
        if (theirs.target) {
            ASSERT_TRUE(ours.link_target);
            EXPECT_EQ(ours.link_target->bytes, *theirs.target);
        } else {
            EXPECT_FALSE(ours.link_target);
        }
        EXPECT_FALSE(ours.encrypted);
        EXPECT_FALSE(ours.backslashes);
    }
}

Result<RawListing> list_path(const fs::path& archive, std::optional<StreamCompression> compression, JobProgress& progress) {
    auto source = discover_volumes(archive);
    if (!source) return tl::unexpected(EngineError::io(source.error()));
    return list_tar(*source, compression, progress);
}

RawListing list_ok(const fs::path& archive, std::optional<StreamCompression> compression = std::nullopt) {
    JobProgress progress;
    auto listing = list_path(archive, compression, progress);
    EXPECT_TRUE(listing) << (listing ? "" : error_message(listing.error()));
    return listing ? std::move(*listing) : RawListing{};
}

// What goes into a test archive.
struct Tree {
    bool long_names = true;  // a 150-byte name and a 150-byte link target (not for ustar)
    bool sparse = false;     // a 5 MiB file with three data stretches
    bool huge = false;       // a 9 GiB sparse file: its size needs base-256 in the GNU format
    bool far_times = true;   // times before 1970 and past 2242 (not for ustar)
};

const std::string kLongName = std::string(150, 'n') + ".txt";
const std::string kLongTarget = "target/" + std::string(150, 't');
// Splits between the ustar prefix and name fields.
const std::string kDeepPath = std::string(60, 'p') + "/" + std::string(70, 'q') + ".dat";

void set_time(const fs::path& path, std::int64_t t) {
    run_ok("touch -h -d @" + std::to_string(t) + " " + shell_quote(path.string()));
}

void write_at(const fs::path& path, std::uint64_t offset, const std::string& data) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), data.data(), data.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(data.size()));
}

// Builds the tree under `root` and returns the names to archive, in order.
std::vector<std::string> make_tree(const fs::path& root, const Tree& tree) {
    std::vector<std::string> names;
    fs::create_directories(root / "d");
    write_file(root / "d/small.txt", pseudo_random(3000, 1, true));
    write_file(root / "empty", "");
    write_file(root / "caf\xc3\xa9.bin", pseudo_random(777, 2));
    fs::create_directories(root / kDeepPath.substr(0, 60));
    write_file(root / kDeepPath, pseudo_random(1500, 3, true));
    fs::create_hard_link(root / "d/small.txt", root / "d/hard");
    fs::create_symlink("d/small.txt", root / "short-link");
    EXPECT_EQ(::mkfifo((root / "fifo").c_str(), 0640), 0);
    ::chmod((root / "fifo").c_str(), 0640);
    ::chmod((root / "empty").c_str(), 0600);
    names = {"d", "empty", "caf\xc3\xa9.bin", kDeepPath.substr(0, 60), "short-link", "fifo"};
    if (tree.long_names) {
        write_file(root / kLongName, "long name\n");
        fs::create_symlink(kLongTarget, root / "long-link");
        names.insert(names.end(), {kLongName, "long-link"});
    }
    if (tree.sparse) {
        write_file(root / "sparse.bin", "");
        fs::resize_file(root / "sparse.bin", 5 << 20);
        write_at(root / "sparse.bin", 0, pseudo_random(4096, 4));
        write_at(root / "sparse.bin", 1 << 20, pseudo_random(8192, 5));
        write_at(root / "sparse.bin", (4 << 20) + 100, pseudo_random(5000, 6));
        names.push_back("sparse.bin");
    }
    if (tree.huge) {
        write_file(root / "huge.bin", "");
        fs::resize_file(root / "huge.bin", std::uint64_t{9} << 30);
        write_at(root / "huge.bin", (std::uint64_t{17} << 29) + 12345, pseudo_random(70000, 7));
        names.push_back("huge.bin");
    }
    if (tree.far_times) {
        write_file(root / "old", "before 1970");
        write_file(root / "future", "after 2242");
        set_time(root / "old", -86400 * 400 - 17);
        set_time(root / "future", 10'000'000'000);
        names.insert(names.end(), {"old", "future"});
    }
    set_time(root / "d/small.txt", 1'234'567'890);
    set_time(root / "short-link", 1'500'000'000);
    set_time(root / "d", 1'600'000'000);
    return names;
}

std::string name_list(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += " " + shell_quote(n);
    return out;
}

// Reads every file entry's data back through the reader and compares it with the archived file:
// small files byte for byte; sparse files piece by piece, each data piece against the file and
// each hole against the file system's own idea of where the file has data.
void expect_data_matches(const fs::path& archive, const fs::path& root) {
    auto source = open_file_source(archive);
    ASSERT_TRUE(source);
    TarReader reader(**source);
    std::vector<std::byte> buf(256 * 1024);
    int files = 0;
    for (;;) {
        auto entry = reader.next();
        ASSERT_TRUE(entry) << entry.error().text();
        if (*entry == nullptr) break;
        const TarEntry& e = **entry;
        const char t = e.type_flag;
        if (t != '0' && t != '\0' && t != 'S') continue;
        ++files;
        SCOPED_TRACE(e.path);
        const fs::path file = root / e.path;
        ASSERT_EQ(fs::file_size(file), e.size);
        if (e.size <= (64 << 20)) {
            std::string data;
            for (;;) {
                auto n = reader.read_data(buf);
                ASSERT_TRUE(n) << n.error().text();
                if (*n == 0) break;
                data += as_chars(std::span(buf).first(*n));
            }
            EXPECT_TRUE(data == read_file(file));
            continue;
        }
        UniqueFd fd(::open(file.c_str(), O_RDONLY));
        std::uint64_t pos = 0;
        std::string expected;
        for (;;) {
            auto piece = reader.read_piece(buf);
            ASSERT_TRUE(piece) << piece.error().text();
            if (piece->length == 0) break;
            if (piece->hole) {
                const off_t data_at = ::lseek(fd.get(), static_cast<off_t>(pos), SEEK_DATA);
                EXPECT_TRUE(data_at < 0 || static_cast<std::uint64_t>(data_at) >= pos + piece->length) << pos;
            } else {
                expected.resize(piece->length);
                ASSERT_EQ(::pread(fd.get(), expected.data(), expected.size(), static_cast<off_t>(pos)),
                          static_cast<ssize_t>(expected.size()));
                EXPECT_TRUE(expected == as_chars(std::span(buf).first(piece->length))) << pos;
            }
            pos += piece->length;
        }
        EXPECT_EQ(pos, e.size);
    }
    EXPECT_GT(files, 0);
}

struct WriterCase {
    const char* name;
    std::string command;  // run in the tree's folder with the archive path and the names appended
    Tree tree;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class TarWriters : public ::testing::TestWithParam<WriterCase> {};

TEST_P(TarWriters, ListsLikeTheToolsAndReadsTheData) {
    const WriterCase& c = GetParam();
    TempDir dir;
    const fs::path root = dir / "src";
    const auto names = make_tree(root, c.tree);
    const fs::path archive = dir / "test.tar";
    run_ok(c.command + " -f " + shell_quote(archive.string()) + name_list(names), root);
    const RawListing listing = list_ok(archive);
    EXPECT_FALSE(listing.damaged);
    expect_same_listing(listing, gnu_tar_listing(archive), "GNU tar");
    expect_same_listing(listing, bsdtar_listing(archive), "bsdtar");
    expect_data_matches(archive, root);
}

const Tree kUstarTree{.long_names = false, .sparse = false, .huge = false, .far_times = false};
const Tree kFullTree{.long_names = true, .sparse = true, .huge = false, .far_times = true};
const Tree kHugeTree{.long_names = true, .sparse = true, .huge = true, .far_times = true};
const Tree kPlainTree{.long_names = true, .sparse = false, .huge = false, .far_times = true};

INSTANTIATE_TEST_SUITE_P(
    Tar, TarWriters,
    ::testing::Values(WriterCase{"gnu_tar_gnu", "tar --format=gnu --sparse -c", kHugeTree},
                      WriterCase{"gnu_tar_oldgnu", "tar --format=oldgnu --sparse -c", kFullTree},
                      WriterCase{"gnu_tar_ustar", "tar --format=ustar -c", kUstarTree},
                      WriterCase{"gnu_tar_pax_sparse_1_0", "tar --format=pax --sparse -c", kHugeTree},
                      WriterCase{"gnu_tar_pax_sparse_0_1", "tar --format=pax --sparse --sparse-version=0.1 -c", kFullTree},
                      WriterCase{"gnu_tar_pax_sparse_0_0", "tar --format=pax --sparse --sparse-version=0.0 -c", kFullTree},
                      WriterCase{"bsdtar_default", "bsdtar -c", kPlainTree},
                      WriterCase{"bsdtar_pax", "bsdtar --format=pax -c", kPlainTree},
                      WriterCase{"bsdtar_gnutar", "bsdtar --format=gnutar -c", kPlainTree},
                      WriterCase{"bsdtar_ustar", "bsdtar --format=ustar -c", kUstarTree}),
    [](const auto& info) { return std::string(info.param.name); });

// Hard links list as links of size 0 with their target, FIFOs as other entries with their mode,
// and symbolic links and folders with their own times.
TEST(TarListing, ListsHardLinksFifosSymlinksAndFoldersByKind) {
    TempDir dir;
    const fs::path root = dir / "src";
    make_tree(root, kUstarTree);
    run_ok("tar --format=gnu -cf ../t.tar d fifo short-link", root);
    const RawListing listing = list_ok(dir / "t.tar");
    ASSERT_EQ(listing.entries.size(), 5u);
    const auto& hard = listing.entries[2];  // d/, d/small.txt or d/hard first, then the other as a link
    EXPECT_EQ(hard.kind, EntryKind::Hardlink);
    EXPECT_EQ(hard.size, 0u);
    ASSERT_TRUE(hard.link_target);
    EXPECT_EQ(listing.entries[3].name.bytes, "fifo");
    EXPECT_EQ(listing.entries[3].kind, EntryKind::Other);
    EXPECT_EQ(listing.entries[3].size, 0u);
    EXPECT_EQ(listing.entries[3].mode, 0640u);
    EXPECT_EQ(listing.entries[4].kind, EntryKind::Symlink);
    EXPECT_EQ(listing.entries[4].mtime, 1'500'000'000);
    EXPECT_EQ(listing.entries[0].kind, EntryKind::Dir);
    EXPECT_EQ(listing.entries[0].mtime, 1'600'000'000);
}

TEST(TarListing, TypeFlagsDecideKindsAndSizes) {
    struct Case {
        const char* name;
        char type;
        const char* link;
        EntryKind kind;
        std::uint64_t size;  // listed; every member carries 6 bytes of data but a directory and a hard link
    };
    const Case cases[] = {
        {"regular", '0', "", EntryKind::File, 6},
        {"old regular", '\0', "", EntryKind::File, 6},
        {"contiguous", '7', "", EntryKind::File, 6},
        {"hard link", '1', "regular", EntryKind::Hardlink, 0},
        {"symlink", '2', "../elsewhere", EntryKind::Symlink, 0},
        {"symlink without target", '2', "", EntryKind::Symlink, 0},
        {"character device", '3', "", EntryKind::Other, 0},
        {"block device", '4', "", EntryKind::Other, 0},
        {"directory", '5', "", EntryKind::Dir, 0},
        {"fifo", '6', "", EntryKind::Other, 0},
        {"GNU dump directory", 'D', "", EntryKind::Other, 0},
        {"unknown", 'Z', "ignored", EntryKind::Other, 0},
        {"old directory/", '\0', "", EntryKind::Dir, 0},  // a slash alone marked old directories
    };
    TempDir dir;
    std::string archive;
    for (const auto& c : cases) {
        // Their size field says 6, but no data follows them.
        if (c.type == '5' || c.type == '1') {
            archive += craft_header({.name = c.name, .type = c.type, .size = 6, .link = c.link});
        } else {
            archive += craft_member({.name = c.name, .type = c.type, .link = c.link}, "sixby!");
        }
    }
    write_file(dir / "kinds.tar", archive + end_blocks());
    const RawListing listing = list_ok(dir / "kinds.tar");
    EXPECT_FALSE(listing.damaged);
    ASSERT_EQ(listing.entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& e = listing.entries[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e.name.bytes, c.name);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.packed_size, c.size);
        EXPECT_EQ(e.mtime, 1700000000);
        EXPECT_EQ(e.mode, 0644u);
        const bool link = c.kind == EntryKind::Symlink || c.kind == EntryKind::Hardlink;
        if (link && *c.link != '\0') {
            ASSERT_TRUE(e.link_target);
            EXPECT_EQ(e.link_target->bytes, c.link);
        } else {
            EXPECT_FALSE(e.link_target);
        }
    }
}

// Three small members, so the third header starts at 2048.
fs::path three_member_archive(const TempDir& dir) {
    write_file(dir / "a", "first");
    write_file(dir / "b", "second");
    write_file(dir / "c", "third");
    run_ok("tar --format=gnu -cf whole.tar a b c", dir.path());
    return dir / "whole.tar";
}

TEST(TarListing, DamageAfterEntriesIsANote) {
    TempDir dir;
    const std::string whole = read_file(three_member_archive(dir));
    struct Case {
        const char* name;
        std::size_t cut;
        std::size_t entries;
    };
    const Case cases[] = {
        {"cut in the third header", 2048 + 200, 2},
        {"cut in the third entry's data", 2048 + 512 + 2, 3},
        {"cut where the third header starts", 2048, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "cut.tar", whole.substr(0, c.cut));
        const RawListing listing = list_ok(dir / "cut.tar");
        ASSERT_EQ(listing.entries.size(), c.entries);
        EXPECT_EQ(listing.entries[1].name.bytes, "b");
        ASSERT_TRUE(listing.damaged);
        EXPECT_EQ(*listing.damaged, "archive is damaged: unexpected end of archive");
    }
    std::string bad = whole;
    bad[1024 + 3] ^= 0x20;
    write_file(dir / "bad.tar", bad);
    const RawListing listing = list_ok(dir / "bad.tar");
    EXPECT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.damaged, "archive is damaged: tar header checksum mismatch");
}

TEST(TarListing, DamageBeforeTheFirstEntryFails) {
    TempDir dir;
    const std::string whole = read_file(three_member_archive(dir));
    for (const std::string& bytes : {whole.substr(0, 300), std::string(whole.size(), 'x')}) {
        write_file(dir / "cut.tar", bytes);
        JobProgress progress;
        auto listing = list_path(dir / "cut.tar", std::nullopt, progress);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), EngineError::Kind::Corrupt);
        EXPECT_TRUE(error_message(listing.error()).starts_with("archive is damaged: "));
    }
    JobProgress progress;
    auto missing = list_path(dir / "absent.tar", std::nullopt, progress);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EngineError::Kind::Io);
}

TEST(TarListing, UncompressedTarIgnoresTheCancelFlag) {
    TempDir dir;
    const fs::path archive = three_member_archive(dir);
    JobProgress progress;
    progress.cancel = true;
    auto listing = list_path(archive, std::nullopt, progress);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->entries.size(), 3u);
}

TEST(TarListing, ListsCompressedTarsAndCountsTheirBytes) {
    TempDir dir;
    const fs::path root = dir / "src";
    const auto names = make_tree(root, kFullTree);
    run_ok("tar --format=pax --sparse -cf ../plain.tar" + name_list(names), root);
    const RawListing plain = list_ok(dir / "plain.tar");
    struct Case {
        const char* tool;
        const char* suffix;
        StreamCompression compression;
    };
    const Case cases[] = {
        {"gzip -c", "gz", StreamCompression::Gzip},   {"bzip2 -c", "bz2", StreamCompression::Bzip2},
        {"xz -c", "xz", StreamCompression::Xz},       {"zstd -q -c", "zst", StreamCompression::Zstd},
        {"lz4 -q -c", "lz4", StreamCompression::Lz4}, {"xz --format=lzma -c", "lzma", StreamCompression::Lzma},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        const fs::path packed = dir / (std::string("t.tar.") + c.suffix);
        run_ok(std::string(c.tool) + " plain.tar > " + shell_quote(packed.string()), dir.path());
        JobProgress progress;
        auto listing = list_path(packed, c.compression, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        EXPECT_FALSE(listing->damaged);
        ASSERT_EQ(listing->entries.size(), plain.entries.size());
        for (std::size_t i = 0; i < plain.entries.size(); ++i) {
            EXPECT_EQ(listing->entries[i].name, plain.entries[i].name);
            EXPECT_EQ(listing->entries[i].size, plain.entries[i].size);
            EXPECT_EQ(listing->entries[i].mtime, plain.entries[i].mtime);
        }
        // The listing ends at the archive's end blocks, but what the decoder read is counted.
        EXPECT_GT(progress.done.load(), 0u);
        EXPECT_LE(progress.done.load(), fs::file_size(packed));
    }
    // A compressed archive cut short: the entries before the cut, with a note.
    const std::string gz = read_file(dir / "t.tar.gz");
    write_file(dir / "cut.tar.gz", gz.substr(0, gz.size() * 3 / 4));
    const RawListing cut = list_ok(dir / "cut.tar.gz", StreamCompression::Gzip);
    EXPECT_GT(cut.entries.size(), 0u);
    EXPECT_LT(cut.entries.size(), plain.entries.size());
    ASSERT_TRUE(cut.damaged);
    EXPECT_TRUE(cut.damaged->starts_with("archive is damaged: "));
}

// The archive arrives through a pipe, so the listing can be caught part-way: once the decoder has
// read some of it, the flag is set, and the next read of the compressed stream must end the listing
// with Cancelled (not with a damage note). The test holds a read end of its own, so the pipe has a
// writer before the listing opens it and a write never meets a pipe without readers.
TEST(TarListing, CancelDuringACompressedTarIsCancelled) {
    TempDir dir;
    write_file(dir / "first", "small first member");
    write_file(dir / "second", pseudo_random(4 << 20, 9));
    run_ok("tar --format=gnu -cf - first second | gzip -1 > t.tar.gz", dir.path());
    const std::string gz = read_file(dir / "t.tar.gz");
    const fs::path pipe = dir / "pipe.tar.gz";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    UniqueFd own_reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
    UniqueFd writer_fd(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(own_reader && writer_fd);

    JobProgress progress;
    std::atomic<bool> listing_done{false};
    std::jthread writer([&] {
        for (std::size_t at = 0; at < gz.size() && !listing_done;) {
            if (progress.done.load() > 0) progress.cancel = true;
            const ssize_t n = ::write(writer_fd.get(), gz.data() + at, std::min<std::size_t>(gz.size() - at, 16384));
            if (n > 0) {
                at += static_cast<std::size_t>(n);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the pipe is full
            }
        }
        writer_fd.reset();
    });
    ArchiveSource source{.path = pipe, .volumes = {pipe}, .size = 0, .offset = 0};
    auto listing = list_tar(source, StreamCompression::Gzip, progress);
    listing_done = true;
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::Cancelled);
}

}  // namespace
}  // namespace ravelbox::test
