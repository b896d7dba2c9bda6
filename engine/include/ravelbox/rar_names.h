// The names of RAR volume sets: "name.part01.rar, name.part02.rar, ..." and the older
// "name.rar, name.r00, name.r01, ...". Names are compared without regard to ASCII case; a name is
// first tried in its own case, then in lower case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ravelbox {

// The first volume of the set `path` belongs to, when that file exists; otherwise `path`.
std::filesystem::path rar_first_volume(const std::filesystem::path& path);

// One walk over the volumes of a ".partN.rar" set.
struct RarVolumeWalker {
    std::filesystem::path folder;
    std::string name;          // the name of one volume of the set
    std::size_t stem_length = 0;  // where ".part" begins in `name`
    std::uint16_t digits = 0;
    std::uint32_t next = 1;
    bool finished = false;
};

// A walker for the set `volume` belongs to; none when its name is not "stem.partN.rar".
std::optional<RarVolumeWalker> rar_volume_walker(const std::filesystem::path& volume);
// The next existing volume of the walk; none, for good, at the first gap.
std::optional<std::filesystem::path> rar_volume_name(RarVolumeWalker& walker);

}  // namespace ravelbox
