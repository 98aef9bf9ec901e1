#pragma once
// The reports the program sends (download end, viewing start), kept one JSON
// line each in a file of the service's folder so that they survive a restart.
#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <mutex>

namespace service {

class ReportLog {
public:
    explicit ReportLog(const QString& file);

    // Appends one report; false when it could not be written.
    bool Add(const QString& kind, const QString& vhiId, const QString& vtiId, const QString& peer);
    // Every report kept, oldest first.
    QJsonArray All() const;

private:
    QString m_file;
    mutable std::mutex m_mutex;
    QJsonArray m_reports;
};

}  // namespace service
