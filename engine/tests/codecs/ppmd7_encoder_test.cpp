// PPMd variant H encoding: the stream must be the very bytes 7zz writes for the same order and
// memory size, and decode back through our decoder.
#include "codecs/ppmd7_encoder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/bytes.h"
#include "support/ppmd_method.h"
#include "codecs/ppmd7_decoder.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// Compares Ppmd7Encoder with the 7zz program, which must be installed for the comparison.
// reference_stream() has 7zz pack the content and cuts the bare PPMd stream out of the archive,
// encode_all() runs our encoder with the properties 7zz reports, and the two must match byte for
// byte. MemoryReader then feeds our bytes to the decoder for the way back. The other tests need no
// 7zz: they cover input given in pieces, empty input and refused properties.
class MemoryReader final : public Reader {
public:
    explicit MemoryReader(std::vector<std::byte> data) : data_(std::move(data)) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        // At the end of the data this is 0, which tells the caller that nothing is left; pos_
        // never passes the size, so the subtraction cannot wrap.
        const std::size_t n = std::min(buf.size(), data_.size() - pos_);
        std::memcpy(buf.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::vector<std::byte> data_;
    std::size_t pos_ = 0;
};

struct Reference {
    std::string packed;
    unsigned order = 0;
    std::uint32_t memory = 0;
};

// 7zz's packed stream for `content` (one file, header not compressed, so the stream sits right
// after the signature header) and the properties it really used.
Reference reference_stream(const TempDir& dir, const std::string& content, const std::string& method) {
    const fs::path input = dir.path() / "in.bin";
    const fs::path archive = dir.path() / "ref.7z";
    write_file(input, content);
    // The cases share one directory, and 7zz's "a" command would update an archive left by the
    // case before instead of starting a new one.
    fs::remove(archive);
    run_ok("7zz a -bd -mhc=off -m0=" + method + " " + shell_quote(archive.string()) + " " +
           shell_quote(input.string()) + " >/dev/null");
    const std::string bytes = read_file(archive);
    Reference out;
    // The eight bytes at offset 12 of the signature header give the distance from byte 32 to the
    // archive's header, which here is the length of the packed stream.
    out.packed = bytes.substr(32, load_le64(reinterpret_cast<const std::byte*>(bytes.data()) + 12));
    const std::string listing = run_ok("7zz l -slt " + shell_quote(archive.string()));
    const auto used = ppmd_method_in(listing);
    EXPECT_TRUE(used) << listing;
    if (!used) return out;
    out.order = used->order;
    // The listing gives the memory as a power of two: 24 stands for 16 MiB.
    out.memory = std::uint32_t{1} << used->memory_log2;
    return out;
}

std::vector<std::byte> encode_all(const std::string& content, unsigned order, std::uint32_t memory,
                                  std::size_t piece = SIZE_MAX) {
    auto enc = Ppmd7Encoder::create(order, memory);
    EXPECT_TRUE(enc);
    if (!enc) return {};
    std::vector<std::byte> out;
    const auto bytes = as_bytes(content);
    // Steps by what is left when that is less than a piece, so the default of SIZE_MAX cannot
    // overflow the position. 100,000 bytes in pieces of 65,536 go in as 65,536 and 34,464.
    for (std::size_t at = 0; at < bytes.size(); at += std::min(piece, bytes.size() - at))
        (*enc)->encode(bytes.subspan(at, std::min(piece, bytes.size() - at)), out);
    (*enc)->finish(out);
    return out;
}

std::string binary_with_runs(std::size_t size) {
    std::string out = pseudo_random(size, 77, false);
    // A run of 300 bytes starts at each multiple of 2,000, as long as it ends before the last
    // byte.
    for (std::size_t i = 0; i + 300 < size; i += 2000) std::memset(out.data() + i, 0xFF, 300);  // carries ripple
    return out;
}

struct Case {
    const char* name;
    const char* method;
    std::string content;
};

TEST(Ppmd7Encoder, WritesTheBytes7zzWrites) {
    const Case cases[] = {
        {"text o2", "PPMd:o=2:mem=16m", pseudo_random(300'000, 1, true)},
        {"text o6", "PPMd:o=6:mem=16m", pseudo_random(300'000, 2, true)},
        {"text o32", "PPMd:o=32:mem=16m", pseudo_random(300'000, 3, true)},
        {"binary o8", "PPMd:o=8:mem=4m", binary_with_runs(400'000)},
        // Far more than 1 MB of model takes: restarts along the way.
        {"restarts o6", "PPMd:o=6:mem=1m", pseudo_random(1'500'000, 4, true) + binary_with_runs(1'000'000)},
        {"one byte", "PPMd:o=6:mem=1m", "z"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const Reference ref = reference_stream(dir, c.content, c.method);
        // Uses the order and memory 7zz reports, not those in the method text, since 7zz may lower
        // the memory for small input and the bytes depend on both.
        const std::vector<std::byte> ours = encode_all(c.content, ref.order, ref.memory);
        EXPECT_EQ(ours.size(), ref.packed.size()) << c.name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes.
        EXPECT_TRUE(as_chars(ours) == ref.packed) << c.name;

        auto dec = make_ppmd7_decoder(std::make_unique<MemoryReader>(ours), ref.order, ref.memory, c.content.size());
        ASSERT_TRUE(dec) << c.name;
        std::vector<std::byte> back;
        ASSERT_TRUE((*dec)->read_to_end(back, c.content.size())) << c.name;
        EXPECT_TRUE(as_chars(back) == c.content) << c.name;
    }
}

TEST(Ppmd7Encoder, OutputDoesNotDependOnHowTheInputIsCut) {
    const std::string content = pseudo_random(100'000, 9, true);
    const auto whole = encode_all(content, 6, 1u << 20);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65'536}})
        EXPECT_EQ(encode_all(content, 6, 1u << 20, piece), whole) << piece;
}

TEST(Ppmd7Encoder, EmptyInputIsFiveBytes) {
    // Only the flush of the range encoder: the decoder reads it as a stream of nothing.
    const auto out = encode_all("", 6, 1u << 20);
    EXPECT_EQ(out.size(), 5u);
    auto dec = make_ppmd7_decoder(std::make_unique<MemoryReader>(out), 6, 1u << 20, 0);
    ASSERT_TRUE(dec);
}

TEST(Ppmd7Encoder, RefusesPropertiesOutOfRange) {
    // Orders run from 2 to 64, so these two lie just outside on either side.
    EXPECT_FALSE(Ppmd7Encoder::create(1, 1u << 20));
    EXPECT_FALSE(Ppmd7Encoder::create(65, 1u << 20));
    // 1 KiB is under the smallest model memory, 2 KiB.
    EXPECT_FALSE(Ppmd7Encoder::create(6, 1024));
    EXPECT_FALSE(Ppmd7Encoder::create(6, 0xFFFFFFFFu));
    EXPECT_FALSE(Ppmd7Encoder::create(6, kPpmd7MaxMemory));  // past the memory cap
}

}  // namespace
}  // namespace ravelbox::test
