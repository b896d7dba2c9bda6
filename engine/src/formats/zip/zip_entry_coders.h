// The compressor a ZIP entry's data passes through: the method row's encoder for the entry's
// method number, a StreamEncoder over the next stage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "codecs/stream_encoder.h"
#include "common/writer.h"
#include "ravelbox/error.h"

namespace ravelbox {

// The compressor of ZIP method `method` at `level` (the method's own scale) writing into `out`;
// stored passes bytes through. `expected_size` is the entry's size as measured beforehand. Fails
// for a method the writer does not produce.
IoResult<std::unique_ptr<StreamEncoder>> zip_entry_encoder(std::uint16_t method, std::optional<std::int64_t> level,
                                                           Writer& out, std::uint64_t expected_size);

}  // namespace ravelbox
