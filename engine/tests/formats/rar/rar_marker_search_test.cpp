// The search for a RAR volume's marker behind whatever precedes it: it ends at the end of the file
// for every length, whether a marker is there or not, and finds one across a step's edge. A search
// that stops moving forward never returns, so a fault here shows as the test never ending.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "formats/rar/rar_codes.h"
#include "formats/rar/rar_headers.h"
#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;
using rar::RarVolumeReader;

// The step sizes of the search, as the reader uses them.
constexpr std::size_t kFirstStep = 4096;
constexpr std::size_t kOverlap = 8;

int open_code(const fs::path& path) {
    auto opened = RarVolumeReader::open(path);
    if (const int* code = std::get_if<int>(&opened)) return *code;
    return rar::ERAR_SUCCESS;
}

TEST(RarMarkerSearch, EndsAtTheEndOfAFileWithoutMarker) {
    TempDir dir;
    const std::size_t stub = static_cast<std::size_t>(rar::kMaxStubSize);
    const std::size_t lengths[] = {0,
                                   1,
                                   7,
                                   8,
                                   9,
                                   kFirstStep - 1,
                                   kFirstStep,
                                   kFirstStep + 1,
                                   kFirstStep + kOverlap - 1,
                                   kFirstStep + kOverlap,
                                   kFirstStep + kOverlap + 1,
                                   stub - 1,
                                   stub,
                                   stub + 1};
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        // "Rar!" 1A and then not a marker: the start of a marker everywhere it can be.
        std::string bytes;
        while (bytes.size() < length) bytes += std::string("Rar!\x1a\x61\x01\x14", 8);
        bytes.resize(length);
        const fs::path path = dir / ("no-marker-" + std::to_string(length) + ".rar");
        write_file(path, bytes);
        EXPECT_EQ(open_code(path), rar::ERAR_BAD_ARCHIVE);
    }
}

TEST(RarMarkerSearch, FindsTheMarkerAtAnyPlaceBehindAStub) {
    TempDir dir;
    const std::string archive = read_file(fixtures() / "rar" / "rar5_multiarchive.part01.rar");
    // Markers that end exactly at the first step's edge, straddle it, and begin just past it.
    const std::size_t stubs[] = {0, 1, 7, 8, kFirstStep - 1, kFirstStep, kFirstStep + 1, kFirstStep + 4,
                                 kFirstStep + kOverlap, (1u << 20) + kFirstStep + 3};
    for (const std::size_t stub : stubs) {
        SCOPED_TRACE(stub);
        const fs::path path = dir / ("stub-" + std::to_string(stub) + ".rar");
        write_file(path, std::string(stub, 'x') + archive);
        auto opened = RarVolumeReader::open(path);
        ASSERT_TRUE(std::holds_alternative<RarVolumeReader>(opened)) << std::get<int>(opened);
        EXPECT_EQ(std::get<RarVolumeReader>(opened).flags().marker_offset, stub);
    }
}

// A set whose second volume is a few bytes without a marker (a download cut short): the job fails
// at once as damaged, from the listing or from the extraction.
TEST(RarMarkerSearch, ShortVolumeWithoutMarkerInASetIsDamaged) {
    for (const std::string& second : {std::string("Rar!\x1a\x61\x01\x14", 8), std::string("abc")}) {
        SCOPED_TRACE(second.size());
        TempDir dir;
        for (int n = 1; n <= 8; ++n) {
            const std::string name = "rar5_multiarchive.part0" + std::to_string(n) + ".rar";
            fs::copy_file(fixtures() / "rar" / name, dir / name);
        }
        write_file(dir / "rar5_multiarchive.part02.rar", second);
        JobProgress progress;
        auto listing = open_archive(dir / "rar5_multiarchive.part01.rar", ListingOptions{}, progress);
        if (!listing) {
            EXPECT_EQ(error_message(listing.error()), "archive is damaged: damaged RAR archive");
            continue;
        }
        ExtractOptions options;
        options.dest = dir / "out";
        JobProgress job;
        auto report = extract_archive(*listing, options, job);
        ASSERT_FALSE(report && report->issues.empty()) << "extracted as if whole";
        if (!report) {
            EXPECT_EQ(error_message(report.error()), "archive is damaged: damaged RAR archive");
        } else {
            for (const JobIssue& issue : report->issues) EXPECT_EQ(issue.code, "corrupt") << issue.detail;
        }
    }
}

}  // namespace
}  // namespace ravelbox::test
