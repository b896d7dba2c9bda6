// The RAR 1.5 decoder: archives made by the original 1.54 archiver decode to the bytes, sizes
// and CRC-32 values recorded with them (and to what their own headers state), whether the
// packed bytes arrive a byte at a time or in large reads; cut short or with a bit flipped, a
// stream fails as damaged or cut short, or decodes to other bytes, never out of bounds.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/rar/rar15_unpack.h"
#include "support/rar15_readme.h"
#include "support/rar_packed.h"
#include "support/sha256_hex.h"
#include "support/test_support.h"

namespace ravelbox::rar {
namespace {

using test::Decoded;
using test::decode_file;
namespace fs = std::filesystem;

std::unique_ptr<Unpacker> unpacker_for(std::uint64_t window) {
    auto made = make_rar15_unpacker(window);
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
}

std::uint32_t crc_of(std::string_view data) {
    return crc32_update(0, std::as_bytes(std::span(data.data(), data.size())));
}

struct KeptFile {
    std::string name;
    std::string packed;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool solid = false;
};

// The compressed files of a kept archive, in order (stored ones are left out: the window of a
// solid archive does not see them).
std::vector<KeptFile> kept_files(const std::string& fixture) {
    std::vector<KeptFile> out;
    const std::vector<fs::path> volumes{test::fixtures() / fixture};
    for (const auto& file : test::rar_packed_files(volumes)) {
        const auto& h = file.header;
        if (h.directory || h.method == 0x30) continue;
        EXPECT_EQ(h.unpack_version, 15) << h.name;
        out.push_back({h.name, std::string(reinterpret_cast<const char*>(file.packed.data()), file.packed.size()),
                       h.unpacked_size, h.crc, h.solid});
    }
    return out;
}

// The sizes and CRC-32 values recorded with the multi-file archive, by name.
std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> manifest() {
    std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> out;
    std::istringstream lines(test::read_file(test::fixtures() / "rar15/doc_154_best.tsv"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, size, crc;
        fields >> name >> size >> crc;
        out[name] = {std::stoull(size), static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16))};
    }
    return out;
}

// Each archive's files decoded in order through one decoder, as the layer above does.
TEST(Rar15KeptArchives, DecodeToTheRecordedContents) {
    const auto recorded = manifest();
    ASSERT_EQ(recorded.size(), 17u);
    struct Case {
        const char* fixture;
        std::size_t files;
    };
    for (const Case& c : {Case{"rar15/readme_154_normal.rar", 1}, Case{"rar15/readme_154_store_solid.rar", 1},
                          Case{"rar15/doc_154_best.rar", 17}, Case{"rar15/audio_dos_names_unpack15.rar", 2},
                          Case{"rar2/rar15-comment.rar", 1}, Case{"rar2/rar15-comment-lock.rar", 1}}) {
        const auto files = kept_files(c.fixture);
        ASSERT_EQ(files.size(), c.files) << c.fixture;
        for (std::size_t chunk : {std::size_t{1}, std::size_t{65536}}) {
            auto unpacker = unpacker_for(64 * 1024);
            for (const auto& f : files) {
                const Decoded got = decode_file(*unpacker, f.packed, f.size, f.solid, chunk);
                ASSERT_FALSE(got.error.has_value()) << c.fixture << " " << f.name << ": " << got.error->text();
                ASSERT_EQ(got.data.size(), f.size) << c.fixture << " " << f.name;
                EXPECT_EQ(crc_of(got.data), f.crc) << c.fixture << " " << f.name;
                if (f.name == "README.md") {
                    EXPECT_EQ(got.data.size(), test::kRar15ReadmeSize) << c.fixture;
                    EXPECT_EQ(test::sha256_hex(got.data), test::kRar15ReadmeSha256) << c.fixture;
                }
                if (std::string(c.fixture) == "rar15/doc_154_best.rar") {
                    const auto want = recorded.find(f.name);
                    ASSERT_NE(want, recorded.end()) << f.name;
                    EXPECT_EQ(got.data.size(), want->second.first) << f.name;
                    EXPECT_EQ(crc_of(got.data), want->second.second) << f.name;
                }
            }
        }
    }
    // What the independent dump of the older archive states of its compressed file.
    EXPECT_NE(test::read_file(test::fixtures() / "rar2/rar15-comment.rar.exp").find("crc=0xe27f07a9"), std::string::npos);
    EXPECT_EQ(kept_files("rar2/rar15-comment.rar").front().crc, 0xe27f07a9u);
}

// The archive comment of the older archives, compressed with the same method inside the main
// header (a block of its own: unpacked size, version, method, the CRC's low 16 bits, the data),
// decodes to the text the independent dump of each shows.
TEST(Rar15KeptArchives, OldStyleCommentsDecodeToTheDumpedText) {
    for (const char* fixture : {"rar2/rar15-comment.rar", "rar2/rar15-comment-lock.rar"}) {
        SCOPED_TRACE(fixture);
        const std::string archive = test::read_file(test::fixtures() / fixture);
        const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(archive.at(at)); };
        const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(byte(at) | byte(at + 1) << 8); };
        constexpr std::size_t kBlock = 7 + 13;  // after the marker and the main header's fields
        ASSERT_EQ(byte(kBlock + 2), 0x75);
        ASSERT_EQ(byte(kBlock + 9), 15);
        const std::size_t size = u16(kBlock + 5);
        ASSERT_GE(size, 13u);
        const std::string packed = archive.substr(kBlock + 13, size - 13);
        auto unpacker = unpacker_for(1);
        const Decoded got = decode_file(*unpacker, packed, u16(kBlock + 7), false);
        ASSERT_FALSE(got.error.has_value()) << got.error->text();
        EXPECT_EQ(crc_of(got.data) & 0xFFFF, u16(kBlock + 11));
        const std::string dump = test::read_file(test::fixtures() / (std::string(fixture) + ".exp"));
        EXPECT_NE(dump.find("comment='" + got.data + "'"), std::string::npos) << got.data;
        EXPECT_EQ(got.data, "RARcomment -----");
    }
}

