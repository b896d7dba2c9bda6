/*
 * Checks that reading through PrefetchReader, which works ahead on a thread of its own, is
 * indistinguishable from reading the source directly. The bytes must match for every tried mix of
 * chunk and read size, a failure must come only after the data before it, and destruction or an
 * empty stream must not hang.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/prefetch_reader.h"
#include "common/source.h"
#include "support/piece_reader.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

// Uneven pieces of 1 to 7 bytes, every third read interrupted.
constexpr test::Pieces kUneven{.largest = 7, .uneven = true, .interrupts = true};

// A read of 0 bytes is the end. On an error the bytes gathered so far are still returned, and
// `failure` is written only then, so it must be empty beforehand.
std::string read_all(Reader& r, std::size_t piece, std::optional<IoError>* failure) {
    std::string out;
    std::vector<std::byte> buf(piece);
    while (true) {
        auto n = r.read(buf);
        if (!n) {
            *failure = n.error();
            return out;
        }
        if (*n == 0) return out;
        out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
}

TEST(PrefetchReader, GivesTheSameBytesThenTheFailureWhereItHappened) {
    const std::string data = test::pseudo_random(100'000, 7);
    // The last chunk size exceeds the 100,000 bytes, so the data and the failure behind it fall
    // within a single chunk.
    for (std::size_t chunk : {7u, 4096u, 1u << 20}) {
        for (std::size_t piece : {1u, 333u, 65536u}) {
            PrefetchReader clean(std::make_unique<test::PieceReader>(data, std::nullopt, kUneven), chunk, 3);
            std::optional<IoError> failure;
            EXPECT_EQ(read_all(clean, piece, &failure), data) << chunk << " " << piece;
            EXPECT_FALSE(failure);

            PrefetchReader broken(std::make_unique<test::PieceReader>(data, IoError::invalid_data("bad block"), kUneven), chunk, 2);
            EXPECT_EQ(read_all(broken, piece, &failure), data);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->text(), "bad block");
        }
    }
}

// The destructor is the real check: only 100 of 10,000,000 bytes are taken, and a thread left
// waiting would hang the test.
TEST(PrefetchReader, StopsWhenDroppedPartWay) {
    // A stream far longer than the buffers: the thread must end when the reader goes away.
    PrefetchReader reader(std::make_unique<test::PieceReader>(std::string(10'000'000, 'x'), std::nullopt, kUneven), 4096, 2);
    std::array<std::byte, 100> buf{};
    ASSERT_TRUE(reader.read(buf));
}

TEST(PrefetchReader, AnEmptyStreamEndsAtOnce) {
    PrefetchReader reader(make_memory_source({}));
    std::array<std::byte, 16> buf{};
    auto n = reader.read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    // Reading past the end must give 0 again, not wait for more.
    EXPECT_EQ(*reader.read(buf), 0u);
}

}  // namespace
}  // namespace ravelbox
