/*
 * Checks archive detection against files made by command-line tools, packages and headers
 * assembled byte by byte, and stored fixtures. A path usually goes through discover_volumes, which
 * gathers a numbered set into one source, then detect_format, and describe turns the result or
 * error into one comparable string. Later tests call the smaller rules directly: the tar header
 * check, compression signatures, extensions and file name lowering. The DetectTools tests share
 * one directory for the whole suite, so files written by one test are still there for the next.
 * The command-line tools have to be installed, since run_ok starts them through shell commands.
 */
#include "ravelbox/detect.h"
#include "ravelbox/open.h"
#include "ravelbox/extract.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "support/test_support.h"
#include "formats/single/single_detect.h"
#include "formats/tar/tar_detect.h"
#include "open/detect_name.h"
#include "common/source.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_ok;
using test::shell_quote;
using test::TempDir;
using test::write_file;

// A format without a case here prints as "?", so a mismatch still gives readable text instead of
// failing in the helper.
std::string_view format_name(ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat::Zip: return "Zip";
    case ArchiveFormat::SevenZ: return "SevenZ";
    case ArchiveFormat::Rar: return "Rar";
    case ArchiveFormat::Cab: return "Cab";
    case ArchiveFormat::Lha: return "Lha";
    case ArchiveFormat::Iso: return "Iso";
    case ArchiveFormat::Ar: return "Ar";
    case ArchiveFormat::Cpio: return "Cpio";
    case ArchiveFormat::Rpm: return "Rpm";
    case ArchiveFormat::Tar: return "Tar";
    case ArchiveFormat::Stream: return "Stream";
    }
    return "?";
}

// "Tar/gz@0", "Zip@0", or the error's code: one text that a failing test shows whole.
std::string describe(const Result<Detected>& result) {
    // An error is reduced to its code, so a table can expect "not_archive" or "not_found" in the
    // same column as a successful result.
    if (!result) return std::string(error_code(result.error()));
    std::string out(format_name(result->format));
    // The slash part appears only when a compression was found: a plain tar gives "Tar@0", a
    // gzipped one "Tar/gz@0".
    if (result->compression) out += "/" + std::string(short_name(*result->compression));
    return out + "@" + std::to_string(result->offset);
}

// Goes through volume discovery first, as a path given by a user would: naming one numbered part
// yields the whole set. A discovery failure is wrapped as an I/O error, so describe can print it
// like a detection error.
Result<Detected> detect_path(const fs::path& path) {
    auto source = discover_volumes(path);
    if (!source) return tl::unexpected(EngineError::io(source.error()));
    return detect_format(*source);
}

// The span points into the caller's text and copies nothing, so the string must outlive the call
// that uses it.
std::span<const std::byte> bytes_of(std::string_view s) { return as_bytes(s); }

// Inputs shared by every tool-made fixture: a small tree and a single text file.
class DetectTools : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The sizes matter to later tests: "in" holds at
    // least 8000 bytes of data, and hello.txt is a six-byte input for the smallest streams. Tests
    // may add to "in", so a new test should not count on its exact contents.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        write_file(*dir_ / "in/a.txt", test::pseudo_random(3000, 1, true));
        write_file(*dir_ / "in/sub/b.bin", test::pseudo_random(5000, 2));
        write_file(*dir_ / "note.txt", test::pseudo_random(2000, 3, true));
        write_file(*dir_ / "hello.txt", "hello\n");
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static fs::path dir() { return dir_->path(); }

    // Static because gtest builds a new fixture object for each test, while the directory has to
    // last from suite setup to teardown.
    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> DetectTools::dir_;

TEST_F(DetectTools, DetectsArchivesMadeByIndependentTools) {
    struct Case {
        const char* command;
        const char* output;
        const char* expected;
    };
    const Case cases[] = {
        {"7zz a -tzip -bd -bso0 out.zip in", "out.zip", "Zip@0"},
        {"7zz a -t7z -bd -bso0 out.7z in", "out.7z", "SevenZ@0"},
        {"bsdtar --format ustar -cf bsd-ustar.tar in", "bsd-ustar.tar", "Tar@0"},
        {"bsdtar --format pax -cf bsd-pax.tar in", "bsd-pax.tar", "Tar@0"},
        {"tar --format=gnu -cf gnu.tar in", "gnu.tar", "Tar@0"},
        {"tar --format=pax -cf pax.tar in", "pax.tar", "Tar@0"},
        // No "ustar" magic: found by the header checksum alone.
        {"tar --format=v7 -cf v7.tar in", "v7.tar", "Tar@0"},
        {"find in | cpio --quiet -o -H newc > newc.cpio", "newc.cpio", "Cpio@0"},
        {"find in | cpio --quiet -o -H crc > crc.cpio", "crc.cpio", "Cpio@0"},
        {"find in | cpio --quiet -o -H odc > odc.cpio", "odc.cpio", "Cpio@0"},
        {"ar rc lib.a in/a.txt in/sub/b.bin", "lib.a", "Ar@0"},
        {"lha aq archive.lzh in", "archive.lzh", "Lha@0"},
        {"gcab -c plain.cab in/a.txt in/sub/b.bin", "plain.cab", "Cab@0"},
        {"gcab -cz mszip.cab in/a.txt in/sub/b.bin", "mszip.cab", "Cab@0"},
        {"xorriso -as mkisofs -quiet -o image.iso in", "image.iso", "Iso@0"},
    };
    // Each command runs inside the shared directory, so the relative names "in" and the output
    // resolve there. run_ok comes before the check so that a result is judged on an archive the
    // tool has just made.
    for (const auto& c : cases) {
        run_ok(c.command, dir());
        EXPECT_EQ(describe(detect_path(dir() / c.output)), c.expected) << c.command;
    }
}

