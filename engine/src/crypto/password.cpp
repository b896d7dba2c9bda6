#include "ravelbox/password.h"

#include <openssl/crypto.h>

namespace ravelbox {

void Password::wipe() noexcept {
    // capacity() excludes the terminating byte; the buffer holds capacity() + 1 bytes.
    if (text_.capacity() > 0) OPENSSL_cleanse(text_.data(), text_.capacity() + 1);
    text_.clear();
}

}  // namespace ravelbox
