#pragma once
// Readable GoogleTest failure messages for Qt texts. Include it in every test file
// of a binary that compares them, so all files print them the same way.
#include <QString>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
