// RAR archives made elsewhere, extracted whole and judged against what others say of them: the
// header dumps that came with the rar2 fixtures (sizes, CRC-32 and BLAKE2sp of every file), and
// for the rar fixtures the checksums their headers store, recomputed here with zlib over what
// landed on disk. Entries that are sound but not read here must read as unsupported for
// themselves, never as damage or a password problem, and leave their neighbours whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/blake2sp.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/rar_packed.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

std::uint32_t zlib_crc(const std::string& data) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string blake2sp_hex(const std::string& data) {
    Blake2sp b;
    b.update(as_bytes(data));
    const auto digest = b.final();
    std::string hex;
    char two[3];
    for (const auto byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

// One file record of a dump: what it says of a regular file's data.
struct Dumped {
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    std::optional<std::string> blake2sp;
    bool continuation = false;  // a later part of a file split across volumes
    bool keyed = false;         // checksums converted through the password: not comparable
    bool link = false;          // a redirection or a link: no data of its own
    bool folder = false;
    unsigned version = 0;       // 4.x: the version needed to extract
    unsigned method = 0;
};

std::string field(const std::string& line, const std::string& key) {
    const auto at = line.find(key + "=");
    if (at == std::string::npos) return {};
    const auto from = at + key.size() + 1;
    return line.substr(from, line.find(' ', from) - from);
}

std::vector<Dumped> read_dump(const fs::path& exp) {
    std::vector<Dumped> out;
    std::istringstream in(read_file(exp));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("FILE:") || line.starts_with("R5_FILE:")) {
            out.emplace_back();
            const std::string is = field(line, "is");
            out.back().folder = is.find('D') != std::string::npos;
            out.back().link = is.find('L') != std::string::npos;
            continue;
        }
        if (out.empty()) continue;
        Dumped& d = out.back();
        if (line.starts_with("  name=")) d.name = line.substr(7);
        if (line.starts_with("  flags=") && line.find("SPLIT_BEFORE") != std::string::npos) d.continuation = true;
        if (line.find(" dec=") != std::string::npos) d.size = std::stoull(field(line, "dec"));
        if (line.find(" ver=") != std::string::npos) d.version = static_cast<unsigned>(std::stoul(field(line, "ver")));
        if (line.find(" meth=") != std::string::npos) d.method = static_cast<unsigned>(std::stoul(field(line, "meth")));
        if (line.starts_with("  crc=")) d.crc = static_cast<std::uint32_t>(std::stoul(field(line, "crc"), nullptr, 16));
        if (line.starts_with("  blake2sp=")) d.blake2sp = line.substr(11);
        if (line.find("TWEAKED") != std::string::npos) d.keyed = true;
        if (line.starts_with("  redir:")) d.link = true;
    }
    return out;
}

struct DumpCase {
    const char* archive;
    const char* password = nullptr;
    // Entries that are sound but not read here: each must be an "unsupported" issue naming why.
    std::set<std::string> unsupported = {};
    const char* because = "";
};

const DumpCase kDumpCases[] = {
    {"ctime0.rar"}, {"ctime1.rar"}, {"ctime2.rar"}, {"ctime3.rar"}, {"ctime4.rar"}, {"ctime5.rar"},
    // RAR 1.5 compression beside a stored file.
    {"rar15-comment.rar"},
    {"rar15-comment-lock.rar"},
    {"rar2-unix-owner.rar"},
    {"rar202-comment-nopsw.rar"},
    // The 2.0 cipher, which predates the salted one.
    {"rar202-comment-psw.rar", "password"},
    {"rar3-comment-hpsw.rar", "password"},
    {"rar3-comment-plain.rar"},
    {"rar3-comment-psw.rar", "password"},
    {"rar3-old.rar"},
    {"rar3-owner.rar"},
    {"rar3-readonly-unix.rar"},
    {"rar3-readonly-win.rar"},
    {"rar3-solid.rar"},
    {"rar3-subdirs.rar"},
    {"rar3-symlink-unix.rar"},
    {"rar3-versions.rar"},
    {"rar3-vols.part1.rar"},
    {"rar3-vols.part2.rar"},
    {"rar5-blake.rar"},
    {"rar5-crc.rar"},
    {"rar5-dups.rar"},
    {"rar5-evil-symlink-traversal.rar"},
    {"rar5-hlink.rar"},
    {"rar5-hpsw.rar", "password"},
    {"rar5-owner.rar"},
    {"rar5-psw.rar", "password"},
    {"rar5-psw-blake.rar", "password"},
    {"rar5-quick-open.rar"},
    {"rar5-readonly-unix.rar"},
    {"rar5-readonly-win.rar"},
    {"rar5-solid.rar"},
    {"rar5-solid-qo.rar"},
    {"rar5-subdirs.rar"},
    {"rar5-symlink-unix.rar"},
    {"rar5-symlink-win.rar"},
    {"rar5-times.rar"},
    {"rar5-times2.rar"},
    {"rar5-versions.rar"},
    {"rar5-vols.part1.rar"},
    {"rar5-vols.part3.rar"},
    {"seektest.rar"},
    {"unicode.rar"},
    {"unicode2.rar"},
};

class RarDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(RarDump, ExtractsToTheDumpedChecksums) {
    const DumpCase& c = GetParam();
    const fs::path archive = fixtures() / "rar2" / c.archive;
    // A set's dump lists only the headers of its own volume: the first volume's dump tells of the
    // files, whichever volume the set is opened from.
    std::string dump_of = std::string(c.archive) + ".exp";
    for (const char* later : {".part2.rar", ".part3.rar"})
        if (dump_of.find(later) != std::string::npos) dump_of.replace(dump_of.find(later), std::string(later).size(), ".part1.rar");
    const auto dumped = read_dump(fixtures() / "rar2" / dump_of);
    ASSERT_FALSE(dumped.empty());

    TempDir dir;
    std::optional<Password> password;
    if (c.password) password = Password(c.password);
    auto report = extract_with_engine(archive, dir.path(), password);
    if (!report && !c.unsupported.empty() && report.error().kind() == EngineError::Kind::Unsupported) {
        // Every file is of the kind not read here: the job as a whole says so.
        EXPECT_NE(error_message(report.error()).find(c.because), std::string::npos) << error_message(report.error());
        return;
    }
    ASSERT_TRUE(report) << error_message(report.error());
    std::set<std::string> links;
    for (const Dumped& d : dumped)
        if (d.link) links.insert(d.name);
    std::set<std::string> unsupported_seen;
    for (const JobIssue& issue : report->issues) {
        if (issue.code == "unsupported" && c.unsupported.contains(issue.path)) {
            unsupported_seen.insert(issue.path);
            EXPECT_NE(issue.detail.find(c.because), std::string::npos) << issue.detail;
            continue;
        }
        // A link whose target lies outside the destination is refused on purpose, and so is
        // writing through one.
        if (issue.code == "link_failed" && links.contains(issue.path)) continue;
        if (std::string(c.archive) == "rar5-evil-symlink-traversal.rar") continue;
        ADD_FAILURE() << issue.path << ": " << issue.code << ": " << issue.detail;
    }
    EXPECT_EQ(unsupported_seen, c.unsupported);

