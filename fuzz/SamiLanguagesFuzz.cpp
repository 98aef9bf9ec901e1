// libFuzzer target: a subtitle file of any bytes through the SAMI language reader,
// read from memory in the same 255-byte chunks as from a file.
#include <QBuffer>
#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "store/CDM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) std::abort();
    QStringList list{QStringLiteral("stale")};
    const int read = CDM::GetSAMILanguages(buffer, list);
    if (read != 0 && read != 1) std::abort();
    // A refused file leaves nothing; every language is one declaration of the bytes.
    if (read == 0 && !list.isEmpty()) std::abort();
    if (list.size() > bytes.size() / 5) std::abort();  // "lang:" per entry
    for (const QString& language : list)
        if (language.size() > bytes.size() || language.contains(QLatin1Char(';'))) std::abort();
    return 0;
}
