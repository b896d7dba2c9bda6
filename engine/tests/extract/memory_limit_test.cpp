// Sound archives whose decoders need more memory than allowed: every format reports the same
// limit failure, naming what is needed and what is allowed, and none calls the archive damaged.
// The limit is made small for the test; with the normal limit the same archives extract cleanly.
#include <gtest/gtest.h>

#include <functional>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/extract_to.h"
#include "support/memory_limit.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;

struct Case {
    std::string name;
    // Makes the archive in the folder from data.bin and returns it.
    std::function<fs::path(const TempDir&)> make;
    std::uint64_t limit;
    std::string allowed;  // the limit as the message words it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

fs::path tool(const TempDir& d, const std::string& command, const std::string& archive) {
    run_ok(command, d.path());
    return d / archive;
}

fs::path fixture(const TempDir& d, const std::string& name) {
    const fs::path copy = d / fs::path(name).filename();
    fs::copy_file(fixtures() / name, copy);
    return copy;
}

std::vector<Case> cases() {
    return {
        {"xz", [](const TempDir& d) { return tool(d, "xz -6 -k data.bin", "data.bin.xz"); }, kMiB, "1 MiB"},
        {"lzma", [](const TempDir& d) { return tool(d, "xz --format=lzma -6 -k data.bin", "data.bin.lzma"); }, kMiB, "1 MiB"},
        {"tar.xz", [](const TempDir& d) { return tool(d, "tar -cf - data.bin | xz -6 > a.tar.xz", "a.tar.xz"); }, kMiB, "1 MiB"},
        {"zstd long window",
         [](const TempDir& d) { return tool(d, "zstd -q --long=22 data.bin -o data.bin.zst", "data.bin.zst"); }, kMiB, "1 MiB"},
        {"7z LZMA2", [](const TempDir& d) { return tool(d, "7zz a -bd -m0=LZMA2:d=8m a.7z data.bin >/dev/null", "a.7z"); }, kMiB, "1 MiB"},
        {"7z PPMd", [](const TempDir& d) { return tool(d, "7zz a -bd -m0=PPMd:mem=16m a.7z data.bin >/dev/null", "a.7z"); }, kMiB, "1 MiB"},
        {"ZIP LZMA", [](const TempDir& d) { return tool(d, "7zz a -bd -tzip -mm=LZMA:d=8m a.zip data.bin >/dev/null", "a.zip"); }, kMiB, "1 MiB"},
        {"ZIP PPMd", [](const TempDir& d) { return tool(d, "7zz a -bd -tzip -mm=PPMd:mem=16m a.zip data.bin >/dev/null", "a.zip"); }, kMiB, "1 MiB"},
        {"RAR 5", [](const TempDir& d) { return fixture(d, "rar/rar5_compressed.rar"); }, 64 << 10, "64 KiB"},
        // Compressed entries: stored ones need no window at all.
        {"RAR 4", [](const TempDir& d) { return fixture(d, "rar/rar_compress_normal.rar"); }, 32 << 10, "32 KiB"},
        {"cabinet LZX", [](const TempDir& d) { return fixture(d, "cab/cab_lzx_e8.cab"); }, 16 << 10, "16 KiB"},
    };
}

// Every failure the job reports: the opening's, the extraction's, or its issues.
std::vector<std::pair<std::string, std::string>> failures_of(const fs::path& archive, const fs::path& dest) {
    JobProgress progress;
    auto listing = open_archive(archive, ListingOptions{}, progress);
    if (!listing) return {{std::string(error_code(listing.error())), error_message(listing.error())}};
    std::vector<std::pair<std::string, std::string>> out;
    if (listing->damaged) out.emplace_back("damaged", *listing->damaged);
    auto report = extract_to(*listing, dest);
    if (!report) {
        out.emplace_back(error_code(report.error()), error_message(report.error()));
        return out;
    }
    for (const JobIssue& issue : report->issues) out.emplace_back(issue.code, issue.detail);
    return out;
}

class DecoderMemoryLimit : public testing::TestWithParam<Case> {};

TEST_P(DecoderMemoryLimit, IsALimitNamingTheNeedNeverDamage) {
    const Case& c = GetParam();
    TempDir dir;
    write_file(dir / "data.bin", pseudo_random(3 * kMiB, 7, true));
    const fs::path archive = c.make(dir);

    const auto sound = failures_of(archive, dir / "sound");
    EXPECT_TRUE(sound.empty()) << sound.front().first << ": " << sound.front().second;

    MemoryLimit limit(c.limit);
    const auto failures = failures_of(archive, dir / "limited");
    ASSERT_FALSE(failures.empty());
    const std::string head = "extraction limit exceeded: decoding needs ";
    const std::string tail = " of memory, more than the " + c.allowed + " allowed";
    for (const auto& [code, message] : failures) {
        EXPECT_EQ(code, "limit_exceeded") << message;
        ASSERT_TRUE(message.starts_with(head) && message.ends_with(tail)) << message;
        // The need: a number and its unit between the two.
        const std::string need = message.substr(head.size(), message.size() - head.size() - tail.size());
        const std::size_t space = need.find(' ');
        ASSERT_NE(space, std::string::npos) << message;
        const std::string unit = need.substr(space + 1);
        ASSERT_TRUE(unit == "MiB" || unit == "KiB") << message;
        const std::uint64_t needed = std::stoull(need.substr(0, space)) * (unit == "MiB" ? kMiB : 1024);
        EXPECT_GT(needed, c.limit) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderMemoryLimit, testing::ValuesIn(cases()),
                         [](const auto& info) { return test_name_of(info.param.name); });

TEST(DecoderMemoryLimit, WordsTheNeedUpAndTheLimitDown) {
    const std::pair<std::pair<std::uint64_t, std::uint64_t>, const char*> cases[] = {
        {{1536 * kMiB, 1024 * kMiB}, "decoding needs 1536 MiB of memory, more than the 1024 MiB allowed"},
        {{kMiB + 1, kMiB}, "decoding needs 2 MiB of memory, more than the 1 MiB allowed"},
        {{kMiB, kMiB - 1}, "decoding needs 1 MiB of memory, more than the 1023 KiB allowed"},
        {{(64 << 10) + 1, 64 << 10}, "decoding needs 65 KiB of memory, more than the 64 KiB allowed"},
    };
    for (const auto& [amounts, text] : cases) EXPECT_EQ(memory_limit_text(amounts.first, amounts.second), text);
}

}  // namespace
}  // namespace ravelbox::test
