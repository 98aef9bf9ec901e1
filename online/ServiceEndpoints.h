#pragma once
// Every address the program builds on the service host, in one place: the host
// is the ServiceHost of partner.ini, the partner code and the recommendations
// referer come from the same file. Parameters are appended as text; only
// characters that cannot stand in a URL at all (blanks, control characters and
// characters beyond ASCII) are percent-encoded.
#include <QString>

#include "app/base/PartnerConfig.h"

class ServiceEndpoints {
public:
    // With the configuration of this process.
    ServiceEndpoints();
    explicit ServiceEndpoints(const PartnerConfig& config);

    // The service host without a trailing "/".
    const QString& Host() const { return m_host; }

    // Title XML of a film (the "oldboy" refresh).
    QString TitleXml(const QString& vti_id) const;
    // Update check with the program version.
    QString UpdateCheck(const QString& version) const;
    // Recommendations for a language and the latest purchase; adult or normal list.
    QString Recommendations(int language, const QString& vhi_id, bool adult) const;
    // Reports: download end and viewing start of a purchase.
    QString DownloadEndReport(const QString& vhi_id) const;
    QString ViewStartReport(const QString& vhi_id) const;
    // Pages opened in the user's browser.
    QString HomePage() const;
    QString FaqPage() const;
    QString TitlePage(const QString& vti_id) const;
    QString AdultTitlePage(const QString& vti_id, const QString& md5AdultPassword) const;
    QString LostAdultPasswordPage() const;
    QString CreateAdultPasswordPage() const;

    // A parameter as it is appended: unchanged except for the characters above.
    static QString Param(const QString& value);

private:
    QString Url(const QString& pathAndQuery) const { return m_host + pathAndQuery; }

    QString m_host;
    QString m_code;
    QString m_referer;
};
