/*
 * Hands each entry's bytes to a worker that packs them whole in memory, and gives the packed entry
 * or its failure back by handle.
 */
#include "formats/zip/zip_pack_pool.h"

namespace ravelbox {

ZipPackPool::ZipPackPool(unsigned threads)
    : workers_(threads, [] { return std::make_unique<NoState>(); },
               [](NoState&, Job& job, std::stop_token) {
                   job.result = zip_pack_entry(job.data, job.options);
                   job.data = {};
               }) {}

ZipPackPool::Handle ZipPackPool::submit(std::vector<std::byte> data, ZipEntryOptions options) {
    return workers_.submit(Job{std::move(data), std::move(options), std::nullopt});
}

// The result is moved out, so a handle is good for one take.
ZipWriteResult<ZipPacked> ZipPackPool::take(const Handle& job) { return std::move(*workers_.wait(job).result); }

}  // namespace ravelbox
