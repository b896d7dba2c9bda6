#include "fuzz_input.h"
#include "common/source.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ravelbox::fuzz {

MemoryArchive::MemoryArchive() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
    // Without the memory file no target can run: stop at once rather than report false passes.
    if (!fd_) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_.get());
}

ArchiveSource MemoryArchive::hold(std::span<const std::uint8_t> data) {
    static MemoryArchive file;
    if (::ftruncate(file.fd_.get(), 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(file.fd_.get(), data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ArchiveSource source;
    source.path = file.path_;
    source.volumes = {source.path};
    source.size = data.size();
    return source;
}

std::unique_ptr<ByteSource> memory_source(std::span<const std::uint8_t> data) {
    std::vector<std::byte> copy(data.size());
    if (!data.empty()) std::memcpy(copy.data(), data.data(), data.size());
    return make_memory_source(std::move(copy));
}

void drain(Reader& reader) {
    std::vector<std::byte> buf(16384);
    std::uint64_t taken = 0;
    while (taken < kDrainLimit) {
        auto n = reader.read(buf);
        if (!n || *n == 0) return;
        taken += *n;
    }
}

}  // namespace ravelbox::fuzz
