#include "common/source_stamp.h"

#include <sys/stat.h>

namespace ravelbox {

std::optional<SourceStamp> stamp_source(const ArchiveSource& source) {
    SourceStamp stamp;
    stamp.files.reserve(source.volumes.size());
    for (const auto& volume : source.volumes) {
        struct stat st {};
        if (::stat(volume.c_str(), &st) != 0) return std::nullopt;
        stamp.files.push_back(SourceStamp::File{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                                static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
                                                st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec});
    }
    return stamp;
}

}  // namespace ravelbox
