// Every decoder gives the last bytes of its stream, whatever the size of the reads asked of it: a
// stream whose input is used up while the decoder still holds output must not end as damaged.
// Sizes sit around the read buffers of the extraction (4 KiB to 256 KiB), of the listing's
// password proof (8 KiB) and of the decoders' input (32 to 128 KiB); the contents range from
// zeros, which compress to a few hundred bytes, to random bytes, which do not compress at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "codecs/decoder_test_util.h"
#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::extract_with_engine;
using test::run_ok;
using test::shell_quote;
using test::TempDir;

constexpr std::size_t kSizes[] = {4095,   4096,   8192,   8193,   65535,  65536,  65537,  131072,
                                  131073, 262143, 262144, 262145, 262304, 524288, 524289, 524448};

std::string content(const std::string& kind, std::size_t size, std::uint32_t seed) {
    if (kind == "zeros") return std::string(size, '\0');
    if (kind == "random") return test::pseudo_random(size, seed, false);
    if (kind == "text") return test::pseudo_random(size, seed, true);
    // Random bytes, then a long run of zeros: the decoder's input ends long before its output.
    std::string mixed = test::pseudo_random(size / 3, seed, false);
    mixed.resize(size, '\0');
    return mixed;
}

// Every file under `root` by relative path, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = test::read_file(e.path());
    return out;
}

// A folder "src" with one file per content kind and size.
void make_sources(const TempDir& dir) {
    fs::create_directories(dir / "src");
    std::uint32_t seed = 1;
    for (const char* kind : {"zeros", "random", "text", "mixed"})
        for (const std::size_t size : kSizes)
            test::write_file(dir / "src" / (std::string(kind) + "_" + std::to_string(size)), content(kind, size, seed++));
}

struct ArchiveCase {
    const char* name;
    const char* make;  // run in the fixture folder; the archive is "a" plus the case's extension
    const char* file;
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

class DecoderDrain : public testing::TestWithParam<ArchiveCase> {};

// The engine's extraction equals 7zz's, file for file and byte for byte, with no issue.
TEST_P(DecoderDrain, ExtractsEveryByteLikeSevenZip) {
    TempDir dir;
    make_sources(dir);
    run_ok(GetParam().make, dir / "src");
    const fs::path archive = dir / GetParam().file;
    fs::create_directory(dir / "ref");
    run_ok("7zz x -bd -y " + quoted(archive) + " >/dev/null", dir / "ref");

    auto report = extract_with_engine(archive, dir / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    for (const auto& issue : report->issues) ADD_FAILURE() << issue.path << ": " << issue.detail;
    const auto ours = files_under(dir / "ours");
    const auto ref = files_under(dir / "ref");
    ASSERT_EQ(ours.size(), ref.size());
    EXPECT_EQ(ref.size(), std::size(kSizes) * 4);
    for (const auto& [name, data] : ref) {
        const auto it = ours.find(name);
        ASSERT_NE(it, ours.end()) << name;
        // Compared without printing: the data is too long to be shown usefully.
        EXPECT_TRUE(it->second == data) << name << ": " << it->second.size() << " bytes instead of " << data.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, DecoderDrain,
    testing::Values(ArchiveCase{"zipDeflate", "7zz a -bd -tzip -mx=9 -mm=Deflate ../a.zip . >/dev/null", "a.zip"},
                    ArchiveCase{"zipDeflateFast", "7zz a -bd -tzip -mx=1 -mm=Deflate ../a.zip . >/dev/null", "a.zip"},
                    ArchiveCase{"infoZip", "zip -q -9 ../a.zip *", "a.zip"},
                    ArchiveCase{"zipDeflate64", "7zz a -bd -tzip -mx=9 -mm=Deflate64 ../a.zip . >/dev/null", "a.zip"},
                    ArchiveCase{"zipBzip2", "7zz a -bd -tzip -mm=BZip2 ../a.zip . >/dev/null", "a.zip"},
                    ArchiveCase{"sevenzDeflate", "7zz a -bd -t7z -ms=off -m0=Deflate ../a.7z . >/dev/null", "a.7z"},
                    ArchiveCase{"sevenzDeflate64", "7zz a -bd -t7z -ms=off -m0=Deflate64 ../a.7z . >/dev/null", "a.7z"},
                    ArchiveCase{"sevenzBzip2", "7zz a -bd -t7z -ms=off -m0=BZip2 ../a.7z . >/dev/null", "a.7z"}),
    [](const auto& info) { return std::string(info.param.name); });

// The listing's password proof drains its entry in 8 KiB reads; an entry that ends with output
// still inside the inflater proves the password instead of failing as a wrong one.
TEST(DecoderDrain, PasswordProofReadsToTheStreamsEnd) {
    TempDir dir;
    for (const std::size_t size : {std::size_t{262304}, std::size_t{8193}, std::size_t{524448}}) {
        const std::string name = "zeros_" + std::to_string(size);
        test::write_file(dir / name, std::string(size, '\0'));
        for (const std::string type : {"zip", "7z"}) {
            for (const std::string method : {"Deflate", "Deflate64"}) {
                const std::string stem = name + "_" + method;
                const fs::path archive = dir / (stem + "." + type);
                run_ok("7zz a -bd -t" + type + " -mx=9 -m0=" + method + " -pSecret " + quoted(archive) + " " + name + " >/dev/null",
                       dir.path());
                auto report = extract_with_engine(archive, dir / ("out_" + stem + type), Password("Secret"));
                ASSERT_TRUE(report) << archive << ": " << error_message(report.error());
                EXPECT_TRUE(report->issues.empty()) << archive << ": " << report->issues.front().detail;
                EXPECT_EQ(fs::file_size(dir / ("out_" + stem + type) / name), size) << archive;
            }
        }
    }
}

// Single gzip files, read in pieces of every size that meets a boundary of the stream.
TEST(DecoderDrain, GzipGivesItsLastBytesForEveryReadSize) {
    TempDir dir;
    for (const char* kind : {"zeros", "mixed", "random"}) {
        for (const std::size_t size : {std::size_t{262304}, std::size_t{65537}, std::size_t{524288}}) {
            const std::string data = content(kind, size, 9);
            const auto packed = test::pipe_through(dir, "gzip -9 -c", data);
            for (const std::size_t chunk : {std::size_t{4096}, std::size_t{8192}, std::size_t{65536}, std::size_t{262144}, size}) {
                auto decoded = test::decode_all(StreamCompression::Gzip, packed, chunk);
                ASSERT_TRUE(decoded) << kind << " " << size << " in " << chunk << ": " << decoded.error().text();
                EXPECT_TRUE(*decoded == data) << kind << " " << size << " in " << chunk;
            }
        }
    }
}

}  // namespace
}  // namespace ravelbox
