// PPMd variant I (ZIP method 98) decoding, checked against archives 7zz writes at test time and
// read through the ZIP reader's entry streams, which check each entry's CRC.
#include "codecs/ppmd8_decoder.h"
#include "codecs/ppmd8_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/bytes.h"
#include "formats/zip/zip_reader.h"
#include "support/test_support.h"
#include "common/source.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// Data with many distinct contexts, so that a small model memory fills: words of a large made-up
// vocabulary, numbers, little binary records and stretches of noise.
std::string varied(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> vocabulary(3000);
    for (auto& w : vocabulary) {
        const std::size_t len = 2 + rng() % 9;
        for (std::size_t i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % 26);
    }
    std::string out;
    out.reserve(size + 64);
    std::uint32_t counter = rng();
    while (out.size() < size) {
        switch (rng() % 8) {
        case 0: out += std::to_string(rng() % 100000) + ' '; break;
        case 1:
            for (int i = 0; i < 4; ++i) {
                counter += 1 + rng() % 3;
                out.append(reinterpret_cast<const char*>(&counter), 4);
            }
            break;
        case 2:
            for (int i = 0, n = static_cast<int>(rng() % 24); i < n; ++i) out += static_cast<char>(rng());
            break;
        default: out += vocabulary[rng() % vocabulary.size()] + (rng() % 9 == 0 ? ".\n" : " "); break;
        }
    }
    out.resize(size);
    return out;
}

// The restoration method written in the method-98 header of the archive's first entry.
unsigned restore_method_of(const fs::path& zip) {
    const std::string bytes = read_file(zip);
    const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
    const std::size_t data = 30 + load_le16(p + 26) + load_le16(p + 28);
    return load_le16(p + data) >> 12;
}

std::map<std::string, std::string> read_entries(const fs::path& zip) {
    std::map<std::string, std::string> out;
    auto source = open_file_source(zip);
    EXPECT_TRUE(source);
    if (!source) return out;
    auto reader = ZipReader::open(std::move(*source));
    EXPECT_TRUE(reader) << reader.error().text;
    if (!reader) return out;
    for (std::size_t i = 0; i < reader->size(); ++i) {
        const auto& record = reader->entries()[i];
        EXPECT_EQ(record.method, 98) << record.name;
        auto entry = reader->open_entry(i, std::nullopt);
        EXPECT_TRUE(entry) << record.name << ": " << entry.error().text;
        if (!entry) continue;
        std::vector<std::byte> data;
        auto r = (*entry)->read_to_end(data);
        EXPECT_TRUE(r) << record.name << ": " << (r ? "" : r.error().text());
        out[std::string(record.name)] = std::string(as_chars(data));
    }
    return out;
}

struct ArchiveCase {
    const char* name;
    const char* method;  // the -mm value and any other switches
    std::size_t size;
    bool text;
    unsigned restore;  // the restoration method 7zz is expected to choose
};

TEST(Ppmd8, DecodesWhat7zzWrites) {
    const ArchiveCase cases[] = {
        {"order 2, small memory, text", "-mm=PPMd:o=2:mem=1m", 1'500'000, true, 0},
        {"order 8, 16 MiB", "-mm=PPMd:o=8:mem=16m", 1'000'000, true, 0},
        {"order 8, memory fills", "-mm=PPMd:o=8:mem=1m", 1'500'000, true, 0},
        {"order 16, memory fills, binary", "-mm=PPMd:o=16:mem=1m", 1'500'000, false, 0},
        {"cut-off restoration", "-mm=PPMd:mem=1m -mx=9", 1'500'000, true, 1},
        {"cut-off restoration, order 16", "-mm=PPMd:o=16:mem=1m -mx=9", 1'500'000, false, 1},
    };
    std::uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string content;
        if (c.text) {
            content = varied(c.size, seed++);
        } else {
            content = varied(c.size / 2, seed++);
            content += pseudo_random(c.size / 8, seed++);
            content += varied(c.size / 2, seed++);
        }
        write_file(dir.path() / "data.bin", content);
        const fs::path zip = dir.path() / "a.zip";
        run_ok(std::string("7zz a -bd -tzip ") + c.method + " " + shell_quote(zip.string()) + " data.bin >/dev/null", dir.path());
        EXPECT_EQ(restore_method_of(zip), c.restore);
        const auto entries = read_entries(zip);
        ASSERT_EQ(entries.count("data.bin"), 1u);
        EXPECT_TRUE(entries.at("data.bin") == content) << "decoded data differs";
    }
}

