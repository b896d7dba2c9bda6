// Helpers shared by the stream decoder tests: fixtures made by the independent tools, and readers
// that count what is asked of them.
#pragma once

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/stream_decoder.h"
#include "ravelbox/format.h"
#include "common/reader.h"
#include "support/test_support.h"

namespace ravelbox::test {

inline std::vector<std::byte> to_bytes(std::string_view s) {
    const auto b = as_bytes(s);
    return {b.begin(), b.end()};
}

// Raw deflate (no header) made by zlib, the reference the inflaters are held to.
inline std::vector<std::byte> zlib_deflate(std::string_view data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    std::vector<std::byte> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Runs `command` with `data` on its standard input and gives what it wrote to standard output.
inline std::vector<std::byte> pipe_through(const TempDir& dir, const std::string& command, std::string_view data) {
    write_file(dir / "pipe.in", data);
    run_ok(command + " < pipe.in > pipe.out", dir.path());
    return read_bytes(dir / "pipe.out");
}

// A reader over bytes in memory that counts the reads and bytes asked of it, and gives at most
// `max_read` bytes per read (to exercise short reads).
class CountingReader final : public Reader {
public:
    explicit CountingReader(std::vector<std::byte> bytes, std::size_t max_read = SIZE_MAX)
        : bytes_(std::move(bytes)), max_read_(max_read) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        ++reads;
        const std::size_t n = std::min({buf.size(), bytes_.size() - pos_, max_read_});
        if (n > 0) std::memcpy(buf.data(), bytes_.data() + pos_, n);
        pos_ += n;
        bytes_given += n;
        return n;
    }
    std::size_t reads = 0;
    std::uint64_t bytes_given = 0;

private:
    std::vector<std::byte> bytes_;
    std::size_t pos_ = 0;
    std::size_t max_read_;
};

// Decodes everything through open_decoder with reads of `chunk` bytes, taking at most `limit`.
inline IoResult<std::string> decode_all(StreamCompression compression, std::vector<std::byte> bytes,
                                        std::size_t chunk = 64 * 1024, std::size_t limit = SIZE_MAX) {
    auto decoder = open_decoder(compression, std::make_unique<CountingReader>(std::move(bytes)));
    if (!decoder) return tl::unexpected(decoder.error());
    std::string out;
    std::vector<std::byte> buf(chunk);
    for (;;) {
        auto n = (*decoder)->read(buf);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return out;
        out.append(as_chars(std::span(buf).first(*n)));
        if (out.size() > limit) return out;
    }
}

}  // namespace ravelbox::test
