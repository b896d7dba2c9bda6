// The RAR 2.0 decoder: the archives kept with the tests decode to the checksums their headers
// and an independent dump of them state; their damaged forms fail without harm; and streams
// written here reach the multimedia mode, table changes and solid state the archives do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/rar/rar20_audio.h"
#include "codecs/rar/rar20_unpack.h"
#include "codecs/rar/rar20_stream_writer.h"
#include "support/piece_reader.h"
#include "support/rar_packed.h"
#include "support/test_support.h"

namespace ravelbox::rar {
namespace {

using test::Decoded;
using test::decode_file;

namespace fs = std::filesystem;
using craft::BitWriter;


std::unique_ptr<Unpacker> unpacker_for(std::uint64_t window) {
    auto made = make_rar20_unpacker(window);
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
}

std::uint32_t crc_of(std::string_view data) {
    return crc32_update(0, std::as_bytes(std::span(data.data(), data.size())));
}

// ---- The archives kept with the tests ----

// A packed stream kept in an archive and what it decodes to.
struct KeptStream {
    std::string name;
    std::string packed;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool crc16 = false;  // old-style comments keep the low 16 bits of the CRC-32 only
};

// The archive comment of a RAR 1.5-2.x archive, kept in the old form inside the main header:
// a block of its own with the unpacked size, the version and method, the CRC and the data.
std::optional<KeptStream> old_comment(const std::string& archive, unsigned version) {
    constexpr std::size_t kMain = 7;
    if (archive.size() < kMain + 13 + 13) return std::nullopt;
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(archive[at]); };
    const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(byte(at) | byte(at + 1) << 8); };
    if (byte(kMain + 2) != 0x73 || !(u16(kMain + 3) & 0x02)) return std::nullopt;
    const std::size_t block = kMain + 13;
    if (byte(block + 2) != 0x75) return std::nullopt;
    const unsigned size = u16(block + 5);
    if (size < 13 || block + size > archive.size() || byte(block + 9) != version || byte(block + 10) == 0x30)
        return std::nullopt;
    KeptStream out;
    out.size = u16(block + 7);
    out.crc = u16(block + 11);
    out.crc16 = true;
    out.packed = archive.substr(block + 13, size - 13);
    return out;
}

// Every compressed RAR 2.0 stream of an archive: its comment and, with `files`, its files.
std::vector<KeptStream> kept_streams(const std::string& fixture, bool files) {
    std::vector<KeptStream> out;
    const fs::path path = ravelbox::test::fixtures() / fixture;
    if (auto comment = old_comment(ravelbox::test::read_file(path), 20)) {
        comment->name = fixture + " comment";
        out.push_back(*comment);
    }
    if (!files) return out;
    const std::vector<fs::path> volumes{path};
    for (const auto& file : ravelbox::test::rar_packed_files(volumes)) {
        const auto& h = file.header;
        if (h.directory || h.method == 0x30 || h.encrypted) continue;
        EXPECT_EQ(h.unpack_version, 20) << h.name;
        out.push_back({fixture + " " + h.name,
                       std::string(reinterpret_cast<const char*>(file.packed.data()), file.packed.size()),
                       h.unpacked_size, h.crc, false});
    }
    return out;
}

std::vector<KeptStream> all_kept_streams() {
    std::vector<KeptStream> out;
    // The second archive's files are stored; its comment is compressed. (Our header reader
    // refuses that archive's main header with its old-style comment, so its files are not read.)
    for (const auto& [fixture, files] : {std::pair{"rar2/rar2-unix-owner.rar", true},
                                          std::pair{"rar2/rar202-comment-nopsw.rar", false}}) {
        auto some = kept_streams(fixture, files);
        out.insert(out.end(), some.begin(), some.end());
    }
    return out;
}

TEST(Rar20KeptArchives, DecodeToTheirChecksums) {
    const auto streams = all_kept_streams();
    ASSERT_EQ(streams.size(), 2u);  // the owner archive's file and the other's comment
    for (const auto& s : streams) {
        auto unpacker = unpacker_for(1 << 20);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{65536}}) {
            const Decoded got = decode_file(*unpacker, s.packed, s.size, false, chunk);
            ASSERT_FALSE(got.error.has_value()) << s.name << ": " << got.error->text();
            ASSERT_EQ(got.data.size(), s.size) << s.name;
            EXPECT_EQ(s.crc16 ? crc_of(got.data) & 0xFFFF : crc_of(got.data), s.crc) << s.name;
        }
    }
    // What the independent dump shows of them.
    const auto comment = std::find_if(streams.begin(), streams.end(),
                                      [](const KeptStream& s) { return s.name.find("comment") != std::string::npos; });
    ASSERT_NE(comment, streams.end());
    auto unpacker = unpacker_for(1 << 20);
    EXPECT_EQ(decode_file(*unpacker, comment->packed, comment->size, false).data, "RARcomment");
    EXPECT_NE(ravelbox::test::read_file(ravelbox::test::fixtures() / "rar2/rar2-unix-owner.rar.exp").find("crc=0x7e3265a8"),
              std::string::npos);
}

