// A file of a disc image as one seekable stream: its extents, wherever they lie, read as if they
// followed each other.
#pragma once

#include <memory>
#include <span>

#include "common/reader.h"
#include "formats/iso/iso_reader.h"

namespace ravelbox {

// The bytes of `extents` in stored order, positions counted from the start of the first. An
// image that ends inside an extent fails the read with UnexpectedEof "the image is cut short".
// `image` must outlive the stream; the stream moves it only while reading.
std::unique_ptr<ByteSource> open_extent_source(ByteSource& image, std::span<const IsoExtent> extents);

}  // namespace ravelbox
