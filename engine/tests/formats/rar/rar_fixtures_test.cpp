// The RAR fixtures made elsewhere, each extracted by the engine and compared with what bsdtar
// extracts from the same archive. Where bsdtar fails (its decoder gets some 4.x checksums wrong)
// the engine's extraction must succeed cleanly, which means every stored CRC matched.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/rar/rar_access.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/rar_packed.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

enum class Reference { Bsdtar, StoredCrc, BsdtarNoTimes };

struct Case {
    const char* file;
    Reference reference = Reference::Bsdtar;
};

const Case kCases[] = {
    // 4.x
    {"rar.rar"},
    {"rar_compress_normal.rar"},
    {"rar_compress_best.rar"},
    {"rar_binary_data.rar"},
    {"rar_filter.rar"},
    {"rar_unicode.rar"},
    {"rar_windows.rar"},
    {"rar_subblock.rar"},
    {"rar_noeof.rar"},
    {"rar_sfx.exe"},
    {"rar_multi_lzss_blocks.rar", Reference::StoredCrc},
    {"rar_ppmd_lzss_conversion.rar", Reference::StoredCrc},
    // A delta filter given no channels; the header's time is 0, no date at all.
    {"rar_unbound_staticdata.rar", Reference::BsdtarNoTimes},
    // 5.x
    {"rar5_stored.rar"},
    {"rar5_compressed.rar"},
    {"rar5_multiple_files.rar"},
    {"rar5_multiple_files_solid.rar"},
    {"rar5_solid.rar"},
    {"rar5_arm.rar"},
    {"rar5_blake2.rar"},
    {"rar5_hardlink.rar"},
    {"rar5_symlink.rar"},
    {"rar5_fileattr.rar"},
    {"rar5_win32.rar"},
    {"rar5_owner.rar"},
    {"rar5_unicode.rar"},
    // bsdtar's ZIP reader takes this one for the ZIP archive stored inside it.
    {"rar5_zip_in_rar.rar", Reference::StoredCrc},
    // These store no time: both sides stamp the file when they write it.
    {"rar5_invalid_hash_valid_htime_exfld.rar", Reference::BsdtarNoTimes},
    {"rar5_only_crypt_exfld.rar", Reference::BsdtarNoTimes},
    {"rar5_unsupported_exfld.rar", Reference::BsdtarNoTimes},
    {"rar5_sfx.exe"},
};

class RarFixture : public ::testing::TestWithParam<Case> {};

TEST_P(RarFixture, ExtractsAsTheReferenceDoes) {
    const Case& c = GetParam();
    TempDir dir;
    const fs::path archive = fixtures() / "rar" / c.file;
    const fs::path ours = dir / "ours";
    fs::create_directories(ours);
    auto report = extract_with_engine(archive, ours);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().code << ": " << report->issues.front().detail;
    if (c.reference == Reference::StoredCrc) {
        EXPECT_GT(report->files, 0u);
        return;
    }
    const fs::path theirs = dir / "theirs";
    fs::create_directories(theirs);
    run_ok("bsdtar -xf " + quoted(archive) + " -C " + quoted(theirs));
    expect_same_tree(ours, theirs,
                     SnapshotOptions{.folder_times = false, .modes = false, .link_groups = false,
                                     .file_times = c.reference != Reference::BsdtarNoTimes});
}

// No solid 4.x archive made by RAR itself is at hand: rar.rar with its solid flags set (header
// CRCs made right again) stands in. Its entries are stored, so their data is unchanged, and the
// engine must read it exactly as bsdtar reads the original (libarchive refuses the solid copy).
std::string made_solid(std::string bytes) {
    std::size_t at = 7;
    bool first_file = true;
    while (at + 7 <= bytes.size()) {
        auto u16 = [&](std::size_t p) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[p]) | static_cast<unsigned char>(bytes[p + 1]) << 8); };
        const unsigned type = static_cast<unsigned char>(bytes[at + 2]);
        unsigned flags = u16(at + 3);
        const unsigned size = u16(at + 5);
        if (size < 7 || at + size > bytes.size()) break;
        std::uint64_t add = 0;
        if ((type == 0x74 || (flags & 0x8000)) && size >= 11)
            add = static_cast<std::uint64_t>(u16(at + 7)) | static_cast<std::uint64_t>(u16(at + 9)) << 16;
        if (type == 0x73) flags |= 0x0008;
        if (type == 0x74) {
            if (!first_file) flags |= 0x0010;
            first_file = false;
        }
        bytes[at + 3] = static_cast<char>(flags);
        bytes[at + 4] = static_cast<char>(flags >> 8);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 2), size - 2) & 0xFFFF;
        bytes[at] = static_cast<char>(crc);
        bytes[at + 1] = static_cast<char>(crc >> 8);
        at += size + add;
    }
    return bytes;
}

