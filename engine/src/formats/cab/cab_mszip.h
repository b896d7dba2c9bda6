// MSZIP: each data block is "CK" and a complete raw deflate stream that may refer back into the
// last 32 KiB of output of the blocks before it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "codecs/inflate.h"
#include "ravelbox/error.h"

namespace ravelbox {

class MszipDecoder {
public:
    static constexpr std::size_t kHistorySize = 32768;

    MszipDecoder();
    ~MszipDecoder();
    MszipDecoder(const MszipDecoder&) = delete;
    MszipDecoder& operator=(const MszipDecoder&) = delete;

    // Decodes one block of `data` into `block`, which must come out `size` bytes long.
    IoResult<void> decode_block(std::span<const std::byte> data, std::size_t size, std::vector<std::byte>& block);

private:
    Inflater inflater_;
    std::vector<std::byte> history_;  // the last up to 32 KiB of output
};

}  // namespace ravelbox
