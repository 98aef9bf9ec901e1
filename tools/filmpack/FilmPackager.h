#pragma once
// Turns an ffmpeg-made WMV into the service's film: full language tags per audio
// stream, typed attributes, Stream Bitrate Properties, a Content Encryption
// object, and the data packets encrypted with AES-128-CTR (counter from the byte
// offset, so any range decrypts on its own). Sizes are fixed up throughout.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include "platform/media/AsfHeader.h"

namespace filmpack {

struct PackAttribute {
    QString name;
    media::AttributeType type = media::AttributeType::String;
    QString text;         // String
    uint64_t number = 0;  // Bool, Dword, Qword, Word
    QByteArray bytes;     // Binary, Guid
};

struct PackOptions {
    QMap<int, QString> languages;  // stream number -> tag ("fr-fr")
    QList<PackAttribute> attributes;
    bool protect = true;  // write the Content Encryption object
    bool encrypt = true;  // encrypt the data packets (needs protect)
    QString licenceUrl;
    QString keyId;   // empty: a random one (32 hex digits)
    QByteArray key;  // 16 bytes; empty: a random one
};

struct PackResult {
    bool ok = false;
    QString error;
    QString keyId;
    QByteArray key;
};

// Reads `input`, writes the packaged film to `output` (replaced atomically).
PackResult PackFilm(const QString& input, const QString& output, const PackOptions& options);

}  // namespace filmpack
