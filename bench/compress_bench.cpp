// Compresses files and folders as a compress task would: the driver that the compression
// benchmark times against the reference tools.
//
// usage: compress_bench TARGET LEVEL DEST NAME INPUT...
//   TARGET  "tar_zst", "tar_xz", "gz", ...   LEVEL  "store", "fast", "normal", "best"
//   NAME    the archive name without extension; an archive already there is replaced
#include <cstdio>
#include <filesystem>

#include "ravelbox/compress.h"

int main(int argc, char** argv) {
    using namespace ravelbox;
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s TARGET LEVEL DEST NAME INPUT...\n", argv[0]);
        return 2;
    }
    const auto target = compress_target_by_name(argv[1]);
    const auto level = compress_level_by_name(argv[2]);
    if (!target || !level) {
        std::fprintf(stderr, "unknown target or level\n");
        return 2;
    }
    CompressOptions options;
    options.target = *target;
    options.level = *level;
    options.dest_dir = argv[3];
    options.name = argv[4];
    for (int i = 5; i < argc; ++i) options.inputs.emplace_back(argv[i]);
    // The job never replaces a file; a benchmark run replaces the previous run's archive.
    std::error_code ec;
    std::filesystem::remove(options.dest_dir / (*options.name + "." + std::string(compress_target_extension(*target))), ec);
    JobProgress progress;
    auto report = compress_job(options, progress);
    if (!report) {
        std::fprintf(stderr, "compress: %s\n", error_message(report.error()).c_str());
        return 1;
    }
    if (!report->issues.empty()) {
        std::fprintf(stderr, "%zu issues, first: %s\n", report->issues.size(), report->issues.front().detail.c_str());
        return 1;
    }
    return 0;
}
