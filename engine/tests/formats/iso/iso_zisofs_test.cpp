// Disc images whose files are stored as zisofs streams (a Rock Ridge "ZF" entry on the record):
// made by xorriso's own compression filter at each block size, and by mkzftree's trees marked by
// xorriso and genisoimage. The listing gives the real sizes and the extraction the decoded bytes,
// as bsdtar extracts them; damaged streams are the entry's issue, never a wrong file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/single_issue.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_ok;
using test::TempDir;

constexpr std::string_view kMagic = "\x37\xE4\x53\x96\xC9\xDB\xD6\x07";

// One block, several blocks with a short last one, an exact multiple of every block size, a run
// of zeros long enough for blocks stored with no bytes, bytes that do not compress, an empty
// file, and a hard link to a compressed file.
void make_tree(const fs::path& in) {
    test::write_file(in / "one.txt", test::pseudo_random(20000, 1, true));
    test::write_file(in / "many.txt", test::pseudo_random(300000, 2, true));
    test::write_file(in / "exact.txt", test::pseudo_random(262144, 3, true));
    test::write_file(in / "sub" / "sparse.bin",
                     test::pseudo_random(50000, 4, true) + std::string(600000, '\0') + "tail\n");
    test::write_file(in / "noise.bin", test::pseudo_random(70000, 5));
    test::write_file(in / "empty", "");
    run_ok("ln many.txt hard.txt && find . -exec touch -h -d @1614834367 {} +", in);
}

struct ImageCase {
    const char* name;
    const char* command;  // makes image.iso from the folder "in"
};

