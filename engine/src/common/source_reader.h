// The reader through which an archive's bytes flow when they are decoded or parsed as a stream:
// it honours the job's cancel flag and moves the job's byte counter.
#pragma once

#include <cstdint>
#include <memory>

#include "common/reader.h"
#include "ravelbox/progress.h"

namespace ravelbox {

// Reads its source, failing with "cancelled" once the job's cancel flag is set; when counting, the
// job's `done` follows the bytes read through it (stored, not added).
class SourceReader final : public Reader {
public:
    SourceReader(std::unique_ptr<Reader> inner, JobProgress& progress, bool counting)
        : inner_(std::move(inner)), progress_(progress), counting_(counting) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override;
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    std::unique_ptr<Reader> inner_;
    JobProgress& progress_;
    std::uint64_t bytes_read_ = 0;
    bool counting_;
};

// A reader's failure as the job reports it: Cancelled whenever the cancel flag is set, LimitExceeded
// for a decoder past the memory limit (a sound archive is not damaged), otherwise Corrupt with the
// failure's text.
EngineError corrupt_or_cancelled(const JobProgress& progress, IoError err);

}  // namespace ravelbox
