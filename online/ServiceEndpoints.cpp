/*
 * Builds each service address as the host followed by a fixed path and query, with caller values
 * passed through Param. The partner code and the referer are encoded once, in the constructor, so
 * each builder appends them as they stand.
 */
#include "online/ServiceEndpoints.h"

ServiceEndpoints::ServiceEndpoints() : ServiceEndpoints(PartnerConfig::Get()) {}

ServiceEndpoints::ServiceEndpoints(const PartnerConfig& config)
    : m_host(config.serviceHost), m_code(Param(config.code)), m_referer(Param(config.referer)) {
    while (m_host.endsWith(QLatin1Char('/'))) m_host.chop(1);
}

// Printable ASCII from 0x21 to 0x7E is kept as it is, and '&', '=' and '%' are among those
// characters. Each other character is written as its UTF-8 bytes in upper-case hex: a blank gives
// "%20" and "é" gives "%C3%A9".
QString ServiceEndpoints::Param(const QString& value) {
    QString out;
    out.reserve(value.size());
    static const char kHex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t u = value[i].unicode();
        if (u > 0x20 && u < 0x7F) {
            out += value[i];
            continue;
        }
        // A surrogate pair is one character.
        const qsizetype n =
            value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate() ? 2
                                                                                                : 1;
        // A surrogate pair is converted together, so its four bytes come from one code point:
        // U+1F600 gives "%F0%9F%98%80".
        for (unsigned char b : value.mid(i, n).toUtf8()) {
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[b >> 4]);
            out += QLatin1Char(kHex[b & 15]);
        }
        // Steps over the low surrogate already encoded.
        i += n - 1;
    }
    return out;
}

QString ServiceEndpoints::TitleXml(const QString& vti_id) const {
    return Url(QStringLiteral("/GetXmlVodTitle.do?vtiId=") + Param(vti_id));
}

QString ServiceEndpoints::UpdateCheck(const QString& version) const {
    return Url(QStringLiteral("/updateVideoManager.do?version=") + Param(version) +
               QStringLiteral("&partner=") + m_code);
}

QString ServiceEndpoints::Recommendations(int language, const QString& vhi_id, bool adult) const {
    // The four values are substituted in one pass, so a "%2" that Param left in the referer is not
    // replaced in turn.
    return Url(QStringLiteral("/GetXmlRecommandation.do?referer=%1&lang=%2&vhiId=%3&adult=%4")
                   .arg(m_referer, QString::number(language), Param(vhi_id),
                        adult ? QStringLiteral("true") : QStringLiteral("false")));
}

QString ServiceEndpoints::DownloadEndReport(const QString& vhi_id) const {
    return Url(QStringLiteral("/logVodDownloadEndDate.do?vhi_id=") + Param(vhi_id));
}

QString ServiceEndpoints::ViewStartReport(const QString& vhi_id) const {
    return Url(QStringLiteral("/logVodMovieViewStartDate.do?vhi_id=") + Param(vhi_id));
}

QString ServiceEndpoints::HomePage() const {
    return Url(QStringLiteral("/DMredirect.do?page=home&partner=") + m_code);
}

QString ServiceEndpoints::FaqPage() const {
    return Url(QStringLiteral("/DMredirect.do?page=faq&partner=") + m_code);
}

QString ServiceEndpoints::TitlePage(const QString& vti_id) const {
    return Url(
        QStringLiteral("/DMredirect.do?page=title&partner=%1&vtiId=%2").arg(m_code, Param(vti_id)));
}

QString ServiceEndpoints::AdultTitlePage(const QString& vti_id,
                                         const QString& md5AdultPassword) const {
    return Url(QStringLiteral("/DMredirect.do?page=title&partner=%1&vtiId=%2&md5AdultPwd=%3")
                   .arg(m_code, Param(vti_id), Param(md5AdultPassword)));
}

QString ServiceEndpoints::LostAdultPasswordPage() const {
    return Url(QStringLiteral("/DMredirect.do?page=lost_adultpwd&partner=") + m_code);
}

QString ServiceEndpoints::CreateAdultPasswordPage() const {
    return Url(QStringLiteral("/DMredirect.do?page=create_adultpwd&partner=") + m_code);
}
