#include <gtest/gtest.h>

#include <cstring>

#include "prefetch_reader.h"
#include "source.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

// Gives its bytes in uneven pieces, then fails or ends.
class PiecesReader final : public Reader {
public:
    PiecesReader(std::string data, std::optional<IoError> failure) : data_(std::move(data)), failure_(failure) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (pos_ == data_.size()) {
            if (failure_) return tl::unexpected(*failure_);
            return std::size_t{0};
        }
        if (++calls_ % 3 == 0) return tl::unexpected(IoError::of_kind(IoKind::Interrupted));
        const std::size_t n = std::min({buf.size(), data_.size() - pos_, std::size_t{1 + calls_ % 7}});
        std::memcpy(buf.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::optional<IoError> failure_;
    std::size_t pos_ = 0;
    std::size_t calls_ = 0;
};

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
    for (std::size_t chunk : {7u, 4096u, 1u << 20}) {
        for (std::size_t piece : {1u, 333u, 65536u}) {
            PrefetchReader clean(std::make_unique<PiecesReader>(data, std::nullopt), chunk, 3);
            std::optional<IoError> failure;
            EXPECT_EQ(read_all(clean, piece, &failure), data) << chunk << " " << piece;
            EXPECT_FALSE(failure);

            PrefetchReader broken(std::make_unique<PiecesReader>(data, IoError::invalid_data("bad block")), chunk, 2);
            EXPECT_EQ(read_all(broken, piece, &failure), data);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->text(), "bad block");
        }
    }
}

TEST(PrefetchReader, StopsWhenDroppedPartWay) {
    // A stream far longer than the buffers: the thread must end when the reader goes away.
    PrefetchReader reader(std::make_unique<PiecesReader>(std::string(10'000'000, 'x'), std::nullopt), 4096, 2);
    std::array<std::byte, 100> buf{};
    ASSERT_TRUE(reader.read(buf));
}

TEST(PrefetchReader, AnEmptyStreamEndsAtOnce) {
    PrefetchReader reader(make_memory_source({}));
    std::array<std::byte, 16> buf{};
    auto n = reader.read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(*reader.read(buf), 0u);
}

}  // namespace
}  // namespace ravelbox
