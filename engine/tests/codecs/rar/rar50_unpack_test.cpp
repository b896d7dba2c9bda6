// The RAR 5.0 decoder: every archive kept with the tests decodes to the checksums its headers
// (and, for the rar2 set, an independent dump of them) state; the damaged ones fail without harm;
// and streams written here reach the corners the archives do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codecs/blake2sp.h"
#include "codecs/crc32.h"
#include "codecs/rar/rar50_filters.h"
#include "codecs/rar/rar50_stream_writer.h"
#include "codecs/rar/rar50_unpack.h"
#include "formats/rar/rar_crypt.h"
#include "support/piece_reader.h"
#include "support/rar_packed.h"
#include "support/test_support.h"

namespace ravelbox::rar {
namespace {

using test::Decoded;
using test::decode_file;

using craft::Rar50Block;
namespace fs = std::filesystem;


std::unique_ptr<Unpacker> unpacker_for(std::uint64_t window, Rar50Format format = Rar50Format::V50) {
    auto made = make_rar50_unpacker(window, format);
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
}

Decoded decode_stream(const std::string& packed, std::uint64_t size, Rar50Format format = Rar50Format::V50,
                      std::uint64_t window = 1) {
    auto unpacker = unpacker_for(window, format);
    return decode_file(*unpacker, packed, size, false);
}

std::uint32_t crc_of(std::string_view data) {
    return crc32_update(0, std::as_bytes(std::span(data.data(), data.size())));
}

// ---- The archives kept with the tests ----

struct SoundArchive {
    std::vector<std::string> volumes;  // below the fixtures folder
    std::size_t compressed_files;      // files whose data goes through the decoder
    const char* password = nullptr;    // for encrypted files, whose data is decrypted first
};

// The CRCs an independent dump of the archive's headers lists.
std::set<std::uint32_t> dumped_crcs(const fs::path& archive) {
    std::set<std::uint32_t> crcs;
    const fs::path dump = archive.string() + ".exp";
    if (!fs::exists(dump)) return crcs;
    const std::string text = ravelbox::test::read_file(dump);
    for (std::size_t at = text.find("crc=0x"); at != std::string::npos; at = text.find("crc=0x", at + 1))
        crcs.insert(static_cast<std::uint32_t>(std::stoul(text.substr(at + 6, 8), nullptr, 16)));
    return crcs;
}

class Rar50SoundArchives : public testing::TestWithParam<SoundArchive> {};

TEST_P(Rar50SoundArchives, DecodeToTheirChecksums) {
    std::vector<fs::path> volumes;
    for (const auto& v : GetParam().volumes) volumes.push_back(ravelbox::test::fixtures() / v);
    const auto files = ravelbox::test::rar_packed_files(volumes);
    const auto dumped = dumped_crcs(volumes.front());
    std::unique_ptr<Unpacker> unpacker;
    std::size_t decoded = 0;
    for (const auto& file : files) {
        const auto& h = file.header;
        if (h.directory || h.redirection != 0 || h.method == 0) continue;
        std::vector<std::byte> plain = file.packed;
        std::optional<Rar5Keys> keys;
        if (h.encrypted) {
            ASSERT_NE(GetParam().password, nullptr) << h.name;
            keys = derive_rar5(h.crypt, GetParam().password);
            ASSERT_TRUE(keys.has_value());
            if (keys->check_matches == false) continue;  // a file with a password of its own
            ASSERT_EQ(plain.size() % 16, 0u);
            ASSERT_TRUE(aes_cbc_decrypt(keys->key, h.crypt.iv, file.packed, plain));
        }
        ASSERT_TRUE(h.unpack_version == 50 || h.unpack_version == 70) << h.name;
        const Rar50Format format = h.unpack_version == 70 ? Rar50Format::V70 : Rar50Format::V50;
        // One unpacker for the archive, as solid files need; a fresh one would do for the others.
        if (!unpacker) unpacker = unpacker_for(h.dictionary, format);
        const std::string_view packed(reinterpret_cast<const char*>(plain.data()), plain.size());
        // Small reads cross every filter run and window boundary at odd places.
        const Decoded got = decode_file(*unpacker, packed, h.unpacked_size, h.solid, decoded % 2 ? 4093 : 65536);
        ASSERT_FALSE(got.error.has_value()) << h.name << ": " << got.error->text();
        EXPECT_EQ(got.data.size(), h.unpacked_size) << h.name;
        if (h.has_crc) {
            const std::uint32_t crc = crc_of(got.data);
            EXPECT_EQ(keys && h.crypt.hashes_keyed ? rar5_keyed_crc(*keys, crc) : crc, h.crc) << h.name;
            if (!dumped.empty() && !keys) {
                EXPECT_TRUE(dumped.count(crc_of(got.data))) << h.name << " not in the dump";
            }
        }
        if (h.blake2) {
            Blake2sp hash;
            hash.update(std::as_bytes(std::span(got.data.data(), got.data.size())));
            const auto digest = hash.final();
            EXPECT_TRUE((keys && h.crypt.hashes_keyed ? rar5_keyed_digest(*keys, digest) : digest) == *h.blake2) << h.name;
        }
        ++decoded;
    }
    EXPECT_EQ(decoded, GetParam().compressed_files);
}

std::vector<std::string> parts(const std::string& stem, int count, int width) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) {
        std::string n = std::to_string(i);
        out.push_back(stem + std::string(static_cast<std::size_t>(width) - n.size(), '0') + n + ".rar");
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Rar50SoundArchives,
    testing::Values(SoundArchive{{"rar/rar5_compressed.rar"}, 1},
                    SoundArchive{{"rar/rar5_arm.rar"}, 1},  // an ARM filter
                    SoundArchive{{"rar/rar5_blake2.rar"}, 1},
                    SoundArchive{{"rar/rar5_extra_field_version.rar"}, 2},
                    SoundArchive{{"rar/rar5_multiple_files.rar"}, 4},
                    SoundArchive{{"rar/rar5_multiple_files_solid.rar"}, 4},
                    SoundArchive{{"rar/rar5_solid.rar"}, 7},
                    SoundArchive{{"rar/rar5_win32.rar"}, 7},
                    SoundArchive{parts("rar/rar5_multiarchive.part", 8, 2), 2},
                    SoundArchive{parts("rar/rar5_multiarchive_solid.part", 4, 2), 9},
                    SoundArchive{{"rar/rar5_encrypted.rar"}, 1, "password"},
                    SoundArchive{{"rar/rar5_solid_encrypted.rar"}, 4, "password"},
                    SoundArchive{{"rar2/rar5-psw.rar"}, 1, "password"},
                    SoundArchive{{"rar2/rar5-psw-blake.rar"}, 1, "password"},
                    SoundArchive{{"rar2/rar5-blake.rar"}, 1},
                    SoundArchive{{"rar2/rar5-crc.rar"}, 1},
                    SoundArchive{{"rar2/rar5-crc.sfx"}, 1},
                    SoundArchive{{"rar2/rar5-dups.rar"}, 1},
                    SoundArchive{{"rar2/rar5-hlink.rar"}, 1},
                    SoundArchive{{"rar2/rar5-quick-open.rar"}, 2},
                    SoundArchive{{"rar2/rar5-solid.rar"}, 2},
                    SoundArchive{{"rar2/rar5-solid-qo.rar"}, 4},
                    SoundArchive{{"rar2/rar5-times.rar"}, 1}),
    [](const testing::TestParamInfo<SoundArchive>& info) { return ravelbox::test::test_name_of(info.param.volumes[0]); });

// The file entries of a RAR 5 archive found by walking its headers without checking them, so
// the data of archives whose headers were damaged too still reaches the decoder.
struct RawEntry {
    std::uint64_t info = 0;  // the compression information field
    std::uint64_t unpacked_size = 0;
    std::optional<std::uint32_t> crc;
    std::string packed;
};

std::optional<std::uint64_t> vint(std::string_view data, std::size_t& at) {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64 && at < data.size(); shift += 7) {
        const auto byte = static_cast<std::uint8_t>(data[at++]);
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

std::vector<RawEntry> raw_entries(const std::string& archive) {
    std::vector<RawEntry> out;
    std::size_t at = archive.find(std::string("Rar!\x1A\x07\x01\x00", 8));
    if (at == std::string::npos) return out;
    at += 8;
    for (int headers = 0; headers < 1000 && at + 4 < archive.size(); ++headers) {
        at += 4;  // the header's CRC, not checked
        const auto size = vint(archive, at);
        if (!size || *size > archive.size() - at) break;
        const std::string_view header(archive.data() + at, static_cast<std::size_t>(*size));
        std::size_t h = 0;
        const auto type = vint(header, h), flags = vint(header, h);
        if (!type || !flags) break;
        if (*flags & 1 && !vint(header, h)) break;
        std::uint64_t data_size = 0;
        if (*flags & 2) {
            const auto d = vint(header, h);
            if (!d) break;
            data_size = *d;
        }
        at += header.size();
        const std::size_t data_at = at;
        at += static_cast<std::size_t>(std::min<std::uint64_t>(data_size, archive.size() - at));
        if (*type == 5) break;
        if (*type != 2) continue;
        const auto file_flags = vint(header, h), unpacked = vint(header, h), attributes = vint(header, h);
        if (!file_flags || !unpacked || !attributes) continue;
        RawEntry entry;
        if (*file_flags & 2) h += 4;
        if (*file_flags & 4 && h + 4 <= header.size()) {
            std::uint32_t crc = 0;
            std::memcpy(&crc, header.data() + h, 4);
            entry.crc = crc;
            h += 4;
        }
        const auto info = vint(header, h);
        if (!info || (*file_flags & 1)) continue;
        entry.info = *info;
        entry.unpacked_size = *unpacked;
        entry.packed = archive.substr(data_at, at - data_at);
        out.push_back(std::move(entry));
    }
    return out;
}

class Rar50DamagedArchives : public testing::TestWithParam<std::string> {};

TEST_P(Rar50DamagedArchives, FailOrMissTheirChecksumsWithoutHarm) {
    const std::string archive = ravelbox::test::read_file(ravelbox::test::fixtures() / ("rar/" + GetParam() + ".rar"));
    auto entries = raw_entries(archive);
    // Headers too damaged to walk: the data from each place where a block header with tables
    // would pass its check, as one file's data.
    const bool walked = !entries.empty();
    for (std::size_t at = 0; !walked && entries.size() < 64 && at + 3 < archive.size(); ++at) {
        const auto flags = static_cast<std::uint8_t>(archive[at]);
        const unsigned size_bytes = ((flags >> 3) & 3) + 1;
        if (!(flags & 0x80) || size_bytes == 4 || at + 2 + size_bytes > archive.size()) continue;
        std::uint8_t check = 0x5A ^ flags;
        for (unsigned i = 0; i < size_bytes; ++i) check ^= static_cast<std::uint8_t>(archive[at + 2 + i]);
        if (check != static_cast<std::uint8_t>(archive[at + 1])) continue;
        entries.push_back({.info = 3 << 7, .unpacked_size = 1u << 20, .crc = 0, .packed = archive.substr(at)});
    }
    if (entries.empty()) entries.push_back({.info = 3 << 7, .unpacked_size = 1u << 20, .crc = 0, .packed = archive});
    std::size_t refused = 0;
    std::unique_ptr<Unpacker> unpacker;
    for (const auto& entry : entries) {
        if (((entry.info >> 7) & 7) == 0) continue;  // stored
        const auto format = (entry.info & 0x3F) == 1 ? Rar50Format::V70 : Rar50Format::V50;
        // The stated dictionary, within what a test may take.
        const std::uint64_t window = std::min<std::uint64_t>((128u << 10) << ((entry.info >> 10) & 15), 64u << 20);
        if (!unpacker || !(entry.info & 0x40)) unpacker = unpacker_for(window, format);
        const Decoded got = decode_file(*unpacker, entry.packed, entry.unpacked_size, (entry.info & 0x40) != 0,
                                        4093, 64u << 20);
        EXPECT_LE(got.data.size(), entry.unpacked_size);
        if (got.error) {
            EXPECT_TRUE(got.error->kind() == IoKind::InvalidData || got.error->kind() == IoKind::UnexpectedEof)
                << got.error->text();
            ++refused;
        } else if (got.data.size() != entry.unpacked_size || !entry.crc || crc_of(got.data) != *entry.crc) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Rar50DamagedArchives,
    testing::Values("rar5_arm_filter_on_window_boundary", "rar5_bad_tables", "rar5_bad_window_sz_in_mltarc_file",
                    "rar5_block_size_is_too_small", "rar5_bytes_remaining_underflow", "rar5_data_ready_pointer_leak",
                    "rar5_decode_number_out_of_bounds_read", "rar5_different_solid_window_size",
                    "rar5_different_window_size", "rar5_different_winsize_on_merge", "rar5_distance_overflow",
                    "rar5_invalid_dict_reference", "rar5_leftshift1", "rar5_leftshift2", "rar5_loop_bug",
                    "rar5_nonempty_dir_stream", "rar5_readtables_overflow", "rar5_truncated_huff",
                    "rar5_unpacked_size_exceeds_declared", "rar5_window_buf_and_size_desync"),
    [](const testing::TestParamInfo<std::string>& info) { return ravelbox::test::test_name_of(info.param); });

// ---- Streams written here ----

// The bytes LZ77 gives: `text` with `length` bytes appended from `distance` back (zeros before
// its start).
void copy_match(std::string& text, std::size_t length, std::size_t distance) {
    for (std::size_t i = 0; i < length; ++i) text.push_back(distance <= text.size() ? text[text.size() - distance] : '\0');
}

TEST(Rar50Unpack, DecodesMatchesRepeatsAndTablesThatContinueIntoTheNextBlock) {
    // The tables take exactly 1800 bits and eight literals 72 more: the first block's data ends
    // on a byte boundary, so its last byte holds 8 bits of it.
    Rar50Block first;
    first.tables().literals("abcdefgh");
    ASSERT_EQ(first.body_bits() % 8, 0u);
    Rar50Block second;  // no tables: the first block's go on
    second.match(5, 8)          // abcde
        .literal('X')
        .repeat(0, 3)           // distance 8 again: fgh
        .last_again()           // 3 more from 8 back: eXf
        .match(0x102, 0x101)    // past 0x100 the length gains one
        .literal('Y')
        .repeat(1, 2);          // the older distance 8, moved to the front
    std::string want = "abcdefgh";
    auto copy = [&](std::size_t length, std::size_t distance) { copy_match(want, length, distance); };
    copy(5, 8);
    want.push_back('X');
    copy(3, 8);
    copy(3, 8);
    copy(0x102, 0x101);
    want.push_back('Y');
    copy(2, 8);
    const std::string packed = first.finish(false) + second.finish(true);
    const Decoded got = decode_stream(packed, want.size());
    ASSERT_FALSE(got.error.has_value()) << got.error->text();
    EXPECT_EQ(got.data, want);
}

TEST(Rar50Unpack, Format70ReadsTheLargerDistanceAlphabet) {
    // Slot 64 is a distance past 4 GiB, which only format 70 has: here it lies before the first
    // byte and reads zeros. The same bits read as format 50 give other tables.
    Rar50Block block(true);
    block.tables().literals("ab").match(6, (std::uint64_t{1} << 32) + 5).literal('c');
    const std::string packed = block.finish(true);
    const Decoded v70 = decode_stream(packed, 9, Rar50Format::V70);
    ASSERT_FALSE(v70.error.has_value()) << v70.error->text();
    EXPECT_EQ(v70.data, std::string("ab\0\0\0\0\0\0c", 9));
    const Decoded v50 = decode_stream(packed, 9, Rar50Format::V50);
    EXPECT_NE(v50.data, v70.data);
}

TEST(Rar50Unpack, FiltersRunsThatStraddleTheEndOfTheWindow) {
    // A 256 KiB window; the E8 run begins 40 bytes before its end and goes on past it, and the
    // file is read in small pieces.
    constexpr std::uint32_t kWindow = 256 * 1024;
    std::string plain = "abcdefghijklmnop";
    Rar50Block block;
    block.tables().literals(plain).match(4000, 16);
    copy_match(plain, 4000, 16);
    while (plain.size() < kWindow - 40) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(4000, kWindow - 40 - plain.size()));
        block.repeat(0, std::max<std::uint32_t>(n, 2));
        copy_match(plain, std::max<std::uint32_t>(n, 2), 16);
    }
    ASSERT_EQ(plain.size(), kWindow - 40);
    block.filter(0, 80, 1);
    std::string run;
    for (int i = 0; i < 10; ++i) run += std::string("\xE8\x00\x10\x00\x00\x90\x90\x90", 8);
    block.literals(run).literals("tail");
    std::string filtered = run;
    rar50_e8(std::as_writable_bytes(std::span(filtered.data(), filtered.size())), plain.size(), false);
    ASSERT_NE(filtered, run);
    const std::string want = plain + filtered + "tail";
    auto unpacker = unpacker_for(kWindow);
    const Decoded got = decode_file(*unpacker, block.finish(true), want.size(), false, 97);
    ASSERT_FALSE(got.error.has_value()) << got.error->text();
    ASSERT_EQ(got.data.size(), want.size());
    EXPECT_TRUE(got.data == want);
}

// Appends `pattern` as literals and then copies of it until `plain` holds `size` bytes.
void repeat_pattern(Rar50Block& block, std::string& plain, const std::string& pattern, std::size_t size) {
    if (size == 0) return;
    block.literals(pattern);
    plain += pattern;
    const auto distance = static_cast<std::uint32_t>(pattern.size());
    bool first_match = true;
    while (plain.size() < size) {
        const std::size_t left = size - plain.size();
        if (left < 2) {
            block.literal(static_cast<std::uint8_t>(plain[plain.size() - distance]));
            plain.push_back(plain[plain.size() - distance]);
            continue;
        }
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(4000, left));
        if (first_match) block.match(n, distance);
        else block.repeat(0, n);
        first_match = false;
        copy_match(plain, n, distance);
    }
}

