// Thousands of mutated ZIP archives (every method, both encryptions) opened, listed and read in
// full: each must end in data or a clean failure, with no crash, hang or unbounded growth.
#include <gtest/gtest.h>

#include <random>

#include "codecs/deflate64_decoder.h"
#include "formats/zip/zip_listing.h"
#include "formats/zip/zip_reader.h"
#include "support/test_support.h"
#include "common/source.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::run_ok;
using test::shell_quote;

// Builds one archive per method or encryption with 7zz, then feeds mutated in-memory copies to the
// ZIP reader, which opens, lists and reads them. A second test cuts a compressed stream out of one
// archive and drives the deflate64 decoder without the reader around it. The generators have fixed
// seeds, so their raw sequence repeats between runs, while the archives are rebuilt each time.
// Both tests depend on the suite setup having written the archives first.
constexpr int kMutationsPerArchive = 400;
constexpr std::uint64_t kReadLimit = 1 << 20;

// Works on a copy, so the caller can reuse the original for the next round. The input must not be
// empty, because positions are drawn modulo its size; the result may be.
std::vector<std::byte> mutate(const std::vector<std::byte>& original, std::mt19937& rng) {
    std::vector<std::byte> out = original;
    switch (rng() % 4) {
    case 0:  // a few flipped bytes anywhere
        // The XOR value is 1 to 255, never 0, so each step really changes its byte, though two
        // hits on one position can cancel out.
        for (unsigned n = 1 + rng() % 4; n > 0; --n) out[rng() % out.size()] ^= static_cast<std::byte>(1 + rng() % 255);
        break;
    case 1:  // a field set to a boundary value, in the tail where the directory lives
    {
        const std::size_t tail = std::min<std::size_t>(out.size(), 400);
        const std::size_t at = out.size() - tail + rng() % tail;
        const std::byte v = rng() % 2 ? std::byte{0xFF} : std::byte{0x00};
        // The bound is drawn again on each pass, so short runs are likelier; at least one byte is
        // set and at most eight. Moving the draw out of the loop would change every later
        // mutation.
        for (std::size_t i = at; i < std::min(out.size(), at + 1 + rng() % 8); ++i) out[i] = v;
        break;
    }
    case 2:  // cut short, keeping the end record (a truncated middle)
    {
        const std::size_t cut = rng() % out.size();
        // Clamped to what is left: with 1000 bytes and a cut at 950, at most 50 go.
        const std::size_t len = std::min<std::size_t>(out.size() - cut, 1 + rng() % 200);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(cut), out.begin() + static_cast<std::ptrdiff_t>(cut + len));
        break;
    }
    default:  // plain truncation
        out.resize(rng() % out.size());
        break;
    }
    return out;
}

// Opens, lists and reads every entry; the only thing checked is that each step ends cleanly.
void exercise(const std::vector<std::byte>& bytes) {
    auto reader = ZipReader::open(make_memory_source(bytes));
    if (!reader) {
        (void)zip_error(reader.error());
        return;
    }
    for (std::size_t i = 0; i < reader->size(); ++i) {
        (void)zip_raw_entry(reader->entries()[i]);
        auto entry = reader->open_entry(i, Password("pw"));
        // One entry failing to open does not end the loop, so damage to the first still lets the
        // later ones be tried.
        if (!entry) continue;
        std::vector<std::byte> data;
        if (auto r = (*entry)->read_to_end(data, kReadLimit); r) {
            // Checked only after a successful read: data that stops short of the directory's size
            // must surface as an error, not as success.
            EXPECT_EQ(data.size(), reader->entries()[i].uncompressed_size);
        }
    }
}

class ZipFuzz : public ::testing::Test {
protected:
    // Runs once for the suite, so 7zz is called eight times in all rather than before each test.
    // The tests share the archives and only read them.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        fs::create_directories(dir() / "src");
        test::write_file(dir() / "src/text", test::pseudo_random(6000, 1, true));
        test::write_file(dir() / "src/bin", test::pseudo_random(1500, 2, false));
        test::write_file(dir() / "src/empty", "");
        const std::pair<const char*, const char*> makes[] = {
            {"deflate", "-mm=Deflate"}, {"deflate64", "-mm=Deflate64"}, {"bzip2", "-mm=BZip2"},
            {"lzma", "-mm=LZMA"},       {"xz", "-mm=XZ"},               {"aes", "-mem=AES256 -ppw"},
            {"zipcrypto", "-mem=ZipCrypto -ppw"}, {"stored", "-mm=Copy"},
        };
        // Running inside src keeps the stored names bare: text, bin and empty.
        for (const auto& [name, options] : makes)
            run_ok("7zz a -tzip " + std::string(options) + " " + shell_quote((dir() / name).string()) + ".zip text bin empty >/dev/null",
                   dir() / "src");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static const fs::path& dir() { return dir_->path(); }
    static test::TempDir* dir_;
};
test::TempDir* ZipFuzz::dir_ = nullptr;

TEST_F(ZipFuzz, MutatedArchivesFailCleanly) {
    std::mt19937 rng(20261216);
    for (const char* name : {"deflate", "deflate64", "bzip2", "lzma", "xz", "aes", "zipcrypto", "stored"}) {
        const auto original = test::read_bytes(dir() / (std::string(name) + ".zip"));
        exercise(original);
        // One generator serves all the archives, so reordering the names or changing the count
        // alters the mutations that follow.
        for (int i = 0; i < kMutationsPerArchive; ++i) exercise(mutate(original, rng));
    }
}

// The deflate64 decoder alone, over mutated streams taken from a real entry.
TEST_F(ZipFuzz, MutatedDeflate64StreamsFailCleanly) {
    auto reader = open_zip(*discover_volumes(dir() / "deflate64.zip"));
    ASSERT_TRUE(reader);
    const auto& rec = reader->entries()[0];
    const auto bytes = test::read_bytes(dir() / "deflate64.zip");
    // Skips the 30 fixed bytes of the local header and the name; this is the data's start only
    // when the header has no extra field.
    const std::size_t start = rec.local_header_offset + 30 + rec.name.size();
    const std::vector<std::byte> stream(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(start + rec.compressed_size));
    std::mt19937 rng(64);
    for (int i = 0; i < 2000; ++i) {
        auto mutated = stream;
        for (unsigned n = 1 + rng() % 3; n > 0; --n) mutated[rng() % mutated.size()] ^= static_cast<std::byte>(1 << (rng() % 8));
        // Comes after the flips because it can leave nothing, and the flips need a non-empty
        // buffer.
        if (rng() % 4 == 0) mutated.resize(rng() % mutated.size());
        auto decoder = make_deflate64_decoder(make_memory_source(std::move(mutated)));
        std::vector<std::byte> out;
        (void)decoder->read_to_end(out, kReadLimit);
    }
}

}  // namespace
}  // namespace ravelbox
