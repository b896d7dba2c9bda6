// Extracting disc images: folders and links first, then the files in the order their data lies
// in the image, each read by seeking to its extents.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/format_calls.h"
#include "formats/iso/iso_reader.h"

namespace ravelbox {

struct IsoWork {
    const ArchiveEntry* entry = nullptr;
    std::filesystem::path path;
};

// Orders the files to write by the offset of each one's first extent (0 without extents),
// keeping listing order among equal offsets, so the image is read from front to back.
void sort_by_extent(std::vector<IsoWork>& work, const std::vector<std::vector<IsoExtent>>& extents);

// A file's data: its extents read in stored order, each reached by seeking, and decoded when
// `zisofs` says they hold a compressed stream. An image that ends inside an extent fails the read
// with UnexpectedEof "the image is cut short". `source` must outlive the reader.
std::unique_ptr<Reader> open_iso_file(ByteSource& source, std::span<const IsoExtent> extents,
                                      const std::optional<ZisofsField>& zisofs = std::nullopt);

Result<void> extract_iso(const ExtractRequest& in, EntrySink& sink);

}  // namespace ravelbox