TEST(Rar50Unpack, FilterRunsLongerThanTheDecoderWorksAheadOrThanTheWindow) {
    // A run is decoded in several goes before it can be filtered: longer than the output decoded
    // at once, longer than the window itself, or across the window's end. Each file is a prefix,
    // the filter's run and a tail, all repeats of a pattern the filter changes.
    struct Case {
        const char* name;
        std::uint64_t window;
        std::size_t prefix;
        std::size_t run;
        Rar50FilterType type;
        unsigned channels;
    };
    const std::vector<Case> cases{
        {"delta over a run past the window's size", 256 * 1024, 0, 262144 + 40000, Rar50FilterType::Delta, 3},
        {"delta over exactly the window", 256 * 1024, 0, 262144, Rar50FilterType::Delta, 1},
        {"E8 over 1 MiB", 4 << 20, 5000, 1 << 20, Rar50FilterType::E8, 0},
        {"E8E9 across the window's end", 1 << 20, 900000, 700000, Rar50FilterType::E8E9, 0},
        {"ARM across the window's end", 256 * 1024, 200000, 200000, Rar50FilterType::Arm, 0},
    };
    // Eight-byte groups that each filter changes: a call or jump to a target inside the image,
    // and a word whose top byte makes an ARM branch with link.
    std::string pattern;
    for (unsigned g = 0; g < 31; ++g) {
        const unsigned char group[8] = {static_cast<unsigned char>(g % 2 ? 0xE9 : 0xE8), static_cast<unsigned char>(g * 5),
                                        0x20, 0, 0, static_cast<unsigned char>(g), 1, 0xEB};
        pattern.append(reinterpret_cast<const char*>(group), sizeof group);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rar50Block block;
        block.tables();
        std::string plain;
        repeat_pattern(block, plain, pattern.substr(0, 100), c.prefix);
        block.filter(0, static_cast<std::uint32_t>(c.run), static_cast<unsigned>(c.type), c.channels);
        std::string run;
        repeat_pattern(block, run, pattern, c.run);
        block.literals("tail");
        std::string filtered = run;
        auto out = std::as_writable_bytes(std::span(filtered.data(), filtered.size()));
        switch (c.type) {
            case Rar50FilterType::Delta: rar50_delta(std::as_bytes(std::span(run.data(), run.size())), out, c.channels); break;
            case Rar50FilterType::E8:
            case Rar50FilterType::E8E9: rar50_e8(out, plain.size(), c.type == Rar50FilterType::E8E9); break;
            case Rar50FilterType::Arm: rar50_arm(out, plain.size()); break;
        }
        ASSERT_TRUE(filtered != run);
        const std::string want = plain + filtered + "tail";
        auto unpacker = unpacker_for(c.window);
        const Decoded got = decode_file(*unpacker, block.finish(true), want.size(), false, 4093);
        EXPECT_FALSE(got.error.has_value()) << got.error->text();
        EXPECT_EQ(got.data.size(), want.size());
        EXPECT_TRUE(got.data == want);
    }
}

