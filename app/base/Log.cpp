/*
 * Writes diagnostic lines to Tavagent.log in the temporary folder. Log formats its arguments
 * printf-style and hands the text to LogLine. LogLine prefixes the local time, converts the text
 * with LogBytes and appends it. Both functions swallow every exception.
 */
#include "app/base/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cstdarg>
#include <ctime>

#include "platform/Folders.h"

QString LogFilePath() {
    const QString temp = platform::Folders::TempFolder();
    if (temp.isEmpty()) return {};
    return temp + QStringLiteral("/Tavagent.log");
}

QByteArray LogBytes(const QString& message) {
    QByteArray out;
    out.reserve(message.size() + 8);
    for (QChar c : message) {
        const char16_t u = c.unicode();
        // Each kept character becomes one byte, so "é" stays a single byte; the first character
        // above 255 ends the message.
        if (u > 255) break;
        if (u == '\n') out.append('\r');
        out.append(static_cast<char>(u));
    }
    return out;
}

void LogLine(const QString& message) {
    try {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // Fields are not zero-padded: the time 9:05:03 is written "[9:5:3] ".
        QByteArray line = QStringLiteral("[%1:%2:%3] ")
                              .arg(local.tm_hour)
                              .arg(local.tm_min)
                              .arg(local.tm_sec)
                              .toLatin1();
        line += LogBytes(message);
        line += "\r\n";
        const QString path = LogFilePath();
        if (path.isEmpty()) return;
        // One open, one append and one close per line: the line lands whole even
        // when other threads or processes write at the same time.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const ssize_t written = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
        (void)written;
        ::close(fd);
    } catch (...) {
    }
}

void Log(const char* format, ...) {
    try {
        va_list args;
        va_start(args, format);
        const QString message = QString::vasprintf(format, args);
        va_end(args);
        LogLine(message);
    } catch (...) {
    }
}
