// Lists one archive through open_archive, as opening it in the application would: the driver that
// the listing benchmark times. Prints the entry count; with RAVELBOX_BENCH_PHASES set, also the
// time the listing took and the peak resident memory.
//
// usage: list_bench ARCHIVE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ravelbox/open.h"

int main(int argc, char** argv) {
    using namespace ravelbox;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    JobProgress progress;
    auto listing = open_archive(argv[1], ListingOptions{}, progress);
    if (!listing) {
        std::fprintf(stderr, "open: %s\n", error_message(listing.error()).c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu entries\n", listing->entries.size());
    if (std::getenv("RAVELBOX_BENCH_PHASES") != nullptr) {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr, "open %.3fs, peak %ld MB\n", seconds, usage.ru_maxrss / 1024);
    }
    // The listing is left for the process's exit to reclaim, as the application keeps a listing
    // for as long as its archive is open: freeing it entry by entry is no part of opening.
    std::fflush(nullptr);
    std::_Exit(0);
}
