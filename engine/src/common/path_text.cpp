#include "common/path_text.h"

#include <string.h>

namespace ravelbox {

std::string_view rel_parent(std::string_view rel) {
    // memrchr scans many bytes at a time; the string's own rfind goes one by one.
    const void* slash = rel.empty() ? nullptr : ::memrchr(rel.data(), '/', rel.size());
    return slash == nullptr ? std::string_view{}
                            : rel.substr(0, static_cast<std::size_t>(static_cast<const char*>(slash) - rel.data()));
}

}  // namespace ravelbox
