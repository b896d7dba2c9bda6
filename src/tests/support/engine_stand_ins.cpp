// Used only while the engine lacks these definitions (see CMakeLists.txt); the tests never
// depend on what they return beyond calling them.
#include "ravelbox/compress.h"

namespace ravelbox {

std::string suggest_archive_name(const std::vector<std::filesystem::path>&, CompressTarget) { return "Archive"; }

}  // namespace ravelbox
