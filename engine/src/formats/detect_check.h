// What a format's detection checks share: the answer a check gives and the byte comparison most
// of them start with. The checks themselves live in each format's folder (<format>_detect.h) and
// are referenced by the format's row; open/ runs them in the order of their ranks.
#pragma once

#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "ravelbox/error.h"
#include "formats/format_table.h"

namespace ravelbox {

inline bool starts_with_bytes(std::span<const std::byte> data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

namespace detect_check {

using Answer = std::optional<Result<Detected>>;

inline Answer found(ArchiveFormat format) { return Result<Detected>(Detected{format, std::nullopt, 0}); }

}  // namespace detect_check
}  // namespace ravelbox
