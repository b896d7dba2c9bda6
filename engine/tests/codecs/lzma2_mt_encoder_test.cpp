// The multi-threaded LZMA2 encoder: one stream liblzma decodes, the same bytes for any thread
// count, and matches that reach across the cut between chunks.
#include <gtest/gtest.h>
#include <lzma.h>

#include <array>
#include <string>
#include <vector>

#include "codecs/lzma2_mt_encoder.h"
#include "codecs/lzma_encoder.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

class VectorWriter final : public Writer {
public:
    IoResult<void> write(std::span<const std::byte> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    std::vector<std::byte> bytes;
};

lzma_options_lzma options_with(std::uint32_t dictionary) {
    lzma_options_lzma o{};
    lzma_lzma_preset(&o, 6);
    o.dict_size = dictionary;
    return o;
}

std::vector<std::byte> encode(const std::string& input, std::size_t chunk, unsigned threads, std::size_t piece) {
    VectorWriter out;
    auto encoder = threads == 0 ? lzma2_encoder(out, options_with(static_cast<std::uint32_t>(chunk)))
                                : lzma2_mt_encoder(out, options_with(static_cast<std::uint32_t>(chunk)), chunk, threads);
    EXPECT_TRUE(encoder);
    const auto bytes = std::as_bytes(std::span(input.data(), input.size()));
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        EXPECT_TRUE((*encoder)->write(bytes.subspan(at, std::min(piece, bytes.size() - at))));
    EXPECT_TRUE((*encoder)->finish());
    return out.bytes;
}

std::string decode(const std::vector<std::byte>& packed, std::uint32_t dictionary) {
    lzma_options_lzma o{};
    o.dict_size = dictionary;
    std::array<lzma_filter, 2> filters{{{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}}};
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_decoder(&strm, filters.data()), LZMA_OK);
    std::string out;
    std::array<char, 65536> buf{};
    strm.next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
    strm.avail_in = packed.size();
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK) {
        strm.next_out = reinterpret_cast<std::uint8_t*>(buf.data());
        strm.avail_out = buf.size();
        rc = lzma_code(&strm, LZMA_FINISH);
        out.append(buf.data(), buf.size() - strm.avail_out);
    }
    EXPECT_EQ(rc, LZMA_STREAM_END);
    EXPECT_EQ(strm.avail_in, 0u);  // the stream ends exactly where the bytes do
    lzma_end(&strm);
    return out;
}

// Text whose second half repeats its first, so a chunk primed with its predecessor finds it.
std::string repeating_input(std::size_t half) {
    const std::string first = pseudo_random(half, 21);
    return first + first + pseudo_random(half / 3, 22, true);
}

TEST(Lzma2MtEncoder, DecodesToTheInputWithTheSameBytesForAnyThreadCount) {
    constexpr std::size_t kChunk = 65'536;
    for (std::size_t size : {std::size_t{0}, std::size_t{1000}, kChunk, 3 * kChunk, 5 * kChunk + 17}) {
        SCOPED_TRACE(size);
        const std::string input = pseudo_random(size / 2, 5, true) + pseudo_random(size - size / 2, 6);
        const auto one = encode(input, kChunk, 1, 4096);
        EXPECT_EQ(decode(one, kChunk), input);
        EXPECT_EQ(encode(input, kChunk, 2, 4096), one);
        EXPECT_EQ(encode(input, kChunk, 8, 100'000), one);
    }
}

TEST(Lzma2MtEncoder, ChunksFedInPiecesGiveTheBytesOfOneCall) {
    // Workers feed a chunk to liblzma a megabyte at a time so that a stop is seen soon; the calling
    // thread, with one worker, feeds it whole. Chunks above a megabyte must come out the same.
    constexpr std::size_t kChunk = 2 << 20;
    lzma_options_lzma fast{};
    lzma_lzma_preset(&fast, 1);
    fast.dict_size = kChunk;
    const std::string input = pseudo_random(kChunk + kChunk / 4, 9) + pseudo_random(kChunk / 2, 10, true);
    const auto bytes = std::as_bytes(std::span(input.data(), input.size()));
    auto encode_with = [&](unsigned threads) {
        VectorWriter out;
        auto encoder = lzma2_mt_encoder(out, fast, kChunk, threads);
        EXPECT_TRUE(encoder && (*encoder)->write(bytes) && (*encoder)->finish());
        return out.bytes;
    };
    const auto whole = encode_with(1);
    EXPECT_EQ(decode(whole, kChunk), input);
    EXPECT_EQ(encode_with(3), whole);
}

TEST(Lzma2MtEncoder, AStopEndsAChunkAsCancelled) {
    lzma_options_lzma o = options_with(65'536);
    std::array<lzma_filter, 2> filters{{{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}}};
    LzmaEncodeStream strm;
    ASSERT_EQ(lzma_raw_encoder(strm.stream(), filters.data()), LZMA_OK);
    std::stop_source stop;
    stop.request_stop();
    const std::string input = pseudo_random(3 << 20, 11);
    std::vector<std::byte> packed;
    auto r = strm.finish_into(std::as_bytes(std::span(input.data(), input.size())), packed, stop.get_token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cancelled");
}

TEST(Lzma2MtEncoder, PrimedChunksFindMatchesAcrossTheCut) {
    constexpr std::size_t kChunk = 65'536;
    const std::string input = repeating_input(kChunk);
    const auto primed = encode(input, kChunk, 4, 4096);
    EXPECT_EQ(decode(primed, kChunk), input);
    // Chunk two repeats chunk one: with priming it costs next to nothing, so the whole stream is
    // well below the two incompressible chunks' worth an unprimed cut would need.
    EXPECT_LT(primed.size(), kChunk + kChunk / 2);
}

TEST(Lzma2MtEncoder, AChunkTheCoderRefusesFailsTheStreamWithoutHanging) {
    // liblzma refuses these options for every chunk; with more chunks than workers and those read
    // ahead, the refusal must come back to the writer, and ending early must stop the workers.
    constexpr std::size_t kChunk = 65'536;
    lzma_options_lzma refused = options_with(kChunk);
    refused.lc = 4;
    refused.lp = 1;  // lc + lp above 4
    const std::string input = pseudo_random(9 * kChunk, 7);
    const auto bytes = std::as_bytes(std::span(input.data(), input.size()));
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish);
        VectorWriter out;
        auto encoder = lzma2_mt_encoder(out, refused, kChunk, 3);
        ASSERT_TRUE(encoder);
        bool failed = false;
        for (std::size_t at = 0; at < bytes.size() && !failed; at += kChunk)
            failed = !(*encoder)->write(bytes.subspan(at, kChunk));
        if (finish && !failed) failed = !(*encoder)->finish();
        EXPECT_TRUE(failed || !finish);
        EXPECT_TRUE(out.bytes.empty());
        encoder->reset();  // joins the workers, with chunks maybe still queued
    }
}

TEST(Lzma2MtEncoder, DictionaryPropertyCoversTheSize) {
    EXPECT_EQ(lzma2_dictionary_property(4096), 0);
    EXPECT_EQ(lzma2_dictionary_property(65'536), 8);
    EXPECT_EQ(lzma2_dictionary_property(1 << 20), 16);
    EXPECT_EQ(lzma2_dictionary_property(3 << 20), 19);
    EXPECT_EQ(lzma2_dictionary_property(64u << 20), 28);
    EXPECT_EQ(lzma2_dictionary_property(0xFFFFFFFF), 40);
}

}  // namespace
}  // namespace ravelbox::test
