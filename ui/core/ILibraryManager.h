#pragma once
// What the library model asks of the download manager. The program's manager
// answers through CDMLibraryManager; tests and benchmarks give their own.
#include <QString>
#include <QStringList>
#include <cstdint>

class ILibraryManager {
public:
    virtual ~ILibraryManager() = default;

    virtual bool IsInitialized() const = 0;
    virtual bool IsInternetConnected() = 0;
    // The current download ("" when none) and its live values.
    virtual QString Current() const = 0;
    virtual int LastCode() const = 0;  // -1 when none
    virtual int Speed() const = 0;     // KB/s
    virtual int TimeLeft() const = 0;  // seconds
    virtual bool IsPlayableWhileDownloading() = 0;

    // The download list.
    virtual QStringList ItemIds() = 0;  // enumeration order
    virtual QString GetDownloadValue(const QString& id, const QString& key) = 0;
    virtual QString GetFile(const QString& id, int n) = 0;
    virtual int GetFileCount(const QString& id) = 0;
    virtual int64_t GetFileSize(const QString& id, int n) = 0;
    virtual QString GetLocalPath(const QString& id) = 0;
    virtual QString GetDownloadDir(const QString& id) = 0;
    virtual float GetProgress(const QString& id) = 0;

    virtual int StartDownload(const QString& id, bool resume) = 0;
    virtual int TestDownload(const QString& id) = 0;
    virtual int RefreshLicense(const QString& id, bool withHeader) = 0;
};
