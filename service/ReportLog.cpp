/*
 * Keeps reports both in a JSON-lines file and in memory. The constructor loads the existing file,
 * Add appends to the file and to the in-memory copy together, and All hands out a copy of what is
 * held.
 */
#include "service/ReportLog.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace service {

ReportLog::ReportLog(const QString& file) : m_file(file) {
    QFile f(m_file);
    if (!f.open(QIODevice::ReadOnly)) return;
    while (!f.atEnd()) {
        // A line cut by a crash is skipped; every complete one is kept.
        const QJsonDocument d = QJsonDocument::fromJson(f.readLine());
        if (d.isObject()) m_reports.append(d.object());
    }
}

bool ReportLog::Add(const QString& kind, const QString& vhiId, const QString& vtiId,
                    const QString& peer) {
    QJsonObject o;
    o[QStringLiteral("kind")] = kind;
    o[QStringLiteral("vhi_id")] = vhiId;
    // An empty vti id is stored as JSON null, not as an empty string.
    o[QStringLiteral("vti_id")] = vtiId.isEmpty() ? QJsonValue() : QJsonValue(vtiId);
    o[QStringLiteral("time")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    o[QStringLiteral("peer")] = peer;
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    // The lock covers the file write and the in-memory append, so concurrent Adds keep both in the
    // same order. A report is kept in memory only once it has been written and flushed.
    std::lock_guard<std::mutex> lock(m_mutex);
    QFile f(m_file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(line) != line.size() ||
        !f.flush())
        return false;
    m_reports.append(o);
    return true;
}

QJsonArray ReportLog::All() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

}  // namespace service