TEST(RarFixtureSolid, SolidCopyOfRarRarReadsAsTheOriginal) {
    TempDir dir;
    const fs::path original = fixtures() / "rar" / "rar.rar";
    write_file(dir / "solid.rar", made_solid(read_file(original)));
    ASSERT_NE(run("bsdtar -xf " + quoted(dir / "solid.rar") + " -C " + quoted(dir.path()) + " 2>&1").status, 0)
        << "libarchive reads the solid copy: the flags did not take";
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "theirs");
    JobProgress progress;
    auto listing = open_archive(dir / "solid.rar", ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    auto report = extract_with_engine(dir / "solid.rar", dir / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty());
    run_ok("bsdtar -xf " + quoted(original) + " -C " + quoted(dir / "theirs"));
    expect_same_tree(dir / "ours", dir / "theirs", SnapshotOptions{.folder_times = false, .modes = false, .link_groups = false});
}

// A solid stream can only be decoded from its start: extracting one later file must decode the
// files before it, even the first, which has no solid flag and is passed over without a test.
TEST(RarFixtureSolid, OneLaterFileOfASolidArchive) {
    struct Case {
        std::string bytes;
        std::optional<Password> password;
        std::string name;
        std::string expected;
    };
    TempDir dir;
    fs::create_directories(dir / "theirs");
    run_ok("bsdtar -xf " + quoted(fixtures() / "rar" / "rar5_solid.rar") + " -C " + quoted(dir / "theirs"));
    const Case cases[] = {
        {read_file(fixtures() / "rar" / "rar4_solid_encrypted.rar"), Password("password"), "d.txt", "This is from d.txt"},
        {read_file(fixtures() / "rar" / "rar5_solid.rar"), std::nullopt, "test5.bin", read_file(dir / "theirs" / "test5.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "solid.rar", c.bytes);
        JobProgress progress;
        ListingOptions listing_options;
        listing_options.password = c.password;
        auto listing = open_archive(dir / "solid.rar", listing_options, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        std::optional<std::uint64_t> index;
        for (const ArchiveEntry& e : listing->entries)
            if (e.path == c.name) index = e.index;
        ASSERT_TRUE(index);
        const fs::path out = dir / ("out-" + test_name_of(c.name));
        ExtractOptions options;
        options.dest = out;
        options.folder_mode = FolderMode::Never;
        options.selection = std::vector<std::uint64_t>{*index};
        auto report = extract_archive(*listing, options, progress);
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().code << ": " << report->issues.front().detail;
        EXPECT_EQ(read_file(out / c.name), c.expected);
    }
}

// Files of a solid stream that the caller passes over are decoded only when a later file is
// wanted: with the last file's data damaged, passing over it succeeds (it is never decoded),
// while testing it fails, after every file before it was passed over and decoded into nothing.
TEST(RarFixtureSolid, PassedOverFilesDecodeOnlyForALaterOne) {
    for (const fs::path& archive : {fixtures() / "rar" / "rar5_solid.rar", fixtures() / "rar2" / "rar3-solid.rar"}) {
        SCOPED_TRACE(archive.filename().string());
        const fs::path volumes[] = {archive};
        const auto files = rar_packed_files(volumes);
        ASSERT_GE(files.size(), 2u);
        const auto& last = files.back().header;
        ASSERT_TRUE(last.solid);
        std::string bytes = read_file(archive);
        bytes[static_cast<std::size_t>(last.data_offset + last.packed_size / 2)] ^= 0x5A;
        TempDir dir;
        write_file(dir / "damaged.rar", bytes);
        for (const bool test_last : {false, true}) {
            SCOPED_TRACE(test_last ? "last file tested" : "last file passed over");
            JobProgress progress;
            auto opened = rar_open(dir / "damaged.rar", rar::RAR_OM_EXTRACT, std::nullopt, progress);
            ASSERT_TRUE(opened) << error_message(opened.error());
            std::vector<int> codes;
            for (std::size_t i = 0;; ++i) {
                const auto header = rar_read_header(*opened);
                if (std::holds_alternative<RarEnd>(header)) break;
                ASSERT_TRUE(std::holds_alternative<RarHeader>(header));
                const bool is_last = i + 1 == files.size();
                const int op = (is_last == test_last) ? rar::RAR_TEST : rar::RAR_SKIP;
                codes.push_back(rar::RARProcessFileW(opened->handle.get(), op, nullptr, nullptr));
            }
            rar_close(*opened);
            ASSERT_EQ(codes.size(), files.size());
            for (std::size_t i = 0; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i], rar::ERAR_SUCCESS) << i;
            EXPECT_EQ(codes.back(), test_last ? rar::ERAR_BAD_DATA : rar::ERAR_SUCCESS);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RarFixture, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return test_name_of(info.param.file); });

}  // namespace
}  // namespace ravelbox::test
