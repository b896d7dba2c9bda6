#include "formats/tar/tar_archive_writer.h"

#include <array>

#include "codecs/target_encoder.h"
#include "formats/tar/tar_writer.h"

namespace ravelbox {
namespace {

Result<void> io(IoResult<void> result) {
    if (!result) return tl::unexpected(EngineError::io(std::move(result.error())));
    return {};
}

Result<void> write_file_item(WriteInput& input, tar::TarWriter& writer, const CompressItem& item) {
    auto reader = open_input(input, item);
    if (!reader) return {};
    tar::Header header = tar::tar_header(item, tar::kTypeFile, item.size);
    if (auto ok = io(writer.set_path(header, item.name)); !ok) return ok;
    tar::fill_checksum(header);
    if (auto ok = io(writer.write_header(header, item.size)); !ok) return ok;
    const std::span<std::byte> buffer(input.buffer);
    for (;;) {
        auto got = input_reader_read(*reader, buffer);
        if (!got) return tl::unexpected(EngineError::io(std::move(got.error())));
        if (*got == 0) break;
        if (auto ok = io(writer.write_data(buffer.first(*got))); !ok) return ok;
    }
    if (auto ok = io(writer.end_data()); !ok) return ok;
    reader.reset();
    input.progress->add_files_done();
    return {};
}

}  // namespace

Result<void> write_tar_stream(WriteInput& input, Writer& sink) {
    tar::TarWriter writer(sink);
    for (const CompressItem& item : *input.items) {
        if (input.progress->cancelled()) return tl::unexpected(EngineError::cancelled());
        input.progress->set_current(item.name);
        if (item.kind.is_folder()) {
            tar::Header header = tar::tar_header(item, tar::kTypeFolder, 0);
            if (auto ok = io(writer.set_path(header, item.name + "/")); !ok) return ok;
            tar::fill_checksum(header);
            if (auto ok = io(writer.write_header(header)); !ok) return ok;
        } else if (const auto* link = item.kind.link()) {
            tar::Header header = tar::tar_header(item, tar::kTypeSymlink, 0);
            if (auto ok = io(writer.set_path(header, item.name)); !ok) return ok;
            if (auto ok = io(writer.set_link_name(header, link->target)); !ok) return ok;
            tar::fill_checksum(header);
            if (auto ok = io(writer.write_header(header)); !ok) return ok;
            input.progress->add_files_done();
        } else {
            if (auto ok = write_file_item(input, writer, item); !ok) return ok;
        }
    }
    return io(writer.finish());
}

namespace {

Result<void> write_tar(WriteInput& input, BufferedOutput& out) {
    auto coder = target_encoder(input.options->target, input.options->level, input.total, out, std::nullopt);
    if (!coder) return tl::unexpected(std::move(coder.error()));
    if (auto ok = write_tar_stream(input, **coder); !ok) return ok;
    return io((*coder)->finish());
}

constexpr std::array kTarTargets{CompressTarget::TarGz,  CompressTarget::TarXz,  CompressTarget::TarZst,
                                 CompressTarget::TarBz2, CompressTarget::TarLz4, CompressTarget::TarBr};

}  // namespace

constinit const FormatWriter kTarFormatWriter{kTarTargets, /*takes_password=*/false, nullptr, write_tar};

}  // namespace ravelbox