TEST_F(DetectTools, DetectsCompressionAroundTarCpioAndSingleFiles) {
    // The inner archives are made once and then fed to each compressor, so the rows differ only in
    // the outer layer.
    run_ok("tar --format=gnu -cf inner.tar in && find in | cpio --quiet -o -H newc > inner.cpio", dir());
    struct Compressor {
        const char* command;  // reads standard input, writes standard output
        const char* short_name;
        // Where the extension is "data", the name gives no hint and the signature has to decide.
        const char* extension;  // brotli and lzma have no signature: only their extension tells
    };
    const Compressor compressors[] = {
        {"gzip -c", "gz", "data"},   {"bzip2 -c", "bz2", "data"},      {"xz -c", "xz", "data"},
        {"zstd -q -c", "zst", "data"}, {"lz4 -q -c", "lz4", "data"},   {"brotli -c", "br", "br"},
        {"xz --format=lzma -c", "lzma", "lzma"},
    };
    struct Inner {
        const char* file;
        const char* format;
    };
    const Inner inners[] = {{"inner.tar", "Tar"}, {"inner.cpio", "Cpio"}, {"note.txt", "Stream"},
                            {"hello.txt", "Stream"}};
    for (const auto& comp : compressors) {
        for (const auto& inner : inners) {
            // Joins input, short name and extension: "inner.tar.gz.data" must be known by its
            // bytes, while "inner.tar.br.br" ends in the extension that names brotli.
            const std::string out = std::string(inner.file) + "." + comp.short_name + "." + comp.extension;
            run_ok(std::string(comp.command) + " < " + inner.file + " > " + out, dir());
            // The inner name is the format expected after decoding. Text that is neither tar nor
            // cpio falls back to "Stream", so hello.txt through gzip gives "Stream/gz@0".
            EXPECT_EQ(describe(detect_path(dir() / out)), std::string(inner.format) + "/" + comp.short_name + "@0")
                << out;
        }
    }
}

TEST_F(DetectTools, JudgesDamagedCompressedDataByItsFirstDecodedBytes) {
    write_file(dir() / "big/data.bin", test::pseudo_random(200000, 4));
    // Cutting at 30000 bytes leaves a gzip stream with no proper end. The first tar header sits at
    // the start of the decoded data, so it is still readable before the decoder reaches the cut.
    run_ok("tar -cf big.tar big && gzip -c big.tar | head -c 30000 > cut.tar.gz", dir());
    EXPECT_EQ(describe(detect_path(dir() / "cut.tar.gz")), "Tar/gz@0");
}

TEST_F(DetectTools, LzmaCountsOnlyByItsExtension) {
    run_ok("xz --format=lzma -c note.txt > plain.bin && cp plain.bin plain.lzma && "
           "tar -cf - in | xz --format=lzma -c > backup.tlz",
           dir());
    // 5D 00 00 is no signature outside an RPM payload.
    ASSERT_EQ(read_file(dir() / "plain.bin").substr(0, 3), std::string("\x5D\x00\x00", 3));
    // plain.bin and plain.lzma hold the same bytes, so the different answers can come only from
    // the name.
    EXPECT_EQ(describe(detect_path(dir() / "plain.bin")), "not_archive");
    EXPECT_EQ(describe(detect_path(dir() / "plain.lzma")), "Stream/lzma@0");
    // "tlz" stands for lzma as a single extension; that the content is a tar is learned from the
    // decoded bytes.
    EXPECT_EQ(describe(detect_path(dir() / "backup.tlz")), "Tar/lzma@0");
}

TEST_F(DetectTools, BrotliIsTakenFromTheNameAlone) {
    run_ok("tar -cf - in | brotli -c > backup.tar.br && brotli -c note.txt > x.br && cp x.br br && cp x.br UPPER.BR && "
           "cp x.br x.brx",
           dir());
    // The name supplies the compression, but "Tar" or "Stream" still comes from decoding: x.br
    // decodes to plain text and stays a stream.
    EXPECT_EQ(describe(detect_path(dir() / "backup.tar.br")), "Tar/br@0");
    EXPECT_EQ(describe(detect_path(dir() / "x.br")), "Stream/br@0");
    // A file named just "br", with no dot, counts as having that extension. The copies of x.br
    // share its bytes, so these rows test nothing but the name.
    EXPECT_EQ(describe(detect_path(dir() / "br")), "Stream/br@0");
    EXPECT_EQ(describe(detect_path(dir() / "UPPER.BR")), "Stream/br@0");
    EXPECT_EQ(describe(detect_path(dir() / "x.brx")), "not_archive");
}

