#pragma once
// The program's diagnostic log: "Tavagent.log" in the user's temporary folder.
#include <QString>

// Formats like printf (a "%s" argument is UTF-8, "%ls" UTF-16) and appends one
// line "[h:m:s] message" with CR LF line ends. Callable from any thread; never
// throws; a line that cannot be written is dropped.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends one line with an already formatted message.
void LogLine(const QString& message);

// Full path of the log file (empty when no temporary folder is usable).
QString LogFilePath();
// The bytes one message becomes in the file (without the time stamp): one byte
// per character up to code 255, cut at the first character above it, "\n" as CR LF.
QByteArray LogBytes(const QString& message);