TEST(Rar50Unpack, SolidFilesKeepWindowTablesAndDistancesButNotFilters) {
    Rar50Block first;
    first.tables().literals("solid data ").match(2, 11).filter(0, 3, 0, 1).literals("\x01\x01\x01");
    std::string window = "solid data ";
    copy_match(window, 2, 11);
    window += "\x01\x01\x01";
    auto unpacker = unpacker_for(1);
    const Decoded one = decode_file(*unpacker, first.finish(true), window.size(), false);
    ASSERT_FALSE(one.error.has_value()) << one.error->text();
    EXPECT_EQ(one.data, std::string("solid data so\xFF\xFE\xFD"));

    // No tables and a repeated distance: both the first file's. The window holds the unfiltered
    // bytes, which the last match copies.
    Rar50Block second;
    second.repeat(0, 5).match(3, 8);
    const std::size_t start = window.size();
    copy_match(window, 5, 11);
    copy_match(window, 3, 8);
    const Decoded two = decode_file(*unpacker, second.finish(true), window.size() - start, true);
    ASSERT_FALSE(two.error.has_value()) << two.error->text();
    EXPECT_EQ(two.data, window.substr(start));
    EXPECT_EQ(two.data.substr(5), "\x01\x01\x01");

    // Not solid: the same stream finds no tables.
    const Decoded fresh = decode_file(*unpacker, second.finish(true), 8, false);
    ASSERT_TRUE(fresh.error.has_value());
    EXPECT_EQ(fresh.error->kind(), IoKind::InvalidData);
}

