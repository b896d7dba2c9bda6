#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "common/fd_io.h"
#include "formats/write_input.h"

namespace ravelbox {
namespace {

constexpr std::size_t kMaxRead = 2'147'483'647;

void add_issue(WriteInput& input, const CompressItem& item, std::string detail) {
    if (input.issues.size() < kMaxIssues) input.issues.push_back(JobIssue{item.name, "unreadable", std::move(detail)});
}

}  // namespace

IoResult<InputReader> open_input_file(WriteInput& input, const CompressItem& item) {
    // The walk saw a file here; a link put in its place since then is not followed.
    UniqueFd file(::open(item.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (!file) return tl::unexpected(IoError::last_os_error());
    // The archive holds the size the walk saw; a file changed since then is still archived (cut
    // or padded to that size) but the user is told, since its copy is not what is on disk now.
    struct stat st {};
    if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) != item.size) {
        add_issue(input, item,
                  "file changed size while being archived: " + std::to_string(item.size) + " bytes when listed, " +
                      std::to_string(st.st_size) + " bytes when read");
    }
    InputReader reader;
    reader.progress = input.progress;
    reader.file = std::move(file);
    reader.remaining = item.size;
    return reader;
}

std::optional<InputReader> open_input(WriteInput& input, const CompressItem& item) {
    auto opened = open_input_file(input, item);
    if (!opened) {
        ++input.skipped;
        add_issue(input, item, opened.error().text());
        input.progress->done.fetch_add(item.size, std::memory_order_relaxed);
        input.progress->add_files_done();
        return std::nullopt;
    }
    return std::move(*opened);
}

IoResult<std::size_t> input_reader_read(InputReader& reader, std::span<std::byte> buffer) {
    if (buffer.empty() || reader.remaining == 0) return std::size_t{0};
    if (reader.progress->cancelled()) return tl::unexpected(IoError::cancelled());
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>({buffer.size(), reader.remaining, std::uint64_t{kMaxRead}}));
    auto got = read_some(reader.file.get(), buffer.first(want));
    if (!got) return got;
    reader.progress->done.fetch_add(*got, std::memory_order_relaxed);
    if (*got > 0) {
        reader.remaining -= *got;
        return *got;
    }
    // The file ended before its walked size: the rest is zeros, so the entry keeps the size its
    // header already announced.
    std::memset(buffer.data(), 0, want);
    reader.remaining -= want;
    return want;
}

IoResult<std::size_t> input_reader_read_current(InputReader& reader, std::span<std::byte> buffer) {
    if (buffer.empty()) return std::size_t{0};
    if (reader.progress->cancelled()) return tl::unexpected(IoError::cancelled());
    auto got = read_some(reader.file.get(), buffer.first(std::min(buffer.size(), kMaxRead)));
    if (got) reader.progress->done.fetch_add(*got, std::memory_order_relaxed);
    return got;
}

}  // namespace ravelbox
