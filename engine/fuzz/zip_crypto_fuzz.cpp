// Traditional ZIP decryption with the password "pw". Layout of an input: the check byte the
// header must end with, then the 12-byte header and the encrypted data.
#include <array>

#include "crypto/zip_crypto.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    if (size < 1 + kZipCryptoHeaderSize) return 0;
    ZipCryptoKeys keys("pw");
    std::array<std::byte, kZipCryptoHeaderSize> header;
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::byte>(data[1 + i]);
    const std::uint8_t check[] = {data[0]};
    // A header that does not match is a wrong password; the data is read either way, as a
    // reader that passed the check by chance (1 in 256) would.
    (void)zip_crypto_header_matches(keys, header, check);
    const std::size_t start = 1 + kZipCryptoHeaderSize;
    auto reader = make_zip_crypto_reader(fuzz::memory_source(fuzz::bytes(data + start, size - start)), keys);
    fuzz::drain(*reader);
    return 0;
}
