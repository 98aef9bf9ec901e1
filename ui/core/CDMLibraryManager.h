/*
 * Adapts the program's CDM download manager to the ILibraryManager interface the library model
 * uses. Each override forwards its call unchanged to the wrapped manager, except the connection
 * check, which goes to CDM's static function. The adapter stores only a reference, so the manager
 * must outlive it, and it adds no state of its own.
 */
#pragma once
// The library model's view of the program's download manager.
#include "store/CDM.h"
#include "ui/core/ILibraryManager.h"

class CDMLibraryManager : public ILibraryManager {
public:
    // Keeps a reference only; the caller owns dm and keeps it alive.
    explicit CDMLibraryManager(CDM& dm) : m_dm(dm) {}

    bool IsInitialized() const override { return m_dm.IsInitialized(); }
    // Static on CDM, so the answer does not depend on which manager instance is wrapped.
    bool IsInternetConnected() override { return CDM::IsInternetConnected(); }
    QString Current() const override { return m_dm.Current(); }
    int LastCode() const override { return m_dm.LastCode(); }
    int Speed() const override { return m_dm.Speed(); }
    int TimeLeft() const override { return m_dm.TimeLeft(); }
    bool IsPlayableWhileDownloading() override { return m_dm.IsPlayableWhileDownloading(); }

    QStringList ItemIds() override;
    QString GetDownloadValue(const QString& id, const QString& key) override {
        return m_dm.GetDownloadValue(id, key);
    }
    QString GetFile(const QString& id, int n) override { return m_dm.GetFile(id, n); }
    int GetFileCount(const QString& id) override { return m_dm.GetFileCount(id); }
    int64_t GetFileSize(const QString& id, int n) override { return m_dm.GetFileSize(id, n); }
    QString GetLocalPath(const QString& id) override { return m_dm.GetLocalPath(id); }
    QString GetDownloadDir(const QString& id) override { return m_dm.GetDownloadDir(id); }
    float GetProgress(const QString& id) override { return m_dm.GetProgress(id); }

    int StartDownload(const QString& id, bool resume) override {
        return m_dm.StartDownload(id, resume);
    }
    int TestDownload(const QString& id) override { return m_dm.TestDownload(id); }
    int RefreshLicense(const QString& id, bool withHeader) override {
        return m_dm.RefreshLicense(id, withHeader);
    }

    // Lets the owner reach the wrapped manager for calls the interface does not cover.
    CDM& Manager() { return m_dm; }

private:
    CDM& m_dm;
};
