// Archives of every format that try to write outside the destination: parent and absolute names,
// names cut by a zero byte, backslash names, a link pointing out followed by a file written
// through it, a hard link to a file outside, a chain of links, devices. Through open_archive and
// extract_archive, nothing may change outside the destination and each entry left out must be
// reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>

#include "ravelbox/extract.h"
#include "hostile/hostile_support.h"
#include "formats/lha/lha_craft.h"
#include "ravelbox/open.h"
#include "support/le_bytes.h"
#include "support/tar_maker.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// One member of a crafted archive. kind: 'f' file, 'd' folder, 'l' symbolic link (data is the
// target); for cpio also 'h', a hard link to the file member holding the same inode.
struct Member {
    char kind = 'f';
    std::string name;
    std::string data;
    std::uint32_t inode = 0;  // cpio: members sharing an inode are hard links of one another
};

std::uint32_t unix_mode(char kind) {
    switch (kind) {
    case 'd': return S_IFDIR | 0755;
    case 'l': return S_IFLNK | 0777;
    default: return S_IFREG | 0644;
    }
}

// A stored ZIP archive. `host` 3 is Unix (modes and links in the external attributes), 0 MS-DOS
// (whose names may use backslashes).
std::string zip_archive(const std::vector<Member>& members, std::uint8_t host = 3) {
    std::string local, central;
    for (const Member& m : members) {
        const auto crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        const auto offset = static_cast<std::uint32_t>(local.size());
        const auto size = static_cast<std::uint32_t>(m.data.size());
        put_le32(local, 0x04034b50);
        for (std::uint32_t v : {20u, 0u, 0u, 0u, 0x5021u}) put_le16(local, v);  // version, flags, method, time, date
        put_le32(local, crc);
        put_le32(local, size);
        put_le32(local, size);
        put_le16(local, static_cast<std::uint32_t>(m.name.size()));
        put_le16(local, 0);
        local += m.name + m.data;

        put_le32(central, 0x02014b50);
        put_le16(central, static_cast<std::uint32_t>(host) << 8 | 20);
        for (std::uint32_t v : {20u, 0u, 0u, 0u, 0x5021u}) put_le16(central, v);
        put_le32(central, crc);
        put_le32(central, size);
        put_le32(central, size);
        put_le16(central, static_cast<std::uint32_t>(m.name.size()));
        for (int i = 0; i < 4; ++i) put_le16(central, 0);  // extra, comment, disk, internal attributes
        put_le32(central, host == 3 ? unix_mode(m.kind) << 16 | (m.kind == 'd' ? 0x10 : 0) : (m.kind == 'd' ? 0x10 : 0));
        put_le32(central, offset);
        central += m.name;
    }
    std::string end;
    put_le32(end, 0x06054b50);
    put_le16(end, 0);
    put_le16(end, 0);
    put_le16(end, static_cast<std::uint32_t>(members.size()));
    put_le16(end, static_cast<std::uint32_t>(members.size()));
    put_le32(end, static_cast<std::uint32_t>(central.size()));
    put_le32(end, static_cast<std::uint32_t>(local.size()));
    put_le16(end, 0);
    return local + central + end;
}

// A cpio archive in the newc form. A member of kind 'h' is written as a file with no data that
// shares its inode with a file member holding the data.
std::string cpio_archive(const std::vector<Member>& members) {
    std::string out;
    auto pad4 = [&out] {
        while (out.size() % 4 != 0) out += '\0';
    };
    auto record = [&](const std::string& name, std::uint32_t mode, const std::string& data, std::uint32_t inode,
                      std::uint32_t links) {
        char header[111];
        std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", inode, mode,
                      0u, 0u, links, 1600000000u, static_cast<unsigned>(data.size()), 0u, 0u, 0u, 0u,
                      static_cast<unsigned>(name.size() + 1), 0u);
        out += std::string(header, 110);
        out += name;
        out += '\0';
        pad4();
        out += data;
        pad4();
    };
    std::uint32_t next_inode = 1000;
    for (const Member& m : members) {
        const bool linked = m.inode != 0;
        const std::uint32_t mode = m.kind == 'h' ? (S_IFREG | 0644) : unix_mode(m.kind);
        record(m.name, mode, m.kind == 'h' ? std::string() : m.data, linked ? m.inode : next_inode++, linked ? 2 : 1);
    }
    record("TRAILER!!!", 0, {}, 0, 1);
    return out;
}