TEST(Rar50Unpack, RefusesDamagedStreams) {
    struct Case {
        const char* name;
        std::string packed;
        std::uint64_t size;
        IoKind kind;
    };
    const std::string sound = Rar50Block().tables().literals("hello").finish(true);
    std::vector<Case> cases{
        {"cut short", sound.substr(0, sound.size() - 2), 5, IoKind::UnexpectedEof},
        {"empty", "", 5, IoKind::UnexpectedEof},
        {"bad check byte", Rar50Block().tables().literals("hello").finish(true, true), 5, IoKind::InvalidData},
        {"no tables yet", Rar50Block().literals("hello").finish(true), 5, IoKind::InvalidData},
        {"unknown filter", Rar50Block().tables().filter(0, 4, 5).literals("hello").finish(true), 5,
         IoKind::InvalidData},
        {"filter run too long", Rar50Block().tables().filter(0, kRar50MaxFilterBlock + 1, 1).finish(true), 5,
         IoKind::InvalidData},
        {"overlapping filters", Rar50Block().tables().filter(0, 4, 1).filter(2, 4, 1).literals("hello").finish(true),
         5, IoKind::InvalidData},
        {"ends before the file", sound, 6, IoKind::UnexpectedEof},
        // A main symbol of no code: 9-bit codes cover 306 of 512 patterns.
        {"no such symbol", Rar50Block().tables().raw_bits(0x1FF, 9).finish(true), 5, IoKind::InvalidData},
    };
    for (const auto& c : cases) {
        const Decoded got = decode_stream(c.packed, c.size);
        ASSERT_TRUE(got.error.has_value()) << c.name;
        EXPECT_EQ(got.error->kind(), c.kind) << c.name << ": " << got.error->text();
    }
    // More decoded than the header states: the file stops at its size.
    const Decoded shorter = decode_stream(sound, 3);
    ASSERT_FALSE(shorter.error.has_value());
    EXPECT_EQ(shorter.data, "hel");
}

TEST(Rar50Unpack, PassesOnTheInputsFailure) {
    const std::string packed = Rar50Block().tables().literals("hello").finish(true);
    ravelbox::test::PieceReader in(packed.substr(0, 100), IoError::cancelled());
    auto unpacker = unpacker_for(1);
    ASSERT_TRUE(unpacker->begin_file(in, 5, false));
    std::vector<std::byte> buffer(16);
    const auto got = unpacker->read(buffer);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "cancelled");
}

}  // namespace
}  // namespace ravelbox::rar
