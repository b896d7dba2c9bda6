// Putting the finished ".part" in place: renamed to the output name, or copied into numbered
// volumes when it is larger than the volume size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/unique_fd.h"
#include "formats/write_input.h"
#include "ravelbox/compress.h"
#include "ravelbox/error.h"
#include "ravelbox/extract.h"
#include "ravelbox/password.h"
#include "ravelbox/progress.h"

namespace ravelbox {

struct WrittenArchive {
    // The archive, or its first volume.
    std::filesystem::path output;
    // All volumes together.
    std::uint64_t size = 0;
    // The walk's and the encoder's items left out.
    std::uint64_t skipped = 0;
    std::vector<JobIssue> issues;
};

// What the encoder writes from: the walk's result and the request.
struct VolumeJob {
    const CompressOptions* options = nullptr;
    std::optional<Password> password;
    JobProgress* progress = nullptr;
    const std::vector<CompressItem>* items = nullptr;
    std::uint64_t total = 0;
    std::uint64_t skipped = 0;
    std::vector<JobIssue> issues;
};

// "x.zip.001" … with the number zero-padded to the digits of `count`, at least three.
std::filesystem::path volume_name(const std::filesystem::path& output, std::uint64_t number, std::uint64_t count);

// Encodes into `temp` (the job's ".part", already created by it at `temp_path`), then moves it to
// `output` without ever replacing a file, or cuts it into volumes. On failure the volumes this
// call created are gone; the ".part" is the caller's to remove.
Result<WrittenArchive> write_volumes(const std::filesystem::path& temp_path, UniqueFd temp, VolumeJob job,
                                     const std::filesystem::path& output, std::optional<std::uint64_t> volume_size);

// Copies `size` bytes from `source` into the volumes of `output`, each created new. On failure
// every volume created here is removed again. Gives the first volume's path.
Result<std::filesystem::path> cut_volumes(int source, std::uint64_t size, const std::filesystem::path& output,
                                          std::uint64_t volume_size, const JobProgress& progress);

// Renames `from` to `to` only when nothing is at `to`; "already exists" otherwise.
IoResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ravelbox
