/*
 * Opens a film by reading its ASF header, gets the content key from the licence store or the
 * caller, and then serves reads of the file, running the cipher over the part of each read that
 * falls within the data packets. Open only resolves the key and hands over to OpenWithKey, which
 * reads the header again into the member state. Each failure after the file state is set calls
 * Close.
 */
#include "platform/media/FilmReader.h"

#include <algorithm>

#include "platform/media/Licence.h"

namespace media {

namespace {
bool Fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}
}  // namespace

bool FilmReader::Open(const QString& path, const LicenceStore& store, QString* why) {
    Close();
    AsfHeader header;
    const AsfResult r = ReadAsfHeader(path, header);
    if (!r.ok()) return Fail(why, r.text);
    QByteArray key;
    if (header.protection.present) {
        // created stays -1 when the creation time cannot be read; RightUsable then counts from the
        // licence's issue time.
        int64_t created = -1;
        if (!ReadCreationTime(path, created)) created = -1;
        if (!store.PlayKey(header.protection.keyId, created, key, why)) return false;
    }
    // For an unprotected film key is empty, and OpenWithKey ignores it because protection.present
    // is false.
    return OpenWithKey(path, key, why);
}

bool FilmReader::OpenWithKey(const QString& path, const QByteArray& contentKey, QString* why) {
    Close();
    // The header is read here again rather than taken from Open, so OpenWithKey also works when
    // called directly.
    const AsfResult r = ReadAsfHeader(path, m_header);
    if (!r.ok()) return Fail(why, r.text);
    if (m_header.protection.present) {
        // SetKey refuses any key that is not 16 bytes, an empty one included.
        if (!m_cipher.SetKey(contentKey)) {
            Close();
            return Fail(why, QStringLiteral("no usable content key for %1").arg(path));
        }
        // A non-empty m_key is what makes Read decrypt.
        m_key = contentKey;
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QString text = m_file.errorString();
        Close();
        return Fail(why, QStringLiteral("cannot open %1: %2").arg(path, text));
    }
    // The size is taken once at open; bytes past it are never served, even if the file grows.
    m_size = m_file.size();
    return true;
}

void FilmReader::Close() {
    m_file.close();
    m_header = AsfHeader();
    m_key.clear();
    m_cipher.SetKey({});
    m_size = 0;
}

int64_t FilmReader::Size() const {
    return m_file.isOpen() ? m_size : 0;
}

int64_t FilmReader::Read(int64_t offset, char* buffer, int64_t len) {
    if (!m_file.isOpen() || offset < 0 || len < 0 || (len > 0 && !buffer)) return -1;
    if (offset >= m_size || len == 0) return 0;
    len = std::min(len, m_size - offset);
    if (!m_file.seek(offset)) return -1;
    int64_t got = 0;
    while (got < len) {
        const qint64 n = m_file.read(buffer + got, len - got);
        if (n < 0) return -1;
        // A zero-byte read ends the loop early; got may then be below len, and only those got
        // bytes are decrypted and counted.
        if (n == 0) break;
        got += n;
    }
    if (!m_key.isEmpty()) {
        // Only the data packets are encrypted; the header and the index stay clear.
        const int64_t from = std::max<int64_t>(offset, static_cast<int64_t>(m_header.dataOffset));
        const int64_t to = std::min<int64_t>(offset + got, static_cast<int64_t>(m_header.dataEnd));
        if (from < to && !m_cipher.Apply(static_cast<uint64_t>(from) - m_header.dataOffset,
                                         buffer + (from - offset), static_cast<size_t>(to - from)))
            return -1;
    }
    return got;
}

}  // namespace media