// xorriso compresses with its own filter; mkzftree compresses the tree beforehand (with --force
// even the empty and the tiny files) and the image writer marks the streams it finds.
const ImageCase kImages[] = {
    {"xorriso_32k",
     "xorriso -outdev image.iso -hardlinks on -zisofs block_size=32k -map in / -set_filter_r --zisofs / -- -commit"},
    {"xorriso_64k",
     "xorriso -outdev image.iso -hardlinks on -zisofs block_size=64k -map in / -set_filter_r --zisofs / -- -commit"},
    {"xorriso_128k",
     "xorriso -outdev image.iso -hardlinks on -zisofs block_size=128k -map in / -set_filter_r --zisofs / -- -commit"},
    {"mkzftree_xorriso", "mkzftree -f -q in zin && xorriso -as mkisofs -quiet -R -z -o image.iso zin"},
    {"mkzftree_genisoimage", "mkzftree -f -q in zin && genisoimage -quiet -R -z -o image.iso zin"},
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class IsoZisofs : public ::testing::TestWithParam<ImageCase> {};

TEST_P(IsoZisofs, ListsRealSizesAndExtractsAsBsdtar) {
    TempDir dir;
    make_tree(dir / "in");
    run_ok(std::string(GetParam().command) + " >/dev/null 2>&1", dir.path());
    const fs::path image = dir / "image.iso";
    run_ok("mkdir bsdtar && bsdtar -xf image.iso -C bsdtar", dir.path());

    JobProgress progress;
    auto listing = open_archive(image, ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    std::map<std::string, const ArchiveEntry*> files;
    for (const ArchiveEntry& e : listing->entries)
        if (e.kind == EntryKind::File) files[e.path] = &e;
    ASSERT_EQ(files.size(), 7u);
    // The listed size is the decoded size, as bsdtar writes the file; the stored bytes are packed.
    for (const auto& [path, e] : files) EXPECT_EQ(e->size, fs::file_size(dir / "bsdtar" / path)) << path;
    EXPECT_EQ(files.at("many.txt")->size, 300000u);
    EXPECT_LT(files.at("many.txt")->packed_size, files.at("many.txt")->size);
    EXPECT_LT(files.at("sub/sparse.bin")->packed_size, 100000u);

    auto report = test::extract_with_engine(image, dir / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(test::issue_lines(*report), std::vector<std::string>{});
    test::SnapshotOptions options;
    options.link_groups = false;
    test::expect_same_tree(dir / "ours", dir / "bsdtar", options);
    // The decoded bytes are the originals, the hard link's too.
    for (const char* name : {"one.txt", "many.txt", "hard.txt", "exact.txt", "sub/sparse.bin", "noise.bin"})
        EXPECT_TRUE(test::read_file(dir / "ours" / name) == test::read_file(dir / "in" / name)) << name;

    // A test run reads every stream and finds nothing wrong.
    auto tested = test::test_with_engine(image, dir / "tested");
    ASSERT_TRUE(tested) << error_message(tested.error());
    EXPECT_EQ(test::issue_lines(*tested), std::vector<std::string>{});
    EXPECT_EQ(tested->bytes, report->bytes);

    // Selected entries decode alone.
    const std::vector<std::uint64_t> picked{files.at("sub/sparse.bin")->index, files.at("hard.txt")->index};
    auto selected = test::extract_with_engine(image, dir / "picked", std::nullopt, picked);
    ASSERT_TRUE(selected) << error_message(selected.error());
    EXPECT_EQ(test::issue_lines(*selected), std::vector<std::string>{});
    EXPECT_TRUE(test::read_file(dir / "picked" / "sub" / "sparse.bin") == test::read_file(dir / "in" / "sub" / "sparse.bin"));
    EXPECT_TRUE(test::read_file(dir / "picked" / "hard.txt") == test::read_file(dir / "in" / "many.txt"));
}

INSTANTIATE_TEST_SUITE_P(Tools, IsoZisofs, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage written into the stream of one file of an xorriso image (32 KiB blocks; 300000 bytes are
// ten blocks, the last 5088 bytes long). Offsets count from the file's zisofs header.
struct Damage {
    const char* name;
    void (*apply)(std::string& image, std::size_t header, std::size_t zf);
    const char* code = "corrupt";
};

std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
void put_le32(std::string& s, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * (3 - i)));
}
std::size_t pointer(std::size_t header, std::size_t i) { return header + 16 + 4 * i; }

const Damage kDamage[] = {
    {"pointers_out_of_order",
     [](std::string& s, std::size_t h, std::size_t) { put_le32(s, pointer(h, 2), le32(s, pointer(h, 1)) - 1); }},
    {"first_pointer_inside_the_table",
     [](std::string& s, std::size_t h, std::size_t) { put_le32(s, pointer(h, 0), 20); }},
    {"last_pointer_past_the_extent",
     [](std::string& s, std::size_t h, std::size_t) { put_le32(s, pointer(h, 10), le32(s, pointer(h, 10)) + 1); }},
    {"pointer_far_past_the_extent",
     [](std::string& s, std::size_t h, std::size_t) { put_le32(s, pointer(h, 5), 0xFFFFFFF0u); }},
    {"bad_magic", [](std::string& s, std::size_t h, std::size_t) { s[h] = 'X'; }},
    {"block_size_2_pow_14",
     [](std::string& s, std::size_t h, std::size_t zf) {
         s[h + 13] = 14;
         s[zf + 7] = 14;
     }},
    {"header_and_entry_disagree", [](std::string& s, std::size_t h, std::size_t) { s[h + 13] = 16; }},
    {"size_copies_disagree", [](std::string& s, std::size_t, std::size_t zf) { put_be32(s, zf + 12, 299999); }},
    // The file one byte shorter everywhere it is recorded: the last block inflates one byte too long.
    {"last_block_too_long",
     [](std::string& s, std::size_t h, std::size_t zf) {
         put_le32(s, h + 8, 299999);
         put_le32(s, zf + 8, 299999);
         put_be32(s, zf + 12, 299999);
     }},
    // One byte longer: the last block inflates one byte short.
    {"last_block_too_short",
     [](std::string& s, std::size_t h, std::size_t zf) {
         put_le32(s, h + 8, 300001);
         put_le32(s, zf + 8, 300001);
         put_be32(s, zf + 12, 300001);
     }},
    {"zlib_header", [](std::string& s, std::size_t h, std::size_t) { s[h + le32(s, pointer(h, 0))] = 0x77; }},
    {"adler_checksum",
     [](std::string& s, std::size_t h, std::size_t) { s[h + le32(s, pointer(h, 1)) - 1] ^= 0x01; }},
    {"deflate_data", [](std::string& s, std::size_t h, std::size_t) { s[h + le32(s, pointer(h, 3)) + 40] ^= 0x55; }},
    // A method this reader does not know: its stored bytes are not the file either.
    {"unknown_algorithm", [](std::string& s, std::size_t, std::size_t zf) { s[zf + 4] = 'x'; }, "unsupported"},
};

void PrintTo(const Damage& c, std::ostream* out) { *out << c.name; }

class IsoZisofsDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(IsoZisofsDamage, IsTheFilesIssue) {
    TempDir dir;
    test::write_file(dir / "in" / "many.txt", test::pseudo_random(300000, 2, true));
    test::write_file(dir / "in" / "plain.txt", "stored as it is\n");
    run_ok("xorriso -outdev image.iso -zisofs block_size=32k -map in / -set_filter_r --zisofs /many.txt -- "
           "-commit >/dev/null 2>&1",
           dir.path());
    std::string bytes = test::read_file(dir / "image.iso");
    const std::size_t header = bytes.find(kMagic, 32768);
    const std::size_t zf = bytes.find(std::string_view("ZF\x10\x01pz", 6));
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(zf, std::string::npos);
    ASSERT_EQ(bytes.find(kMagic, header + 1), std::string::npos);
    ASSERT_EQ(bytes[header + 13], 15);
    GetParam().apply(bytes, header, zf);
    test::write_file(dir / "image.iso", bytes);

    test::expect_single_issue(dir / "image.iso", dir.path(), "many.txt", GetParam().code, "zisofs");
    // The file stored as it is comes out whole beside it.
    EXPECT_EQ(test::read_file(dir / "out" / "plain.txt"), "stored as it is\n");
}

INSTANTIATE_TEST_SUITE_P(Patched, IsoZisofsDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravelbox
