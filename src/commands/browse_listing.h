// The browse view's listing as compact JSON text, written straight from the engine's listing:
// a document of a hundred thousand entries would cost far more to build than to write.
#pragma once

#include <cstddef>
#include <string>

#include "ravelbox/listing.h"

namespace ravelbox::app {

// {"path","name","format","size","encoding","encrypted","damaged","entries":[{"index","path",
// "kind","size","mtime","encrypted"}, ...]} for the archive opened as `path`.
std::string browse_listing_json(const std::string& path, const ArchiveListing& listing);

// The same listing in columns, for a page whose bridge rebuilds the entries from them: for a large
// archive about half the text, and every megabyte less is time saved in writing it, carrying it to
// the page and reading it there; and the page can place the entries in their folders without
// making their paths. The listing's own members as above, then "index" (null when every entry's
// index is its position, else the indexes), "folders" (the texts up to and including a path's last
// "/", "" for a path without one, each once, in order of first use), "folderSteps" (each entry's
// folder number less the one before it), "names" (each path's text after its last "/", less the
// beginning it shares with the name before it in the same folder), "shared" (how long that
// beginning is: plain ASCII only, so that bytes and the page's text units agree; always 0 for a
// folder's own entry, whose whole name the page needs first), "kinds" (a
// letter per entry: f d s h o), "sizes", "mtimeSteps" (each time less the last time before it, null
// for none) or, when a time lies beyond 2^52 seconds either way, "mtimes" (the times themselves),
// and "locked" (a "0" or "1" per entry for encrypted).
std::string browse_listing_packed(const std::string& path, const ArchiveListing& listing);

// Listings of fewer entries go as plain JSON: small enough that the form makes no difference.
inline constexpr std::size_t kPackedListingEntries = 2000;
// The name the packed form goes by on its way to the page.
inline constexpr const char* kPackedListingForm = "listing";

}  // namespace ravelbox::app
