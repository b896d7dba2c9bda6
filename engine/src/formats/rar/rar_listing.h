// Listing a RAR archive (a volume set, or one behind an executable stub) through the RAR layer.
#pragma once

#include <optional>

#include "common/source.h"
#include "ravelbox/error.h"
#include "ravelbox/listing.h"
#include "ravelbox/password.h"
#include "ravelbox/progress.h"

namespace ravelbox {

Result<RawListing> list_rar(const ArchiveSource& source, const std::optional<Password>& password, JobProgress& progress);

}  // namespace ravelbox
