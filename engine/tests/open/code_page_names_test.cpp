// Names stored in a double-byte code page whose second byte may be 0x5C, the byte of "\":
// Shift_JIS 表 is 95 5C, ソ 83 5C, 能 94 5C; Big5 許 is B3 5C, 功 A5 5C. Folder separators are
// found in the decoded names, never in the bytes, so such a name is neither split nor taken for a
// folder. Each archive is listed, extracted with the code page given and chosen automatically, and
// compared with the tree its names describe and with what bsdtar extracts when told the code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_ok;
using test::shell_quote;

const fs::path kScript = fs::path(__FILE__).parent_path() / "code_page_names.py";

struct CodePage {
    std::string label;   // the engine's name of the character set
    std::string codec;   // python's
    std::string tool;    // bsdtar's hdrcharset
    std::string locale;  // the hint for the automatic choice
    // "\" between folders, a trailing "\" for a folder; "a -> b" and "a => b" are a symbolic and
    // a hard link (tar only).
    std::vector<std::string> names;
};

const CodePage kCodePages[] = {
    {"Shift_JIS", "shift_jis", "CP932", "ja_JP",
     {"表", "ソ能", "能力\\表.txt", "ソフト\\", "ソフト\\能", "予定表\\ソース\\一覧表", "表示 -> ソフト/能",
      "控え => 能力/表.txt"}},
    {"Big5", "big5", "BIG5", "zh_TW",
     {"許", "功許", "功能\\許可.txt", "成功\\", "成功\\功", "許可證\\功課\\報告.doc", "捷徑 -> 成功/功",
      "副本 => 功能/許可.txt"}},
};

struct Archive {
    std::string file;
    std::string make;   // run in the tree of encoded names; empty for the ones the script writes
    bool has_links;     // tar and cpio keep links; ZIP made on MS-DOS, LHA and ar do not
    bool flat;          // ar keeps the files at the top only
    bool bsdtar_reads;  // bsdtar takes pax paths for UTF-8 and converts no ar names
};

const Archive kArchives[] = {
    {"dos.zip", "", false, false, true},
    {"dos0.lzh", "", false, false, true},
    {"win2.lzh", "", false, false, true},
    {"gnu.tar", "tar --format=gnu -cf ../gnu.tar *", true, false, true},
    {"pax.tar", "tar --format=pax -cf ../pax.tar *", true, false, false},
    {"newc.cpio", "find * | LC_ALL=C sort | cpio --quiet -o -H newc > ../newc.cpio", true, false, true},
    {"lib.a", "find . -maxdepth 1 -type f -print0 | LC_ALL=C sort -z | xargs -0 ar rc ../lib.a", false, true, false},
};

// The tree the names describe: every folder on the way, each file holding its own name.
test::Tree expected_tree(const CodePage& page, const Archive& archive) {
    test::Tree tree;
    std::map<std::string, std::string> contents;  // by path, for the hard links
    for (const std::string& name : page.names) {
        const auto symlink = name.find(" -> ");
        const auto hardlink = name.find(" => ");
        if (symlink != std::string::npos || hardlink != std::string::npos) {
            if (!archive.has_links && !archive.flat) continue;
            const auto at = std::min(symlink, hardlink);
            const std::string target = name.substr(at + 4);
            test::TreeItem& item = tree[name.substr(0, at)];
            item.kind = symlink != std::string::npos ? 'l' : 'f';
            item.content = symlink != std::string::npos ? target : contents.at(target);
            continue;
        }
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        const bool is_dir = path.ends_with('/');
        if (is_dir) path.pop_back();
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            tree[path.substr(0, slash)].kind = 'd';
        tree[path].kind = is_dir ? 'd' : 'f';
        if (!is_dir) tree[path].content = contents[path] = name;
    }
    if (archive.flat) {
        // Only the files at the top, a hard link as a copy of its file.
        std::erase_if(tree, [](const auto& item) {
            return item.second.kind != 'f' || item.first.find('/') != std::string::npos;
        });
    }
    return tree;
}

// Kinds, names and contents only: times and modes are not what these archives are about.
test::Tree shape_of(const fs::path& root) {
    test::Tree tree = test::snapshot(root, {.folder_times = false, .modes = false, .link_groups = false});
    for (auto& [name, item] : tree) item.mtime = 0;
    return tree;
}

