// RAR 5 archives of several megabytes made elsewhere, through the whole engine: every file lands
// on disk with the size, CRC-32 (recomputed with zlib) and SHA-256 an independent reader gave.
// Their filters cover runs longer than the decoder works ahead, and their files fill most of
// the window.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/extract_job.h"
#include "support/sha256_hex.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// One row of the table. The name is also the path looked up under the extraction folder, and a
// null or short digest fails as plain text would, because the hex is compared as text with what
// sha256_hex returns.
struct Expected {
    std::string name;
    std::uint64_t size;
    std::uint32_t crc;
    const char* sha256;
};

struct BigArchive {
    const char* archive;
    std::vector<Expected> files;
};

const BigArchive kArchives[] = {
    {"alpine_rar5.rar",
     {{"alpine.tar", 8130560, 0xfad53a5f, "302fbb7f9f0c3453bf03312c30911a575271d0b325c50873e806713c4ac3a40f"}}},
    {"nonsolid-8m-dict.rar",
     {
         {"Animations/15441.tr11anim", 8132, 0x92b9dbf9, "912b164480bf3f6b8b4f6d1e4f0f74f4b889e6979ff5b51ca153d904ffc3c310"},
         {"Animations/15442.tr11anim", 8132, 0x927d22b5, "6f5dd9f3ab20289fa178959fc9343f8e0dd61ddfe9ed0532dc594ce8b17d2656"},
         {"Animations/15443.tr11anim", 3080, 0xe846a0bb, "ecf44fd98719ba72332299ca419dbbaf4b4e38871b5a4d1991ec76996acabb5b"},
         {"Braid/766728.tr11dtp", 4034596, 0x74e76efb, "434ace7e2d6b51a8908cab1ec74b865aba82b76de40c304e07877c1b73891856"},
         {"Braid/766832.tr11dtp", 4867620, 0x3293c348, "57c2258d742a9f5e9e490164f8d9b6d1f823018da1e8cbbfd9d5098f31149470"},
         {"HeadBraid/321353.tr11modeldata", 6001568, 0x6e9e8c0b,
          "7a66a539fb1f3d17bbca58d9dc61925249407ba438bddc3089bd2460f82d11d7"},
         {"HeadBraid/321356.tr11model", 188, 0xbffe3083, "7ca29582b08e5234c874e579a5a36b8aa6e7191fda980024325e63b9799bf776"},
     }},
};

// The running value starts at 0, as zlib wants for a fresh sum, and the whole file goes through in
// one call; the largest here, 8130560 bytes, fits the uInt length.
std::uint32_t zlib_crc(const std::string& data) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The second archive also holds eleven copies of one small file.
std::vector<BigArchive> archives() {
    // Copied because the table is const and the copies of the small file are appended. They go to
    // out[1], so the non-solid archive must stay second in kArchives.
    std::vector<BigArchive> out(std::begin(kArchives), std::end(kArchives));
    // Only the names differ; size and both checksums are shared. With the seven listed above, the
    // archive expects 7 + 11 = 18 files.
    for (const char* n : {"263825", "263829", "263838", "263844", "263845", "263848", "263851", "263854", "263863",
                          "263866", "a"})
        out[1].files.push_back({std::string("PhysicsBraid/") + n + ".tr11dtp", 188, 0xfbb25dd5,
                                "ff2d32ed5309d0070f3faa560d14b5141e09fea3a34195c24843e3fa643f58f2"});
    return out;
}

TEST(Rar5BigArchives, ExtractToTheChecksumsAnIndependentReaderGave) {
    for (const BigArchive& a : archives()) {
        SCOPED_TRACE(a.archive);
        // A fresh folder for each archive, so a file left by one cannot satisfy the checks of the
        // next.
        TempDir dir;
        auto report = extract_with_engine(fixtures() / "rar5big" / a.archive, dir.path());
        ASSERT_TRUE(report) << error_message(report.error());
        // Issues fail the test without ending it, so the checks below still show which files came
        // out wrong.
        for (const JobIssue& issue : report->issues) ADD_FAILURE() << issue.path << ": " << issue.code << ": " << issue.detail;
        // The count must match exactly, so the table has to name the files of an archive
        // completely.
        EXPECT_EQ(report->files, a.files.size());
        for (const Expected& e : a.files) {
            SCOPED_TRACE(e.name);
            const fs::path path = dir.path() / e.name;
            // A missing file ends the test here, before the read; the three checks after it are
            // independent and can each report.
            ASSERT_TRUE(fs::exists(path));
            const std::string data = read_file(path);
            EXPECT_EQ(data.size(), e.size);
            EXPECT_EQ(zlib_crc(data), e.crc);
            EXPECT_EQ(sha256_hex(data), e.sha256);
        }
    }
}

}  // namespace
}  // namespace ravelbox::test
