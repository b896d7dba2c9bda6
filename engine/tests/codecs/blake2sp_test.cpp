// BLAKE2s and BLAKE2sp against Python's hashlib, which builds the same tree from its own BLAKE2s
// with the node parameters set by hand. The sizes straddle the block (64), the stripe (512) and
// the point where some leaves get no data at all; the input is fed in uneven pieces.
#include <gtest/gtest.h>

#include <string>

#include "codecs/blake2sp.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

std::string hex(const Blake2Digest& d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : d) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// The fixtures folder comes first on the path so the script finds the shared reference.
constexpr const char* kReference = R"(
import hashlib, sys
sys.path.insert(0, sys.argv[2])
from blake2sp_reference import blake2sp
data = open(sys.argv[1], 'rb').read()
print(hashlib.blake2s(data).hexdigest(), blake2sp(data).hex())
)";

TEST(Blake2sp, MatchesAnIndependentTree) {
    TempDir dir;
    write_file(dir / "ref.py", kReference);
    for (const std::size_t size : {0u, 1u, 63u, 64u, 65u, 200u, 511u, 512u, 513u, 1024u, 1100u, 4096u + 7u, 100000u}) {
        SCOPED_TRACE(size);
        const std::string data = pseudo_random(size, static_cast<std::uint32_t>(size) + 1);
        write_file(dir / "data", data);
        const std::string expected = run_ok(python() + " " + quoted(dir / "ref.py") + " " + quoted(dir / "data") + " " +
                                            quoted(RAVELBOX_FIXTURES));
        const auto bytes = std::as_bytes(std::span(data.data(), data.size()));
        Blake2s single;
        Blake2sp tree;
        Blake2sp plain_tree(false);
        // Uneven pieces: the leaves' and the hashes' own buffering must not depend on them.
        for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 97 + 1) {
            const auto piece = bytes.subspan(at, std::min(step, bytes.size() - at));
            single.update(piece);
            tree.update(piece);
            plain_tree.update(piece);
        }
        const std::string single_hex = hex(single.final());
        EXPECT_EQ(single_hex + " " + hex(tree.final()) + "\n", expected);
        EXPECT_EQ(single_hex + " " + hex(plain_tree.final()) + "\n", expected);
        // Whole stripes taken straight from the input, with and without the vector code.
        for (const bool vector_units : {true, false}) {
            Blake2sp whole(vector_units);
            whole.update(bytes);
            EXPECT_EQ(single_hex + " " + hex(whole.final()) + "\n", expected) << vector_units;
        }
    }
}

}  // namespace
}  // namespace ravelbox::test
