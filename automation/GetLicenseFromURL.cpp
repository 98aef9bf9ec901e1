#include "automation/GetLicenseFromURL.h"

#include <QSettings>
#include <exception>
#include <mutex>

#include "app/base/Log.h"
#include "app/base/PartnerConfig.h"
#include "download/cDownloadFile.h"
#include "platform/Http.h"
#include "platform/media/Licence.h"
#include "store/CDM.h"

namespace {

std::mutex g_refreshMutex;
LicenceRefresh g_refresh;

// The service's public key: "LicenceKey" of partner.ini, base64 of 32 bytes.
QByteArray LicenceKey() {
    const QSettings partner(PartnerConfig::DefaultFile(), QSettings::IniFormat);
    return QByteArray::fromBase64(
        partner.value(QStringLiteral("Partner/LicenceKey")).toString().toLatin1());
}

void RequestLicenceRefresh(CDM& manager, const QString& vti_id) {
    LicenceRefresh refresh;
    {
        std::lock_guard<std::mutex> lock(g_refreshMutex);
        refresh = g_refresh;
    }
    if (refresh) refresh(manager, vti_id);
}

}  // namespace

void SetLicenceRefresh(LicenceRefresh refresh) {
    std::lock_guard<std::mutex> lock(g_refreshMutex);
    g_refresh = std::move(refresh);
}

bool IsLicenceHostAllowed(const platform::HttpUrl& url) {
    if (url.scheme != QLatin1String("http")) return false;
    const PartnerConfig& config = PartnerConfig::Get();
    platform::HttpUrl service;
    if (platform::ParseUrl(config.serviceHost, service) &&
        url.host.compare(service.host, Qt::CaseInsensitive) == 0 && url.port == service.port)
        return true;
    return cDownloadFile::IsAllowedHost(url.host, config);
}

bool GetLicenseFromURL(const QString& vti_id, const QString& url) {
    CDM* manager = CDM::Instance();
    return manager && GetLicenseFromURL(*manager, vti_id, url);
}

bool GetLicenseFromURL(CDM& manager, const QString& vti_id, const QString& url) {
    bool acquired = false;
    try {
        const QByteArray key = LicenceKey();
        if (key.size() != 32) return false;  // no licence layer to talk to
        media::LicenceStore store(key);
        acquired = store.AcquireFromUrl(url, IsLicenceHostAllowed);
        if (!acquired) Log("[GetLicenseFromURL]Failed url: %s", qUtf8Printable(url));
    } catch (...) {
        Log("[GetLicenseFromURL]Exception url: %s", qUtf8Printable(url));
        acquired = false;
    }
    if (acquired) {
        RequestLicenceRefresh(manager, vti_id);
        Log("[GetLicenseFromURL]Got license for vti_id : %s", qUtf8Printable(vti_id));
    }
    return acquired;
}
