// Key material of encrypted RAR items.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/rar/rar_headers.h"

namespace ravelbox::rar {

// The highest key-derivation power a 5.x archive may ask for; more is a damaged header.
inline constexpr std::uint8_t kMaxKdfLog2 = 24;

// For a 5.x item that stores a password check value: whether `password` (UTF-8) is the one it was
// encrypted with. None when the item stores no usable check value.
std::optional<bool> rar5_password_matches(const RarCrypt& crypt, std::string_view password);

}  // namespace ravelbox::rar
