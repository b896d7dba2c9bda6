// The names of RAR volume sets: "name.part01.rar, name.part02.rar, ..." and the older
// "name.rar, name.r00, name.r01, ...". Names are compared without regard to ASCII case; a name is
// first tried in its own case, then in lower case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ravelbox/rar_names.h"

namespace ravelbox {

namespace rar {
// The name of the volume that follows `volume`, by the numbering its archive uses; none when the
// name does not fit the numbering. Tried in the name's own case; `lower` gives the lower-case form.
std::optional<std::filesystem::path> next_volume_name(const std::filesystem::path& volume, bool new_numbering,
                                                      bool lower = false);
}  // namespace rar

}  // namespace ravelbox
