// libFuzzer target: a title-details fragment of any bytes.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "online/TitleDetails.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString description =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Built once and kept static, so every input reuses the same default texts.
    static const DefaultDetailsTexts texts;
    // The result is discarded, so only a crash or hang while building counts as a failure.
    BuildTitleDetails(description, texts);
    return 0;
}
