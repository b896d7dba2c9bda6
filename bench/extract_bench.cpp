// Extracts one archive into a folder, as an extract task would: the driver that the extraction
// benchmark times against the reference tools.
//
// usage: extract_bench ARCHIVE DEST
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"

int main(int argc, char** argv) {
    using namespace ravelbox;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DEST\n", argv[0]);
        return 2;
    }
    // RAVELBOX_BENCH_PHASES=1 prints how long the listing and the extraction took apart, and the
    // peak resident memory of the whole run.
    const bool phases = std::getenv("RAVELBOX_BENCH_PHASES") != nullptr;
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    JobProgress progress;
    auto listing = open_archive(argv[1], ListingOptions{}, progress);
    if (!listing) {
        std::fprintf(stderr, "open: %s\n", error_message(listing.error()).c_str());
        return 1;
    }
    const double listed = seconds();
    ExtractOptions options;
    options.dest = argv[2];
    options.folder_mode = FolderMode::Never;
    auto report = extract_archive(*listing, options, progress);
    if (!report) {
        std::fprintf(stderr, "extract: %s\n", error_message(report.error()).c_str());
        return 1;
    }
    if (phases) {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr, "open %.3fs, extract %.3fs, peak %ld MB\n", listed, seconds() - listed,
                     usage.ru_maxrss / 1024);
    }
    if (!report->issues.empty()) {
        std::fprintf(stderr, "%zu issues, first: %s\n", report->issues.size(), report->issues.front().detail.c_str());
        return 1;
    }
    return 0;
}
