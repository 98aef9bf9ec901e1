/*
 * Fills a fresh list with the ids the download manager reports.
 */
#include "ui/core/CDMLibraryManager.h"

QStringList CDMLibraryManager::ItemIds() {
    QStringList ids;
    m_dm.GetItemList(QString(), ids);
    return ids;
}
