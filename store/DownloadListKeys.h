#pragma once
// Names of the download list's sections and keys. Names compare with
// exact case in the list. All values are text.
#include <QString>

namespace listkey {

// The list's own section (one per file), and its keys.
inline const QString General = QStringLiteral("General");
inline const QString Current = QStringLiteral("Current");  // vti_id being downloaded, or empty

// Keys of a download record (a section named by its vti_id).
inline const QString Date = QStringLiteral("Date");  // "%d" seconds since 1970 (UTC)
inline const QString LocalPath = QStringLiteral("LocalPath");
inline const QString Progress = QStringLiteral("Progress");  // "%.2f" per cent
inline const QString Title = QStringLiteral("Title");
inline const QString Titid = QStringLiteral("Titid");
inline const QString Vhi_id = QStringLiteral("Vhi_id");
inline const QString SiteUrl = QStringLiteral("SiteUrl");
inline const QString Adult = QStringLiteral("Adult");  // "true" or other
inline const QString Description = QStringLiteral("Description");
inline const QString Duration = QStringLiteral("Duration");  // decimal seconds
inline const QString Bitrate = QStringLiteral("Bitrate");

// Prefixes of the numbered keys; file numbers n count from 0 (0 poster, 1 film,
// 2 subtitles).
inline const QString File = QStringLiteral("File");
inline const QString Alternative = QStringLiteral("Alternative");
inline const QString Size = QStringLiteral("Size");
inline const QString Position = QStringLiteral("Position");

// "File%d": address of file n.
inline QString FileKey(int n) {
    return File + QString::number(n);
}
// "Size%d": byte size of file n ("%I64d").
inline QString SizeKey(int n) {
    return Size + QString::number(n);
}
// "Position%d": bytes of file n on disk ("%I64d").
inline QString PositionKey(int n) {
    return Position + QString::number(n);
}
// "Alternative%d-": every key starting with it is a further address of file n.
inline QString AlternativePrefix(int n) {
    return Alternative + QString::number(n) + QLatin1Char('-');
}
// "Alternative%d-%d": the m-th further address of file n.
inline QString AlternativeKey(int n, int m) {
    return AlternativePrefix(n) + QString::number(m);
}

}  // namespace listkey
