#include "formats/single/single_writer.h"

#include <sys/stat.h>

#include <array>

#include "codecs/target_encoder.h"

namespace ravelbox {
namespace {

// The name a gzip header carries: the last component of the item's name.
std::string base_name(const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

Result<void> check_single_request(const CompressOptions& options) {
    struct stat st {};
    if (options.inputs.size() != 1 || ::lstat(options.inputs.front().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return tl::unexpected(EngineError::unsupported("this format compresses exactly one file"));
    return {};
}

Result<void> write_single(WriteInput& input, BufferedOutput& out) {
    if (input.items->empty()) return tl::unexpected(EngineError::unsupported("nothing to compress"));
    const CompressItem& item = input.items->front();
    const CompressTarget target = input.options->target;
    std::optional<std::string> file_name;
    if (target == CompressTarget::Gz) file_name = base_name(item.name);
    auto coder = target_encoder(target, input.options->level, input.total, out, std::move(file_name));
    if (!coder) return tl::unexpected(std::move(coder.error()));

    input.progress->set_current(item.name);
    // The request named a regular file; it goes through the reader every writer shares, whole as
    // it is now, with an issue when its size changed since the walk.
    auto reader = open_input_file(input, item);
    if (!reader) return tl::unexpected(EngineError::io(std::move(reader.error())));
    const std::span<std::byte> buffer(input.buffer);
    for (;;) {
        auto got = input_reader_read_current(*reader, buffer);
        if (!got) return tl::unexpected(EngineError::io(std::move(got.error())));
        if (*got == 0) break;
        if (auto ok = (*coder)->write(buffer.first(*got)); !ok) return tl::unexpected(EngineError::io(std::move(ok.error())));
    }
    input.progress->add_files_done();
    reader->file.reset();
    if (auto ok = (*coder)->finish(); !ok) return tl::unexpected(EngineError::io(std::move(ok.error())));
    return {};
}

constexpr std::array kSingleTargets{CompressTarget::Gz,  CompressTarget::Xz,  CompressTarget::Zst,
                                    CompressTarget::Bz2, CompressTarget::Lz4, CompressTarget::Br};

}  // namespace

constinit const FormatWriter kSingleFormatWriter{kSingleTargets, /*takes_password=*/false, check_single_request,
                                                 write_single};

}  // namespace ravelbox
