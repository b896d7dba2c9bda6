// The 7z cipher with the password "pw". Layout of an input: the length of the coder properties
// (one byte), the properties (power, salt and IV sizes, salt, IV), then the encrypted data.
#include <algorithm>

#include "crypto/sevenz_aes.h"
#include "fuzz_input.h"
#include "ravelbox/password.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    if (size < 1) return 0;
    const std::size_t props_size = std::min<std::size_t>(data[0], size - 1);
    auto params = parse_sevenz_aes_params(std::as_bytes(std::span(data + 1, props_size)));
    if (!params) return 0;
    // Thousands of runs a second need a cheap key: a high power only repeats the same hashing,
    // and the derivation's cap is the unit tests' concern. The "no hashing" power stays as it is.
    if (params->power != 0x3F) params->power = std::min<std::uint32_t>(params->power, 6);
    auto key = derive_sevenz_key(Password("pw"), *params);
    if (!key) return 0;
    const std::size_t start = 1 + props_size;
    auto reader = make_sevenz_aes_decoder(fuzz::memory_source(fuzz::bytes(data + start, size - start)), *key, params->iv);
    fuzz::drain(*reader);
    return 0;
}
