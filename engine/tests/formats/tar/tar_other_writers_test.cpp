// Tar archives as other and older writers left them: numeric fields of NULs, hard links whose size
// field holds the linked file's size, pax hard links that carry data, checksums padded with
// spaces. Each archive is made at test time by GNU tar and then altered (checksum made right
// again), or crafted from a few headers; what we extract must be what GNU tar and bsdtar extract
// from it, and without any issue.
#include <gtest/gtest.h>

#include <functional>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"
#include "formats/tar/tar_craft.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// The offset of the header of the member named `name` in an archive of plain headers.
std::size_t header_of(const std::string& archive, const std::string& name) {
    for (std::size_t at = 0; at + 512 <= archive.size();) {
        const std::string block = archive.substr(at, 512);
        if (block.find_first_not_of('\0') == std::string::npos) break;
        if (block.substr(0, block.find('\0')) == name) return at;
        const auto size = std::stoull(block.substr(124, 12), nullptr, 8);
        at += 512 + (block[156] == '1' ? 0 : (size + 511) / 512 * 512);
    }
    ADD_FAILURE() << "no member " << name;
    return 0;
}

// Changes one header of a file and seals it again.
void alter_header(const fs::path& archive, const std::string& name, const std::function<void(std::string&)>& change) {
    std::string bytes = read_file(archive);
    const std::size_t at = header_of(bytes, name);
    std::string block = bytes.substr(at, 512);
    change(block);
    seal_header(block);
    bytes.replace(at, 512, block);
    write_file(archive, bytes);
}

// Writes every header's checksum the way old writers did: six digits padded on the left with
// spaces, then a space and a NUL.
void space_padded_checksums(const fs::path& archive) {
    std::string bytes = read_file(archive);
    for (std::size_t at = 0; at + 512 <= bytes.size();) {
        std::string block = bytes.substr(at, 512);
        if (block.find_first_not_of('\0') == std::string::npos) break;
        block.replace(148, 8, 8, ' ');
        unsigned sum = 0;
        for (unsigned char c : block) sum += c;
        char text[16];
        std::snprintf(text, sizeof text, "%6o ", sum);
        block.replace(148, 7, text, 7);
        block[155] = '\0';
        bytes.replace(at, 512, block);
        at += 512 + (std::stoull(block.substr(124, 12), nullptr, 8) + 511) / 512 * 512;
    }
    write_file(archive, bytes);
}

const std::string kFile = "hello, world\n";  // 13 bytes

// A folder of a file, a hard link to it and a second file, archived by GNU tar in `format`.
fs::path gnu_tar_with_link(const TempDir& dir, const std::string& format) {
    fs::create_directories(dir / "src");
    write_file(dir / "src" / "f", kFile);
    fs::create_hard_link(dir / "src" / "f", dir / "src" / "h");
    write_file(dir / "src" / "b", "bye\n");
    const fs::path archive = dir / (format + ".tar");
    run_ok("tar --format=" + format + " -cf " + shell_quote(archive.native()) + " -C src f h b", dir.path());
    return archive;
}

// The hard link's size field set to the linked file's size, as old writers did.
fs::path sized_hard_link(const TempDir& dir, const std::string& format) {
    const fs::path archive = gnu_tar_with_link(dir, format);
    alter_header(archive, "h", [](std::string& block) { put_octal(block, 124, 12, kFile.size()); });
    return archive;
}

fs::path crafted(const TempDir& dir, const std::string& bytes) {
    write_file(dir / "crafted.tar", bytes + end_blocks());
    return dir / "crafted.tar";
}

// A member whose header has some fields overwritten (offset and bytes), sealed again.
std::string with_fields(CraftHeader h, const std::vector<std::pair<std::size_t, std::string>>& fields,
                        const std::string& data = {}) {
    h.size = data.size();
    std::string block = craft_header(h);
    for (const auto& [offset, bytes] : fields) block.replace(offset, bytes.size(), bytes);
    seal_header(block);
    return block + padded(data);
}

const std::string kNuls(12, '\0');
// Seven NULs, then "0016" (14) and a NUL: GNU tar and bsdtar both read 0.
const std::string kNulsThenDigits("\0\0\0\0\0\0\0" "0016\0", 12);

