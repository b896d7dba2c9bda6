// A RAR header as a listed entry.
#pragma once

#include "formats/rar/rar_access.h"
#include "ravelbox/listing.h"

namespace ravelbox {

// Kind, name, link target and mode; `encrypted` is set only on entries that count as files.
RawEntry raw_entry_of(const RarHeader& header);

}  // namespace ravelbox
