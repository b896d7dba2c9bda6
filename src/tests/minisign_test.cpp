// Release signatures made by the independent signing tool, checked by our verifier.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "support/test_support.h"
#include "update/minisign.h"

namespace ravelbox::test {
namespace {

using ravelbox::app::verify_minisign;

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

struct Keys {
    TempDir dir;
    std::filesystem::path pub = dir / "test.pub";
    std::filesystem::path sec = dir / "test.key";
    Keys() { run_ok("minisign -G -W -p " + quoted(pub) + " -s " + quoted(sec)); }
    std::string key() const { return base64(read_file(pub)); }
    // Signs the file and returns Base64 of the signature file's text.
    std::string sign(const std::filesystem::path& file, bool legacy) const {
        const auto sig = dir / "out.minisig";
        run_ok("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(sec) + " -x " + quoted(sig) +
               " -t 'release 9.9.9' -m " + quoted(file));
        return base64(read_file(sig));
    }
};

// Flips one bit of one character of Base64 text inside the decoded signature file's line `line`.
std::string altered(const std::string& sig_b64, std::size_t line, std::size_t at) {
    std::string text = *ravelbox::app::base64_decode(sig_b64);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < line; ++i) pos = text.find('\n', pos) + 1;
    char& c = text[pos + at];
    c = c == 'A' ? 'B' : 'A';
    return base64(text);
}

TEST(Minisign, SignaturesFromTheToolAreAcceptedAndAlterationsRefused) {
    Keys keys;
    Keys other;
    const auto file = keys.dir / "release.bin";
    write_file(file, pseudo_random(200000, 7));
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const auto sig = keys.sign(file, legacy);
        EXPECT_TRUE(verify_minisign(file, sig, keys.key(), 1 << 20)) << verify_minisign(file, sig, keys.key(), 1 << 20).error();
        // Another key.
        EXPECT_FALSE(verify_minisign(file, sig, other.key(), 1 << 20));

        // A flipped byte in the file.
        const auto copy = keys.dir / "changed.bin";
        std::string bytes = read_file(file);
        bytes[123456] = static_cast<char>(bytes[123456] ^ 1);
        write_file(copy, bytes);
        EXPECT_FALSE(verify_minisign(copy, sig, keys.key(), 1 << 20));
        // In the signature (past the algorithm and key id) and in the trusted comment.
        EXPECT_FALSE(verify_minisign(file, altered(sig, 1, 30), keys.key(), 1 << 20));
        std::string text = *ravelbox::app::base64_decode(sig);
        const auto at = text.find("release 9.9.9");
        ASSERT_NE(at, std::string::npos);
        text[at + 8] = '8';
        EXPECT_FALSE(verify_minisign(file, base64(text), keys.key(), 1 << 20));
        // The global signature.
        EXPECT_FALSE(verify_minisign(file, altered(sig, 3, 5), keys.key(), 1 << 20));
        // Garbage never passes.
        EXPECT_FALSE(verify_minisign(file, "", keys.key(), 1 << 20));
        EXPECT_FALSE(verify_minisign(file, base64("untrusted comment: x\nAAAA\n"), keys.key(), 1 << 20));
        EXPECT_FALSE(verify_minisign(file, sig, "!!!", 1 << 20));
    }
    // A legacy signature over a file beyond the limit is refused rather than read whole.
    EXPECT_FALSE(verify_minisign(file, keys.sign(file, true), keys.key(), 1000));
}

TEST(Minisign, ARelatedKeyWithAnotherIdIsRefusedBeforeAnyHashing) {
    Keys keys;
    Keys other;
    const auto file = keys.dir / "f";
    write_file(file, "x");
    const auto result = verify_minisign(file, other.sign(file, false), keys.key(), 1 << 20);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the signature was made with another key");
}

}  // namespace
}  // namespace ravelbox::test