// A BSD ar archive: every name stored after its header ("#1/<length>"), so any bytes can be used.
std::string ar_archive(const std::vector<Member>& members) {
    std::string out = "!<arch>\n";
    for (const Member& m : members) {
        char header[61];
        std::snprintf(header, sizeof header, "%-16s%-12u%-6u%-6u%-8o%-10u`\n",
                      ("#1/" + std::to_string(m.name.size())).c_str(), 1600000000u, 0u, 0u, 0644u,
                      static_cast<unsigned>(m.name.size() + m.data.size()));
        out += std::string(header, 60) + m.name + m.data;
        if (out.size() % 2 != 0) out += '\n';
    }
    return out;
}

// An LHA archive of stored level 0 entries; LHA names use backslashes as separators.
std::string lha_archive(const std::vector<Member>& members) {
    std::string out;
    for (const Member& m : members) out += lha_level0(m.name, m.data, dos_time(2020, 1, 2, 3, 4, 6));
    return out + std::string(1, '\0');
}

// A 7z archive made by 7zz from a tree, its entries then renamed to the hostile names (7zz stores
// a renamed name as given).
std::string sevenz_archive(const std::vector<Member>& members) {
    TempDir dir;
    std::string renames;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        const std::string plain = "m" + std::to_string(i);
        if (m.kind == 'l') fs::create_symlink(m.data, dir / "src" / plain);
        else if (m.kind == 'd') fs::create_directories(dir / "src" / plain);
        else write_file(dir / "src" / plain, m.data);
        renames += " " + plain + " " + shell_quote(m.name);
    }
    run_ok("7zz a -t7z -snl -bso0 -bsp0 ../t.7z . && 7zz rn -bso0 -bsp0 ../t.7z" + renames, dir / "src");
    return read_file(dir / "t.7z");
}

// A tar archive from python's tarfile, which writes any name and link the cases need.
std::string tar_archive(const std::vector<std::string>& members) {
    TempDir dir;
    make_tar(dir / "t.tar", members);
    return read_file(dir / "t.tar");
}

struct Case {
    std::string name;
    std::string extension;
    std::string archive;
    // Each entry left out: path and code, and the detail where `exact` is set. The workers of ZIP
    // and 7z run in parallel, so only a one-stream reader's issues (exact) are compared in order.
    std::vector<JobIssue> issues;
    std::vector<std::string> inside;  // paths below the destination that must exist
    bool exact = false;
};

const std::string kOutside = "link points outside of the extracted folder";

