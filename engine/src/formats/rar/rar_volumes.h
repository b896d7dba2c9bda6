// The names of RAR volume sets: the new style counts up the last number before ".rar", whatever
// text precedes it ("name.part01.rar, name.part02.rar, ...", "name.000.rar, name.001.rar, ..."),
// the old style is "name.rar, name.r00, name.r01, ...". Names are compared without regard to
// ASCII case; a name is first tried in its own case, then in lower case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ravelbox {

// The first volume of the set `path` belongs to, when that file exists; otherwise `path`. A set
// numbered without ".part" is told by its headers, since such a name may be a whole archive.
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

// Every volume of the RAR set `volume` belongs to, first first, up to the first gap, by the
// numbering the first volume's headers give (its name when they cannot be read); otherwise the
// path alone.
std::vector<std::filesystem::path> rar_set_volumes(const std::filesystem::path& volume);

namespace rar {
// The name of the volume that follows `volume`, by the numbering its archive uses; none when the
// name does not fit the numbering. Tried in the name's own case; `lower` gives the lower-case form.
std::optional<std::filesystem::path> next_volume_name(const std::filesystem::path& volume, bool new_numbering,
                                                      bool lower = false);
}  // namespace rar

}  // namespace ravelbox