TEST(Ppmd8, DecodesTinyFiles) {
    TempDir dir;
    write_file(dir.path() / "empty", "");
    write_file(dir.path() / "one", "x");
    write_file(dir.path() / "two", std::string("\xff\x00", 2));
    write_file(dir.path() / "run", std::string(100'000, 'a'));
    const fs::path zip = dir.path() / "a.zip";
    run_ok("7zz a -bd -tzip -mm=PPMd:o=4:mem=1m " + shell_quote(zip.string()) + " empty one two run >/dev/null", dir.path());
    auto source = open_file_source(zip);
    ASSERT_TRUE(source);
    auto reader = ZipReader::open(std::move(*source));
    ASSERT_TRUE(reader);
    std::map<std::string, std::string> got;
    for (std::size_t i = 0; i < reader->size(); ++i) {
        auto entry = reader->open_entry(i, std::nullopt);
        ASSERT_TRUE(entry) << reader->entries()[i].name;
        std::vector<std::byte> data;
        ASSERT_TRUE((*entry)->read_to_end(data)) << reader->entries()[i].name;
        got[std::string(reader->entries()[i].name)] = std::string(as_chars(data));
    }
    EXPECT_EQ(got["empty"], "");
    EXPECT_EQ(got["one"], "x");
    EXPECT_EQ(got["two"], std::string("\xff\x00", 2));
    EXPECT_EQ(got["run"], std::string(100'000, 'a'));
}

IoResult<std::string> decode(std::string packed, std::uint64_t size) {
    auto dec = make_ppmd8_zip_decoder(memory_reader(std::move(packed)), size);
    if (!dec) return tl::unexpected(dec.error());
    std::vector<std::byte> out;
    auto r = (*dec)->read_to_end(out);
    if (!r) return tl::unexpected(r.error());
    return std::string(as_chars(out));
}

std::string header(unsigned order, unsigned mib, unsigned restore) {
    const unsigned v = (order - 1) | (mib - 1) << 4 | restore << 12;
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

TEST(Ppmd8, RefusesBadHeaders) {
    struct Case {
        const char* name;
        std::string packed;
    };
    const Case cases[] = {
        {"no header", ""},
        {"half a header", std::string(1, '\x07')},
        {"order 1", header(1, 1, 0) + std::string(16, '\0')},
        {"freezing restoration", header(6, 1, 2) + std::string(16, '\0')},
        {"unknown restoration", header(6, 1, 9) + std::string(16, '\0')},
    };
    for (const auto& c : cases) {
        auto dec = make_ppmd8_zip_decoder(memory_reader(c.packed), 100);
        ASSERT_FALSE(dec) << c.name;
        EXPECT_EQ(dec.error().kind(), IoKind::InvalidData) << c.name;
    }
}

// The packed stream of the archive's first entry, header included.
std::string packed_entry(const fs::path& zip) {
    const std::string bytes = read_file(zip);
    const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
    const std::size_t data = 30 + load_le16(p + 26) + load_le16(p + 28);
    return bytes.substr(data, load_le32(p + 18));
}

TEST(Ppmd8, TruncatedAndBrokenStreamsFail) {
    TempDir dir;
    const std::string content = varied(200'000, 77);
    write_file(dir.path() / "d", content);
    const fs::path zip = dir.path() / "a.zip";
    run_ok("7zz a -bd -tzip -mm=PPMd:o=6:mem=1m " + shell_quote(zip.string()) + " d >/dev/null", dir.path());
    const std::string packed = packed_entry(zip);
    ASSERT_EQ(decode(packed, content.size()).value_or(""), content);

    // Cut anywhere, the stream runs dry before the size is reached.
    for (std::size_t keep : {std::size_t{2}, std::size_t{5}, packed.size() / 3, packed.size() - 5}) {
        auto r = decode(packed.substr(0, keep), content.size());
        ASSERT_FALSE(r) << "kept " << keep;
        EXPECT_EQ(r.error().kind(), IoKind::InvalidData) << "kept " << keep;
    }
    // A code of all ones cannot start a stream.
    auto r = decode(header(6, 1, 0) + std::string(8, '\xff'), 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::InvalidData);
}

std::string encode(const std::string& content, unsigned order, unsigned mib, ppmd8::RestoreMethod restore) {
    auto enc = Ppmd8ZipEncoder::create(order, mib, restore);
    EXPECT_TRUE(enc);
    if (!enc) return {};
    const auto head = (*enc)->zip_header();
    std::vector<std::byte> out(head.begin(), head.end());
    // In uneven pieces, as a writer hands them over.
    for (std::size_t pos = 0, step = 1; pos < content.size(); pos += step, step = step * 3 % 70'001 + 1)
        (*enc)->encode(as_bytes(std::string_view(content).substr(pos, step)), out);
    (*enc)->finish(out);
    return std::string(as_chars(out));
}

// The encoder makes the very bytes 7zz makes for the same parameters, so the memory's filling,
// restarting and cutting off match the reference exactly on both sides.
TEST(Ppmd8, EncoderMatches7zzByteForByte) {
    const ArchiveCase cases[] = {
        {"restart", "-mm=PPMd:o=8:mem=1m", 1'200'000, true, 0},
        {"cut-off", "-mm=PPMd:o=12:mem=1m -mx=9", 1'200'000, false, 1},
    };
    std::uint32_t seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string content = varied(c.size / 2, seed++);
        if (!c.text) content += pseudo_random(c.size / 10, seed++);
        content += varied(c.size / 2, seed++);
        write_file(dir.path() / "d", content);
        const fs::path zip = dir.path() / "a.zip";
        run_ok(std::string("7zz a -bd -tzip ") + c.method + " " + shell_quote(zip.string()) + " d >/dev/null", dir.path());
        const std::string reference = packed_entry(zip);
        const unsigned props = load_le16(reinterpret_cast<const std::byte*>(reference.data()));
        ASSERT_EQ(props >> 12, c.restore);
        const std::string ours = encode(content, (props & 15) + 1, ((props >> 4) & 0xFF) + 1,
                                        static_cast<ppmd8::RestoreMethod>(props >> 12));
        EXPECT_EQ(ours.size(), reference.size());
        std::size_t d = 0;
        while (d < ours.size() && d < reference.size() && ours[d] == reference[d]) ++d;
        EXPECT_TRUE(ours == reference) << "packed streams differ from byte " << d << " of " << reference.size();
    }
}

TEST(Ppmd8, EncoderRoundTrips) {
    struct Case {
        unsigned order;
        ppmd8::RestoreMethod restore;
        std::string content;
    };
    const Case cases[] = {
        {2, ppmd8::RestoreMethod::CutOff, varied(900'000, 91)},
        {16, ppmd8::RestoreMethod::CutOff, varied(900'000, 92) + pseudo_random(100'000, 93)},
        {16, ppmd8::RestoreMethod::Restart, pseudo_random(300'000, 94)},
        {5, ppmd8::RestoreMethod::CutOff, "a"},
        {5, ppmd8::RestoreMethod::Restart, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << ", size " << c.content.size());
        const std::string packed = encode(c.content, c.order, 1, c.restore);
        auto back = decode(packed, c.content.size());
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_TRUE(*back == c.content);
    }
}

}  // namespace
}  // namespace ravelbox::test
