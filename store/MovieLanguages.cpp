// The languages a downloaded film offers: the tags of its audio streams, and the
// language classes of its SAMI subtitle file.
#include <QFile>

#include "app/base/ComCheck.h"
#include "app/base/Log.h"
#include "platform/media/AsfHeader.h"
#include "store/CDM.h"

int CDM::GetMovieLanguages(const QString& path, QStringList& list) {
    list.clear();
    try {
        media::AsfHeader header;
        const media::AsfResult read = media::ReadAsfHeader(path, header);
        cComCheck("CDM::GetMovieLanguages", "pReader->Open(path)", __LINE__) =
            read.ok() ? 0 : read.code;
        list = header.AudioLanguages();
        return 1;
    } catch (const cSimpleException& e) {
        Log("#%d: %s", e.Code(), qUtf8Printable(e.Message()));
    } catch (...) {
        Log("#0: Unknown exception from GetMovieLanguages");
    }
    return 0;
}

namespace {

constexpr qint64 kSamiChunk = 255;

// One chunk as 8-bit text up to its first NUL, in lower case.
QString ChunkText(const QByteArray& bytes) {
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul)).toLower();
}

}  // namespace

int CDM::GetSAMILanguages(const QString& path, QStringList& list) {
    list.clear();
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return 0;
        QByteArray bytes = file.read(kSamiChunk);
        QString chunk = ChunkText(bytes);
        // The file must say it is a SAMI file within its first chunk.
        if (bytes.isEmpty() || !chunk.contains(QLatin1String("<sami>"))) return 0;

        // Everything up to the end of the style block; the markers are looked for
        // in one chunk at a time.
        QString collected;
        bool inStyle = false;
        while (!bytes.isEmpty()) {
            if (!inStyle) {
                const int start = chunk.indexOf(QLatin1String("<style"));
                if (start >= 0) {
                    collected += chunk.mid(start);
                    inStyle = true;
                } else {
                    collected += chunk;
                }
            } else {
                const int end = chunk.indexOf(QLatin1String("</style"));
                if (end >= 0) {
                    collected += chunk.left(end);
                    break;
                }
                collected += chunk;
            }
            bytes = file.read(kSamiChunk);
            chunk = ChunkText(bytes);
        }
        file.close();

        // One entry per "lang:" declaration, up to its ";".
        const QLatin1String marker("lang:");
        int at = collected.indexOf(marker);
        while (at > 0) {
            const int value = at + marker.size();
            const int end = collected.indexOf(QLatin1Char(';'), value);
            list << (end < 0 ? QString() : collected.mid(value, end - value).trimmed());
            at = collected.indexOf(marker, value);
        }
        return 1;
    } catch (...) {
        Log("#0: Unknown exception from GetSAMILanguages");
    }
    return 0;
}
