// The browse view's listing as compact JSON text, written straight from the engine's listing:
// a document of a hundred thousand entries would cost far more to build than to write.
#pragma once

#include <string>

#include "ravelbox/listing.h"

namespace ravelbox::app {

// {"path","name","format","size","encoding","encrypted","damaged","entries":[{"index","path",
// "kind","size","mtime","encrypted"}, ...]} for the archive opened as `path`.
std::string browse_listing_json(const std::string& path, const ArchiveListing& listing);

}  // namespace ravelbox::app
