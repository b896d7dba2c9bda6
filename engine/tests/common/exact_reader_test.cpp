#include <gtest/gtest.h>

#include <string>

#include "common/exact_reader.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

struct Outcome {
    std::string data;
    std::string failure;  // empty when the stream ended cleanly
};

// Reads in pieces of `piece` bytes until the end or a failure.
Outcome drain(Reader& reader, std::size_t piece) {
    Outcome out;
    std::string buf(piece, '\0');
    for (;;) {
        auto n = reader.read(as_writable_bytes(buf));
        if (!n) {
            out.failure = n.error().kind() == IoKind::UnexpectedEof ? "eof: " + n.error().text() : n.error().text();
            return out;
        }
        if (*n == 0) return out;
        out.data.append(buf, 0, *n);
    }
}

// An entry's data is exactly its recorded length: what follows belongs to the next entry, and
// an inner stream that ends first is a cut archive, never a shorter complete file.
TEST(ExactReader, GivesExactlyCountBytesOrFails) {
    struct Case {
        const char* name;
        std::string inner;
        std::uint64_t count;
        Outcome expected;
    };
    const Case cases[] = {
        {"whole stream", "abcdef", 6, {"abcdef", ""}},
        {"stops at the count", "abcdefgh", 5, {"abcde", ""}},
        {"empty entry", "abc", 0, {"", ""}},
        {"inner ends early", "abc", 5, {"abc", "eof: cut short"}},
        {"inner empty", "", 1, {"", "eof: cut short"}},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {1u, 2u, 64u}) {
            auto borrowed_inner = test::memory_reader(c.inner);
            ExactReader borrowed(*borrowed_inner, c.count, "cut short");
            const Outcome got = drain(borrowed, piece);
            EXPECT_EQ(got.data, c.expected.data) << c.name << " borrowed, piece " << piece;
            EXPECT_EQ(got.failure, c.expected.failure) << c.name << " borrowed, piece " << piece;

            ExactReader owned(test::memory_reader(c.inner), c.count, "cut short");
            const Outcome got_owned = drain(owned, piece);
            EXPECT_EQ(got_owned.data, c.expected.data) << c.name << " owned, piece " << piece;
            EXPECT_EQ(got_owned.failure, c.expected.failure) << c.name << " owned, piece " << piece;
        }
    }
}

// The bytes after the count stay in the inner stream for whoever reads next.
TEST(ExactReader, LeavesTheRestToTheNextReader) {
    auto inner = test::memory_reader("headbody-next");
    {
        ExactReader head(*inner, 4);
        EXPECT_EQ(drain(head, 3).data, "head");
        EXPECT_EQ(head.remaining(), 0u);
    }
    ExactReader body(*inner, 5);
    EXPECT_EQ(drain(body, 64).data, "body-");
    EXPECT_EQ(drain(*inner, 64).data, "next");
}

}  // namespace
}  // namespace ravelbox
