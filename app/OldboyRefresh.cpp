/*
 * Refreshes every item of the download list from the service and downloads each item's poster
 * again. RefreshItemsFromService fetches each item's title XML, and only items whose XML was
 * applied as complete reach RefreshPoster. RefreshPoster checks the file name and the address
 * before it writes into the item's download folder.
 */
#include "app/OldboyRefresh.h"

#include <QStringList>

#include "app/base/Log.h"
#include "app/base/cSimpleException.h"
#include "automation/ItemFromXml.h"
#include "download/cDownloadFile.h"
#include "online/CNetAccess.h"
#include "online/ServiceEndpoints.h"
#include "store/CDM.h"

namespace {

// True when a name taken from an address names a file directly inside a folder.
bool IsPlainFileName(const QString& name) {
    // Rejects names such as "..", "a/b" or names holding a NUL, which would leave the folder or
    // cut the path short.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

void RefreshPoster(CDM& dm, const QString& id) {
    const QString url = dm.GetFile(id, 0);
    const QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    if (!IsPlainFileName(name)) {
        Log("[RefreshAllItems]Refused poster name for vti_id : %s", qUtf8Printable(id));
        return;
    }
    try {
        cDownloadFile::CheckUrl(url);  // the poster comes from an allowed server only
    } catch (const cSimpleException& e) {
        LogLine(e.LogText());
        return;
    }
    const QString folder = dm.GetDownloadDir(id);
    // When the folder cannot be created, the poster is skipped without a log line.
    if (!CDM::CreateDirectoryRecursive(folder)) return;
    CNetAccess::DownloadToFile(url, folder + QLatin1Char('/') + name);
}

}  // namespace

void RefreshItemsFromService(CDM& dm) {
    QStringList items;
    if (!dm.GetItemList(QString(), items)) return;
    const ServiceEndpoints service;
    for (const QString& id : items) {
        QString xml;
        // A failed fetch or an incomplete update skips only that item; the remaining items are
        // still refreshed.
        if (CNetAccess::FetchText(service.TitleXml(id), xml) != CNetAccess::kOk) continue;
        if (ItemFromXml(dm, id, std::nullopt, xml) != kItemComplete) continue;
        RefreshPoster(dm, id);
    }
}
