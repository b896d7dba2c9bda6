// Compresses one folder into a ZIP or 7z archive through the whole compress job, for timing
// against the reference tools.
//   compress_bench zip|7z store|fast|normal|best INPUT DEST_DIR
#include <cstdio>
#include <string>

#include "ravelbox/compress.h"

int main(int argc, char** argv) {
    using namespace ravelbox;
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s zip|7z store|fast|normal|best INPUT DEST_DIR\n", argv[0]);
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
    options.inputs = {argv[3]};
    options.dest_dir = argv[4];
    options.name = "ours";
    JobProgress progress;
    auto report = compress_job(options, progress);
    if (!report) {
        std::fprintf(stderr, "%s\n", error_message(report.error()).c_str());
        return 1;
    }
    std::printf("%s %llu bytes\n", report->output.c_str(), static_cast<unsigned long long>(report->bytes_out));
    return 0;
}
