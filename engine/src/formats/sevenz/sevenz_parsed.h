// What a 7z listing keeps for the extraction: the parsed header, and the keys derived from the
// password it was opened with (deriving one takes up to 2^19 hashes).
#pragma once

#include <memory>
#include <optional>

#include "formats/sevenz/sevenz_archive.h"
#include "formats/sevenz/sevenz_coders.h"
#include "ravelbox/listing.h"
#include "ravelbox/password.h"

namespace ravelbox {

struct SevenzParsedArchive final : ParsedArchive {
    SevenzArchive archive;
    std::shared_ptr<SevenzKeyCache> keys;
    // The password the header was read and the keys derived with; none when there was none. The
    // kept state serves only an extraction with the same password.
    std::optional<Password> password;
};

}  // namespace ravelbox