struct Case {
    std::string name;
    std::function<fs::path(const TempDir&)> make;
    std::vector<std::string> tools;  // whose extraction ours must equal; each reads the archive cleanly
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
    return {
        {"size fields of NULs",
         [](const TempDir& d) {
             return crafted(d, with_fields({.name = "dir", .type = '5', .mode = 0755}, {{124, kNuls}}) +
                                   with_fields({.name = "dir/empty"}, {{124, kNuls}}) +
                                   craft_member({.name = "dir/b"}, "bye\n"));
         },
         {"tar", "bsdtar"}},
        // Digits left behind a NUL are not a size: the entry is empty and the next header follows.
        {"NULs before size digits, then the end",
         [](const TempDir& d) { return crafted(d, with_fields({.name = "a"}, {{124, kNulsThenDigits}})); },
         {"tar", "bsdtar"}},
        {"NULs before size digits, then a member",
         [](const TempDir& d) {
             return crafted(d, with_fields({.name = "a"}, {{124, kNulsThenDigits}}) + craft_member({.name = "b"}, "bye\n"));
         },
         {"tar", "bsdtar"}},
        {"time and owner fields of NULs",
         [](const TempDir& d) {
             return crafted(d, with_fields({.name = "t"}, {{108, kNuls.substr(0, 8)}, {116, kNuls.substr(0, 8)}, {136, kNuls}},
                                           "text"));
         },
         {"tar", "bsdtar"}},
        {"GNU hard link with a size", [](const TempDir& d) { return sized_hard_link(d, "gnu"); }, {"tar", "bsdtar"}},
        {"ustar hard link with a size", [](const TempDir& d) { return sized_hard_link(d, "ustar"); }, {"tar", "bsdtar"}},
        {"v7 hard link with a size", [](const TempDir& d) { return sized_hard_link(d, "v7"); }, {"tar", "bsdtar"}},
        {"pax hard link whose size record brings data",
         [](const TempDir& d) {
             const std::string pax = pax_record("size", std::to_string(kFile.size()));
             return crafted(d, craft_member({.name = "f"}, kFile) +
                                   craft_member({.name = "PaxHeaders/h", .type = 'x'}, pax) +
                                   craft_header({.name = "h", .type = '1', .link = "f"}) + padded(kFile) +
                                   craft_member({.name = "b"}, "bye\n"));
         },
         // GNU tar lists this archive right but, extracting, does not pass over the link's data.
         {"bsdtar"}},
        {"pax hard link with data after its header's size",
         [](const TempDir& d) {
             const std::string pax = pax_record("mtime", "1700000000.5");
             return crafted(d, craft_member({.name = "f"}, kFile) +
                                   craft_member({.name = "PaxHeaders/h", .type = 'x'}, pax) +
                                   craft_header({.name = "h", .type = '1', .size = kFile.size(), .link = "f"}) +
                                   padded(kFile) + craft_member({.name = "b"}, "bye\n"));
         },
         {"bsdtar"}},
        {"checksums padded with spaces",
         [](const TempDir& d) {
             const fs::path archive = gnu_tar_with_link(d, "v7");
             space_padded_checksums(archive);
             return archive;
         },
         {"tar", "bsdtar"}},
        {"checksums padded with spaces, in gzip",
         [](const TempDir& d) {
             const fs::path archive = gnu_tar_with_link(d, "v7");
             space_padded_checksums(archive);
             run_ok("gzip -n " + shell_quote(archive.native()), d.path());
             return fs::path(archive.native() + ".gz");
         },
         {"tar", "bsdtar"}},
    };
}

class TarOtherWriters : public testing::TestWithParam<Case> {};

TEST_P(TarOtherWriters, ExtractsWhatTheToolsExtract) {
    const Case& c = GetParam();
    TempDir dir;
    const fs::path archive = c.make(dir);

    JobProgress progress;
    auto listing = open_archive(archive, ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(listing->format, ArchiveFormat::Tar);
    EXPECT_FALSE(listing->damaged) << *listing->damaged;
    ExtractOptions options;
    options.dest = dir / "ours";
    options.folder_mode = FolderMode::Never;
    auto report = extract_archive(*listing, options, progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().path << ": " << report->issues.front().detail;

    for (const std::string& tool : c.tools) {
        SCOPED_TRACE(tool);
        const fs::path ref = dir / ("ref-" + tool);
        fs::create_directories(ref);
        run_ok(tool + " -xf " + shell_quote(archive.native()), ref);
        expect_same_tree(dir / "ours", ref);
    }
}

INSTANTIATE_TEST_SUITE_P(Tar, TarOtherWriters, testing::ValuesIn(cases()), [](const auto& info) { return test_name_of(info.param.name); });

}  // namespace
}  // namespace ravelbox::test
