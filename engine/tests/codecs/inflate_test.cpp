// Raw inflate: the same bytes as zlib's own inflate for every level, strategy, input piece and
// read size; the bytes past a stream's end given back; damaged and cut-short data failing in the
// words each container has always used.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <string>
#include <vector>

#include "codecs/inflate.h"
#include "codecs/decoder_test_util.h"
#include "formats/sevenz/sevenz_coders.h"
#include "formats/zip/zip_methods.h"

namespace ravelbox::test {
namespace {

// Text with long matches, incompressible bytes and a long run: every block type and distance.
std::string sample() {
    // The total of 290,000 bytes is many times deflate's 32 KiB window and more than the 65,535
    // bytes one stored block can hold, so level 0 has to split it into several blocks.
    return pseudo_random(150'000, 3, true) + pseudo_random(40'000, 4) + std::string(70'000, 'z') +
           pseudo_random(30'000, 5, true);
}

// Drains the reader until a read gives 0 bytes, which is taken as the end, so `chunk` must be
// above 0. On a failure only the error comes back and the bytes decoded before it are dropped.
IoResult<std::string> read_all(Reader& reader, std::size_t chunk) {
    std::string out;
    std::vector<std::byte> buf(chunk);
    for (;;) {
        auto n = reader.read(buf);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return out;
        out.append(as_chars(std::span(buf).first(*n)));
    }
}

TEST(Inflate, GivesZlibsBytesAtEveryLevelPieceAndReadSize) {
    const std::string data = sample();
    struct Sizes {
        std::size_t piece;  // most bytes the packed source gives per read
        std::size_t read;   // the caller's buffer
    };
    // The pairs are chosen, not crossed. A piece of 1 splits every header field and code that is
    // longer than a byte between source reads. A read size of 1 or 3 makes a match, which can be
    // up to 258 bytes long, stop and resume over many calls.
    const Sizes sizes[] = {{SIZE_MAX, 1 << 20}, {1, 65536}, {7, 3}, {4096, 1}, {65536, 17}, {SIZE_MAX, 32768}};
    struct Made {
        int level;
        int strategy;
    };
    std::vector<Made> made;
    for (int level = 0; level <= 9; ++level) made.push_back({level, Z_DEFAULT_STRATEGY});
    // Each strategy bends zlib's choice of codes: Z_HUFFMAN_ONLY emits no matches, Z_RLE only
    // matches at distance 1, and Z_FIXED keeps to the fixed code tables. The level stays at 6, as
    // the loop above has already covered the levels.
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) made.push_back({6, strategy});
    for (const Made& m : made) {
        const auto packed = zlib_deflate(data, m.level, m.strategy);
        for (const Sizes& s : sizes) {
            auto reader = make_inflate_reader(std::make_unique<CountingReader>(packed, s.piece));
            auto out = read_all(*reader, s.read);
            // This has to be an ASSERT, since the next check dereferences `out`. That check
            // compares inside EXPECT_TRUE so that a mismatch does not print both long strings.
            ASSERT_TRUE(out) << "level " << m.level << " strategy " << m.strategy << " piece " << s.piece << ": "
                             << out.error().text();
            EXPECT_TRUE(*out == data) << "level " << m.level << " strategy " << m.strategy << " piece " << s.piece
                                      << " read " << s.read;
        }
    }
    // Nothing at all compressed is one empty final block.
    auto empty = make_inflate_reader(std::make_unique<CountingReader>(zlib_deflate("", 6)));
    // The very first read must report the end and no error. An input with no packed bytes at all
    // is different: it fails as incomplete, as the "own words, empty" case below expects.
    auto out = read_all(*empty, 100);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(out->empty());
}

// Whatever framing follows a deflate stream (a gzip trailer, the next member) starts with the
// bytes the inflater read ahead, however the input was cut into pieces.
TEST(Inflate, GivesBackTheBytesReadPastTheStreamsEnd) {
    const std::string data = pseudo_random(90'000, 9, true);
    // These 18 bytes are more than the 8 that `ahead` can hold below, so the trailer can't come
    // back from the inflater alone.
    const std::string after = "TRAILER-0123456789";
    for (int level : {0, 1, 6, 9}) {
        auto packed = zlib_deflate(data, level);
        const std::size_t stream_size = packed.size();
        packed.insert(packed.end(), as_bytes(after).begin(), as_bytes(after).end());
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{8},
                                  std::size_t{64}, std::size_t{4096}, packed.size()}) {
            // A fresh inflater for each piece size, since its state carries over from one run to
            // the next.
            Inflater inflater;
            std::string out;
            std::vector<std::byte> buf(8192);
            std::size_t pos = 0;
            std::string rest;
            for (;;) {
                const std::size_t end = std::min(packed.size(), pos + piece);
                auto in = std::span(reinterpret_cast<const std::uint8_t*>(packed.data()) + pos, end - pos);
                // Counts what the inflater has accepted of this piece, including bytes it holds
                // but has not used for the stream.
                std::size_t taken = 0;
                Inflater::Step step;
                // One piece is offered until it is used up or the stream ends.
                do {
                    // `buf` is reused by each run, so what it produced is appended before the next
                    // one. The loop goes on after the input is used up for as long as output still
                    // comes: 90,000 bytes through a buffer of 8192 take at least 11 runs, even
                    // when the whole stream is offered at once.
                    step = inflater.run(in.subspan(taken), buf);
                    taken += step.consumed;
                    out.append(as_chars(std::span(buf).first(step.produced)));
                } while (step.status == Inflater::Status::Running && (taken < in.size() || step.produced > 0));
                ASSERT_NE(step.status, Inflater::Status::Corrupt) << "level " << level << " piece " << piece;
                if (step.status == Inflater::Status::Ended) {
                    std::array<std::uint8_t, 8> ahead{};
                    // Bytes held ahead were already counted in `taken`, so they come first and the
                    // untouched packed bytes follow. If 5 trailer bytes had been taken, `ahead`
                    // would give "TRAIL" and the rest of `packed` "ER-0123456789".
                    const std::size_t n = inflater.read_ahead(ahead);
                    rest.assign(reinterpret_cast<const char*>(ahead.data()), n);
                    rest.append(as_chars(std::span(packed).subspan(pos + taken)));
                    break;
                }
                // Still running after the last piece means the end was missed. Without this check
                // the loop would offer empty pieces forever.
                ASSERT_LT(end, packed.size()) << "level " << level << " piece " << piece << ": no end found";
                pos = end;
            }
            EXPECT_TRUE(out == data) << "level " << level << " piece " << piece;
            EXPECT_EQ(rest, after) << "level " << level << " piece " << piece << " stream " << stream_size;
        }
    }
}

// The reader of one method as a container opens it.
using Open = std::unique_ptr<Reader> (*)(std::vector<std::byte> packed);

// No wording is passed here, so the reader's own default texts are what the cases see.
std::unique_ptr<Reader> plain(std::vector<std::byte> packed) {
    return make_inflate_reader(std::make_unique<CountingReader>(std::move(packed), 1000));
}
std::unique_ptr<Reader> zip_entry(std::uint16_t method, std::vector<std::byte> packed) {
    auto r = open_zip_method(method, std::make_unique<CountingReader>(std::move(packed), 1000), 1'000'000);
    EXPECT_TRUE(r);
    // A null result is caught by the caller's ASSERT, which then names the case.
    return r ? std::move(*r) : nullptr;
}
std::unique_ptr<Reader> sevenz_coder(std::uint64_t id, std::vector<std::byte> packed) {
    SevenzCoder coder;
    coder.method = id;
    // Both method ids used below, 0x040108 and 0x040202, are three bytes long.
    coder.id_size = 3;
    std::vector<std::unique_ptr<Reader>> inputs;
    // Pushed rather than given in braces, because an initializer list would have to copy the
    // unique_ptr.
    inputs.push_back(std::make_unique<CountingReader>(std::move(packed), 1000));
    auto r = make_sevenz_coder(coder, std::move(inputs), SevenzDecodeOptions{}, 1'000'000);
    EXPECT_TRUE(r);
    return r ? std::move(*r) : nullptr;
}

TEST(Inflate, DamagedAndCutShortDataFailInEachContainersWords) {
    TempDir dir;
    const std::string data = pseudo_random(200'000, 12, true);
    const auto deflated = zlib_deflate(data, 6);
    const auto bzipped = pipe_through(dir, "bzip2 -c", data);
    auto half = [](std::vector<std::byte> b) {
        b.resize(b.size() / 2);
        return b;
    };
    // A final block of the reserved type 3.
    const std::vector<std::byte> reserved_block{std::byte{0x07}, std::byte{0}, std::byte{0}};
    // Flipping a byte is enough for bzip2, whose blocks carry a checksum. Raw deflate has none, so
    // a flipped byte might decode to wrong data without an error; its damaged cases use the
    // reserved block type instead.
    auto flipped = [](std::vector<std::byte> b) {
        b[b.size() / 2] ^= std::byte{0x55};
        return b;
    };
    struct Case {
        const char* name;
        Open open;
        std::vector<std::byte> packed;
        const char* text;
        IoKind kind;
    };
    // The kind is part of what each container promises, not just the text: cut-short deflate is
    // UnexpectedEof on its own and in 7z but InvalidData in zip, and damaged bzip2 is InvalidInput
    // in zip but InvalidData in 7z.
    const Case cases[] = {
        {"own words, damaged", plain, reserved_block, "corrupt deflate stream", IoKind::InvalidData},
        {"own words, cut short", plain, half(deflated), "incomplete deflate stream", IoKind::UnexpectedEof},
        {"own words, empty", plain, {}, "incomplete deflate stream", IoKind::UnexpectedEof},
        {"zip deflate, damaged", [](auto p) { return zip_entry(8, std::move(p)); }, reserved_block,
         "invalid deflate data", IoKind::InvalidData},
        {"zip deflate, cut short", [](auto p) { return zip_entry(8, std::move(p)); }, half(deflated),
         "deflate data ends early", IoKind::InvalidData},
        {"7z deflate, damaged", [](auto p) { return sevenz_coder(0x040108, std::move(p)); }, reserved_block,
         "Deflate data is corrupt", IoKind::InvalidData},
        {"7z deflate, cut short", [](auto p) { return sevenz_coder(0x040108, std::move(p)); }, half(deflated),
         "compressed data ends early", IoKind::UnexpectedEof},
        {"zip bzip2, damaged", [](auto p) { return zip_entry(12, std::move(p)); }, flipped(bzipped),
         "bzip2: invalid data", IoKind::InvalidInput},
        {"zip bzip2, cut short", [](auto p) { return zip_entry(12, std::move(p)); }, half(bzipped),
         "decompression not finished but EOF reached", IoKind::UnexpectedEof},
        {"7z bzip2, damaged", [](auto p) { return sevenz_coder(0x040202, std::move(p)); }, flipped(bzipped),
         "BZip2 data is corrupt", IoKind::InvalidData},
        {"7z bzip2, cut short", [](auto p) { return sevenz_coder(0x040202, std::move(p)); }, half(bzipped),
         "compressed data ends early", IoKind::UnexpectedEof},
    };
    for (const Case& c : cases) {
        auto reader = c.open(c.packed);
        ASSERT_TRUE(reader) << c.name;
        auto out = read_all(*reader, 4096);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error().text(), c.text) << c.name;
        EXPECT_EQ(out.error().kind(), c.kind) << c.name;
        // The failure stays: the decoder state behind it is gone.
        std::vector<std::byte> buf(16);
        // Returning 0 here would look like a normal end to a caller that reads on after the error.
        auto again = reader->read(buf);
        ASSERT_FALSE(again) << c.name;
        EXPECT_EQ(again.error().text(), c.text) << c.name;
    }
}

// A failure of the packed source is the reader's failure, unchanged.
TEST(Inflate, PassesTheSourcesFailureThrough) {
    class Failing final : public Reader {
    public:
        IoResult<std::size_t> read(std::span<std::byte>) override {
            return tl::unexpected(IoError::message(IoKind::Other, "disk gone"));
        }
    };
    // The wordings "x" and "y" are markers: if the reader took the source's failure for damaged or
    // cut-short data, one of them would show up in place of "disk gone".
    auto reader = make_inflate_reader(std::make_unique<Failing>(), FaultWording{IoError::invalid_data("x"), IoError::invalid_data("y")});
    std::vector<std::byte> buf(16);
    auto n = reader->read(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), "disk gone");
    // Both wordings are InvalidData, so the kind also shows that neither replaced the source's
    // error.
    EXPECT_EQ(n.error().kind(), IoKind::Other);
}

}  // namespace
}  // namespace ravelbox::test
