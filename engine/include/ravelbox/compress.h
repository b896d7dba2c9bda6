// Making a new archive or compressed file from files and folders on disk: the request the
// application gives, and the report of a finished job.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravelbox/error.h"
#include "ravelbox/extract.h"
#include "ravelbox/password.h"
#include "ravelbox/progress.h"

namespace ravelbox {

// Values 0-7 write archives of any number of inputs; 8-13 compress exactly one regular file.
enum class CompressTarget : std::uint8_t {
    Zip = 0,
    SevenZ = 1,
    TarGz = 2,
    TarXz = 3,
    TarZst = 4,
    TarBz2 = 5,
    TarLz4 = 6,
    TarBr = 7,
    Gz = 8,
    Xz = 9,
    Zst = 10,
    Bz2 = 11,
    Lz4 = 12,
    Br = 13,
};
inline constexpr std::uint8_t kCompressTargetCount = 14;

// A target's text in settings and commands ("tar_gz") and the extension appended to the archive
// name after a "." ("tar.gz").
struct CompressTargetNames {
    std::string_view name;
    std::string_view extension;
};

// The one table of target names, indexed by the target's value.
inline constexpr std::array<CompressTargetNames, kCompressTargetCount> kCompressTargetNames = {{
    {"zip", "zip"},
    {"7z", "7z"},
    {"tar_gz", "tar.gz"},
    {"tar_xz", "tar.xz"},
    {"tar_zst", "tar.zst"},
    {"tar_bz2", "tar.bz2"},
    {"tar_lz4", "tar.lz4"},
    {"tar_br", "tar.br"},
    {"gz", "gz"},
    {"xz", "xz"},
    {"zst", "zst"},
    {"bz2", "bz2"},
    {"lz4", "lz4"},
    {"br", "br"},
}};

enum class CompressLevel : std::uint8_t { Store = 0, Fast = 1, Normal = 2, Best = 3 };

// Each level's name, indexed by the level: the one table the engine and the settings read.
inline constexpr std::array<std::string_view, 4> kCompressLevelNames = {"store", "fast", "normal", "best"};

// "zip", "7z", "tar_gz" … "br": the texts settings and commands use.
std::string_view compress_target_name(CompressTarget target);
std::optional<CompressTarget> compress_target_by_name(std::string_view name);
// "zip", "7z", "tar.gz" … "br": appended to the archive name after a ".".
std::string_view compress_target_extension(CompressTarget target);
bool is_single_stream_target(CompressTarget target);
// "store", "fast", "normal", "best".
std::string_view compress_level_name(CompressLevel level);
std::optional<CompressLevel> compress_level_by_name(std::string_view name);

struct CompressOptions {
    // Volume size in bytes; the job raises a smaller value to 65536.
    std::optional<std::uint64_t> split;
    // In the caller's order, which the archive's top-level entries follow.
    std::vector<std::filesystem::path> inputs;
    std::filesystem::path dest_dir;
    // The archive name without extension.
    std::optional<std::string> name;
    // A ZIP method name ("deflate", "bzip2", …); ZIP target only.
    std::optional<std::string> zip_method;
    std::optional<Password> password;
    // 7z only: the entry names are encrypted too.
    bool encrypt_names = false;
    bool skip_junk = false;
    CompressLevel level = CompressLevel::Normal;
    CompressTarget target = CompressTarget::Zip;
};

// The outcome of a compress job that ran to its end.
struct CompressReport {
    // The archive, or its first volume.
    std::filesystem::path output;
    std::vector<JobIssue> issues;
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    // Bytes of the regular files walked.
    std::uint64_t bytes = 0;
    // Size of the archive written (all volumes together).
    std::uint64_t bytes_out = 0;
    // Items left out with an issue, also beyond the issues kept.
    std::uint64_t skipped = 0;
};

// Runs the whole job on the calling thread: checks the request, walks the inputs, writes a
// ".part" file and moves it into place or cuts it into numbered volumes. Never overwrites a file
// and never leaves a partial output behind.
tl::expected<CompressReport, EngineError> compress_job(const CompressOptions& options, JobProgress& progress);

// The name proposed for an archive of these inputs (without extension); "Archive" when there is
// no single usable name.
std::string suggest_archive_name(const std::vector<std::filesystem::path>& inputs, CompressTarget target);
// Trims Unicode white space and replaces NUL, "/" and "\" with "_"; empty gives "Archive".
std::string safe_archive_name(std::string_view text);

}  // namespace ravelbox
