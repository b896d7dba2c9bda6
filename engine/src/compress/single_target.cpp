#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/fd_io.h"
#include "compress/encode_targets.h"
#include "codecs/target_encoder.h"
#include "extract/output_file.h"

namespace ravelbox {
namespace {

constexpr std::size_t kMaxRead = 2'147'483'647;

// The name a gzip header carries: the last component of the item's name.
std::string base_name(const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

Result<void> encode_single(EncodeInput& input, BufferedOutput& out) {
    if (input.items->empty()) return tl::unexpected(EngineError::unsupported("nothing to compress"));
    const CompressItem& item = input.items->front();
    const CompressTarget target = input.options->target;
    std::optional<std::string> file_name;
    if (target == CompressTarget::Gz) file_name = base_name(item.name);
    auto coder = target_encoder(target, input.options->level, input.total, out, std::move(file_name));
    if (!coder) return tl::unexpected(std::move(coder.error()));

    set_current_name(*input.progress, item.name);
    // The request named a regular file; a link put in its place since then is not followed.
    UniqueFd file(::open(item.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (!file) return tl::unexpected(EngineError::io(IoError::last_os_error()));
    struct stat st {};
    if (::fstat(file.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) != item.size &&
        input.issues.size() < kMaxIssues) {
        // The whole file as it is now is compressed; the user learns that it changed meanwhile.
        input.issues.push_back(JobIssue{item.name, "unreadable",
                                        "file changed size while being archived: " + std::to_string(item.size) +
                                            " bytes when listed, " + std::to_string(st.st_size) + " bytes when read"});
    }
    const std::span<std::byte> buffer = std::span(input.buffer).first(std::min(input.buffer.size(), kMaxRead));
    for (;;) {
        if (input.progress->cancelled()) return tl::unexpected(EngineError::io(IoError::cancelled()));
        auto got = read_some(file.get(), buffer);
        if (!got) return tl::unexpected(EngineError::io(std::move(got.error())));
        input.progress->done.fetch_add(*got, std::memory_order_relaxed);
        if (*got == 0) break;
        if (auto ok = (*coder)->write(buffer.first(*got)); !ok) return tl::unexpected(EngineError::io(std::move(ok.error())));
    }
    input.progress->add_files_done();
    file.reset();
    if (auto ok = (*coder)->finish(); !ok) return tl::unexpected(EngineError::io(std::move(ok.error())));
    return {};
}

}  // namespace ravelbox
