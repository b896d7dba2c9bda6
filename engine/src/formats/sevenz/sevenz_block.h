// Decoding one 7z block: its coders wired as the block's bind pairs say, its output cut into the
// files it holds, each file's CRC checked as its last byte is read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "formats/sevenz/sevenz_archive.h"
#include "formats/sevenz/sevenz_coders.h"
#include "common/reader.h"
#include "common/source.h"

namespace ravelbox {

// The decoded output of block `folder`: exactly its declared size, its CRC (when stored) checked
// when the last byte is read. Packed data is read from `source`, positioned as needed.
SevenzResult<std::unique_ptr<Reader>> open_sevenz_folder(const SevenzArchive& archive, std::size_t folder,
                                                         ByteSource& source, const SevenzDecodeOptions& options);

// The data of one file of a block. Reading it to the end checks the file's CRC before the end is
// reported, so a caller that reached the end holds verified data. After a failure, failure()
// tells what the 7z reader saw.
class SevenzFileReader : public Reader {
public:
    virtual const std::optional<SevenzFailure>& failure() const = 0;
    virtual std::size_t file_index() const = 0;
};

enum class SevenzAnswer : std::uint8_t { Continue, Stop, Fail };

using SevenzFileCallback = std::function<SevenzAnswer(std::size_t file_index, SevenzFileReader& data)>;

// Decodes block `folder`, calling `on_file` for each file with data, in order. On Continue the
// rest of the file is read and discarded (and its CRC checked); on Stop the block ends there; on
// Fail the block ends with a Stopped failure. A fully decoded block ends successfully.
SevenzResult<void> decode_sevenz_block(const SevenzArchive& archive, std::size_t folder, ByteSource& source,
                                       const SevenzDecodeOptions& options, const SevenzFileCallback& on_file);

}  // namespace ravelbox