std::vector<Case> make_cases(const fs::path& victim) {
    const std::string nul_name = std::string("cut") + '\0' + "/../../evil";
    return {
        {"tar: parent names", ".tar", tar_archive({"f\t../evil\tx", "f\ta/../../evil\tx", "f\tok\tx"}),
         {{"../evil", "unsafe_path", ""}, {"a/../../evil", "unsafe_path", ""}}, {"ok"}, true},
        {"tar: only unsafe names", ".tar", tar_archive({"f\t../evil\tx", "f\t../../evil2\tx"}),
         {{"../evil", "unsafe_path", ""}, {"../../evil2", "unsafe_path", ""}}, {}, true},
        {"tar: absolute and drive names", ".tar",
         tar_archive({"f\t/abs/evil\tx", "f\tC:/drive/evil\tx", "f\tD:\\x\\evil\tx"}), {},
         {"abs/evil", "drive/evil", "D:\\x\\evil"}, true},
        {"tar: backslash climbing", ".tar", tar_archive({"f\t..\\..\\evil\tx", "f\tok\tx"}), {}, {"..\\..\\evil"},
         true},
        {"tar: links out of the root", ".tar",
         tar_archive({"d\tsub", "l\tup\t../../outside", "l\tabs\t/etc", "l\tsub/up2\t../../x", "l\tdrive\tC:\\x",
                      "l\tsub/fine\t../up"}),
         {{"up", "link_failed", kOutside}, {"abs", "link_failed", kOutside}, {"sub/up2", "link_failed", kOutside},
          {"drive", "link_failed", kOutside}},
         {"sub/fine"}, true},
        {"tar: a link followed by a file beneath it", ".tar",
         tar_archive({"l\tesc\t..", "f\tesc/evil\tx", "l\tinner\tsub", "f\tinner/x\ty"}),
         {{"esc", "link_failed", kOutside}},
         {"esc/evil", "inner/x", "inner 2"}, true},
        {"tar: a link through a linked folder", ".tar",
         tar_archive({"d\tsub", "l\tlnk\tsub", "l\tlnk/deeper\t../../../etc"}),
         {{"lnk/deeper", "link_failed", kOutside}},
         {"lnk"}, true},
        {"tar: hard links out of the root", ".tar",
         tar_archive({"f\tfile\tx", "h\thl\t../../etc/passwd", "h\thl2\t/etc/passwd", "h\thl3\tfile"}),
         {{"hl", "link_failed", "unsafe link target"}, {"hl2", "link_failed", "link target was not extracted"}},
         {"hl3"}, true},
        // A NUL inside an extended header's path: cut there it would name another file.
        {"tar: a zero byte in a pax path", ".tar", tar_archive({"p\tplain\ta\\0/../../evil", "f\tok\tx"}),
         {{std::string("a\0/../../evil", 13), "unsafe_path", ""}}, {"ok"}, true},
        {"tar: a device", ".tar", tar_archive({"c\tdev\t", "f\tok\tx"}), {{"dev", "unsupported", "special file"}},
         {"ok"}, true},
        {"zip: parent, absolute and drive names", ".zip",
         zip_archive({{'f', "../evil", "x"}, {'f', "a/../../evil", "x"}, {'f', "/abs/evil", "x"},
                      {'f', "C:/drive/evil", "x"}, {'f', "ok", "x"}}),
         {{"../evil", "unsafe_path", ""}, {"a/../../evil", "unsafe_path", ""}},
         {"ok", "abs/evil", "drive/evil"}},
        {"zip: a zero byte in a name", ".zip", zip_archive({{'f', nul_name, "x"}, {'f', "ok", "y"}}), {}, {"cut", "ok"}},
        {"zip: backslash names from MS-DOS", ".zip",
         zip_archive({{'f', "..\\..\\evil", "x"}, {'f', "dir\\ok", "y"}}, 0), {{"../../evil", "unsafe_path", ""}},
         {"dir/ok"}},
        {"zip: a link out, then a file through it", ".zip",
         zip_archive({{'l', "esc", "../.."}, {'f', "esc/evil", "x"}, {'l', "abs", victim.parent_path().native()},
                      {'f', "abs/evil", "x"}}),
         {{"esc", "link_failed", ""}, {"abs", "link_failed", ""}},
         {"esc/evil", "abs/evil"}},
        {"zip: a chain of links whose last step leaves", ".zip",
         zip_archive({{'d', "d", ""}, {'l', "one", "two"}, {'l', "two", "d/three"}, {'l', "d/three", "../../.."},
                      {'f', "one/evil", "x"}}),
         {{"d/three", "link_failed", ""}},
         {"one", "two", "one/evil"}},
        {"7z: parent names and a link out, then a file through it", ".7z",
         sevenz_archive({{'f', "../../evil", "x"}, {'l', "esc", "../.."}, {'f', "esc/evil", "x"}, {'f', "ok", "y"}}),
         {{"../../evil", "unsafe_path", ""}, {"esc", "link_failed", ""}},
         {"ok", "esc/evil"}},
        {"cpio: parent and absolute names", ".cpio",
         cpio_archive({{'f', "../evil", "x"}, {'f', "./../../evil", "x"}, {'f', "/abs/evil", "x"}, {'f', "ok", "y"}}),
         {{"../evil", "unsafe_path", ""}, {"./../../evil", "unsafe_path", ""}},
         {"abs/evil", "ok"}},
        {"cpio: a zero byte in a name", ".cpio", cpio_archive({{'f', nul_name, "x"}, {'f', "ok", "y"}}), {}, {"cut", "ok"}},
        {"cpio: a link out, then a file through it", ".cpio",
         cpio_archive({{'l', "esc", ".."}, {'f', "esc/evil", "x"}, {'l', "abs", victim.native()}}),
         {{"esc", "link_failed", ""}, {"abs", "link_failed", ""}},
         {"esc/evil"}},
        // A hard link whose file is named by the victim's absolute path: the file lands inside, and
        // the link joins that copy, never the victim itself.
        {"cpio: a hard link to a file outside", ".cpio",
         cpio_archive({{'h', "hl", "", 7}, {'f', victim.native(), "new content", 7}, {'f', "ok", "y"}}),
         {},
         {"hl", victim.relative_path().native(), "ok"}},
        {"cpio: a hard link climbing out", ".cpio",
         cpio_archive({{'h', "hl", "", 8}, {'f', "../outside", "z", 8}, {'f', "ok", "y"}}),
         {{"../outside", "unsafe_path", ""}, {"hl", "link_failed", ""}},
         {"ok"}},
        {"ar: parent, absolute and backslash names", ".a",
         ar_archive({{'f', "../evil", "x"}, {'f', "/abs/evil", "x"}, {'f', "..\\evil", "x"}, {'f', "ok", "y"}}),
         {{"../evil", "unsafe_path", ""}},
         {"abs/evil", "..\\evil", "ok"}},
        // A folder given only in UTF-16 beside a name in code-page bytes (here UTF-8 ones): the
        // joined path meets the same checks as any other.
        {"lha: a Unicode folder climbing out beside a code-page name", ".lzh",
         lha_level2("-lh0-", "x", 1, crc16_of("x"), {{0x45, lha_utf16(u"../../")}, {0x01, "\xc3\xa9.txt"}}) +
             lha_level2("-lh0-", "x", 1, crc16_of("x"), {{0x45, lha_utf16(u"x/../../")}, {0x01, "\xc3\xa9.txt"}}) +
             lha_level2("-lh0-", "x", 1, crc16_of("x"),
                        {{0x45, lha_utf16(std::u16string(u"cut") + u'\0' + u"/../../")}, {0x01, "\xc3\xa9.txt"}}) +
             lha_level2("-lh0-", "y", 1, crc16_of("y"), {{0x45, lha_utf16(u"ok/")}, {0x01, "\xc3\xa9.txt"}}) +
             std::string(1, '\0'),
         {{"../../\xc3\xa9.txt", "unsafe_path", ""}, {"x/../../\xc3\xa9.txt", "unsafe_path", ""}},
         {"cut", "ok/\xc3\xa9.txt"}},
        {"lha: backslash names climbing out", ".lzh",
         lha_archive({{'f', "..\\..\\evil", "x"}, {'f', "dir\\..\\..\\evil", "x"}, {'f', "dir\\ok", "y"}}),
         {{"../../evil", "unsafe_path", ""}, {"dir/../../evil", "unsafe_path", ""}},
         {"dir/ok"}},
    };
}

