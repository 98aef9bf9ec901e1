#pragma once
// Serves any byte range of the clear film: protected films are decrypted with
// the content key of a licence that allows playing; unprotected films pass
// through unchanged.
#include <QFile>
#include <QString>
#include <cstdint>

#include "platform/media/AsfHeader.h"
#include "platform/media/ContentCipher.h"

namespace media {

class LicenceStore;

class FilmReader {
public:
    // Opens a film. A protected film without a licence that allows playing now
    // is refused (false, why says so). The film's creation time (ReadCreationTime)
    // is what an expiring-after-first-use right counts from.
    bool Open(const QString& path, const LicenceStore& store, QString* why = nullptr);
    // Opens with a known content key (tools and tests).
    bool OpenWithKey(const QString& path, const QByteArray& contentKey, QString* why = nullptr);
    void Close();

    int64_t Size() const;
    const AsfHeader& Header() const { return m_header; }
    // Reads up to len clear bytes at offset; the count read, 0 at the end, -1 on error.
    int64_t Read(int64_t offset, char* buffer, int64_t len);

private:
    QFile m_file;
    AsfHeader m_header;
    QByteArray m_key;  // empty: pass through
    ContentCipher m_cipher;
    int64_t m_size = 0;
};

}  // namespace media
