#include "compress/encode_archive.h"

#include "common/buffered_output.h"
#include "formats/format_writer.h"

namespace ravelbox {

Result<void> encode_archive(WriteInput& input, UniqueFd output) {
    const FormatWriter* writer = format_writer(input.options->target);
    if (!writer) return tl::unexpected(EngineError::unsupported("this format cannot be written"));
    BufferedOutput out(std::move(output));
    if (auto written = writer->write(input, out); !written) return written;
    // The archive is complete only once every byte reached the file and the close succeeded.
    if (auto closed = out.close(); !closed) return tl::unexpected(EngineError::io(std::move(closed.error())));
    return {};
}

}  // namespace ravelbox
