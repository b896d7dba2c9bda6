#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "compress/encode_targets.h"
#include "compress/zip_entry_options.h"
#include "formats/zip/zip_writer.h"

namespace ravelbox {
namespace {

EngineError writer_error(ZipWriteFailure failure) {
    if (failure.io) return EngineError::io(std::move(*failure.io));
    return EngineError::other(std::move(failure.text));
}

bool ends_with_separator(std::string_view name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Copies one opened input into the current entry.
Result<void> copy_file(EncodeInput& input, InputReader& reader, ZipWriter& writer) {
    JobProgress& progress = *input.progress;
    const std::size_t piece = std::min<std::size_t>(input.buffer.size(), INT_MAX);
    for (;;) {
        if (progress.cancelled()) return tl::unexpected(EngineError::io(IoError::cancelled()));
        // The file itself, not the walked size: an entry holds exactly the bytes the file has now.
        const ssize_t n = ::read(reader.file.get(), input.buffer.data(), piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(EngineError::io(IoError::last_os_error()));
        }
        if (n == 0) return {};
        const auto count = static_cast<std::size_t>(n);
        progress.done.fetch_add(count, std::memory_order_relaxed);
        if (auto r = writer.write(std::span(input.buffer).first(count)); !r)
            return tl::unexpected(writer_error(r.error()));
    }
}

}  // namespace

tl::expected<void, EngineError> encode_zip(EncodeInput& input, BufferedOutput& out) {
    const CompressOptions& options = *input.options;
    JobProgress& progress = *input.progress;
    ZipWriter writer(out);
    for (const CompressItem& item : *input.items) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        progress.set_current(item.name);
        if (item.kind.is_file()) {
            auto reader = open_input(input, item);
            if (!reader) continue;
            auto settings = zip_entry_options(options, item, input.password);
            if (!settings) return tl::unexpected(settings.error());
            if (auto r = writer.start_file(item.name, *settings); !r) return tl::unexpected(writer_error(r.error()));
            if (auto r = copy_file(input, *reader, writer); !r) return r;
            progress.files_done.fetch_add(1, std::memory_order_relaxed);
        } else if (item.kind.is_folder()) {
            auto settings = zip_entry_options(options, item, std::nullopt);
            if (!settings) return tl::unexpected(settings.error());
            settings->permissions = settings->permissions ? *settings->permissions | 040000 : 040755;
            const std::string name = ends_with_separator(item.name) ? item.name : item.name + "/";
            if (auto r = writer.add_folder(name, *settings); !r) return tl::unexpected(writer_error(r.error()));
        } else if (const auto* link = item.kind.link()) {
            auto settings = zip_entry_options(options, item, input.password);
            if (!settings) return tl::unexpected(settings.error());
            settings->permissions = settings->permissions ? *settings->permissions | 0120000 : 0120777;
            if (auto r = writer.add_link(item.name, link->target, *settings); !r)
                return tl::unexpected(writer_error(r.error()));
            progress.files_done.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (auto r = writer.finish(); !r) return tl::unexpected(writer_error(r.error()));
    return {};
}

}  // namespace ravelbox
