// OpenSSL's functions as the engine calls them, opening libcrypto on first use (see
// common/on_demand_library.h). A call to a function not listed here fails to link, so the list
// cannot fall behind the code silently.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string.h>

#include "common/on_demand_library.h"

namespace {
constinit ravelbox::OnDemandLibrary crypto{RAVELBOX_LIBCRYPTO_SONAME};
}  // namespace

// Wiping secrets happens on every run, mostly with nothing secret in the buffer: the C library's
// wipe, which the compiler may not remove either, spares opening libcrypto for it.
extern "C" __attribute__((visibility("hidden"))) void OPENSSL_cleanse(void* ptr, size_t len) {
    if (len > 0) explicit_bzero(ptr, len);
}

// Comparing secrets, and random bytes.
RAVELBOX_ON_DEMAND(crypto, int, CRYPTO_memcmp, (const void* a, const void* b, size_t len), (a, b, len))
RAVELBOX_ON_DEMAND(crypto, int, RAND_bytes, (unsigned char* buf, int num), (buf, num))

// Ciphers.
RAVELBOX_ON_DEMAND(crypto, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
RAVELBOX_ON_DEMAND(crypto, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX* c), (c))
RAVELBOX_ON_DEMAND(crypto, int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX* c, int pad), (c, pad))
RAVELBOX_ON_DEMAND(crypto, int, EVP_DecryptInit_ex,
                   (EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                    const unsigned char* iv),
                   (ctx, cipher, impl, key, iv))
RAVELBOX_ON_DEMAND(crypto, int, EVP_DecryptUpdate,
                   (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                   (ctx, out, outl, in, inl))
RAVELBOX_ON_DEMAND(crypto, int, EVP_EncryptInit_ex,
                   (EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                    const unsigned char* iv),
                   (ctx, cipher, impl, key, iv))
RAVELBOX_ON_DEMAND(crypto, int, EVP_EncryptUpdate,
                   (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                   (ctx, out, outl, in, inl))
RAVELBOX_ON_DEMAND(crypto, const EVP_CIPHER*, EVP_aes_128_cbc, (void), ())
RAVELBOX_ON_DEMAND(crypto, const EVP_CIPHER*, EVP_aes_128_ecb, (void), ())
RAVELBOX_ON_DEMAND(crypto, const EVP_CIPHER*, EVP_aes_192_ecb, (void), ())
RAVELBOX_ON_DEMAND(crypto, const EVP_CIPHER*, EVP_aes_256_cbc, (void), ())
RAVELBOX_ON_DEMAND(crypto, const EVP_CIPHER*, EVP_aes_256_ecb, (void), ())

// Digests and key derivation.
RAVELBOX_ON_DEMAND(crypto, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
RAVELBOX_ON_DEMAND(crypto, void, EVP_MD_CTX_free, (EVP_MD_CTX* ctx), (ctx))
RAVELBOX_ON_DEMAND(crypto, int, EVP_MD_CTX_copy_ex, (EVP_MD_CTX* out, const EVP_MD_CTX* in), (out, in))
RAVELBOX_ON_DEMAND(crypto, int, EVP_DigestInit_ex, (EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl),
                   (ctx, type, impl))
RAVELBOX_ON_DEMAND(crypto, int, EVP_DigestUpdate, (EVP_MD_CTX* ctx, const void* d, size_t cnt), (ctx, d, cnt))
RAVELBOX_ON_DEMAND(crypto, int, EVP_DigestFinal_ex, (EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s),
                   (ctx, md, s))
RAVELBOX_ON_DEMAND(crypto, const EVP_MD*, EVP_sha1, (void), ())
RAVELBOX_ON_DEMAND(crypto, const EVP_MD*, EVP_sha256, (void), ())
RAVELBOX_ON_DEMAND(crypto, unsigned char*, SHA256, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
RAVELBOX_ON_DEMAND(crypto, int, PKCS5_PBKDF2_HMAC,
                   (const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
                    const EVP_MD* digest, int keylen, unsigned char* out),
                   (pass, passlen, salt, saltlen, iter, digest, keylen, out))
RAVELBOX_ON_DEMAND(crypto, int, PKCS5_PBKDF2_HMAC_SHA1,
                   (const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter, int keylen,
                    unsigned char* out),
                   (pass, passlen, salt, saltlen, iter, keylen, out))

// Keyed hashes.
RAVELBOX_ON_DEMAND(crypto, unsigned char*, HMAC,
                   (const EVP_MD* md, const void* key, int key_len, const unsigned char* data, size_t data_len,
                    unsigned char* out, unsigned int* out_len),
                   (md, key, key_len, data, data_len, out, out_len))
RAVELBOX_ON_DEMAND(crypto, EVP_MAC*, EVP_MAC_fetch, (OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties),
                   (libctx, algorithm, properties))
RAVELBOX_ON_DEMAND(crypto, void, EVP_MAC_free, (EVP_MAC* mac), (mac))
RAVELBOX_ON_DEMAND(crypto, EVP_MAC_CTX*, EVP_MAC_CTX_new, (EVP_MAC* mac), (mac))
RAVELBOX_ON_DEMAND(crypto, void, EVP_MAC_CTX_free, (EVP_MAC_CTX* ctx), (ctx))
RAVELBOX_ON_DEMAND(crypto, int, EVP_MAC_init,
                   (EVP_MAC_CTX* ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
                   (ctx, key, keylen, params))
RAVELBOX_ON_DEMAND(crypto, int, EVP_MAC_update, (EVP_MAC_CTX* ctx, const unsigned char* data, size_t datalen),
                   (ctx, data, datalen))
RAVELBOX_ON_DEMAND(crypto, int, EVP_MAC_final, (EVP_MAC_CTX* ctx, unsigned char* out, size_t* outl, size_t outsize),
                   (ctx, out, outl, outsize))
RAVELBOX_ON_DEMAND(crypto, OSSL_PARAM, OSSL_PARAM_construct_utf8_string, (const char* key, char* buf, size_t bsize),
                   (key, buf, bsize))
RAVELBOX_ON_DEMAND(crypto, OSSL_PARAM, OSSL_PARAM_construct_end, (void), ())
