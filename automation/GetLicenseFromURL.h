#pragma once
// Licence acquisition for a film: the licence is fetched from the address the
// service's page gives and kept in the licence store; the film's licence state is
// then read again so the library shows the new rights.
#include <QString>

class CDM;
namespace platform {
struct HttpUrl;
}

// True when the licence was acquired. Logs "[GetLicenseFromURL]Failed url: %s" on a
// refused or failed acquisition and "[GetLicenseFromURL]Got license for vti_id : %s"
// on success, after asking the manager to read the film's licence state again. Only
// the service host and the allowed download servers are asked.
bool GetLicenseFromURL(CDM& manager, const QString& vti_id, const QString& url);
// The same on the manager of the process (false when there is none).
bool GetLicenseFromURL(const QString& vti_id, const QString& url);

// The servers a licence may come from: plain HTTP to the service host (its port
// included) or to an allowed download server.
bool IsLicenceHostAllowed(const platform::HttpUrl& url);
