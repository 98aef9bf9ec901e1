#include "ui/core/CDMLibraryManager.h"

#include "store/DownloadListKeys.h"

bool CDMLibraryManager::IsPlayableWhileDownloading() {
    if (!m_dm.IsInitialized() || !m_dm.IsRunning() || m_dm.Current().isEmpty()) return false;
    const QString duration = m_dm.GetDownloadValue(m_dm.Current(), listkey::Duration);
    if (duration.isEmpty()) return false;
    // The rest of the film arrives before playback catches up with it.
    return m_dm.TimeLeft() * 1.2 < duration.toDouble();
}

QStringList CDMLibraryManager::ItemIds() {
    QStringList ids;
    m_dm.GetItemList(QString(), ids);
    return ids;
}

int CDMLibraryManager::RefreshLicense(const QString&, bool) {
    // Licence-state readers are not started by the manager yet.
    return m_dm.IsInitialized() ? 0 : -1;
}
