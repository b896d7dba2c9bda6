// The deflate writers (a ZIP entry's raw Deflate, on one thread or in primed blocks on several, and
// the gzip member) held to zlib driven directly: for a given input and level each writes exactly
// the bytes zlib gives for the way that writer cuts its input, whatever the thread count and
// however the input is handed in. So how the engine drives zlib can change without a byte of any
// archive changing.
#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/decoder_test_util.h"
#include "codecs/deflate_encoder.h"
#include "codecs/encoder_test_util.h"
#include "codecs/gzip_encoder.h"
#include "codecs/method_table.h"
#include "codecs/parallel_deflate.h"

namespace ravelbox::test {
namespace {

constexpr std::size_t kWindow = 32'768;

// zlib's raw deflate of `data` cut into pieces of `block` bytes: each piece a stream of its own,
// primed with the 32 KiB before it and ended by a sync flush, the last one by the end of the stream.
// A `block` at least as large as the input gives zlib's plain one-stream output.
std::vector<std::byte> zlib_in_blocks(std::string_view data, int level, std::size_t block) {
    std::vector<std::byte> out;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(block, data.size() - at);
        const bool last = at + n == data.size();
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        const std::size_t primed = std::min(at, kWindow);
        if (primed > 0) {
            EXPECT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(data.data() + at - primed),
                                           static_cast<uInt>(primed)),
                      Z_OK);
        }
        std::vector<std::byte> piece(deflateBound(&z, static_cast<uLong>(n)) + 64);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = static_cast<uInt>(n);
        z.next_out = reinterpret_cast<Bytef*>(piece.data());
        z.avail_out = static_cast<uInt>(piece.size());
        EXPECT_EQ(deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
        EXPECT_GT(z.avail_out, 0U);
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(z.total_out));
        deflateEnd(&z);
        at += n;
    } while (at < data.size());
    return out;
}

void put_le32(std::vector<std::byte>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
}

// Runs `data` through the method table's encoder for `method`, in writes of `chunk` bytes.
std::vector<std::byte> encoded(Method method, std::string_view data, int level, unsigned threads, std::size_t chunk,
                               std::optional<std::string> name = std::nullopt) {
    VectorWriter out;
    EncoderParams params;
    params.level = level;
    params.expected_size = data.size();
    params.threads = threads;
    params.file_name = std::move(name);
    auto encoder = open_method_encoder(method_info(method), out, params);
    EXPECT_TRUE(encoder);
    if (!encoder) return {};
    for (std::size_t at = 0; at < data.size(); at += chunk) EXPECT_TRUE((*encoder)->write(as_bytes(data.substr(at, chunk))));
    EXPECT_TRUE((*encoder)->finish());
    return out.bytes;
}

TEST(DeflateWriters, WriteWhatZlibWrites) {
    struct Case {
        const char* name;
        std::size_t size;
    };
    // One thread below the parallel size; blocks on threads from it on, with a last block whole or cut.
    const Case cases[] = {
        {"empty", 0},
        {"one byte", 1},
        {"past the window", 200'000},
        {"parallel, last block cut", kParallelDeflateSize + 12'345},
        {"parallel, whole blocks", kParallelDeflateSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = mixed_data(c.size, 17);
        const std::size_t zip_block = c.size >= kParallelDeflateSize ? kDeflateBlockSize : SIZE_MAX;
        for (const int level : {2, 6, 9}) {
            SCOPED_TRACE(level);
            const auto blocks = zlib_in_blocks(data, level, kDeflateBlockSize);
            std::vector<std::byte> gzip = gzip_header(level, "notes.txt");
            gzip.insert(gzip.end(), blocks.begin(), blocks.end());
            put_le32(gzip, static_cast<std::uint32_t>(
                               ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
            put_le32(gzip, static_cast<std::uint32_t>(data.size()));
            const auto zip = zip_block == kDeflateBlockSize ? blocks : zlib_in_blocks(data, level, zip_block);
            // One thread fed in odd pieces, four fed in large ones.
            for (const auto& [threads, chunk] : {std::pair{1U, std::size_t{77'777}}, std::pair{4U, std::size_t{1} << 22}}) {
                EXPECT_EQ(encoded(Method::Deflate, data, level, threads, chunk), zip)
                    << "ZIP Deflate, " << threads << " threads, writes of " << chunk;
                EXPECT_EQ(encoded(Method::Gzip, data, level, threads, chunk, "notes.txt"), gzip)
                    << "gzip, " << threads << " threads, writes of " << chunk;
            }
        }
    }
}

}  // namespace
}  // namespace ravelbox::test
