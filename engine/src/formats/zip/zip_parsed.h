// What a ZIP listing keeps for the extraction: the parsed central directory.
#pragma once

#include <memory>

#include "formats/zip/zip_reader.h"
#include "ravelbox/listing.h"

namespace ravelbox {

struct ZipParsedArchive final : ParsedArchive {
    explicit ZipParsedArchive(std::shared_ptr<const ZipDirectory> directory_) : directory(std::move(directory_)) {}
    std::shared_ptr<const ZipDirectory> directory;
};

}  // namespace ravelbox