// The compress job cuts a large archive into numbered volumes; a compression known only by its
// extension is then read from the name before the volume's number.
TEST_F(DetectTools, NumberedVolumesOfANamedStreamKeepTheirCompression) {
    // The noise hardly compresses, which keeps the brotli stream above 196608 bytes. With parts of
    // 65536 bytes that makes the four volumes asserted below; compressible filler would give
    // fewer.
    write_file(dir() / "in/noise.bin", test::pseudo_random(200000, 5));
    // The split options give three-digit suffixes starting at 001. x.001 is a copy of the first
    // brotli volume under a name that has no compression extension before the number.
    run_ok("tar -cf - in | brotli -q 1 -c > set.tar.br && split -b 65536 -d -a 3 --numeric-suffixes=1 set.tar.br "
           "set.tar.br. && xz --format=lzma -c in/noise.bin > n.lzma && "
           "split -b 65536 -d -a 3 --numeric-suffixes=1 n.lzma n.lzma. && "
           "cp set.tar.br.001 one.br.001 && cp set.tar.br.001 x.001",
           dir());
    EXPECT_EQ(describe(detect_path(dir() / "set.tar.br.001")), "Tar/br@0");
    // Starting from the third part has to lead back to the whole set, because the tar header lies
    // in the first.
    EXPECT_EQ(describe(detect_path(dir() / "set.tar.br.003")), "Tar/br@0");
    EXPECT_EQ(describe(detect_path(dir() / "n.lzma.002")), "Stream/lzma@0");
    EXPECT_EQ(describe(detect_path(dir() / "x.001")), "not_archive");

    JobProgress progress;
    auto listing = open_archive(dir() / "set.tar.br.001", ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_EQ(listing->source.volumes.size(), 4u);
    ExtractOptions options;
    options.dest = dir() / "out";
    // Without an extra folder around the output, the tree lands directly under "out", which the
    // path read below relies on.
    options.folder_mode = FolderMode::Never;
    auto report = extract_archive(*listing, options, progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->failed, 0u);
    // Comparing the noise file proves that the volumes were joined in order and without loss: it
    // spans all the cuts between them.
    EXPECT_EQ(read_file(dir() / "out/in/noise.bin"), read_file(dir() / "in/noise.bin"));
}

TEST_F(DetectTools, IsoNeedsThePrimaryDescriptorFirst) {
    // Byte 32768 is the start of sector 16 (16 * 2048), where the first volume descriptor begins
    // with its type. Changing that type from 1, primary, to 2 leaves the rest of the image as it
    // was; conv=notrunc keeps dd from cutting the file off after the written byte.
    run_ok("xorriso -as mkisofs -quiet -o first.iso in && cp first.iso other.iso && "
           "printf '\\002' | dd of=other.iso bs=1 seek=32768 conv=notrunc status=none",
           dir());
    EXPECT_EQ(describe(detect_path(dir() / "first.iso")), "Iso@0");
    EXPECT_EQ(describe(detect_path(dir() / "other.iso")), "not_archive");
}

// An RPM package built by rpmbuild with the given payload compression; gives its path.
fs::path build_rpm(const fs::path& dir, const std::string& payload) {
    write_file(dir / "probe.spec",
               "Name: ravelbox-probe\nVersion: 1.0\nRelease: 1\nSummary: probe\nLicense: MIT\n"
               "BuildArch: noarch\n%description\nprobe\n%install\nmkdir -p %{buildroot}/opt/probe\n"
               "echo hello > %{buildroot}/opt/probe/hello.txt\n%files\n/opt/probe/hello.txt\n");
    // Each payload setting gets its own build tree, so the search below cannot pick up a package
    // built for an earlier case.
    const fs::path top = dir / ("top-" + payload);
    run_ok("rpmbuild -bb --quiet --define " + shell_quote("_topdir " + top.string()) + " --define " +
               shell_quote("_binary_payload " + payload) + " probe.spec",
           dir);
    for (const auto& entry : fs::recursive_directory_iterator(top / "RPMS"))
        if (entry.path().extension() == ".rpm") return entry.path();
    // A fatal ASSERT cannot be used here because it returns without a value. The failure is
    // recorded and the caller gets an empty path.
    ADD_FAILURE() << "rpmbuild made no package";
    return {};
}

TEST(DetectRpm, FindsTheCompressedCpioPayload) {
    TempDir dir;
    struct Case {
        const char* payload;
        std::string_view magic;
        const char* decompress;
        const char* compression;
    };
    // Lengths are given explicitly because the xz magic contains a zero byte. The literal is split
    // after \xFD because a hex escape would otherwise take in the following 7 as another digit.
    const Case cases[] = {
        {"w9.gzdio", std::string_view("\x1F\x8B\x08", 3), "gzip -dc", "gz"},
        {"w6.xzdio", std::string_view("\xFD" "7zXZ\0", 6), "xz -dc", "xz"},
    };
    for (const auto& c : cases) {
        const fs::path rpm = build_rpm(dir.path(), c.payload);
        // Where the payload starts, found independently: its compression's magic after the lead,
        // confirmed by decoding a cpio archive from there with the tools.
        const std::string bytes = read_file(rpm);
        // The search starts at 96, the size of the lead. A chance match inside the headers would
        // not pass the next step, where the bytes from there must decode to a cpio listing that
        // names hello.txt.
        const auto start = bytes.find(c.magic, 96);
        ASSERT_NE(start, std::string::npos) << c.payload;
        // tail counts bytes from 1 and find from 0, hence the added one.
        const std::string listing = run_ok("tail -c +" + std::to_string(start + 1) + " " + shell_quote(rpm.string()) +
                                           " | " + c.decompress + " | cpio --quiet -it");
        ASSERT_NE(listing.find("hello.txt"), std::string::npos) << listing;
        EXPECT_EQ(describe(detect_path(rpm)), std::string("Rpm/") + c.compression + "@" + std::to_string(start));
    }
}

// The magic needs an explicit length in neither half, but the 92 zero bytes do: together they make
// the fixed 96-byte lead that the offsets below are counted from.
std::string rpm_lead() { return std::string("\xED\xAB\xEE\xDB", 4) + std::string(92, '\0'); }

// A header intro: magic, version, reserved, index entry count and data size (big-endian).
std::string rpm_intro(std::uint32_t count, std::uint32_t size, bool good_magic = true) {
    std::string h(16, '\0');
    // The bad variant changes one byte, E8 to E9, so such a package is refused for its magic and
    // not for its sizes.
    h.replace(0, 4, good_magic ? "\x8E\xAD\xE8\x01" : "\x8E\xAD\xE9\x01");
    for (int i = 0; i < 4; ++i) {
        // Writes the highest byte first: a count of 1 becomes 00 00 00 01 at bytes 8 to 11, and
        // the size follows in the same way at 12 to 15.
        h[8 + i] = static_cast<char>(count >> (24 - 8 * i));
        h[12 + i] = static_cast<char>(size >> (24 - 8 * i));
    }
    return h;
}

// An RPM lead, a signature header of filler and an empty main header, followed by `payload`.
std::string hand_made_rpm(std::uint32_t entries, std::uint32_t data_size, std::string_view payload,
                          bool good_magic = true) {
    // With no entries and no data the lead and signature intro end at 96 + 16 = 112, already a
    // multiple of 8. The main header adds 16 + 5, so the payload starts at 133. The same
    // good_magic flag is used for both headers.
    std::string out = rpm_lead();
    auto intro = [&](std::uint32_t count, std::uint32_t size) { return rpm_intro(count, size, good_magic); };
    out += intro(entries, data_size);
    // An index entry takes 16 bytes. Widening entries to size_t first keeps the product from
    // wrapping in 32 bits.
    out += std::string(16 * std::size_t{entries} + data_size, 'S');
    // Rounds up to the next multiple of 8 and leaves an exact multiple alone: 131 becomes 136, 112
    // stays 112. The length is counted from the start of the file, which agrees with counting from
    // the signature header because the lead is 96 bytes.
    out.resize((out.size() + 7) / 8 * 8, '\0');  // the signature header is padded to 8
    out += intro(0, 5);
    out += "HHHHH";  // the main header is not padded
    return out + std::string(payload);
}

TEST(DetectRpm, HandMadePackages) {
    TempDir dir;
    const std::string cpio = "070701" + std::string(200, '0');
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Signature: 96 + 16 + 16 + 3 = 131, padded to 136; main header 16 + 5: payload at 157.
    const Case cases[] = {
        {"uncompressed cpio", hand_made_rpm(1, 3, cpio), "Rpm@157"},
        {"no padding needed", hand_made_rpm(0, 0, cpio), "Rpm@133"},
        {"payload not cpio", hand_made_rpm(1, 3, "just some text here"), "not_archive"},
        {"payload of two bytes", hand_made_rpm(1, 3, "07"), "not_archive"},
        {"payload missing", hand_made_rpm(1, 3, ""), "not_archive"},
        {"bad header magic", hand_made_rpm(1, 3, cpio, false), "not_archive"},
        {"header sizes past the end", rpm_lead() + rpm_intro(0xFFFFFFFF, 0xFFFFFFFF) + cpio, "not_archive"},
        {"lead alone", std::string("\xED\xAB\xEE\xDB", 4), "not_archive"},
    };
    for (const auto& c : cases) {
        write_file(dir / "p.rpm", c.bytes);
        EXPECT_EQ(describe(detect_path(dir / "p.rpm")), c.expected) << c.name;
    }
}

// A known compression is not enough to accept a package: the decoded bytes must begin a cpio
// archive. That is why each text.txt row fails while the same compressor succeeds on payload.cpio.
TEST(DetectRpm, CompressedPayloadMustHoldCpio) {
    TempDir dir;
    write_file(dir / "text.txt", test::pseudo_random(4000, 9, true));
    run_ok("echo text.txt | cpio --quiet -o -H newc > payload.cpio", dir.path());
    struct Case {
        const char* compressor;
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"gzip -c", "payload.cpio", "Rpm/gz@133"},
        {"gzip -c", "text.txt", "not_archive"},
        {"zstd -q -c", "payload.cpio", "Rpm/zst@133"},
        {"bzip2 -c", "payload.cpio", "Rpm/bz2@133"},
        // The legacy .lzma header (5D 00 00) counts inside a payload, though nowhere else.
        {"xz --format=lzma -c", "payload.cpio", "Rpm/lzma@133"},
        {"xz --format=lzma -c", "text.txt", "not_archive"},
    };
    for (const auto& c : cases) {
        run_ok(std::string(c.compressor) + " < " + c.input + " > payload.bin", dir.path());
        // The hand-made headers have no entries and no signature data, which puts every payload at
        // 133 whatever its compression.
        write_file(dir / "p.rpm", hand_made_rpm(0, 0, read_file(dir / "payload.bin")));
        EXPECT_EQ(describe(detect_path(dir / "p.rpm")), c.expected) << c.compressor << " " << c.input;
    }
}

TEST(DetectSharedFixtures, DetectsRarCabinetAndLhaArchives) {
    struct Case {
        const char* file;
        const char* expected;
    };
    // The second parts of multi-volume sets are included, so detection must hold when the given
    // file is not the first volume.
    const Case cases[] = {
        {"rar/rar.rar", "Rar@0"},
        {"rar/rar5_stored.rar", "Rar@0"},
        {"rar/rar5_solid.rar", "Rar@0"},
        {"rar/rar4_encrypted.rar", "Rar@0"},
        {"rar/rar5_multiarchive.part01.rar", "Rar@0"},
        {"rar/rar5_multiarchive.part02.rar", "Rar@0"},
        {"rar/rar_multivolume.part0001.rar", "Rar@0"},
        {"rar/read_large_splitted_rar_aa", "Rar@0"},
        // Self-extractors: the RAR reader is given the whole executable.
        {"rar/rar5_sfx.exe", "Rar@0"},
        {"rar/rar_sfx.exe", "Rar@0"},
        {"cab/cab_1.cab", "Cab@0"},
        {"cab/cab_multi.p1.cab", "Cab@0"},
        {"cab/cab_multi.p2.cab", "Cab@0"},
        {"cab/cab_lzx_e8.cab", "Cab@0"},
        {"lha/lha_header0.lzh", "Lha@0"},
        {"lha/lha_header1.lzh", "Lha@0"},
        {"lha/lha_header2.lzh", "Lha@0"},
        {"lha/lha_header3.lzh", "Lha@0"},
        {"lha/lha_lh7.lzh", "Lha@0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(detect_path(test::fixtures() / c.file)), c.expected) << c.file;
}

// A Windows executable's headers: "MZ", the PE header offset at 60, "PE\0\0", a file header and
// the section table; the file is padded with code-like filler up to the end of the last section.
struct Section {
    // File offset of the section's data, stored at byte 20 of its table entry.
    std::uint32_t pointer;
    // Length of that data in the file, stored at byte 16. Pointer plus size is where the section
    // ends.
    std::uint32_t size;
};
// Builds just enough of an executable to tell where its sections end and appended data, the
// overlay, begins. `declared` overrides the section count in the header, so that it can promise a
// longer table than the file contains.
std::string make_pe(const std::vector<Section>& sections, std::uint16_t optional_size = 0,
                    std::optional<std::uint16_t> declared = std::nullopt) {
    constexpr std::uint32_t pe = 0x80;
    // Signature and file header take 24 bytes, then come the optional header and 40 bytes per
    // section. With no sections and no optional header the file is 0x80 + 24 = 152 bytes.
    std::string out(pe + 24 + optional_size + 40 * sections.size(), '\0');
    auto* p = reinterpret_cast<std::byte*>(out.data());
    out[0] = 'M';
    out[1] = 'Z';
    store_le32(p + 60, pe);
    std::memcpy(p + pe, "PE\0\0", 4);
    store_le16(p + pe + 4, 0x14C);
    store_le16(p + pe + 6, declared.value_or(static_cast<std::uint16_t>(sections.size())));
    // The section table starts after the optional header, so a reader has to use this size to find
    // it. The 224 used in one test shows that the table is not assumed to follow the file header
    // directly.
    store_le16(p + pe + 20, optional_size);
    std::uint32_t end = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        std::byte* s = p + pe + 24 + optional_size + 40 * i;
        std::memcpy(s, ".text\0\0\0", 8);
        store_le32(s + 16, sections[i].size);
        store_le32(s + 20, sections[i].pointer);
        // Takes the largest end, because table order need not be file order. For {0x400, 0x600}
        // and {0x200, 0x200} the ends are 0xA00 and 0x400, so the overlay begins at 0xA00.
        end = std::max(end, sections[i].pointer + sections[i].size);
    }
    // Adds filler only when the headers are shorter than the last section's end. A section of
    // 0x200 bytes at 0x200 gives a file of exactly 0x400 bytes.
    if (out.size() < end) out += test::pseudo_random(end - out.size(), 7);
    return out;
}

// A 7z signature header whose start-header CRC does not match.
std::string false_sevenz_signature() {
    // Six signature bytes and two of version, then four for the CRC and twenty of start header, 32
    // in all. A search that trusts the signature without checking the CRC would stop here.
    std::string sig("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    return sig + std::string("\x12\x34\x56\x78", 4) + std::string(20, '\x01');
}

TEST_F(DetectTools, FindsSevenZInsideSelfExtractor) {
    run_ok("7zz a -t7z -bd -bso0 payload.7z in", dir());
    const std::string sevenz = read_file(dir() / "payload.7z");
    // The second section ends first in the table but last in the file: the largest end counts.
    const std::string two = make_pe({{0x400, 0x600}, {0x200, 0x200}}, 224);
    const std::string one = make_pe({{0x200, 0x300}});
    const std::string none = make_pe({});
    struct Row {
        const char* name;
        std::string prefix;
    };
    // The expected offset is the prefix length: 2560 for two sections, 1280 for one, 152 for none,
    // and 2560 + 32 = 2592 behind the false signature. The last row requires the search to go on
    // after a rejected candidate.
    const Row rows[] = {
        {"two sections", two},
        {"one section", one},
        {"no sections: the overlay is the whole file", none},
        {"a false signature before the real one", two + false_sevenz_signature()},
    };
    for (const auto& row : rows) {
        write_file(dir() / "setup.exe", row.prefix + sevenz);
        EXPECT_EQ(describe(detect_path(dir() / "setup.exe")), "SevenZ@" + std::to_string(row.prefix.size()))
            << row.name;
        // The offset is where an independent reader finds the archive.
        run_ok("tail -c +" + std::to_string(row.prefix.size() + 1) + " setup.exe > tail.7z && 7zz t -bso0 tail.7z",
               dir());
    }
}

TEST_F(DetectTools, SelfExtractorEdgeCases) {
    run_ok("7zz a -t7z -bd -bso0 payload2.7z hello.txt && 7zz a -tzip -bd -bso0 payload2.zip hello.txt", dir());
    const std::string sevenz = read_file(dir() / "payload2.7z");
    const std::string zip = read_file(dir() / "payload2.zip");
    // This executable is exactly 0x400 bytes long, so whatever a case appends starts right at the
    // overlay.
    const std::string pe = make_pe({{0x200, 0x200}});
    std::string broken_pe = pe;
    broken_pe[0x81] = 'X';  // "PX\0\0"
    std::string far_pe = pe;
    // An offset this close to the 32-bit limit would wrap if a header size were added to it in 32
    // bits, and could then pass a bounds check.
    store_le32(reinterpret_cast<std::byte*>(far_pe.data()) + 60, 0xFFFFFFF0u);
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // In the row with the 7z inside a section, the section's size covers both the archive and the
    // trailing 0x200 bytes. It ends at the end of the file, so there is no overlay to search. The
    // row with 40 declared sections would need 152 + 1600 bytes but has 152.
    const Case cases[] = {
        {"rar 4 in the overlay", pe + "Rar!\x1A\x07" + std::string(1, '\0') + "rest", "Rar@0"},
        {"rar 5 in the overlay", pe + std::string("Rar!\x1A\x07\x01\x00", 8) + "rest", "Rar@0"},
        // Seven bytes needed for RAR 4: the signature cut at the end of the file is no match.
        {"rar signature at the very end", pe + "Rar!\x1A\x07", "not_archive"},
        {"7z only inside a section", make_pe({{0x200, 0x200 + static_cast<std::uint32_t>(sevenz.size())}}).substr(0, 0x200) +
                                         sevenz + std::string(0x200, 'z'),
         "not_archive"},
        {"only a false 7z signature", pe + false_sevenz_signature() + std::string(64, 'q'), "not_archive"},
        {"not a PE signature", broken_pe + sevenz, "not_archive"},
        {"PE header offset past the end", far_pe + sevenz, "not_archive"},
        {"section table past the end", make_pe({}, 0, 40), "not_archive"},
        // A ZIP self-extractor is found by its end record, and the ZIP reader finds the rest.
        {"zip in the overlay", pe + zip, "Zip@0"},
        // The first archive in the overlay wins.
        {"rar before a 7z", pe + std::string("Rar!\x1A\x07\x00", 7) + sevenz, "Rar@0"},
    };
    for (const auto& c : cases) {
        write_file(dir() / "case.exe", c.bytes);
        EXPECT_EQ(describe(detect_path(dir() / "case.exe")), c.expected) << c.name;
    }
}

TEST_F(DetectTools, FindsZipBehindOtherDataByItsEndRecord) {
    run_ok("7zz a -tzip -bd -bso0 plain.zip in", dir());
    const std::string zip = read_file(dir() / "plain.zip");
    const std::string stub = "#!/bin/sh\necho installer\nexit 0\n" + test::pseudo_random(3000, 5, true);
    // An end record with no directory: its "directory" is the end record itself.
    std::string empty_end(22, '\0');
    empty_end.replace(0, 4, "PK\x05\x06");
    std::string commented = stub + zip;
    // The archive from the tool has no comment, so its last two bytes are the comment length. It
    // is little-endian, so setting the lower byte gives 5.
    commented[commented.size() - 2] = 5;  // comment length 5 ...
    const std::string overlong = commented + "abcd";  // ... with only 4 bytes of comment
    struct Case {
        const char* name;
        std::string bytes;
        const char* expected;
    };
    // Stubbed ZIPs are still reported at offset 0, unlike 7z, whose offset points at the archive
    // itself. The last row drops ten bytes, which leaves 12 of the 22 bytes of the end record.
    const Case cases[] = {
        {"stub then zip", stub + zip, "Zip@0"},
        {"zip with a comment", commented + "abcde", "Zip@0"},
        {"comment longer than the file", overlong, "not_archive"},
        {"empty zip behind data", stub + empty_end, "not_archive"},
        {"empty zip alone: its signature leads", empty_end, "Zip@0"},
        {"stub alone", stub, "not_archive"},
        {"zip cut before its end record", (stub + zip).substr(0, stub.size() + zip.size() - 10), "not_archive"},
    };
    for (const auto& c : cases) {
        write_file(dir() / "case.bin", c.bytes);
        EXPECT_EQ(describe(detect_path(dir() / "case.bin")), c.expected) << c.name;
    }
    // What was detected with a comment is what unzip accepts.
    write_file(dir() / "commented.zip", commented + "abcde");
    // unzip warns about the leading data (status 1) but finds the archive intact.
    const auto checked = test::run("unzip -tq commented.zip", dir());
    // Status 1 is only a warning for unzip, so the output is searched as well to confirm that the
    // entries were intact.
    EXPECT_LE(checked.status, 1) << checked.output;
    EXPECT_NE(checked.output.find("No errors detected"), std::string::npos) << checked.output;
}

TEST_F(DetectTools, DetectsSplitArchivesThroughTheirVolumes) {
    run_ok("7zz a -tzip -bd -bso0 whole.zip in && 7zz a -t7z -bd -bso0 whole.7z in", dir());
    const std::string stub = test::pseudo_random(1500, 6, true);
    // With the stub in front, the first volume does not begin with a ZIP signature. Only the end
    // record, at the far end of the joined volumes, can identify the set.
    write_file(dir() / "stubbed.zip", stub + read_file(dir() / "whole.zip"));
    run_ok("split -b 3000 -d -a 3 --numeric-suffixes=1 whole.zip parts.zip. && "
           "split -b 3000 -d -a 3 --numeric-suffixes=1 stubbed.zip stubbed.zip. && "
           "split -b 3000 -d -a 3 --numeric-suffixes=1 whole.7z backup.7z.",
           dir());
    struct Case {
        const char* first;
        const char* whole;
        const char* expected;
    };
    const Case cases[] = {
        {"parts.zip.001", "whole.zip", "Zip@0"},     // signature in the first volume
        {"stubbed.zip.001", "stubbed.zip", "Zip@0"}, // end record in the last volume
        {"backup.7z.001", "whole.7z", "SevenZ@0"},
    };
    for (const auto& c : cases) {
        auto source = discover_volumes(dir() / c.first);
        ASSERT_TRUE(source) << c.first;
        // Guards the test itself: if the archive fitted into one part, the checks below would say
        // nothing about joining volumes.
        EXPECT_GE(source->volumes.size(), 2u) << c.first;
        // The joined size must equal the uncut file, which shows that no volume was left out or
        // counted twice.
        EXPECT_EQ(source->size, fs::file_size(dir() / c.whole)) << c.first;
        EXPECT_EQ(describe(detect_format(*source)), c.expected) << c.first;
        // Any volume of the set stands for the whole set.
        EXPECT_EQ(describe(detect_path(source->volumes.back())), c.expected) << c.first;
    }
}

// A tar header with a name, a mode and a correct checksum, but no "ustar" magic.
std::string v7_header(std::string_view checksum_format = "%06o") {
    std::string h(512, '\0');
    auto put = [&h](std::size_t at, std::string_view text) { std::copy(text.begin(), text.end(), h.begin() + at); };
    put(0, "hello.txt");
    put(100, "0000644");
    put(124, "00000000006");
    put(136, "14532175063");
    put(156, "0");
    unsigned sum = 0;
    // The checksum field, bytes 148 to 155, is counted as eight spaces while the sum is formed,
    // since it cannot include itself. For this header the sum is 2683, octal 5173, so "%06o"
    // stores "005173" and the zero byte after it ends the field.
    for (std::size_t i = 0; i < h.size(); ++i) sum += (i >= 148 && i < 156) ? 32u : static_cast<unsigned char>(h[i]);
    char field[16];
    std::snprintf(field, sizeof field, std::string(checksum_format).c_str(), sum);
    put(148, field);
    return h;
}

TEST(LooksLikeTar, ChecksumAndMagicRules) {
    std::string ustar_garbage_sum = v7_header();
    // The digit 9 is not octal, so this field cannot be read as a sum at all; only the magic at
    // 257 can make the header pass.
    ustar_garbage_sum.replace(148, 8, "99999999");
    ustar_garbage_sum.replace(257, 5, "ustar");
    std::string zero_name = v7_header();
    std::fill(zero_name.begin(), zero_name.begin() + 100, '\0');
    std::string wrong_sum = v7_header();
    // Byte 200 was zero and lies outside the checksum field, so the true sum grows by 120 while
    // the stored one stays the same.
    wrong_sum[200] = 'x';
    // The bytes sum to 97 + 256 = 353, while an empty field read as a number would give 0.
    std::string zero_sum_field(512, '\0');
    zero_sum_field[0] = 'a';
    // Old writers summed the bytes as signed: 0xE9 then counts 256 less.
    std::string signed_sum = v7_header();
    signed_sum[3] = '\xE9';
    // Reads back the six octal digits, 2683 for the unchanged name, as the base for the corrected
    // sum.
    const auto stored = std::stoul(signed_sum.substr(148, 6), nullptr, 8);
    char field[8];
    // Takes out the old letter (108) and adds the new byte as a signed value, 233 - 256 = -23. The
    // result is 2683 - 131 = 2552, stored as "004770"; summed as unsigned, the header would give
    // 2808.
    std::snprintf(field, sizeof field, "%06lo", stored - 'l' + 0xE9 - 256);
    signed_sum.replace(148, 6, field, 6);
    struct Case {
        const char* name;
        std::string header;
        bool expected;
    };
    const Case cases[] = {
        {"v7 header, checksum then NUL", v7_header("%06o"), true},
        {"checksum then space", v7_header("%07o "), true},
        {"seven digits then NUL", v7_header("%07o"), true},
        // Old writers put spaces before the digits; the sum read past them must still match.
        {"checksum field starting with spaces", v7_header("  %05o"), true},
        {"spaces, then a wrong sum", v7_header("  %05o").replace(200, 1, "x"), false},
        {"signed sum of a name byte above 0x7F", signed_sum, true},
        {"checksum with a non-octal digit", v7_header("%06o").replace(150, 1, "9"), false},
        {"header changed after the sum", wrong_sum, false},
        {"name field all zero", zero_name, false},
        {"ustar magic decides over the checksum", ustar_garbage_sum, true},
        {"short header", v7_header().substr(0, 511), false},
        {"empty", "", false},
        {"checksum field empty, sum not zero", zero_sum_field, false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_tar(bytes_of(c.header)), c.expected) << c.name;
}

// Headers whose checksum begins with spaces, as old writers made them, in a file of their own and
// inside gzip; GNU tar and bsdtar read both.
TEST(LooksLikeTar, SpacedChecksumIsTarPlainAndCompressed) {
    TempDir dir;
    // One header block, six bytes of data padded by 506 to a full block, then two zero blocks that
    // end the archive: 2048 bytes in all.
    const std::string spaced = v7_header("  %05o") + std::string("hello\n") + std::string(1024 + 506, '\0');
    write_file(dir / "spaced.bin", spaced);
    run_ok("gzip -c spaced.bin > spaced.bin.gz", dir.path());
    std::string wrong = spaced;
    wrong[200] = 'x';
    write_file(dir / "wrong.bin", wrong);
    EXPECT_EQ(describe(detect_path(dir / "spaced.bin")), "Tar@0");
    EXPECT_EQ(describe(detect_path(dir / "spaced.bin.gz")), "Tar/gz@0");
    EXPECT_EQ(describe(detect_path(dir / "wrong.bin")), "not_archive");
    // The other tools must list the same name from both files, so the header is known to be
    // readable and not merely accepted by the rule under test.
    for (const char* tool : {"tar -tf", "bsdtar -tf"}) {
        EXPECT_EQ(run_ok(std::string(tool) + " spaced.bin", dir.path()), "hello.txt\n") << tool;
        EXPECT_EQ(run_ok(std::string(tool) + " spaced.bin.gz", dir.path()), "hello.txt\n") << tool;
    }
}

TEST(CompressionByMagic, SignaturesAndTheirLengths) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view header;
        std::optional<StreamCompression> expected;
    };
    // The sv suffix keeps zero bytes inside the literals, which a plain C string would end at. A
    // skippable frame is a four-byte magic, 50 to 5F in its first byte, and a little-endian
    // length. With length FF FF FF FF, adding the 8 header bytes in 32 bits would wrap to 7.
    // Behind such a frame a gzip signature does not count, and 60 lies just outside the range.
    const Case cases[] = {
        {"\x1F\x8B"sv, StreamCompression::Gzip},
        {"\x1F"sv, std::nullopt},
        {"BZ"sv, std::nullopt},
        {"BZh9"sv, StreamCompression::Bzip2},
        {"\x04\x22\x4D\x18"sv, StreamCompression::Lz4},
        {"\x04\x22\x4D"sv, std::nullopt},
        {"\x28\xB5\x2F\xFD\x00"sv, StreamCompression::Zstd},
        {"\xFD" "7zXZ\x00"sv, StreamCompression::Xz},
        {"\xFD" "7zXZ"sv, std::nullopt},
        {"\x5D\x00\x00\x80\x00"sv, std::nullopt},
        // Skippable frames are passed over; the frame after them decides.
        {"\x50\x2A\x4D\x18\x04\x00\x00\x00" "abcd" "\x28\xB5\x2F\xFD"sv, StreamCompression::Zstd},
        {"\x5F\x2A\x4D\x18\x00\x00\x00\x00" "\x5A\x2A\x4D\x18\x01\x00\x00\x00" "x" "\x04\x22\x4D\x18"sv,
         StreamCompression::Lz4},
        {"\x50\x2A\x4D\x18\x04\x00\x00\x00" "abcd"sv, std::nullopt},
        {"\x50\x2A\x4D\x18\x05\x00\x00\x00" "abcd"sv, std::nullopt},
        {"\x50\x2A\x4D\x18\xFF\xFF\xFF\xFF" "\x28\xB5\x2F\xFD"sv, std::nullopt},
        {"\x50\x2A\x4D\x18\x00\x00\x00\x00" "\x1F\x8B"sv, std::nullopt},
        {"\x60\x2A\x4D\x18\x00\x00\x00\x00" "\x28\xB5\x2F\xFD"sv, std::nullopt},
        {"\x0B\x02\x80"sv, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compression_by_magic(bytes_of(c.header)), c.expected) << testing::PrintToString(c.header);
}

TEST(CompressionByExtension, OnlyBrotliAndLzmaAndExactText) {
    // A compression found by signature stands, even when the extension names another one.
    EXPECT_EQ(compression_by_extension(StreamCompression::Gzip, "br"), StreamCompression::Gzip);
    EXPECT_EQ(compression_by_extension(std::nullopt, "br"), StreamCompression::Brotli);
    EXPECT_EQ(compression_by_extension(std::nullopt, "lzma"), StreamCompression::Lzma);
    EXPECT_EQ(compression_by_extension(std::nullopt, "tlz"), StreamCompression::Lzma);
    // "gz" with no signature gives nothing, since gzip data can be known by its bytes. An
    // upper-case "BR" fails too: the caller must pass lowered text, as lowercase_file_name gives
    // it.
    EXPECT_EQ(compression_by_extension(std::nullopt, "gz"), std::nullopt);
    EXPECT_EQ(compression_by_extension(std::nullopt, "BR"), std::nullopt);
    EXPECT_EQ(compression_by_extension(std::nullopt, ""), std::nullopt);
}

TEST(LowercaseFileName, LastPlainComponent) {
    struct Case {
        fs::path path;
        std::string expected;
    };
    // The byte FF is not valid UTF-8 and comes out as the replacement character EF BF BD. A path
    // ending in a slash has no last component, and ".." is no file name, so both give an empty
    // string.
    const Case cases[] = {
        {"/tmp/Backup.TAR.BR", "backup.tar.br"},
        {"relative/ÉTÉ.Lzma", "ÉtÉ.lzma"},  // only A to Z are lowered
        {std::string("dir/\xFF" "ABC.BR"), "\xEF\xBF\xBD" "abc.br"},
        {"/tmp/folder/", ""},
        {"/", ""},
        {"..", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lowercase_file_name(c.path), c.expected) << c.path;
}

TEST(DetectFormat, FailuresAndTinyFiles) {
    TempDir dir;
    write_file(dir / "empty.txt", "");
    write_file(dir / "three", "PK\x03");
    write_file(dir / "seven", "Rar!\x1A\x07");
    write_file(dir / "text.txt", test::pseudo_random(40000, 8, true));
    fs::create_directory(dir / "folder");
    struct Case {
        const char* name;
        ArchiveSource source;
        const char* expected;
    };
    // These sources are built by hand, so detect_format itself meets the missing file or the
    // folder, without discover_volumes in front. The third value is the file's size. Six bytes of
    // the RAR signature suffice at the start of a file, though not in an executable's overlay.
    const Case cases[] = {
        {"empty file", {dir / "empty.txt", {dir / "empty.txt"}, 0, 0}, "not_archive"},
        {"three bytes of a zip signature", {dir / "three", {dir / "three"}, 3, 0}, "not_archive"},
        {"rar signature of six bytes", {dir / "seven", {dir / "seven"}, 6, 0}, "Rar@0"},
        {"plain text", {dir / "text.txt", {dir / "text.txt"}, 40000, 0}, "not_archive"},
        {"volume that cannot be opened", {dir / "gone", {dir / "gone"}, 0, 0}, "not_found"},
        {"volume that cannot be read", {dir / "folder", {dir / "folder"}, 0, 0}, "corrupt"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(detect_format(c.source)), c.expected) << c.name;
    auto missing = detect_format({dir / "gone", {dir / "gone"}, 0, 0});
    ASSERT_FALSE(missing);
    // A volume that cannot be opened is an I/O error. A folder can be opened but not read, and the
    // kind below keeps the two apart.
    EXPECT_EQ(missing.error().kind(), EngineError::Kind::Io);
    auto folder = detect_format({dir / "folder", {dir / "folder"}, 0, 0});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind(), EngineError::Kind::Read);
}

// A file of no bytes holds no archive whatever its name says: names that make a stream of it
// (by extension or as a whole) are not archives, and opening one says so rather than "damaged".
TEST(DetectFormat, EmptyFileIsNoArchiveWhateverItsName) {
    TempDir dir;
    // The list covers names that choose a compression by themselves, extensions of formats known
    // by signature, and a name with no extension. None of them may outweigh the missing content.
    const char* names[] = {"x.br", "x.lzma", "x.tlz", "br", "lzma", "X.BR", "x.gz", "x.xz", "x.zst", "x.tar",
                           "x.zip", "x.7z", "x.rar", "x.iso", "x"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        write_file(dir / name, "");
        EXPECT_FALSE(probe_archive(dir / name));
        EXPECT_EQ(describe(detect_format({dir / name, {dir / name}, 0, 0})), "not_archive");
        JobProgress progress;
        // Opening has to stop at detection. Otherwise an empty "x.br" would reach the decoder and
        // be reported as a damaged stream.
        auto listing = open_archive(dir / name, ListingOptions{}, progress);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), EngineError::Kind::NotArchive);
        EXPECT_EQ(error_message(listing.error()), "not a supported archive");
    }
}

TEST_F(DetectTools, ProbeArchive) {
    // A ZIP holding hello.txt is longer than 100 bytes, so the split gives at least two parts, and
    // probe.zip.002 is a tail that does not begin with a ZIP signature.
    run_ok("7zz a -tzip -bd -bso0 probe.zip hello.txt && mkdir -p probe-folder.zip && "
           "split -b 100 -d -a 3 --numeric-suffixes=1 probe.zip probe.zip. && ln -sf probe.zip link.zip",
           dir());
    EXPECT_TRUE(probe_archive(dir() / "probe.zip"));
    EXPECT_TRUE(probe_archive(dir() / "probe.zip.002"));
    // The link is followed to its target, while the folder below is refused although its name ends
    // in .zip.
    EXPECT_TRUE(probe_archive(dir() / "link.zip"));
    EXPECT_FALSE(probe_archive(dir() / "probe-folder.zip"));
    EXPECT_FALSE(probe_archive(dir() / "missing.zip"));
    EXPECT_FALSE(probe_archive(dir() / "note.txt"));
    EXPECT_FALSE(probe_archive(""));
}

TEST(DetectFormat, PipeIsNoArchiveAndNeverWaits) {
    TempDir dir;
    const fs::path fifo = dir / "pipe.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer appears. The calls run on another
    // thread, so that a hang becomes a failed check and not a stuck test run.
    auto answers = std::async(std::launch::async, [&] {
        return std::pair{probe_archive(fifo), describe(detect_format({fifo, {fifo}, 0, 0}))};
    });
    const bool done = answers.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!done) {
        // Release the blocked open so that the test can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(done) << "detection waited on a pipe";
    const auto [probed, detected] = answers.get();
    EXPECT_FALSE(probed);
    EXPECT_EQ(detected, "not_archive");
}

}  // namespace
}  // namespace ravelbox
