// Extracts an archive the way an extract task does (open, then extract into a folder) and prints
// the wall time, for the benchmark script to compare with the reference tools.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DEST [PASSWORD]\n", argv[0]);
        return 2;
    }
    using namespace ravelbox;
    const auto start = std::chrono::steady_clock::now();
    JobProgress progress;
    ListingOptions listing_options;
    if (argc > 3) listing_options.password = Password(argv[3]);
    auto listing = open_archive(argv[1], listing_options, progress);
    if (!listing) {
        std::fprintf(stderr, "open: %s\n", error_message(listing.error()).c_str());
        return 1;
    }
    ExtractOptions options;
    options.dest = argv[2];
    options.folder_mode = FolderMode::Never;
    auto report = extract_archive(*listing, options, progress);
    if (!report) {
        std::fprintf(stderr, "extract: %s\n", error_message(report.error()).c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f s, %llu files, %llu issues\n", seconds, static_cast<unsigned long long>(report->files),
                static_cast<unsigned long long>(report->failed));
    return report->failed == 0 ? 0 : 1;
}
