#pragma once
// The content cipher of protected films: AES-128 in counter mode over the data
// packets. The counter block is the big-endian number of the 16-byte block,
// counted from the first data packet, so any byte range is processed on its own.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace media {

class ContentCipher {
public:
    ContentCipher() = default;
    ~ContentCipher();
    ContentCipher(const ContentCipher&) = delete;
    ContentCipher& operator=(const ContentCipher&) = delete;

    // key: 16 bytes. False when the key has another length or the library fails.
    bool SetKey(const QByteArray& key);
    bool HasKey() const { return m_ctx != nullptr; }
    // Encrypts or decrypts (the same operation) len bytes in place that stand at
    // `offset` bytes from the first data packet.
    bool Apply(uint64_t offset, char* data, size_t len);

private:
    void* m_ctx = nullptr;  // EVP_CIPHER_CTX
};

}  // namespace media