TEST(HostilePaths, NothingIsWrittenOutsideAndEveryDroppedEntryIsReported) {
    TempDir work;
    const fs::path victim = work / "victim.txt";
    write_file(victim, "original");
    for (const Case& c : make_cases(victim)) {
        SCOPED_TRACE(c.name);
        const fs::path archive = work / "in" / ("evil" + c.extension);
        write_file(archive, c.archive);
        const fs::path dest = work / "a" / "b" / "dest";
        fs::create_directories(dest.parent_path());
        const TreeState before = tree_state(work.path(), dest);

        JobProgress progress;
        auto listing = open_archive(archive, ListingOptions{}, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        for (const bool test_run : {true, false}) {
            ExtractOptions options;
            options.dest = dest;
            options.folder_mode = FolderMode::Never;
            options.test = test_run;
            auto report = extract_archive(*listing, options, progress);
            ASSERT_TRUE(report) << error_message(report.error());
            EXPECT_EQ(changed_names(before, tree_state(work.path(), dest)), std::vector<std::string>{});
            EXPECT_EQ(escapes_in(dest), std::vector<std::string>{});
            if (test_run) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
                continue;
            }
            if (c.exact) {
                EXPECT_EQ(report->issues, c.issues);
                EXPECT_EQ(report->failed, c.issues.size());
            } else {
                std::vector<std::pair<std::string, std::string>> issues, expected;
                for (const JobIssue& issue : report->issues) issues.emplace_back(issue.path, issue.code);
                for (const JobIssue& issue : c.issues) expected.emplace_back(issue.path, issue.code);
                std::sort(issues.begin(), issues.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(issues, expected) << ::testing::PrintToString(report->issues);
            }
            for (const JobIssue& issue : report->issues) {
                if (issue.code == "link_failed" && issue.detail != "link target was not extracted") {
                    EXPECT_TRUE(issue.detail == kOutside || issue.detail == "unsafe link target") << issue.detail;
                }
            }
            for (const auto& p : c.inside) EXPECT_TRUE(fs::exists(fs::symlink_status(dest / p))) << p;
        }
        EXPECT_EQ(read_file(victim), "original");
        remove_tree(dest);
    }
}

}  // namespace
}  // namespace ravelbox::test