// A file that is not solid starts from a fresh state whatever came before; a solid one goes on
// from the ranks, averages and window the file before left, so the same packed bytes then give
// other bytes.
TEST(Rar15KeptArchives, SolidFilesGoOnFromTheStateBefore) {
    const auto files = kept_files("rar15/doc_154_best.rar");
    ASSERT_GE(files.size(), 2u);
    auto unpacker = unpacker_for(1);
    ASSERT_FALSE(decode_file(*unpacker, files[0].packed, files[0].size, false).error.has_value());
    const Decoded fresh = decode_file(*unpacker, files[1].packed, files[1].size, false);
    ASSERT_FALSE(fresh.error.has_value());
    EXPECT_EQ(crc_of(fresh.data), files[1].crc);
    const Decoded carried = decode_file(*unpacker, files[1].packed, files[1].size, true);
    EXPECT_TRUE(carried.error.has_value() || crc_of(carried.data) != files[1].crc);
    const Decoded again = decode_file(*unpacker, files[1].packed, files[1].size, false);
    ASSERT_FALSE(again.error.has_value());
    EXPECT_EQ(again.data, fresh.data);
}

// Cut short, the stream ends in UnexpectedEof (or, cut inside the last flag bits, in bytes that
// miss their CRC); with any one bit flipped it fails cleanly or decodes to some bytes. Run under
// the sanitizers this also shows nothing is read or written out of bounds.
TEST(Rar15KeptArchives, DamagedFormsFailCleanly) {
    const auto files = kept_files("rar15/readme_154_normal.rar");
    ASSERT_EQ(files.size(), 1u);
    const KeptFile& f = files.front();
    std::size_t cut_short = 0;
    for (std::size_t cut = 0; cut < f.packed.size(); ++cut) {
        auto unpacker = unpacker_for(1);
        const Decoded got = decode_file(*unpacker, f.packed.substr(0, cut), f.size, false);
        if (!got.error) {
            EXPECT_EQ(got.data.size(), f.size);
            EXPECT_NE(crc_of(got.data), f.crc) << "cut at " << cut;
            continue;
        }
        EXPECT_TRUE(got.error->kind() == IoKind::UnexpectedEof || got.error->kind() == IoKind::InvalidData)
            << "cut at " << cut << ": " << got.error->text();
        if (got.error->kind() == IoKind::UnexpectedEof) ++cut_short;
    }
    EXPECT_GT(cut_short, f.packed.size() * 9 / 10);
    for (std::size_t bit = 0; bit < f.packed.size() * 8; ++bit) {
        std::string flipped = f.packed;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        auto unpacker = unpacker_for(1);
        const Decoded got = decode_file(*unpacker, flipped, f.size, false);
        EXPECT_LE(got.data.size(), f.size);
        if (got.error) {
            EXPECT_TRUE(got.error->kind() == IoKind::UnexpectedEof || got.error->kind() == IoKind::InvalidData)
                << got.error->text();
        }
    }
}

// Nothing past the stated size is handed out, and a file of no bytes reads no input at all.
TEST(Rar15KeptArchives, OutputStopsAtTheStatedSize) {
    const auto files = kept_files("rar15/readme_154_normal.rar");
    ASSERT_EQ(files.size(), 1u);
    auto unpacker = unpacker_for(1);
    const Decoded whole = decode_file(*unpacker, files[0].packed, files[0].size, false);
    ASSERT_FALSE(whole.error.has_value());
    ASSERT_EQ(test::sha256_hex(whole.data), test::kRar15ReadmeSha256);
    const Decoded part = decode_file(*unpacker, files[0].packed, 100, false);
    ASSERT_FALSE(part.error.has_value());
    EXPECT_EQ(part.data, whole.data.substr(0, 100));
    const Decoded none = decode_file(*unpacker, "", 0, false);
    EXPECT_FALSE(none.error.has_value());
    EXPECT_TRUE(none.data.empty());
}

}  // namespace
}  // namespace ravelbox::rar
