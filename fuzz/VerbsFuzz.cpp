// libFuzzer target: a command line of any bytes (arguments separated by NUL)
// through the buffer it is cut to and the verb reader.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "app/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList arguments;
    for (const QByteArray& part : bytes.split('\0')) arguments << QString::fromUtf8(part);
    const QString buffer = CommandLineBuffer(arguments);
    if (buffer.size() >= kCommandLineBuffer) std::abort();

    for (const QString& text : {buffer, QString::fromUtf8(bytes)}) {
        const std::vector<Verb> verbs = ReadVerbs(text);
        const qsizetype marks = text.count(QLatin1Char('-')) + text.count(QLatin1Char('/'));
        if (static_cast<qsizetype>(verbs.size()) > marks) std::abort();
        // Reading ends at these verbs: none can come before another.
        for (size_t i = 0; i + 1 < verbs.size(); ++i)
            if (verbs[i] == Verb::Embedding || verbs[i] == Verb::UnregServer) std::abort();
    }
    return 0;
}
