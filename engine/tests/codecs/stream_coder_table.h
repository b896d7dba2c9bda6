// The stream writers the encoder tests run over, each with the tool that reads its output.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "codecs/encoder_test_util.h"
#include "codecs/lz4_encoder.h"
#include "codecs/xz_encoder.h"
#include "codecs/zstd_encoder.h"
#include "codecs/encoder_levels.h"
#include "ravelbox/format.h"

namespace ravelbox::test {

using Factory = std::function<Result<std::unique_ptr<StreamEncoder>>(Writer&, CompressLevel)>;

// One row of the table that the parameterised tests run over. `make` builds an encoder that writes
// into the caller's Writer, `decode_command` is completed by appending a file name, and
// `compression` picks the engine's own decoder for the same bytes.
struct Coder {
    const char* name;
    StreamCompression compression;
    const char* decode_command;
    Factory make;
};

// GoogleTest finds this overload by argument type; without it a failing case would be shown as a
// bare pointer value.
inline void PrintTo(const Coder* c, std::ostream* os) { *os << c->name; }

// Row order matters, because the settings tests pick rows by index: 0 is xz, 2 zstd, 4 bzip2, 5
// lz4 and 6 brotli. Add new rows at the end, or update those indexes.
inline const Coder kCoders[] = {
    {"xz", StreamCompression::Xz, "xz -dc", [](Writer& w, CompressLevel l) { return xz_encoder(w, l, 0); }},
    {"xz_two_threads", StreamCompression::Xz, "xz -dc",
     [](Writer& w, CompressLevel l) { return xz_encoder_with_threads(w, l, 2); }},
    {"zstd", StreamCompression::Zstd, "zstd -dc", [](Writer& w, CompressLevel l) { return zstd_encoder(w, l, 0); }},
    {"zstd_four_workers", StreamCompression::Zstd, "zstd -dc",
     [](Writer& w, CompressLevel l) { return zstd_encoder_with_threads(w, l, 4); }},
    {"bzip2", StreamCompression::Bzip2, "bzip2 -dc", [](Writer& w, CompressLevel l) { return bzip2_encoder(w, l); }},
    {"lz4", StreamCompression::Lz4, "lz4 -dc", [](Writer& w, CompressLevel) { return lz4_frame_encoder(w); }},
    {"brotli", StreamCompression::Brotli, "brotli -dc",
     [](Writer& w, CompressLevel l) -> Result<std::unique_ptr<StreamEncoder>> {
         return brotli_writer(w, level_settings(l).brotli_quality);
     }},
};

// Creation failure is recorded and gives an empty vector, while a failed write is recorded and the
// loop goes on. Empty data makes no write, only finish. `chunk` must not be zero, or the loop
// would never advance.
inline std::vector<std::byte> encode(const Coder& coder, CompressLevel level, std::string_view data,
                              std::size_t chunk = 262'144) {
    VectorWriter out;
    auto encoder = coder.make(out, level);
    EXPECT_TRUE(encoder) << (encoder ? "" : error_message(encoder.error()));
    if (!encoder) return {};
    // substr clamps the last piece: 100'000 bytes in chunks of 77'777 are written as 77'777 and
    // then 22'223.
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        auto r = (*encoder)->write(as_bytes(data.substr(at, chunk)));
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
    }
    auto r = (*encoder)->finish();
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return out.bytes;
}

inline constexpr CompressLevel kLevels[] = {CompressLevel::Store, CompressLevel::Fast, CompressLevel::Normal,
                                           CompressLevel::Best};

}  // namespace ravelbox::test
