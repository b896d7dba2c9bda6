// Disc images whose files are stored as zisofs2 streams: a header of 24 bytes, 64-bit block
// pointers, blocks up to 1 MiB, marked by a Rock Ridge "ZF" entry of version 2 or by a "Z2" entry.
// xorriso writes them with zlib blocks; a stream of xz blocks is built here and marked by xorriso
// as it finds it. The listing gives the real sizes and the extraction the original bytes; damaged
// streams and algorithms this reader does not have are the entry's issue, never a wrong file.
#include <gtest/gtest.h>

#include <map>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/single_issue.h"
#include "support/le_bytes.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::run_ok;
using test::TempDir;

constexpr std::string_view kMagic = "\xEF\x22\x55\xA1\xBC\x1B\x95\xA0";
constexpr std::size_t kHeaderSize = 24;

// More blocks of 32 KiB than the reader takes pointers at a time, each with a little text and
// the rest zeros, so the pointer table is read in several windows.
std::string long_file() {
    std::string out;
    for (std::uint32_t i = 0; i < 1100; ++i) {
        std::string block = test::pseudo_random(300, i, true);
        block.resize(32768, '\0');
        out += block;
    }
    return out + test::pseudo_random(5000, 7, true);
}

// An empty file, one block, several blocks with a short last one, an exact multiple of every
// block size, a run of zeros long enough for blocks stored with no bytes, bytes that do not
// compress, and the long file.
std::map<std::string, std::string> tree_files() {
    return {
        {"empty", ""},
        {"one.txt", test::pseudo_random(20000, 1, true)},
        {"many.txt", test::pseudo_random(300000, 2, true)},
        {"exact.txt", test::pseudo_random(1048576, 3, true)},
        {"sub/sparse.bin", test::pseudo_random(50000, 4, true) + std::string(2500000, '\0') + "tail\n"},
        {"noise.bin", test::pseudo_random(70000, 5)},
        {"long.bin", long_file()},
    };
}

void write_tree(const fs::path& in, const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) test::write_file(in / name, bytes);
}

// How many entries of the image name a zisofs2 stream with `marker` and `algorithm`.
std::size_t count_marked(const std::string& image, std::string_view marker, std::string_view algorithm) {
    std::string entry(marker);
    entry += '\x10';
    entry += '\x02';
    entry += algorithm;
    std::size_t count = 0;
    for (std::size_t at = image.find(entry); at != std::string::npos; at = image.find(entry, at + 1)) ++count;
    return count;
}

struct ImageCase {
    const char* name;
    const char* zisofs;  // the -zisofs settings
    const char* marker;  // the system use entry that marks the files
    int block_log2;
};

