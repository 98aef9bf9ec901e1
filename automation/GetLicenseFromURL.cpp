/*
 * Fetches a film's licence from the given address through the licence store, and lets the store
 * ask only plain-HTTP servers that match the service host and port or an allowed download server.
 * On success it asks the download manager to read that film's licence state again. The overload
 * without a manager takes the process's manager and passes it to the overload that takes one.
 */
#include "automation/GetLicenseFromURL.h"

#include "app/base/Log.h"
#include "app/base/PartnerConfig.h"
#include "download/cDownloadFile.h"
#include "platform/Http.h"
#include "platform/media/Licence.h"
#include "store/CDM.h"

// The service host is compared without case and must match the port as well, so an address on the
// service host with another port still passes only if it is an allowed download server.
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
    // Any exception from the licence store is logged and turns into a false result, so callers
    // only ever see true or false.
    try {
        const QByteArray key = PartnerConfig::Get().licenceKey;
        if (key.size() != 32) return false;  // no licence layer to talk to
        media::LicenceStore store(key);
        acquired = store.AcquireFromUrl(url, IsLicenceHostAllowed);
        if (!acquired) Log("[GetLicenseFromURL]Failed url: %s", qUtf8Printable(url));
    } catch (...) {
        Log("[GetLicenseFromURL]Exception url: %s", qUtf8Printable(url));
        acquired = false;
    }
    // The licence state is read again only after a successful acquisition; a failure leaves the
    // manager alone.
    if (acquired) {
        manager.RefreshLicense(vti_id, false);  // the licence state, without the header
        Log("[GetLicenseFromURL]Got license for vti_id : %s", qUtf8Printable(vti_id));
    }
    return acquired;
}