// Cut short, every kept stream ends in UnexpectedEof or a wrong result; with any one bit flipped
// it fails, or decodes to some bytes, and never reads or writes out of bounds (sanitizer build).
TEST(Rar20KeptArchives, DamagedFormsFailCleanly) {
    for (const auto& s : all_kept_streams()) {
        for (std::size_t cut = 0; cut < s.packed.size(); ++cut) {
            auto unpacker = unpacker_for(1);
            const Decoded got = decode_file(*unpacker, s.packed.substr(0, cut), s.size, false);
            if (!got.error) {
                EXPECT_EQ(got.data.size(), s.size);
                continue;
            }
            EXPECT_TRUE(got.error->kind() == IoKind::UnexpectedEof || got.error->kind() == IoKind::InvalidData)
                << s.name << " cut at " << cut << ": " << got.error->text();
        }
        for (std::size_t bit = 0; bit < s.packed.size() * 8; ++bit) {
            std::string flipped = s.packed;
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            auto unpacker = unpacker_for(1);
            const Decoded got = decode_file(*unpacker, flipped, s.size, false);
            EXPECT_LE(got.data.size(), s.size);
            if (got.error) {
                EXPECT_TRUE(got.error->kind() == IoKind::UnexpectedEof || got.error->kind() == IoKind::InvalidData)
                    << got.error->text();
            }
        }
    }
}

// ---- Streams written here ----

using craft::Rar20Stream;

// What a match appends to `out`, byte by byte as overlapping matches need; zeros before the start.
void model_copy(std::string& out, std::uint32_t length, std::uint32_t distance) {
    for (std::uint32_t i = 0; i < length; ++i)
        out.push_back(distance <= out.size() ? out[out.size() - distance] : '\0');
}

Decoded decode_stream(const Rar20Stream& stream, std::uint64_t size, std::uint64_t window = 1) {
    auto unpacker = unpacker_for(window);
    return decode_file(*unpacker, stream.bytes(), size, false, 1000);
}

TEST(Rar20Streams, EveryKindOfMatch) {
    Rar20Stream s;
    std::string want = "abcdefghij";
    s.lz_tables(false).literals(want);
    s.match(4, 10);  // abcd
    model_copy(want, 4, 10);
    s.match(9, 1);  // an overlapping run of 'd'
    model_copy(want, 9, 1);
    s.short_match(3);
    model_copy(want, 2, 3);
    s.short_match(200);  // before the start: zeros
    model_copy(want, 2, 200);
    // Distances so far, newest first: 200, 3, 1, 10.
    s.repeat(3, 5, 10);
    model_copy(want, 5, 10);  // the oldest becomes the newest: 10, 200, 3, 1
    s.repeat(2, 3, 3);
    model_copy(want, 3, 3);
    s.last_match();  // the last match again: 3 bytes from 3
    model_copy(want, 3, 3);
    s.repeat(0, 257, 3);  // the longest for a near repeated distance
    model_copy(want, 257, 3);
    // Far distances cost a byte of length each, at 0x2000 and at 0x40000.
    s.match(258, 0x2000);
    model_copy(want, 258, 0x2000);
    s.match(260, 0x40000);
    model_copy(want, 260, 0x40000);
    s.repeat(0, 7, 0x40000);  // after a repeated distance past 0x100 and the others as well
    model_copy(want, 7, 0x40000);
    s.match(5, 1 << 20);  // the farthest distance
    model_copy(want, 5, 1 << 20);
    s.literals("end");
    want += "end";

    for (std::uint64_t window : {std::uint64_t{1}, std::uint64_t{2} << 20}) {
        const Decoded got = decode_stream(s, want.size(), window);
        ASSERT_FALSE(got.error.has_value()) << got.error->text();
        EXPECT_EQ(got.data, want);
    }
}