TEST(CodePageNames, SecondBytesOfBackslashNeitherSplitNorMakeFolders) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    for (const CodePage& page : kCodePages) {
        SCOPED_TRACE(page.label);
        test::TempDir dir;
        std::string names;
        for (const auto& name : page.names) names += " " + shell_quote(name);
        run_ok("python3 " + quoted(kScript) + " " + page.codec + " . " + names, dir.path());
        for (const Archive& archive : kArchives) {
            if (!archive.make.empty()) run_ok(archive.make, dir / "tree");
        }

        for (const Archive& archive : kArchives) {
            SCOPED_TRACE(archive.file);
            const test::Tree expected = expected_tree(page, archive);
            if (archive.bsdtar_reads) {
                const fs::path reference = dir / ("ref-" + archive.file);
                fs::create_directories(reference);
                run_ok("LC_ALL=C.UTF-8 bsdtar --options hdrcharset=" + page.tool + " -xf " + quoted(dir / archive.file),
                       reference);
                EXPECT_EQ(shape_of(reference), expected) << "bsdtar:\n" << test::describe(shape_of(reference));
            }
            for (const bool given : {true, false}) {
                SCOPED_TRACE(given ? "encoding given" : "encoding chosen");
                ListingOptions options;
                if (given) options.encoding = encoding_by_label(page.label);
                options.locale = page.locale;
                JobProgress progress;
                auto listing = open_archive(dir / archive.file, options, progress);
                ASSERT_TRUE(listing) << error_message(listing.error());
                EXPECT_EQ(listing->encoding, NameEncoding::other(page.label));
                for (const ArchiveEntry& entry : listing->entries) {
                    const auto item = expected.find(entry.path);
                    ASSERT_NE(item, expected.end()) << entry.path;
                    if (item->second.kind == 'd') {
                        EXPECT_EQ(entry.kind, EntryKind::Dir) << entry.path;
                    } else {
                        EXPECT_NE(entry.kind, EntryKind::Dir) << entry.path;
                    }
                }

                const fs::path out = dir / "out";
                ExtractOptions extract;
                extract.dest = out;
                extract.folder_mode = FolderMode::Never;
                auto report = extract_archive(*listing, extract, progress);
                ASSERT_TRUE(report) << error_message(report.error());
                EXPECT_TRUE(report->issues.empty()) << report->issues.front().path << ": " << report->issues.front().detail;
                EXPECT_EQ(shape_of(out), expected) << "ours:\n" << test::describe(shape_of(out));
                fs::remove_all(out);
            }
        }
    }
}

// Whether a ZIP name ending in the byte 5C names a folder depends on the code page it is read
// in: in Shift_JIS 95 5C is 表, a file; in code page 437 it is "ò\", a folder. A name that is
// plain ASCII has no such doubt. Made by zip on Unix, encrypted, so a folder must also lose the
// encryption mark that only files carry.
TEST(CodePageNames, ZipTrailingBackslashIsJudgedOnTheDecodedName) {
    test::TempDir dir;
    test::write_file(dir / "t" / "\x95\x5c", "1");
    test::write_file(dir / "t" / "a\x83\x5c", "2");
    test::write_file(dir / "t" / "ok\\", "3");
    run_ok("LC_ALL=C zip -q -P pw ../e.zip *", dir / "t");

    struct Case {
        std::string label;
        std::vector<std::pair<std::string, EntryKind>> entries;  // sorted by path
    };
    const Case cases[] = {
        {"Shift_JIS", {{"aソ", EntryKind::File}, {"ok\\", EntryKind::Dir}, {"表", EntryKind::File}}},
        {"IBM437", {{"aâ\\", EntryKind::Dir}, {"ok\\", EntryKind::Dir}, {"ò\\", EntryKind::Dir}}},
        {"windows-1252", {{"aƒ\\", EntryKind::Dir}, {"ok\\", EntryKind::Dir}, {"•\\", EntryKind::Dir}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ListingOptions options;
        options.encoding = encoding_by_label(c.label);
        options.password = Password("pw");
        JobProgress progress;
        auto listing = open_archive(dir / "e.zip", options, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        std::vector<std::pair<std::string, EntryKind>> entries;
        for (const ArchiveEntry& entry : listing->entries) {
            entries.emplace_back(entry.path, entry.kind);
            EXPECT_EQ(entry.encrypted, entry.kind == EntryKind::File) << entry.path;
        }
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.entries);

        ExtractOptions extract;
        extract.dest = dir / "out";
        extract.folder_mode = FolderMode::Never;
        auto report = extract_archive(*listing, extract, progress);
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().path << ": " << report->issues.front().detail;
        // Each entry as the listing says: folders empty, files with their data.
        std::vector<std::pair<std::string, EntryKind>> tree;
        for (const auto& [name, item] : shape_of(dir / "out"))
            tree.emplace_back(name, item.kind == 'd' ? EntryKind::Dir : EntryKind::File);
        EXPECT_EQ(tree, c.entries);
        fs::remove_all(dir / "out");
    }
}

}  // namespace
}  // namespace ravelbox
