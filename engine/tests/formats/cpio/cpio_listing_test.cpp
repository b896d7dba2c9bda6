/*
 * Checks list_cpio against archives written by the cpio tool, RPM packages built by rpmbuild and
 * records put together by hand. Where a tool can list the same archive, its printed listing is
 * parsed and compared entry by entry, in archive order. The other tests cover damage, limits,
 * cancelling, progress and a missing source. Damage after the first entry gives a listing that
 * keeps the earlier entries and carries a damage text, while damage before it gives an error. The
 * archives are made at test time, so cpio, gzip, rpmbuild and bsdtar must be installed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "formats/cpio/cpio_craft.h"
#include "ravelbox/detect.h"
#include "formats/cpio/cpio_reader.h"
#include "support/test_support.h"
#include "support/tool_listing.h"

namespace ravelbox {
namespace {

using test::run_ok;
using test::shell_quote;
using test::source_of;
using test::TempDir;

constexpr std::int64_t kStamp = 1614834367;  // 2021-03-04 05:06:07 UTC

// The progress object is local, so tests that cancel or look at the byte count call list_cpio
// themselves.
Result<RawListing> list(const std::filesystem::path& path, std::optional<StreamCompression> compression = {}) {
    JobProgress progress;
    return list_cpio(source_of(path), compression, progress);
}

// Kinds other than folder and symbolic link, hard links among them, give '-'.
char type_letter(const RawEntry& e) {
    switch (e.kind) {
        case EntryKind::Dir: return 'd';
        case EntryKind::Symlink: return 'l';
        default: return '-';
    }
}

// A folder, a file, three hard-linked names and a symbolic link, all dated kStamp.
void make_tree(const TempDir& dir) {
    // 1001 is not a multiple of 4, so in the newc and crc forms the data of this file needs 3
    // bytes of padding.
    test::write_file(dir / "tree/dir/plain.txt", test::pseudo_random(1001, 5, true));
    test::write_file(dir / "tree/dir/a", "linked data\n");
    // The touch has to come last, because making dir/b changes the time of dir. Its -h dates the
    // symbolic link itself instead of plain.txt, and dating dir/a also dates dir/b and c, which
    // share its inode.
    run_ok("ln dir/a dir/b && ln dir/a c && ln -s dir/plain.txt link && chmod 750 dir && "
           "touch -h -d @" + std::to_string(kStamp) + " dir/plain.txt dir/a link dir",
           dir / "tree");
}

TEST(CpioListing, MatchesCpioInEveryForm) {
    TempDir dir;
    make_tree(dir);
    for (const std::string form : {"newc", "crc", "odc"}) {
        SCOPED_TRACE(form);
        const auto archive = dir / ("t." + form);
        // find gets the three names rather than ".", so the archive has no entry for the tree's
        // own root.
        run_ok("find dir c link | cpio --quiet -o -H " + form + " > " + shell_quote(archive.string()), dir / "tree");
        auto listing = list(archive);
        ASSERT_TRUE(listing) << error_message(listing.error());
        EXPECT_FALSE(listing->damaged);
        // Both sides must use UTC: kStamp is at 05:06:07, so a zone six hours behind would print
        // the day before.
        const auto tool =
            test::parse_tool_listing(run_ok("TZ=UTC cpio --quiet -itv --numeric-uid-gid < " + shell_quote(archive.string())));
        // Stops the test on a difference, since the loop uses one index for both lists.
        ASSERT_EQ(listing->entries.size(), tool.size());
        for (std::size_t i = 0; i < tool.size(); ++i) {
            const RawEntry& e = listing->entries[i];
            SCOPED_TRACE(tool[i].name);
            EXPECT_EQ(e.name, EntryName::utf8(tool[i].name));
            ASSERT_TRUE(e.mode);
            EXPECT_EQ(test::perms_letters(*e.mode), tool[i].perms);
            EXPECT_EQ(e.mtime, kStamp);
            EXPECT_EQ(test::tool_day(*e.mtime), tool[i].date);
            EXPECT_FALSE(e.encrypted);
            EXPECT_FALSE(e.backslashes);
            // cpio prints a hard link without data as a plain file of size 0, so the kind is
            // checked against '-' here rather than through type_letter. With odc this branch is
            // not taken, as each name there has its own data.
            if (e.kind == EntryKind::Hardlink) {
                EXPECT_EQ(tool[i].type, '-');
                EXPECT_EQ(tool[i].size, 0u);  // the data is with another name
            } else {
                EXPECT_EQ(type_letter(e), tool[i].type);
            }
            if (e.kind == EntryKind::File) {
                EXPECT_EQ(e.size, tool[i].size);
            }
            if (e.kind == EntryKind::Symlink) {
                ASSERT_TRUE(e.link_target);
                EXPECT_EQ(e.link_target->bytes, tool[i].target);
            }
        }
    }
}

TEST(CpioListing, HardLinksPointAtTheNameWithTheData) {
    TempDir dir;
    make_tree(dir);
    struct Case {
        std::string form;
        std::vector<std::pair<std::string, EntryKind>> links;
    };
    // newc and crc store the data once, with the last name; odc stores it with every name.
    const Case cases[] = {
        {"newc", {{"dir/a", EntryKind::Hardlink}, {"dir/b", EntryKind::Hardlink}, {"c", EntryKind::File}}},
        {"crc", {{"dir/a", EntryKind::Hardlink}, {"dir/b", EntryKind::Hardlink}, {"c", EntryKind::File}}},
        {"odc", {{"dir/a", EntryKind::File}, {"dir/b", EntryKind::File}, {"c", EntryKind::File}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const auto archive = dir / ("t." + c.form);
        // The names are fed in a fixed order instead of by find, so that c is known to be the last
        // one and thus the holder of the data in newc and crc.
        run_ok("printf 'dir/a\\ndir/b\\nc\\n' | cpio --quiet -o -H " + c.form + " > " + shell_quote(archive.string()),
               dir / "tree");
        auto listing = list(archive);
        ASSERT_TRUE(listing);
        ASSERT_EQ(listing->entries.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const RawEntry& e = listing->entries[i];
            SCOPED_TRACE(e.name.bytes);
            EXPECT_EQ(e.kind, c.links[i].second);
            if (e.kind == EntryKind::Hardlink) {
                // The target comes later in the archive than the links to it, so the reader can't
                // settle dir/a and dir/b until it has seen c.
                EXPECT_EQ(e.link_target, EntryName::utf8("c"));
                EXPECT_EQ(e.size, 0u);
            } else {
                // 12 is the length of "linked data" with its line end.
                EXPECT_EQ(e.size, 12u);
                EXPECT_FALSE(e.link_target);
            }
        }
    }
}

TEST(CpioListing, CutAfterTheSecondEntryKeepsItsEntries) {
    TempDir dir;
    test::write_file(dir / "src/one", "1111");
    test::write_file(dir / "src/two", "22222222");
    test::write_file(dir / "src/three", test::pseudo_random(3000, 9));
    run_ok("printf 'one\\ntwo\\nthree\\n' | cpio --quiet -o -H newc > ../full.cpio", dir / "src");
    const std::string full = test::read_file(dir / "full.cpio");
    // Each of the first two records: 110-byte header and name padded to 4, then the data padded to 4.
    const std::size_t cut = 116 + 4 + 116 + 8;
    // Confirms the computed offset: 116 + 4 + 116 + 8 = 244 is where the third record's magic
    // begins. If the layout differed, the cases below would cut somewhere else than they mean to.
    ASSERT_EQ(full.substr(cut, 6), "070701");
    struct Case {
        std::size_t length;
        std::string damage;
    };
    // The first case ends exactly between two records, so no header follows. The second ends 50
    // bytes into the third header, which is 110 long. The third has the whole header and name, 116
    // bytes, and 84 of the 3000 data bytes; the entry is still left out, because its data is not
    // complete.
    const Case cases[] = {
        {cut, "archive is damaged: missing trailer"},
        {cut + 50, "archive is damaged: unexpected end of archive"},
        {cut + 200, "archive is damaged: unexpected end of archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        test::write_file(dir / "cut.cpio", full.substr(0, c.length));
        auto listing = list(dir / "cut.cpio");
        ASSERT_TRUE(listing) << error_message(listing.error());
        ASSERT_EQ(listing->entries.size(), 2u);
        EXPECT_EQ(listing->entries[0].name, EntryName::utf8("one"));
        EXPECT_EQ(listing->entries[1].name, EntryName::utf8("two"));
        EXPECT_EQ(listing->damaged, c.damage);
    }
}

TEST(CpioListing, DamageBeforeTheFirstEntryFails) {
    TempDir dir;
    // 6 + 104 makes the full 110 bytes of a header, so the failure comes from the bad digits and
    // not from a short read.
    test::write_file(dir / "bad.cpio", "070701" + std::string(104, 'z'));
    auto listing = list(dir / "bad.cpio");
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::Corrupt);
    EXPECT_EQ(error_message(listing.error()), "archive is damaged: bad cpio header");
}

// Longer than any system's path limit, so made by hand.
TEST(CpioListing, SymlinkTargetBound) {
    TempDir dir;
    // The longest target that is accepted, and one byte more.
    for (const std::size_t length : {65536u, 65537u}) {
        SCOPED_TRACE(length);
        const std::string target(length, 't');
        // Mode a1ff is octal 0120777, a symbolic link; its target is stored as the record's data.
        // The plain file before it makes sure that the refused link leaves a listing with one
        // entry instead of an error.
        test::write_file(dir / "links.cpio", test::newc({"first", "x"}) + test::newc({"link", target, "0000a1ff"}) +
                                                 test::newc_trailer());
        auto listing = list(dir / "links.cpio");
        ASSERT_TRUE(listing);
        if (length == 65536) {
            ASSERT_EQ(listing->entries.size(), 2u);
            EXPECT_FALSE(listing->damaged);
            EXPECT_EQ(listing->entries[1].kind, EntryKind::Symlink);
            // The 65536 data bytes become the target and are not reported as a size.
            EXPECT_EQ(listing->entries[1].size, 0u);
            EXPECT_EQ(listing->entries[1].link_target, EntryName::utf8(target));
        } else {
            ASSERT_EQ(listing->entries.size(), 1u);
            EXPECT_EQ(listing->damaged, "archive is damaged: link target too long");
        }
    }
}

TEST(CpioListing, CompressedCpioAndCancel) {
    TempDir dir;
    // The 3 MiB file comes first, so reaching the small entry means getting past all its data in
    // the unpacked stream.
    test::write_file(dir / "src/big", test::pseudo_random(3 << 20, 2));
    test::write_file(dir / "src/small", "s");
    run_ok("printf 'big\\nsmall\\n' | cpio --quiet -o -H newc | gzip > ../t.cpio.gz", dir / "src");
    auto listing = list(dir / "t.cpio.gz", StreamCompression::Gzip);
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_EQ(listing->entries.size(), 2u);
    EXPECT_EQ(listing->entries[0].size, 3u << 20);

    JobProgress progress;
    // Set before the call, on the same archive that was just listed without trouble, so the error
    // can come from nothing but the cancelling.
    progress.cancel = true;
    auto cancelled = list_cpio(source_of(dir / "t.cpio.gz"), StreamCompression::Gzip, progress);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), EngineError::Kind::Cancelled);
}

TEST(CpioListing, ListingCountsTheBytesRead) {
    TempDir dir;
    test::write_file(dir / "src/f", test::pseudo_random(100000, 1));
    run_ok("echo f | cpio --quiet -o -H newc > ../t.cpio", dir / "src");
    JobProgress progress;
    auto listing = list_cpio(source_of(dir / "t.cpio"), std::nullopt, progress);
    ASSERT_TRUE(listing);
    // A lower bound, because headers, padding and the trailer may count as well. It shows that the
    // file's data is counted although a listing doesn't return it.
    EXPECT_GE(progress.done.load(), 100000u);
}

TEST(CpioListing, MissingSourceIsIo) {
    // Filled in by hand, with the one path as its single volume, as there is no file here to make
    // a source of.
    ArchiveSource source;
    source.path = "/nonexistent/x.cpio";
    source.volumes = {source.path};
    JobProgress progress;
    auto listing = list_cpio(source, std::nullopt, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::Io);
}

// --- RPM packages built at test time ---

struct ToolCheck {
    std::string payload;  // rpmbuild's _binary_payload
    StreamCompression compression;
};

// Each ToolCheck row builds its own package, which differs from the others in how the payload is
// compressed.
class RpmListing : public ::testing::TestWithParam<ToolCheck> {};

TEST_P(RpmListing, ListsThePayloadLikeBsdtar) {
    TempDir dir;
    test::write_file(dir / "SPECS/t.spec",
                     "Name: ravtest\nVersion: 1.0\nRelease: 1\nSummary: test\nLicense: MIT\nBuildArch: noarch\n"
                     "%description\ntest\n%install\nmkdir -p %{buildroot}/opt/ravtest/sub\n"
                     "echo hello > %{buildroot}/opt/ravtest/hello.txt\n"
                     "head -c 200000 /dev/zero > %{buildroot}/opt/ravtest/sub/zeros.bin\n"
                     "ln -s hello.txt %{buildroot}/opt/ravtest/link\n%files\n/opt/ravtest\n");
    // The packaged files are made during the build, so their times must lie between these two
    // readings.
    const auto before = std::chrono::system_clock::now();
    // Setting _topdir puts the whole build tree inside the temporary folder, which is why the
    // package turns up under RPMS/noarch there.
    run_ok("rpmbuild --quiet --define " + shell_quote("_topdir " + dir.path().string()) + " --define " +
               shell_quote("_binary_payload " + GetParam().payload) + " -bb SPECS/t.spec >/dev/null",
           dir.path());
    const auto after = std::chrono::system_clock::now();
    const auto rpm = dir / "RPMS/noarch/ravtest-1.0-1.noarch.rpm";

    auto detected = detect_format(source_of(rpm));
    ASSERT_TRUE(detected);
    ASSERT_EQ(detected->format, ArchiveFormat::Rpm);
    ASSERT_EQ(detected->compression, GetParam().compression);
    ArchiveSource source = source_of(rpm);
    // list_cpio is told the compression but not that this is a package, so the place where
    // detection found the payload must be handed over in the source.
    source.offset = detected->offset;
    JobProgress progress;
    auto listing = list_cpio(source, detected->compression, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_FALSE(listing->damaged);

    const auto tool = test::parse_tool_listing(run_ok("TZ=UTC bsdtar -tvf " + shell_quote(rpm.string())));
    // The folder ravtest, hello.txt, link, sub and sub/zeros.bin.
    ASSERT_EQ(tool.size(), 5u);
    ASSERT_EQ(listing->entries.size(), tool.size());
    // Cuts a clock reading down to whole seconds, the unit of the entries' times.
    const auto seconds = [](auto t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    for (std::size_t i = 0; i < tool.size(); ++i) {
        const RawEntry& e = listing->entries[i];
        SCOPED_TRACE(tool[i].name);
        EXPECT_EQ(e.name, EntryName::utf8(tool[i].name));
        EXPECT_EQ(type_letter(e), tool[i].type);
        ASSERT_TRUE(e.mode);
        EXPECT_EQ(test::perms_letters(*e.mode), tool[i].perms);
        if (e.kind == EntryKind::File) {
            EXPECT_EQ(e.size, tool[i].size);
        }
        if (e.kind == EntryKind::Symlink) {
            EXPECT_EQ(e.link_target, EntryName::utf8(*tool[i].target));
        }
        ASSERT_TRUE(e.mtime);
        // The second of leeway on either side allows for file times taken from a coarser clock: a
        // file made just after second 10 may be stamped 9.
        EXPECT_GE(*e.mtime, seconds(before) - 1);
        EXPECT_LE(*e.mtime, seconds(after) + 1);
    }
}

// The compression's short name becomes the test's name, which must be unique within the suite, so
// a second row with the same compression would need another naming rule.
INSTANTIATE_TEST_SUITE_P(Payloads, RpmListing,
                         ::testing::Values(ToolCheck{"w9.gzdio", StreamCompression::Gzip},
                                           ToolCheck{"w6.xzdio", StreamCompression::Xz},
                                           ToolCheck{"w19.zstdio", StreamCompression::Zstd}),
                         [](const auto& info) { return std::string(short_name(info.param.compression)); });

}  // namespace
}  // namespace ravelbox