TEST(Rar20Streams, NewTablesMidStreamAddToTheOldLengths) {
    // A code where literals are short and most other symbols absent, to use the zero runs.
    std::vector<std::uint8_t> main(298, 0), distance(48, 0), repeat(28, 0);
    for (int b = 0; b < 256; ++b) main[b] = 8;
    main[256] = main[269] = 0;
    std::vector<std::uint8_t> main2 = main;
    main2[269] = 1;  // the new code: symbol 269 alone in the first bit, literals at 9 bits
    for (int b = 0; b < 256; ++b) main2[b] = 9;
    main[269] = 9;
    main[0] = 9;  // make room for 269 in the first code: literal 0 and 269 share 8-bit space
    main[1] = 0;
    std::vector<std::uint8_t> distance2(48, 6), repeat2(28, 5);
    main2[255] = 0;
    main2[270] = 9;  // a match slot in the place of literal 255

    Rar20Stream s;
    s.lz_tables(false, main, distance, repeat).literals("first ");
    s.new_tables().lz_tables(true, main2, distance2, repeat2).literals("second");
    s.match(3, 6);  // length slot 0, the only one the new code has
    s.new_tables().lz_tables(false).literals("!");
    const std::string want = "first secondsec!";
    const Decoded got = decode_stream(s, want.size());
    ASSERT_FALSE(got.error.has_value()) << got.error->text();
    EXPECT_EQ(got.data, want);
}

// The byte each channel should give, turned into the differences the predictor needs: the
// prediction does not depend on the difference, so decoding 0 on a copy of the state finds it.
std::vector<unsigned> audio_codes(const std::string& bytes, unsigned channels, Rar20AudioState& state,
                                  unsigned& channel) {
    std::vector<unsigned> codes;
    for (char c : bytes) {
        Rar20AudioState trial = state;
        const unsigned predicted = rar20_audio_decode(trial, channel, 0);
        const unsigned code = (predicted - static_cast<std::uint8_t>(c)) & 0xFF;
        EXPECT_EQ(rar20_audio_decode(state, channel, code), static_cast<std::uint8_t>(c));
        codes.push_back(code);
        channel = (channel + 1) % channels;
    }
    return codes;
}

TEST(Rar20Audio, TheWeightsLearnASteadySlope) {
    // One channel rising by 3 a byte: once the weight of the last delta reaches a whole step,
    // every prediction is right and every difference is 0.
    Rar20AudioState state;
    unsigned channel = 0;
    std::string ramp;
    for (int i = 0; i < 2000; ++i) ramp.push_back(static_cast<char>(i * 3));
    const auto codes = audio_codes(ramp, 1, state, channel);
    EXPECT_NE(codes[1], 0u);
    EXPECT_TRUE(std::all_of(codes.end() - 200, codes.end(), [](unsigned c) { return c == 0; }));
    EXPECT_EQ(state.channels[0].weights[0], 8);

    // The weights stay within their bounds however the input moves.
    Rar20AudioState noisy;
    for (unsigned i = 0; i < 5000; ++i) rar20_audio_decode(noisy, i % 3, (i * 7919) & 0xFF);
    for (const auto& c : noisy.channels)
        for (int k : c.weights) EXPECT_TRUE(k >= -17 && k <= 16) << k;
}

TEST(Rar20Streams, MultimediaChannelsThenLz) {
    for (unsigned channels : {1U, 2U, 3U, 4U}) {
        std::string want;
        for (int i = 0; i < 600; ++i) {
            const unsigned c = static_cast<unsigned>(i) % channels;
            want.push_back(static_cast<char>(c * 50 + (i / channels) * (c + 1) + (i % 7)));
        }
        Rar20AudioState state;
        unsigned channel = 0;
        Rar20Stream s;
        s.audio_tables(channels, false);
        for (unsigned code : audio_codes(want.substr(0, 300), channels, state, channel)) s.audio_code(code);
        // New multimedia tables keep the channel and the predictors.
        s.new_tables().audio_tables(channels, true);
        for (unsigned code : audio_codes(want.substr(300), channels, state, channel)) s.audio_code(code);
        s.new_tables().lz_tables(false).literals("lz").match(10, 600);
        want += "lz" + want.substr(2, 10);
        const Decoded got = decode_stream(s, want.size());
        ASSERT_FALSE(got.error.has_value()) << channels << ": " << got.error->text();
        EXPECT_EQ(got.data, want) << channels << " channels";
    }
}

