// WinZip AES decryption and authentication with the password "pw". Layout of an input: the
// strength code (low two bits; bit 7 set says the data runs to the end, with no code after it),
// the salt of that strength, the 2-byte verifier, then the encrypted data and its 10-byte code.
#include "crypto/winzip_aes.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    if (size < 1) return 0;
    const auto strength = aes_strength_from_code(data[0] & 0x03);
    if (!strength) return 0;
    const std::size_t salt_size = winzip_aes_salt_size(*strength);
    const std::size_t head = 1 + salt_size + kWinZipAesVerifierSize;
    if (size < head) return 0;
    auto derived = WinZipAesCipher::derive("pw", *strength, std::as_bytes(std::span(data + 1, salt_size)));
    if (!derived) return 0;
    const std::size_t rest = size - head;
    const bool code_missing = (data[0] & 0x80) != 0;
    const std::uint64_t data_size = code_missing ? rest : (rest >= kWinZipAesMacSize ? rest - kWinZipAesMacSize : 0);
    auto reader = make_winzip_aes_reader(fuzz::memory_source(fuzz::bytes(data + head, rest)),
                                         std::move(derived->first), data_size);
    fuzz::drain(*reader);
    return 0;
}
