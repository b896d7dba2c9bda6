// The file in the three readme archives made by the 1.54 archiver (fixtures/rar15), as the
// collection they come from records it: its size and SHA-256.
#pragma once

#include <cstddef>
#include <string_view>

namespace ravelbox::test {

inline constexpr std::size_t kRar15ReadmeSize = 4198;
inline constexpr std::string_view kRar15ReadmeSha256 = "f3d51f2d627fdb20b876e61f9e7772d7b8bf869ca03aeea49d8a9b3153de6eff";

}  // namespace ravelbox::test
