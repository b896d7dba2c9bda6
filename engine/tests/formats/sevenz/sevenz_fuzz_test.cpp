// Thousands of mutated 7z archives: every one must end in a clean result or a clean error, with
// memory bounded by the reader's limits (the sanitizer build checks the rest).
#include <gtest/gtest.h>

#include <random>

#include "formats/sevenz/sevenz_listing.h"
#include "formats/sevenz/sevenz_test_util.h"
#include "common/source.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;

struct Seed {
    const char* name;
    const char* switches;
    int iterations;
};

// Decodes everything the mutated archive claims, reading at most a few MiB per file.
void exercise(const std::string& bytes, const Password* password) {
    auto source = make_memory_source(std::vector<std::byte>(as_bytes(bytes).begin(), as_bytes(bytes).end()));
    SevenzKeyCache keys;
    SevenzDecodeOptions options{password, &keys, nullptr, 1};
    options.memory_limit = 256 << 20;
    auto parsed = read_sevenz_archive(*source, options);
    if (!parsed) {
        (void)error_message(sevenz_error(parsed.error(), password != nullptr));
        return;
    }
    for (std::size_t i = 0; i < parsed->files.size(); ++i) (void)sevenz_raw_entry(*parsed, i);
    std::array<std::byte, 16384> buf;
    for (std::size_t b = 0; b < parsed->folders.size() && b < 64; ++b) {
        auto r = decode_sevenz_block(*parsed, b, *source, options, [&](std::size_t, SevenzFileReader& data) {
            std::uint64_t taken = 0;
            while (taken < (4u << 20)) {
                auto n = data.read(buf);
                if (!n || *n == 0) return n ? SevenzAnswer::Continue : SevenzAnswer::Stop;
                taken += *n;
            }
            return SevenzAnswer::Stop;
        });
        if (!r) (void)render_sevenz_failure(r.error());
    }
}

TEST(SevenzFuzz, MutatedArchivesFailCleanly) {
    test::TempDir dir;
    fs::create_directories(dir / "src" / "sub");
    test::write_file(dir / "src" / "a.txt", test::pseudo_random(3000, 3, true));
    test::write_file(dir / "src" / "sub" / "b.bin", test::pseudo_random(2000, 4, false));
    test::write_file(dir / "src" / "c.txt", test::pseudo_random(1500, 5, true));
    test::write_file(dir / "src" / "empty", "");
    const Seed seeds[] = {
        {"lzma2", "-mhc=off -m0=LZMA2", 1500},
        {"lzma", "-mhc=off -m0=LZMA -ms=off", 1000},
        {"bcj2", "-mhc=off -mf=BCJ2", 1000},
        {"bzip2", "-mhc=off -m0=BZip2", 300},
        {"deflate", "-mhc=off -m0=Deflate", 300},
        {"ppmd", "-mhc=off -m0=PPMd:mem=1m:o=8", 300},
        {"delta", "-mhc=off -mf=Delta:4 -m0=LZMA", 300},
        {"packed-header", "-mhc=on", 1000},
        {"encrypted", "-mhe=on -ppw", 25},
    };
    std::mt19937 rng(20261216);
    const Password password("pw");
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.name);
        const fs::path archive = dir / (std::string(seed.name) + ".7z");
        test::run_ok("7zz a -t7z -bd " + test::shell_quote(archive.string()) + " src " + seed.switches, dir.path());
        const std::string original = test::read_file(archive);
        const bool encrypted = std::string(seed.switches).find("-p") != std::string::npos;
        for (int it = 0; it < seed.iterations; ++it) {
            std::string bytes = original;
            const int changes = 1 + static_cast<int>(rng() % 4);
            for (int c = 0; c < changes; ++c) {
                // Half the changes land in the header at the end, where the structures are.
                const std::size_t span = rng() % 2 ? std::min<std::size_t>(bytes.size() - 32, 400) : bytes.size() - 32;
                const std::size_t pos = bytes.size() - 1 - rng() % span;
                switch (rng() % 4) {
                case 0: bytes[pos] = static_cast<char>(rng()); break;
                case 1: bytes[pos] = static_cast<char>(bytes[pos] ^ (1 << (rng() % 8))); break;
                case 2: bytes[pos] = static_cast<char>(0xFF); break;
                default: bytes[pos] = static_cast<char>(bytes[pos] + 1); break;
                }
            }
            if (rng() % 10 == 0) bytes.resize(32 + rng() % (bytes.size() - 32));
            // Mostly keep the CRCs right, so the mutations reach the parser and the decoders.
            if (rng() % 4 != 0) test::fix_sevenz_crcs(bytes);
            exercise(bytes, encrypted ? &password : nullptr);
        }
    }
}

}  // namespace
}  // namespace ravelbox
