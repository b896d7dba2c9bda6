// The checks the format table's rows give detection: signatures at the start, checksummed
// headers, and the probes that read further into the file.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "ravelbox/error.h"
#include "formats/format_table.h"

namespace ravelbox {

bool starts_with_bytes(std::span<const std::byte> data, std::string_view prefix);
bool is_cpio_magic(std::span<const std::byte> data);
// The 7z signature header carries a CRC-32 of the 20 bytes after it; a stray signature in an
// executable's code rarely has a matching one.
bool is_sevenz_start(std::span<const std::byte> at);
bool is_rar_start(std::span<const std::byte> at);

namespace detect_check {

using Answer = std::optional<Result<Detected>>;

Answer zip_signature(const DetectInput& in);
Answer sevenz_signature(const DetectInput& in);
Answer rar_signature(const DetectInput& in);
Answer cab_signature(const DetectInput& in);
Answer lha_header(const DetectInput& in);
Answer ar_signature(const DetectInput& in);
Answer cpio_magic(const DetectInput& in);
// An RPM package: its cpio payload, or no archive at all when it has none.
Answer rpm_package(const DetectInput& in);
Answer tar_header(const DetectInput& in);
// A compressed stream (by its magic or its extension), and whether it holds tar or cpio.
Answer compressed_stream(const DetectInput& in);
Answer iso_descriptor(const DetectInput& in);
// An executable whose overlay holds an archive of a row with an embedded start.
Answer self_extractor(const DetectInput& in);
// A ZIP found by its end record (data in front of it, a damaged start).
Answer zip_end(const DetectInput& in);

}  // namespace detect_check
}  // namespace ravelbox
