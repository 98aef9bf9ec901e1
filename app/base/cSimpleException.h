#pragma once
// The program's error object: a signed 32-bit code and a message text.
// Thrown by value, caught by reference, handed on as std::unique_ptr.
#include <QString>
#include <cstdint>
#include <memory>

class cSimpleException {
public:
    cSimpleException(int32_t code, QString message) : m_code(code), m_message(std::move(message)) {}

    int32_t Code() const { return m_code; }
    const QString& Message() const { return m_message; }

    // "#code: message", as the catchers log it.
    QString LogText() const { return QStringLiteral("#%1: %2").arg(m_code).arg(m_message); }

private:
    int32_t m_code;
    QString m_message;
};

using ExceptionPtr = std::unique_ptr<cSimpleException>;

// For catch (...) blocks: the error object for "Unknown exception from <where>".
inline cSimpleException UnknownException(const char* where) {
    return cSimpleException(0,
                            QStringLiteral("Unknown exception from %1").arg(QLatin1String(where)));
}
