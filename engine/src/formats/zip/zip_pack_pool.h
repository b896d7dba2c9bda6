// Worker threads that compress whole ZIP entries in memory while the job's thread reads the next
// inputs; the caller takes the results back in the order it queued them.
#pragma once

#include <optional>
#include <vector>

#include "common/job_workers.h"
#include "formats/zip/zip_writer.h"

namespace ravelbox {

class ZipPackPool {
public:
    struct Job {
        std::vector<std::byte> data;
        ZipEntryOptions options;
        std::optional<ZipWriteResult<ZipPacked>> result;
    };
    // Packing keeps nothing from one entry to the next.
    struct NoState {};
    using Handle = JobWorkers<Job, NoState>::Handle;

    explicit ZipPackPool(unsigned threads);

    Handle submit(std::vector<std::byte> data, ZipEntryOptions options);
    // Blocks until the job is done.
    ZipWriteResult<ZipPacked> take(const Handle& job);

private:
    // Stopped with the pool: jobs not yet taken are dropped.
    JobWorkers<Job, NoState> workers_;
};

}  // namespace ravelbox