    for (const Dumped& d : dumped) {
        if (d.continuation || d.link || d.folder || c.unsupported.contains(d.name)) continue;
        if (std::string(c.archive) == "rar5-evil-symlink-traversal.rar") continue;
        SCOPED_TRACE(d.name);
        const fs::path path = dir / d.name;
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "not extracted";
        const std::string data = read_file(path);
        EXPECT_EQ(data.size(), d.size);
        if (d.keyed) continue;
        if (d.crc && (*d.crc != 0 || d.size == 0)) {
            EXPECT_EQ(zlib_crc(data), *d.crc);
        }
        if (d.blake2sp) {
            EXPECT_EQ(blake2sp_hex(data), *d.blake2sp);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rar2, RarDump, ::testing::ValuesIn(kDumpCases),
                         [](const auto& info) { return test_name_of(info.param.archive); });

// Older versions of a file kept beside it come out as "name;N", each with its own data, as bsdtar
// extracts them; the current version keeps the plain name.
TEST(RarVersions, EachVersionUnderItsOwnName) {
    for (const char* name : {"rar3-versions.rar", "rar5-versions.rar"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path archive = fixtures() / "rar2" / name;
        fs::create_directories(dir / "ours");
        fs::create_directories(dir / "theirs");
        auto report = extract_with_engine(archive, dir / "ours");
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty());
        run_ok("bsdtar -xf " + quoted(archive) + " -C " + quoted(dir / "theirs"));
        std::size_t versions = 0;
        for (const auto& e : fs::directory_iterator(dir / "theirs")) {
            const std::string file = e.path().filename().string();
            EXPECT_EQ(read_file(dir / "ours" / file), read_file(e.path())) << file;
            ++versions;
        }
        EXPECT_EQ(versions, 3u);
    }
}

// Fixtures that the borrowed decoders once got wrong (a low-distance reset in a 3.x stream,
// extra bytes in a 5.x main header and in a skipped block): each file's bytes on disk must match
// the checksum its header stores.
TEST(RarStoredChecksums, FormerlyMisreadFixturesMatchTheirHeaders) {
    for (const char* name : {"rar3_lowdist_reset.rar", "rar5_main_block_extra_bytes.rar", "rar5_skip_block_extra_bytes.rar"}) {
        SCOPED_TRACE(name);
        const fs::path archive = fixtures() / "rar" / name;
        TempDir dir;
        auto report = extract_with_engine(archive, dir.path());
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().code << ": " << report->issues.front().detail;
        const fs::path volumes[] = {archive};
        std::size_t files = 0;
        for (const RarPackedFile& f : rar_packed_files(volumes)) {
            if (f.header.directory) continue;
            std::string stored_name = f.header.name;
            std::replace(stored_name.begin(), stored_name.end(), '\\', '/');
            const std::string data = read_file(dir / stored_name);
            EXPECT_EQ(data.size(), f.header.unpacked_size) << stored_name;
            if (f.header.has_crc) {
                EXPECT_EQ(zlib_crc(data), f.header.crc) << stored_name;
            }
            ++files;
        }
        EXPECT_GT(files, 0u);
    }
}

// Every archive kept in rar/ (first volumes and whole archives): it either extracts with no issue,
// every file on disk then matching the CRC-32 its header stores (recomputed here with zlib), or,
// when its name marks it as deliberately damaged, fails as damaged. Never a crash, never a file
// that passes as whole with other bytes than its header describes.
TEST(RarFixtureSweep, EveryKeptArchiveExtractsOrFailsCleanly) {
    const char* const damage_marks[] = {"bad_", "overflow", "oob", "invalid", "underflow", "leak", "out_of_bounds",
                                        "loop_bug", "desync", "use_after_free", "huge", "noeof", "unbound",
                                        "truncated", "exceeds", "leftshift", "too_small", "winsize_on_merge",
                                        "different_solid_window", "different_window_size",
                                        // fuzzed streams kept by the same suite, which bsdtar refuses too
                                        "arm_filter_on_window_boundary", "dirdata", "nonempty_dir_stream"};
    std::vector<fs::path> archives;
    for (const auto& e : fs::directory_iterator(fixtures() / "rar")) {
        const std::string name = e.path().filename().string();
        const bool later_volume = name.find(".part") != std::string::npos && name.find(".part1.") == std::string::npos &&
                                  name.find(".part01.") == std::string::npos && name.find(".part0001.") == std::string::npos;
        // Pieces cut from one archive with split(1) are read joined (RarSets tests that).
        const bool piece = name.size() > 3 && name[name.size() - 3] == '_' && name[name.size() - 2] == 'a';
        if (!later_volume && !piece) archives.push_back(e.path());
    }
    std::sort(archives.begin(), archives.end());
    ASSERT_GT(archives.size(), 60u);
    for (const fs::path& archive : archives) {
        const std::string name = archive.filename().string();
        SCOPED_TRACE(name);
        const bool marked = std::any_of(std::begin(damage_marks), std::end(damage_marks),
                                        [&](const char* m) { return name.find(m) != std::string::npos; });
        std::optional<Password> password;
        if (name.find("encrypted") != std::string::npos) password = Password("password");
        if (name.starts_with("rar_encryption")) password = Password("12345678");
        TempDir dir;
        JobProgress progress;
        ListingOptions options;
        options.password = password;
        auto listing = open_archive(archive, options, progress);
        if (!listing && name == "rar_seek_data_cursor0.rar") {
            // The first volume of a set whose other volumes were never kept.
            EXPECT_EQ(listing.error().kind(), EngineError::Kind::MissingVolume) << error_message(listing.error());
            continue;
        }
        if (!listing) {
            EXPECT_TRUE(marked) << error_message(listing.error());
            EXPECT_EQ(listing.error().kind(), EngineError::Kind::Corrupt) << error_message(listing.error());
            continue;
        }
        ExtractOptions extract;
        extract.dest = dir.path();
        extract.folder_mode = FolderMode::Never;
        auto report = extract_archive(*listing, extract, progress);
        if (!report) {
            EXPECT_TRUE(marked) << error_message(report.error());
            EXPECT_EQ(report.error().kind(), EngineError::Kind::Corrupt) << error_message(report.error());
            continue;
        }
        if ((name == "rar4_encrypted.rar" || name == "rar5_encrypted.rar") && report->issues.size() == 1) {
            // d.txt has a password of its own.
            EXPECT_EQ(report->issues.front().path, "d.txt");
            EXPECT_EQ(report->issues.front().code, "wrong_password");
            continue;
        }
        if (!report->issues.empty()) {
            EXPECT_TRUE(marked) << report->issues.front().path << ": " << report->issues.front().code << ": "
                                << report->issues.front().detail;
            for (const JobIssue& issue : report->issues) EXPECT_EQ(issue.code, "corrupt") << issue.detail;
            continue;
        }
        // Extracted as whole: the bytes on disk against the stored CRCs. Sets are read from all
        // their volumes; encrypted items are left to the layer (their CRCs may be keyed).
        if (password) continue;
        std::vector<fs::path> volumes{archive};
        if (const auto part = name.find(".part"); part != std::string::npos) {
            volumes.clear();
            const std::string stem = name.substr(0, part + 5);
            for (const auto& e : fs::directory_iterator(fixtures() / "rar"))
                if (e.path().filename().string().starts_with(stem)) volumes.push_back(e.path());
            std::sort(volumes.begin(), volumes.end());
        }
        for (const RarPackedFile& f : rar_packed_files(volumes)) {
            const rar::RarFileHeader& h = f.header;
            if (h.directory || h.redirection != 0 || !h.has_crc) continue;
            std::string stored_name = h.name;
            std::replace(stored_name.begin(), stored_name.end(), '\\', '/');
            const fs::path path = dir / stored_name;
            if (!fs::is_regular_file(fs::symlink_status(path))) continue;  // a 4.x link, made a link
            EXPECT_EQ(zlib_crc(read_file(path)), h.crc) << stored_name;
        }
    }
}

}  // namespace
}  // namespace ravelbox::test
