/*
 * Implements AES-128-CTR over the data packets with an OpenSSL context kept as an opaque pointer.
 * SetKey builds the context once with the key, and each Apply only resets the IV from the byte
 * offset, so ranges can be processed alone and in any order. The one Apply call both encrypts and
 * decrypts.
 */
#include "platform/media/ContentCipher.h"

#include <openssl/evp.h>

#include <climits>

namespace media {

namespace {
EVP_CIPHER_CTX* Ctx(void* p) {
    return static_cast<EVP_CIPHER_CTX*>(p);
}
}  // namespace

ContentCipher::~ContentCipher() {
    EVP_CIPHER_CTX_free(Ctx(m_ctx));
}

bool ContentCipher::SetKey(const QByteArray& key) {
    // The old context is freed before the length check, so any failed call leaves no key; Close
    // relies on SetKey({}) to drop the key this way.
    EVP_CIPHER_CTX_free(Ctx(m_ctx));
    m_ctx = nullptr;
    if (key.size() != 16) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    if (EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return false;
    }
    m_ctx = ctx;
    return true;
}

bool ContentCipher::Apply(uint64_t offset, char* data, size_t len) {
    if (!m_ctx) return false;
    if (len == 0) return true;
    unsigned char iv[16] = {};
    // Only the low 8 bytes of the counter carry the block number, big-endian; e.g. offset 35 gives
    // block 2, so iv[15] = 2 and every other byte is 0.
    const uint64_t block = offset / 16;
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<unsigned char>(block >> (8 * i));
    if (EVP_EncryptInit_ex(Ctx(m_ctx), nullptr, nullptr, nullptr, iv) != 1) return false;
    // Step into the block to where the range starts.
    const int into = static_cast<int>(offset % 16);
    // For offset 35, into = 3: three throw-away bytes advance the keystream to byte 3 of block 2,
    // where the range starts.
    if (into > 0) {
        unsigned char skip[16] = {};
        int n = 0;
        if (EVP_EncryptUpdate(Ctx(m_ctx), skip, &n, skip, into) != 1) return false;
    }
    auto* p = reinterpret_cast<unsigned char*>(data);
    while (len > 0) {
        // EVP_EncryptUpdate takes an int length, so longer ranges go through in pieces of at most
        // INT_MAX / 2 bytes.
        const int piece =
            len > static_cast<size_t>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(len);
        int n = 0;
        if (EVP_EncryptUpdate(Ctx(m_ctx), p, &n, p, piece) != 1 || n != piece) return false;
        p += piece;
        len -= static_cast<size_t>(piece);
    }
    return true;
}

}  // namespace media