const ImageCase kImages[] = {
    {"zf_32k", "version_2=on:block_size_v2=32k", "ZF", 15},
    {"z2_32k", "version_2=on:susp_z2=on:block_size_v2=32k", "Z2", 15},
    {"zf_128k", "version_2=on:block_size_v2=128k", "ZF", 17},
    {"z2_1m", "version_2=on:susp_z2=on:block_size_v2=1m", "Z2", 20},
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class IsoZisofs2 : public ::testing::TestWithParam<ImageCase> {};

TEST_P(IsoZisofs2, ListsRealSizesAndExtractsTheSources) {
    TempDir dir;
    const auto files = tree_files();
    write_tree(dir / "in", files);
    run_ok(std::string("xorriso -outdev image.iso -zisofs ") + GetParam().zisofs +
               " -map in / -set_filter_r --zisofs / -- -commit >/dev/null 2>&1",
           dir.path());
    const fs::path image = dir / "image.iso";

    // xorriso made zisofs2 streams at the block size asked for; it leaves the empty file and the
    // one that does not compress as they are.
    const std::string bytes = test::read_file(image);
    EXPECT_EQ(count_marked(bytes, GetParam().marker, "PZ"), files.size() - 2);
    const std::size_t header = bytes.find(kMagic);
    ASSERT_NE(header, std::string::npos);
    EXPECT_EQ(bytes[header + 11], GetParam().block_log2);

    JobProgress progress;
    auto listing = open_archive(image, ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    std::map<std::string, const ArchiveEntry*> listed;
    for (const ArchiveEntry& e : listing->entries)
        if (e.kind == EntryKind::File) listed[e.path] = &e;
    ASSERT_EQ(listed.size(), files.size());
    for (const auto& [name, content] : files) EXPECT_EQ(listed.at(name)->size, content.size()) << name;
    EXPECT_LT(listed.at("long.bin")->packed_size, 1000000u);

    auto report = test::extract_with_engine(image, dir / "out");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(test::issue_lines(*report), std::vector<std::string>{});
    for (const auto& [name, content] : files) EXPECT_TRUE(test::read_file(dir / "out" / name) == content) << name;

    auto tested = test::test_with_engine(image, dir / "tested");
    ASSERT_TRUE(tested) << error_message(tested.error());
    EXPECT_EQ(test::issue_lines(*tested), std::vector<std::string>{});
    EXPECT_EQ(tested->bytes, report->bytes);
}

INSTANTIATE_TEST_SUITE_P(Xorriso, IsoZisofs2, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage written into the stream of the long file (32 KiB blocks; 1101 blocks, the last 5000
// bytes long, so 1102 pointers). Offsets count from the file's zisofs2 header; `entry` is where
// its "ZF" or "Z2" entry begins.
struct Damage {
    const char* name;
    void (*apply)(std::string& image, std::size_t header, std::size_t entry);
    const char* code = "corrupt";
};

constexpr std::uint64_t kLongSize = 1100 * 32768 + 5000;
constexpr std::size_t kLastPointer = 1101;

std::uint64_t le64(const std::string& s, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
void put_le64(std::string& s, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
std::size_t pointer(std::size_t header, std::size_t i) { return header + kHeaderSize + 8 * i; }
// The file's size, where the header and the entry record it.
void put_size(std::string& s, std::size_t h, std::size_t entry, std::uint64_t size) {
    put_le64(s, h + 12, size);
    put_le64(s, entry + 8, size);
}
void put_algorithm(std::string& s, std::size_t h, std::size_t entry, std::uint8_t id, std::string_view letters) {
    s[h + 10] = static_cast<char>(id);
    s.replace(entry + 4, 2, letters);
}

const Damage kDamage[] = {
    {"pointers_out_of_order",
     [](std::string& s, std::size_t h, std::size_t) { put_le64(s, pointer(h, 2), le64(s, pointer(h, 1)) - 1); }},
    // Past the first window of pointers the order is still held.
    {"pointers_out_of_order_in_a_later_window",
     [](std::string& s, std::size_t h, std::size_t) { put_le64(s, pointer(h, 1024), le64(s, pointer(h, 1023)) - 1); }},
    {"first_pointer_inside_the_table",
     [](std::string& s, std::size_t h, std::size_t) { put_le64(s, pointer(h, 0), kHeaderSize); }},
    {"last_pointer_past_the_extent",
     [](std::string& s, std::size_t h, std::size_t) {
         put_le64(s, pointer(h, kLastPointer), le64(s, pointer(h, kLastPointer)) + 1);
     }},
    {"pointer_far_past_the_extent",
     [](std::string& s, std::size_t h, std::size_t) { put_le64(s, pointer(h, 5), std::uint64_t{1} << 63); }},
    {"bad_magic", [](std::string& s, std::size_t h, std::size_t) { s[h] = 'X'; }},
    {"header_version", [](std::string& s, std::size_t h, std::size_t) { s[h + 8] = 1; }},
    {"header_names_another_algorithm", [](std::string& s, std::size_t h, std::size_t) { s[h + 10] = 2; }},
    {"block_size_2_pow_21",
     [](std::string& s, std::size_t h, std::size_t entry) {
         s[h + 11] = 21;
         s[entry + 7] = 21;
     }},
    {"header_and_entry_disagree", [](std::string& s, std::size_t h, std::size_t) { s[h + 11] = 16; }},
    // A size of 1 TiB asks for a pointer table far larger than the stored bytes: refused before
    // anything is allocated for it.
    {"size_beyond_the_table",
     [](std::string& s, std::size_t h, std::size_t entry) { put_size(s, h, entry, std::uint64_t{1} << 40); }},
    // The file one byte shorter everywhere it is recorded: the last block decodes one byte too long.
    {"last_block_too_long", [](std::string& s, std::size_t h, std::size_t entry) { put_size(s, h, entry, kLongSize - 1); }},
    // One byte longer: the last block decodes one byte short.
    {"last_block_too_short", [](std::string& s, std::size_t h, std::size_t entry) { put_size(s, h, entry, kLongSize + 1); }},
    {"zlib_header", [](std::string& s, std::size_t h, std::size_t) { s[h + le64(s, pointer(h, 0))] = 0x77; }},
    {"adler_checksum", [](std::string& s, std::size_t h, std::size_t) { s[h + le64(s, pointer(h, 1)) - 1] ^= 0x01; }},
    {"deflate_data", [](std::string& s, std::size_t h, std::size_t) { s[h + le64(s, pointer(h, 3)) + 40] ^= 0x55; }},
    // Algorithms this reader does not have: their stored bytes are not the file either.
    {"lz4", [](std::string& s, std::size_t h, std::size_t entry) { put_algorithm(s, h, entry, 3, "L4"); }, "unsupported"},
    {"zstd", [](std::string& s, std::size_t h, std::size_t entry) { put_algorithm(s, h, entry, 4, "ZD"); }, "unsupported"},
    {"unknown", [](std::string& s, std::size_t h, std::size_t entry) { put_algorithm(s, h, entry, 9, "QQ"); }, "unsupported"},
    // Reserved in zisofs2 for the first version's zlib.
    {"reserved_pz", [](std::string& s, std::size_t, std::size_t entry) { s.replace(entry + 4, 2, "pz"); }, "unsupported"},
};

struct DamageCase {
    Damage damage;
    bool z2 = false;  // marked by "Z2" entries instead of "ZF"
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.damage.name << (c.z2 ? " z2" : " zf"); }

std::vector<DamageCase> damage_cases() {
    std::vector<DamageCase> out;
    for (const bool z2 : {false, true})
        for (const Damage& d : kDamage) out.push_back(DamageCase{d, z2});
    return out;
}

class IsoZisofs2Damage : public ::testing::TestWithParam<DamageCase> {
protected:
    // One image per marker, made once: the long file compressed, a short one stored as it is.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        test::write_file(*dir_ / "in" / "long.bin", long_file());
        test::write_file(*dir_ / "in" / "plain.txt", "stored as it is\n");
        for (const bool z2 : {false, true}) {
            const std::string name = z2 ? "z2.iso" : "zf.iso";
            run_ok("xorriso -outdev " + name + " -zisofs version_2=on:block_size_v2=32k" + (z2 ? ":susp_z2=on" : "") +
                       " -map in / -set_filter_r --zisofs /long.bin -- -commit >/dev/null 2>&1",
                   dir_->path());
            images_[z2] = test::read_file(*dir_ / name);
        }
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::map<bool, std::string> images_;
};

TEST_P(IsoZisofs2Damage, IsTheFilesIssue) {
    TempDir dir;
    const bool z2 = GetParam().z2;
    std::string bytes = images_.at(z2);
    const std::size_t header = bytes.find(kMagic, 32768);
    const std::size_t entry = bytes.find(std::string(z2 ? "Z2" : "ZF") + "\x10\x02PZ");
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(entry, std::string::npos);
    ASSERT_EQ(bytes.find(kMagic, header + 1), std::string::npos);
    ASSERT_EQ(le64(bytes, header + 12), kLongSize);
    ASSERT_EQ(bytes[header + 11], 15);
    GetParam().damage.apply(bytes, header, entry);
    test::write_file(dir / "image.iso", bytes);

    test::expect_single_issue(dir / "image.iso", dir.path(), "long.bin", GetParam().damage.code, "zisofs2");
    // The file stored as it is comes out whole beside it.
    EXPECT_EQ(test::read_file(dir / "out" / "plain.txt"), "stored as it is\n");
}

INSTANTIATE_TEST_SUITE_P(Patched, IsoZisofs2Damage, ::testing::ValuesIn(damage_cases()), [](const auto& info) {
    return std::string(info.param.damage.name) + (info.param.z2 ? "_z2" : "_zf");
});

// A zisofs2 stream of xz blocks, each compressed on its own by xz, blocks of zeros stored with
// no bytes; xorriso marks a file that already holds such a stream without compressing it again.
// 200000 bytes in 32 KiB blocks: text, then zeros over blocks 4 and 5, then a short last block.
std::string xz_stream(const fs::path& work, const std::string& data) {
    constexpr std::size_t kBlock = 32768;
    const std::size_t blocks = (data.size() + kBlock - 1) / kBlock;
    std::vector<std::string> packed(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::string block = data.substr(i * kBlock, kBlock);
        if (block.find_first_not_of('\0') == std::string::npos) continue;
        const fs::path file = work / ("block" + std::to_string(i));
        test::write_file(file, block);
        run_ok("xz -c " + test::quoted(file) + " > " + test::quoted(file) + ".xz");
        packed[i] = test::read_file(file.string() + ".xz");
    }
    std::string out(kMagic);
    out += std::string("\x00\x06\x02\x0F", 4);
    test::put_le64(out, data.size());
    out += std::string(4, '\0');
    std::uint64_t at = kHeaderSize + 8 * (blocks + 1);
    for (const std::string& p : packed) {
        test::put_le64(out, at);
        at += p.size();
    }
    test::put_le64(out, at);
    for (const std::string& p : packed) out += p;
    return out;
}

struct XzCase {
    const char* name;
    bool z2;
    bool damaged;  // a byte of the second block's compressed data changed
};

const XzCase kXzCases[] = {
    {"zf", false, false},
    {"z2", true, false},
    {"damaged_block", false, true},
};

void PrintTo(const XzCase& c, std::ostream* out) { *out << c.name; }

class IsoZisofs2Xz : public ::testing::TestWithParam<XzCase> {};

TEST_P(IsoZisofs2Xz, DecodesXzBlocks) {
    TempDir dir;
    const std::string data = test::pseudo_random(100000, 11, true) + std::string(99996, '\0') + "tail";
    std::string stream = xz_stream(dir.path(), data);
    if (GetParam().damaged) stream[static_cast<std::size_t>(le64(stream, kHeaderSize + 8)) + 30] ^= 0x20;
    test::write_file(dir / "in" / "data.bin", stream);
    run_ok(std::string("xorriso -outdev image.iso -zisofs by_magic=v2") + (GetParam().z2 ? ":susp_z2=on" : "") +
               " -map in / -commit >/dev/null 2>&1",
           dir.path());
    ASSERT_EQ(count_marked(test::read_file(dir / "image.iso"), GetParam().z2 ? "Z2" : "ZF", "XZ"), 1u);

    JobProgress progress;
    auto listing = open_archive(dir / "image.iso", ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].size, data.size());

    auto report = test::extract_with_engine(dir / "image.iso", dir / "out");
    ASSERT_TRUE(report) << error_message(report.error());
    if (GetParam().damaged) {
        ASSERT_EQ(report->issues.size(), 1u) << ::testing::PrintToString(test::issue_lines(*report));
        EXPECT_EQ(report->issues[0].code, "corrupt");
        EXPECT_FALSE(fs::exists(dir / "out" / "data.bin"));
    } else {
        EXPECT_EQ(test::issue_lines(*report), std::vector<std::string>{});
        EXPECT_TRUE(test::read_file(dir / "out" / "data.bin") == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Crafted, IsoZisofs2Xz, ::testing::ValuesIn(kXzCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravelbox
