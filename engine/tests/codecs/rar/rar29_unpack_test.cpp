// The RAR 2.9/3.x decoder on archives made elsewhere: every sound file decodes to the checksum
// its header (and the independent header dumps beside the rar2 fixtures) states, solid files
// decode in a row, files split across volumes decode across the cut, and the damaged archives
// kept for that purpose fail cleanly. Crafted streams show the refusal of unknown filter code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/rar/rar29_unpack.h"
#include "formats/rar/rar_crypt.h"
#include "support/piece_reader.h"
#include "support/rar_packed.h"
#include "support/test_support.h"

namespace ravelbox::rar {
namespace {

namespace fs = std::filesystem;
using test::PieceReader;
using test::Pieces;

struct Outcome {
    std::optional<IoError> error;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

std::string as_string(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Decodes one file, reading its packed bytes in `pieces` and its output `chunk` bytes at a time.
Outcome decode(Unpacker& unpacker, std::span<const std::byte> packed, std::uint64_t size, bool solid,
               Pieces pieces = {.largest = 1 << 16}, std::size_t chunk = 1 << 16) {
    Outcome outcome;
    PieceReader in(as_string(packed), std::nullopt, pieces);
    if (auto begun = unpacker.begin_file(in, size, solid); !begun) {
        outcome.error = begun.error();
        return outcome;
    }
    std::vector<std::byte> buf(chunk);
    for (;;) {
        auto got = unpacker.read(buf);
        if (!got) {
            outcome.error = got.error();
            return outcome;
        }
        if (*got == 0) return outcome;
        outcome.crc = crc32_update(outcome.crc, std::span(buf).first(*got));
        outcome.size += *got;
        if (outcome.size > size) return outcome;  // a decoder that does not stop shows here
    }
}

std::unique_ptr<Unpacker> make(std::uint64_t window) {
    auto made = make_rar29_unpacker(window);
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
}

bool ours(const RarFileHeader& h) {
    return !h.directory && h.method != 0x30 && (h.unpack_version == 29 || h.unpack_version == 36);
}

// Volumes cut from one archive by byte count are joined back into one file.
fs::path joined(const test::TempDir& dir, const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& part : parts) all += test::read_file(test::fixtures() / "rar" / part);
    const fs::path path = dir / "joined.rar";
    test::write_file(path, all);
    return path;
}

struct SoundCase {
    std::string label;
    std::vector<std::string> volumes;  // under tests/fixtures
    std::map<std::string, std::uint32_t> crcs;  // every file of ours in the archive, by name
    std::map<std::string, std::string> passwords;  // of the encrypted files, by name
    bool cut_by_bytes = false;
};

SoundCase sound(std::string label, std::vector<std::string> volumes, std::map<std::string, std::uint32_t> crcs) {
    return {std::move(label), std::move(volumes), std::move(crcs), {}, false};
}
SoundCase encrypted(std::string label, std::string volume, std::map<std::string, std::uint32_t> crcs,
                    std::map<std::string, std::string> passwords) {
    return {std::move(label), {std::move(volume)}, std::move(crcs), std::move(passwords), false};
}
SoundCase cut_by_bytes(SoundCase c) {
    c.cut_by_bytes = true;
    return c;
}

std::vector<SoundCase> sound_cases() {
    const std::uint32_t kHtml = 0x5E05A663;
    const std::uint32_t kStest = 0xC5B7E6A2;
    return {
        sound("low distance repeat reset by new tables", {"rar/rar3_lowdist_reset.rar"}, {{"lowdist-reset.bin", 0x6FF838DC}}),
        sound("random and office data", {"rar/rar_binary_data.rar"},
         {{"random_data.bin", 0xB5C45CBE}, {"LibarchiveAddingTest.odt", 0x3435594D}}),
        sound("best compression", {"rar/rar_compress_best.rar"},
         {{"LibarchiveAddingTest.html", kHtml}, {"testdir\\test.txt", 0xBEC8A242}, {"testdir\\LibarchiveAddingTest.html", kHtml}}),
        sound("normal compression", {"rar/rar_compress_normal.rar"},
         {{"LibarchiveAddingTest.html", kHtml}, {"testdir\\test.txt", 0xBEC8A242}, {"testdir\\LibarchiveAddingTest.html", kHtml}}),
        sound("E8E9 and delta filters", {"rar/rar_filter.rar"}, {{"bsdcat.exe", 0x4DB10349}}),
        // A delta filter given no channels writes nothing: its block comes out as zeros.
        sound("delta filter without channels", {"rar/rar_unbound_staticdata.rar"}, {{"poc_b76.txt", 0x2144DF1C}}),
        sound("many LZ blocks", {"rar/rar_multi_lzss_blocks.rar"}, {{"multi_lzss_blocks_test.txt", 0x6BA21570}}),
        sound("PPMd and LZ blocks in turn", {"rar/rar_ppmd_lzss_conversion.rar"}, {{"ppmd_lzss_conversion_test.txt", 0xF72B4477}}),
        sound("volumes",
         {"rar/rar_multivolume.part0001.rar", "rar/rar_multivolume.part0002.rar", "rar/rar_multivolume.part0003.rar",
          "rar/rar_multivolume.part0004.rar"},
         {{"ppmd_lzss_conversion_test.txt", 0xF72B4477},
          {"LibarchiveAddingTest.html", kHtml},
          {"testdir\\test.txt", 0xBEC8A242},
          {"testdir\\LibarchiveAddingTest.html", kHtml}}),
        cut_by_bytes(sound("archive cut by bytes",
         {"read_large_splitted_rar_aa", "read_large_splitted_rar_ab", "read_large_splitted_rar_ac",
          "read_large_splitted_rar_ad", "read_large_splitted_rar_ae"},
                           {{"ppmd_lzss_conversion_test.txt", 0xF72B4477}})),
        sound("self-extractor", {"rar/rar_sfx.exe"}, {{"testshortcut.lnk", 0x5B5CD737}}),
        sound("unicode name", {"rar/rar_unicode.rar"}, {{"abcdefghijklmnopqrsテスト.txt", 0x15B6D005}}),
        sound("solid", {"rar2/rar3-solid.rar"}, {{"stest1.txt", kStest}, {"stest2.txt", kStest}}),
        sound("solid PPMd", {"rar2/unicode.rar"}, {{"уииоотивл.txt", 0x6751FC53}, {"𝐀𝐁𝐁𝐂.txt", 0x6751FC53}}),
        sound("seek test", {"rar2/seektest.rar"}, {{"stest1.txt", kStest}}),
        sound("empty files", {"rar2/rar3-comment-plain.rar"}, {{"file1.txt", 0}, {"file2.txt", 0}}),
        encrypted("encrypted", "rar/rar4_encrypted.rar", {{"b.txt", 0xA9FA1485}, {"d.txt", 0x26BAE125}},
                  {{"b.txt", "password"}, {"d.txt", "password2"}}),
        encrypted("encrypted solid", "rar/rar4_solid_encrypted.rar",
                  {{"a.txt", 0xEE5A6E55}, {"b.txt", 0xA9FA1485}, {"c.txt", 0x949A3D35}, {"d.txt", 0x26BAE125}},
                  {{"a.txt", "password"}, {"b.txt", "password"}, {"c.txt", "password"}, {"d.txt", "password"}}),
        encrypted("encrypted PPMd and LZ", "rar/rar_encryption_data.rar", {{"foo.txt", 0xA6AD865C}, {"bar.txt", 0xCD90E2BE}},
                  {{"foo.txt", "12345678"}, {"bar.txt", "12345678"}}),
    };
}

class Rar29Sound : public testing::TestWithParam<SoundCase> {};

TEST_P(Rar29Sound, DecodesEveryFileToItsChecksum) {
    const SoundCase& c = GetParam();
    test::TempDir dir;
    std::vector<fs::path> paths;
    if (c.cut_by_bytes) {
        std::vector<std::string> parts;
        for (const auto& v : c.volumes) parts.push_back(v);
        paths.push_back(joined(dir, parts));
    } else {
        for (const auto& v : c.volumes) paths.push_back(test::fixtures() / v);
    }
    std::unique_ptr<Unpacker> unpacker;
    std::map<std::string, std::uint32_t> got;
    for (auto& file : test::rar_packed_files(paths)) {
        const RarFileHeader& h = file.header;
        if (!ours(h)) continue;
        std::vector<std::byte> packed = file.packed;
        if (h.encrypted) {
            const auto password = c.passwords.find(h.name);
            if (password == c.passwords.end()) continue;
            const Rar4Keys keys = derive_rar4(password->second, std::span(h.crypt.salt).first(8));
            ASSERT_TRUE(aes_cbc_decrypt(keys.key, keys.iv, file.packed, packed));
        }
        if (!unpacker || !h.solid) unpacker = make(h.dictionary);
        ASSERT_TRUE(unpacker);
        const Outcome out = decode(*unpacker, packed, h.unpacked_size, h.solid);
        ASSERT_FALSE(out.error) << h.name << ": " << out.error->text();
        EXPECT_EQ(out.size, h.unpacked_size) << h.name;
        EXPECT_EQ(out.crc, h.crc) << h.name;
        got[h.name] = out.crc;
    }
    EXPECT_EQ(got, c.crcs);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Rar29Sound, testing::ValuesIn(sound_cases()),
                         [](const auto& info) { return test::test_name_of(info.param.label); });

// Short reads of the packed data and small reads of the output give the same bytes.
TEST(Rar29Unpack, ShortReadsOnBothSidesGiveTheSameBytes) {
    const fs::path filter = test::fixtures() / "rar" / "rar_filter.rar";
    const fs::path solid = test::fixtures() / "rar2" / "unicode.rar";
    for (const auto& path : {filter, solid}) {
        std::unique_ptr<Unpacker> unpacker;
        for (auto& file : test::rar_packed_files(std::span(&path, 1))) {
            const RarFileHeader& h = file.header;
            if (!ours(h)) continue;
            if (!unpacker || !h.solid) unpacker = make(h.dictionary);
            const Outcome out = decode(*unpacker, file.packed, h.unpacked_size, h.solid,
                                       Pieces{.largest = 5, .uneven = true, .interrupts = true}, 777);
            ASSERT_FALSE(out.error) << out.error->text();
            EXPECT_EQ(out.crc, h.crc) << h.name;
        }
    }
}

// The packed data of each file header of a RAR 4 archive, found by walking its blocks without
// checking them: the damaged archives kept for decoders do not pass the header reader.
struct RawFile {
    unsigned version = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::vector<std::byte> packed;
};
std::vector<RawFile> raw_files(const std::vector<std::byte>& bytes) {
    auto u16 = [&](std::size_t at) { return std::to_integer<unsigned>(bytes[at]) | std::to_integer<unsigned>(bytes[at + 1]) << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16; };
    std::vector<RawFile> files;
    const std::string_view marker("Rar!\x1a\x07\x00", 7);
    const std::size_t found = as_string(bytes).find(marker);
    if (found == std::string::npos) return files;
    std::size_t at = found + marker.size();
    while (at + 32 <= bytes.size()) {
        const unsigned type = std::to_integer<unsigned>(bytes[at + 2]);
        const unsigned head_size = u16(at + 5);
        if (head_size < 7) break;
        std::uint64_t data = 0;
        if (type == 0x74) {
            RawFile f;
            data = u32(at + 7);
            f.size = u32(at + 11);
            f.crc = u32(at + 16);
            f.version = std::to_integer<unsigned>(bytes[at + 24]);
            const std::size_t from = std::min<std::size_t>(at + head_size, bytes.size());
            const std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(from + data, bytes.size()));
            f.packed.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
            files.push_back(std::move(f));
        }
        at += head_size + data;
    }
    return files;
}

// Archives damaged on purpose (cut short, tables that overflow, PPMd models that reach outside
// their memory): every file fails, or decodes to bytes its checksum refuses, and never more bytes
// than its size.
TEST(Rar29Unpack, DamagedArchivesFailCleanly) {
    struct Case {
        const char* name;
        std::size_t files;
    };
    const Case cases[] = {{"rar_overflow.rar", 1}, {"rar_ppmd_use_after_free.rar", 2}, {"rar_ppmd_use_after_free2.rar", 2},
                          {"rar_invalid1.rar", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto files = raw_files(test::read_bytes(test::fixtures() / "rar" / c.name));
        ASSERT_EQ(files.size(), c.files);
        for (const RawFile& f : files) {
            auto unpacker = make(4 << 20);
            const Outcome out = decode(*unpacker, f.packed, std::min<std::uint64_t>(f.size, 64 << 20), false);
            EXPECT_TRUE(out.error || out.crc != f.crc);
            EXPECT_LE(out.size, f.size);
            if (out.error) {
                const IoKind kind = out.error->kind();
                EXPECT_TRUE(kind == IoKind::InvalidData || kind == IoKind::UnexpectedEof || kind == IoKind::InvalidInput)
                    << out.error->text();
            }
        }
    }
}

// Every sound file cut anywhere ends early: never a success, never a crash.
TEST(Rar29Unpack, DataCutShortEndsEarly) {
    for (const char* name : {"rar/rar_filter.rar", "rar/rar_compress_best.rar", "rar/rar_ppmd_lzss_conversion.rar",
                             "rar/rar3_lowdist_reset.rar"}) {
        const fs::path path = test::fixtures() / name;
        for (auto& file : test::rar_packed_files(std::span(&path, 1))) {
            const RarFileHeader& h = file.header;
            if (!ours(h) || h.solid || file.packed.size() < 64) continue;  // a tiny file may need none of its last bytes
            SCOPED_TRACE(std::string(name) + " " + h.name);
            auto unpacker = make(h.dictionary);
            const std::size_t n = file.packed.size();
            for (std::size_t cut : {std::size_t{0}, std::size_t{1}, n / 3, n / 2, n * 2 / 3}) {
                const Outcome out = decode(*unpacker, std::span(file.packed).first(cut), h.unpacked_size, false);
                ASSERT_TRUE(out.error.has_value()) << "cut at " << cut;
                EXPECT_EQ(out.error->kind(), IoKind::UnexpectedEof) << "cut at " << cut << ": " << out.error->text();
            }
        }
    }
}

// A size no file can have, for a solid file that starts past the window's first byte, is not
// taken as an empty file: the data ends long before it.
TEST(Rar29Unpack, SolidFileOfAnImpossibleSizeEndsEarly) {
    const fs::path path = test::fixtures() / "rar2" / "rar3-solid.rar";
    const auto files = test::rar_packed_files(std::span(&path, 1));
    ASSERT_EQ(files.size(), 2u);
    auto unpacker = make(files[0].header.dictionary);
    ASSERT_FALSE(decode(*unpacker, files[0].packed, files[0].header.unpacked_size, false).error);
    const Outcome out = decode(*unpacker, files[1].packed, UINT64_MAX, true);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->kind(), IoKind::InvalidData);
    EXPECT_EQ(out.size, files[1].header.unpacked_size);
}

// A reader's own failure (a cancel) comes out as it came.
TEST(Rar29Unpack, TheInputsFailureComesOutAsItCame) {
    const fs::path path = test::fixtures() / "rar" / "rar_filter.rar";
    auto files = test::rar_packed_files(std::span(&path, 1));
    ASSERT_EQ(files.size(), 1u);
    const auto& f = files[0];
    auto unpacker = make(f.header.dictionary);
    PieceReader in(as_string(std::span(f.packed).first(f.packed.size() / 2)), IoError::cancelled(), Pieces{.largest = 4096});
    ASSERT_TRUE(unpacker->begin_file(in, f.header.unpacked_size, false));
    std::vector<std::byte> buf(1 << 16);
    IoResult<std::size_t> got = 0;
    do got = unpacker->read(buf);
    while (got && *got > 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "cancelled");
}

// Bits written most significant first, as the format reads them.
class BitWriter {
public:
    void put(std::uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (bit_ % 8 == 0) bytes_.push_back(std::byte{0});
            if ((value >> i) & 1) bytes_.back() |= static_cast<std::byte>(0x80 >> (bit_ % 8));
            ++bit_;
        }
    }
    std::vector<std::byte> bytes() const { return bytes_; }

private:
    std::vector<std::byte> bytes_;
    std::size_t bit_ = 0;
};

// An LZ block whose main code has two symbols of one bit, the end-of-block symbol (code 0) and
// the filter symbol (code 1); the other codes are empty.
void write_two_symbol_tables(BitWriter& w) {
    w.put(0, 1);  // LZ
    w.put(0, 1);  // lengths not relative to old ones
    for (int i = 0; i < 16; ++i) w.put(4, 4);  // the length code: symbols 0..15 of four bits
    for (int i = 0; i < 4; ++i) w.put(0, 4);
    // Lengths through that code (symbol value = its four-bit code); zero runs would need 18/19.
    for (unsigned sym = 0; sym < 404; ++sym) w.put(sym == 256 || sym == 257 ? 1 : 0, 4);
}

// A filter record (first byte 0x80: a filter number follows) defining a new filter over the next
// `length` bytes with the byte code `code`.
void write_filter(BitWriter& w, const std::vector<std::uint8_t>& code, unsigned length) {
    BitWriter rec;
    rec.put(0, 2), rec.put(0, 4);  // number 0: forget the filters, define the first
    rec.put(0, 2), rec.put(0, 4);  // block start 0
    rec.put(2, 2), rec.put(length, 16);  // block length, in the 16-bit form
    rec.put(2, 2), rec.put(static_cast<unsigned>(code.size()), 16);  // code size
    for (std::uint8_t b : code) rec.put(b, 8);
    const auto bytes = rec.bytes();
    w.put(1, 1);  // the filter symbol
    w.put(0xA0 | 6, 8);  // number and length follow; the record's size in the next byte
    w.put(static_cast<unsigned>(bytes.size()) - 7, 8);
    for (std::byte b : bytes) w.put(std::to_integer<unsigned>(b), 8);
}

TEST(Rar29Unpack, UnknownFilterCodeIsRefusedAndNeverRun) {
    // A program whose first byte is the XOR of the rest (as sound code has) but that is none of
    // the standard ones.
    std::vector<std::uint8_t> code{0, 0x11, 0x22, 0x33, 0x44};
    for (std::size_t i = 1; i < code.size(); ++i) code[0] ^= code[i];
    BitWriter w;
    write_two_symbol_tables(w);
    write_filter(w, code, 4);
    auto unpacker = make(1 << 20);
    const auto bytes = w.bytes();
    const Outcome out = decode(*unpacker, bytes, 4, false);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->kind(), IoKind::InvalidInput);
    EXPECT_EQ(out.error->text(), "RAR VM filter");

    // The same program with a wrong check byte is damaged data.
    code[0] ^= 1;
    BitWriter bad;
    write_two_symbol_tables(bad);
    write_filter(bad, code, 4);
    const Outcome damaged = decode(*unpacker, bad.bytes(), 4, false);
    ASSERT_TRUE(damaged.error.has_value());
    EXPECT_EQ(damaged.error->kind(), IoKind::InvalidData);
}

TEST(Rar29Unpack, RepeatOfADistanceNeverSentIsDamagedData) {
    BitWriter w;
    w.put(0, 1), w.put(0, 1);
    for (int i = 0; i < 16; ++i) w.put(4, 4);
    for (int i = 0; i < 4; ++i) w.put(0, 4);
    // Main code: end of block (0) and "repeat the last distance" (1); the length code of repeats
    // has its first slot (length 2) alone.
    for (unsigned sym = 0; sym < 404; ++sym) w.put(sym == 256 || sym == 259 || sym == 299 + 60 + 17 ? 1 : 0, 4);
    w.put(1, 1);  // repeat distance 0, which no match has set
    w.put(0, 1);  // length slot 0
    auto unpacker = make(1 << 20);
    const Outcome out = decode(*unpacker, w.bytes(), 2, false);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->kind(), IoKind::InvalidData);
}

// Damage after a file's last byte (here new tables that cannot be built) does not fail that
// file, whose bytes are all there; a solid file after it cannot be decoded.
TEST(Rar29Unpack, DamageAfterTheLastByteFailsOnlyTheNextSolidFile) {
    BitWriter w;
    w.put(0, 1), w.put(0, 1);
    for (int i = 0; i < 16; ++i) w.put(4, 4);
    for (int i = 0; i < 4; ++i) w.put(0, 4);
    for (unsigned sym = 0; sym < 404; ++sym) w.put(sym == 'A' || sym == 256 ? 1 : 0, 4);  // 'A' is 0, 256 is 1
    w.put(0, 1);          // the file's one byte
    w.put(1, 1);          // end of block...
    w.put(1, 1);          // ...with new tables
    w.put(0, 5);          // to the byte boundary
    w.put(0, 2);          // LZ, lengths not relative
    for (int i = 0; i < 20; ++i) w.put(1, 4);  // twenty codes of one bit: no such code
    auto unpacker = make(1 << 20);
    const Outcome out = decode(*unpacker, w.bytes(), 1, false);
    ASSERT_FALSE(out.error.has_value()) << out.error->text();
    EXPECT_EQ(out.size, 1u);
    EXPECT_EQ(out.crc, crc32_update(0, as_bytes("A")));
    const Outcome next = decode(*unpacker, w.bytes(), 1, true);
    ASSERT_TRUE(next.error.has_value());
    EXPECT_EQ(next.error->kind(), IoKind::InvalidData);
}

TEST(Rar29Unpack, EndOfFileMarkBeforeTheSizeIsDamagedData) {
    BitWriter w;
    write_two_symbol_tables(w);
    w.put(0, 1);  // end of block
    w.put(0, 2);  // end of file, no new tables
    auto unpacker = make(1 << 20);
    const Outcome early = decode(*unpacker, w.bytes(), 10, false);
    ASSERT_TRUE(early.error.has_value());
    EXPECT_EQ(early.error->kind(), IoKind::InvalidData);
    // The same stream for an empty file is sound.
    const Outcome empty = decode(*unpacker, w.bytes(), 0, false);
    EXPECT_FALSE(empty.error.has_value());
    EXPECT_EQ(empty.size, 0u);
}

}  // namespace
}  // namespace ravelbox::rar