TEST(Rar20Streams, SolidFilesKeepWindowDistancesAndTables) {
    // The first file ends with the second's tables; the second starts without any.
    std::vector<std::uint8_t> main(298, 9), distance(48, 6), repeat(28, 5);
    main[0] = 0;  // a different code, so decoding with the old one would go wrong
    Rar20Stream first;
    first.lz_tables(false).literals("solid data ").match(4, 5);
    first.new_tables().lz_tables(true, main, distance, repeat);
    first.raw(0, 32);  // padding a writer leaves, so enough input follows the tables' symbol
    Rar20Stream second;
    second.lz_tables(true, main, distance, repeat);  // the writer's view of the codes only
    const std::size_t header_bits = second.bits();
    second.repeat(0, 4, 5).match(5, 19).literals("!");
    const std::string rest = second.bytes();
    // The second file's own data: what follows its tables, realigned to the first bit.
    craft::BitWriter body;
    for (std::uint64_t bit = header_bits; bit < second.bits(); ++bit)
        body.put((static_cast<std::uint8_t>(rest[bit / 8]) >> (7 - bit % 8)) & 1, 1);

    auto unpacker = unpacker_for(1);
    const Decoded one = decode_file(*unpacker, first.bytes(), 15, false);
    ASSERT_FALSE(one.error.has_value()) << one.error->text();
    EXPECT_EQ(one.data, "solid data data");
    const Decoded two = decode_file(*unpacker, body.bytes(), 10, true);
    ASSERT_FALSE(two.error.has_value()) << two.error->text();
    EXPECT_EQ(two.data, " datsolid!");

    // Not solid, the same data has no tables to start from.
    const Decoded fresh = decode_file(*unpacker, body.bytes(), 10, false);
    EXPECT_TRUE(fresh.error.has_value() || fresh.data != " datsolid!");
}

TEST(Rar20Streams, DamagedStreamsFailCleanly) {
    Rar20Stream good;
    good.lz_tables(false).literals("some text ").match(20, 10).repeat(0, 5, 10).short_match(4);
    const std::size_t size = 37;
    {
        const Decoded got = decode_stream(good, size);
        ASSERT_FALSE(got.error.has_value()) << got.error->text();
        ASSERT_EQ(got.data.size(), size);
    }
    // Cut anywhere: cut short.
    for (std::size_t cut = 0; cut < good.bytes().size(); ++cut) {
        auto unpacker = unpacker_for(1);
        const Decoded got = decode_file(*unpacker, good.bytes().substr(0, cut), size, false);
        ASSERT_TRUE(got.error.has_value()) << cut;
        EXPECT_EQ(got.error->kind(), IoKind::UnexpectedEof) << cut << ": " << got.error->text();
    }
    struct Case {
        const char* name;
        std::string stream;
    };
    std::vector<Case> cases;
    {
        Rar20Stream s;  // a level code with too many short codes
        s.raw(0, 2);
        for (int i = 0; i < 19; ++i) s.raw(1, 4);
        s.raw(0, 32);
        cases.push_back({"over-subscribed level code", s.bytes()});
    }
    {
        Rar20Stream s;  // a repeat of the previous length with none before it
        s.raw(0, 2);
        for (int i = 0; i < 19; ++i) s.raw(5, 4);
        s.raw(16, 5).raw(0, 32);
        cases.push_back({"repeat first", s.bytes()});
    }
    {
        Rar20Stream s;  // every main symbol one bit long
        s.lz_tables(false, std::vector<std::uint8_t>(298, 1)).raw(0, 32);
        cases.push_back({"over-subscribed main code", s.bytes()});
    }
    {
        Rar20Stream s;  // a repeated distance before any distance was sent
        s.lz_tables(false).repeat(1, 4, 1).raw(0, 32);
        cases.push_back({"repeat without distance", s.bytes()});
    }
    {
        std::vector<std::uint8_t> main(298, 0);
        main[65] = 1;  // one symbol only: the other half of the code space is no symbol
        Rar20Stream s;
        s.lz_tables(false, main).literal(65).raw(1, 1).raw(0, 32);
        cases.push_back({"code of no symbol", s.bytes()});
    }
    for (const auto& c : cases) {
        auto unpacker = unpacker_for(1);
        const Decoded got = decode_file(*unpacker, c.stream, 100, false);
        ASSERT_TRUE(got.error.has_value()) << c.name;
        EXPECT_EQ(got.error->kind(), IoKind::InvalidData) << c.name << ": " << got.error->text();
    }
}

TEST(Rar20Streams, OutputStopsAtTheStatedSize) {
    // A stream whose symbols would go on: only the stated bytes come out, the last match cut.
    Rar20Stream s;
    s.lz_tables(false).literals("xy").match(200, 2).match(200, 2);
    const Decoded got = decode_stream(s, 101);
    ASSERT_FALSE(got.error.has_value()) << got.error->text();
    EXPECT_EQ(got.data.size(), 101u);
    EXPECT_EQ(got.data.substr(96), "xyxyx");
}

}  // namespace
}  // namespace ravelbox::rar
