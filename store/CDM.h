#pragma once
// The download manager: owns the download list, decides which download runs,
// starts and stops the worker threads, and answers every question about a
// download's files, folder and progress. Lives on the main thread; workers reach
// it only through the notification window.
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/base/Environment.h"
#include "app/base/WorkerNotice.h"
#include "app/base/WorkerThread.h"
#include "app/base/cMessageWindow.h"
#include "download/DownloadContext.h"
#include "download/FileInfo.h"
#include "store/CIniDownList.h"

class QIODevice;
class cDownloadThread;
class CIndividualizer;
class CPlatformReportThread;
namespace media {
class LicenceStore;
}

// Answer of operations that need an initialised manager.
extern const QString kNotInitialized;  // "NOT INITIALIZED"
// The film folder of a title that names no folder of its own ("", ".", "..", ...).
extern const QString kUntitledFolder;  // "Untitled"

// The main window's side: download events and licence states.
class IDownloadListener {
public:
    virtual ~IDownloadListener() = default;
    virtual void OnDownloadState(const QString& vti_id, int event) = 0;
    virtual void OnLicenceState(const QString& vti_id, const LicenceStateRecord& state) = 0;
};

// Lets the user pick a folder; empty when cancelled.
class IFolderChooser {
public:
    virtual ~IFolderChooser() = default;
    virtual QString ChooseFolder(const QString& title, const QString& startFolder) = 0;
};

class CDM : public IWorkerNotifyHandler {
public:
    // Manager codes raised as errors.
    static constexpr int kErrCreateDirectory = 1005;
    static constexpr int kErrCompleted = 1007;
    static constexpr int kErrNotAdded = 1008;
    // Waits for stopped workers.
    static constexpr int kStopWaitMs = 3000;
    static constexpr int kExitWaitMs = 5000;

    CDM();
    // With the clocks its download list reads (tests and tools that change how often
    // the list is written), and what its downloads reach of the outside world.
    explicit CDM(CIniDownList::Clocks listClocks, DownloadContext context = {});
    ~CDM() override;
    CDM(const CDM&) = delete;
    CDM& operator=(const CDM&) = delete;

    // The manager of the process (null before construction and after destruction).
    static CDM* Instance();

    // Environment check, list, clean-up, resume: 0, or -2 when already done.
    // On an error the manager stays uninitialised (the error is logged); -3 when
    // another process owns the download list, which is then neither written nor
    // downloaded from here.
    int Initialize();
    static constexpr int kListOwnedElsewhere = -3;
    // Replaces where the environment check reads (tests); null restores it.
    void SetEnvironmentSources(std::unique_ptr<EnvironmentSources> sources);
    bool IsInitialized() const { return m_initialized; }

    int AddDownload(const QString& id);
    int AddFile(const QString& id, int n, const QString& address);
    int SetDownloadValue(const QString& id, const QString& key, const QString& value);
    void SetDownloadValues(const QString& id, const std::map<QString, QString>& values) override;
    QString GetDownloadValue(const QString& id, const QString& key) const;
    QString GetFile(const QString& id, int n) const;
    int GetFileCount(const QString& id) const;
    bool GetItemList(const QString& sortKey, QStringList& list) const;
    int64_t GetFileSize(const QString& id, int n) const;
    int64_t GetFilePosition(const QString& id, int n) const;
    QString GetLocalPath(const QString& id) const;
    QString GetDownloadDir(const QString& id);
    QString GetMoviePath(const QString& id);
    float GetProgress(const QString& id);
    static QString GetValidDirFromTitle(const QString& title);
    static bool CreateDirectoryRecursive(const QString& path);
    void ChooseDownloadFolder(const QString& title, IFolderChooser& chooser);
    // Whether the machine is online, as the manager of the process sees it.
    static bool IsInternetConnected();
    const DownloadContext& Context() const { return m_context; }

    int StartDownload(const QString& id, bool resume);
    int StopDownload(const QString& id);
    QString GetNextDownload();
    int TestDownload(const QString& id);
    int DeleteDownload(const QString& id);
    int RePositionDownload(const QString& id);
    int CleanupDownloadList();

    // The main window registers itself here; null unregisters.
    void SetListener(IDownloadListener* listener) { m_listener = listener; }

    // State of the current download.
    const QString& Current() const { return m_current; }
    const QString& Status() const { return m_status; }
    bool IsRunning() const { return m_running; }
    int LastCode() const { return m_lastCode; }
    float LiveProgress() const { return m_progress; }
    int Speed() const { return m_speed; }
    int TimeLeft() const { return m_timeLeft; }
    const QString& DownloadFolder() const { return m_downloadFolder; }
    const QString& ListPath() const { return m_listPath; }
    std::shared_ptr<NotifyTarget> NotificationTarget() const { return m_window->Target(); }
    // Workers started and not yet reported ended.
    size_t WorkerCount() const { return m_workers.size(); }
    // Counts a worker that another subsystem started (the recommendations job), so
    // that the exit wait covers it; the worker reports its end with notice 9.
    void AdoptWorker(const std::shared_ptr<WorkerThread>& worker) { AddWorker(worker); }

    // Worker notices (main thread).
    bool AcceptNotice(int code, WorkerHandle sender) override;
    void OnDownloadCompleted() override;
    void OnThreadMessage(ExceptionPtr error) override;
    void OnProgress(const ProgressSnapshot& progress) override;
    void OnDrmInfo() override;
    void OnThreadStatus(ExceptionPtr error) override;
    void OnEvent(const QString& vti_id, int code) override;
    void OnLicenceState(const QString& vti_id, const LicenceStateRecord& state) override;
    void OnSetSize(const QString& vti_id, int n, int64_t size) override;
    void OnThreadEnded(WorkerHandle handle) override;

    // Starts a licence-state reader for a film (mode 1: rights, 3: rights and
    // header attributes). Installed by the rights subsystem; none by default.
    using LicenceReaderStarter = std::function<std::shared_ptr<WorkerThread>(
        const QString& path, const QString& vti_id, std::shared_ptr<NotifyTarget> target,
        int mode)>;
    void SetLicenceReaderStarter(LicenceReaderStarter starter) {
        m_startLicenceReader = std::move(starter);
    }

    // Licences (CDMLicence.cpp).
    // Reads a film's licence state again (with its header attributes when asked):
    // 0, or -1 when not initialised.
    int RefreshLicense(const QString& id, bool withHeader);
    // A new licence was stored for the film: its creation time becomes now.
    int OnNewLicense(const QString& id);
    // Sets the film's creation time to now: 0 done, 2 its times cannot be read,
    // 1 they cannot be written.
    int TouchMovieFile(const QString& id);
    // True when the rest of the current download arrives before playback reaches it.
    bool IsPlayableWhileDownloading();
    // Upgrades the DRM client; -1 when the upgrade cannot start.
    int Individualize();
    // The platform report of the start-up report thread; while it is still empty,
    // waits for that thread. Empty when the manager was never initialised.
    QString GetPlatformReport();
    // The licences readers look in (tests); null: the program's licence store.
    void SetLicenceStore(std::shared_ptr<const media::LicenceStore> store) {
        m_licenceStore = std::move(store);
    }

    // Languages of a film's audio streams in stream order, and of its SAMI
    // subtitle classes (MovieLanguages.cpp): 1 when read, 0 otherwise.
    static int GetMovieLanguages(const QString& path, QStringList& list);
    static int GetSAMILanguages(const QString& path, QStringList& list);
    // The same for a SAMI file already open for reading.
    static int GetSAMILanguages(QIODevice& file, QStringList& list);

private:
    // Starts a licence-state reader (mode 1 rights, 3 rights and header) and
    // counts it among the workers.
    void StartLicenceReader(const QString& path, const QString& id, int mode);
    // Starts the thread that builds the platform report.
    void StartPlatformReport();

    int StartDownloadImpl(QString id, bool resume);
    int TestDownloadImpl(const QString& id);
    std::vector<FileInfo> BuildFiles(const QString& id);
    void SetCurrent(const QString& id);
    void AddWorker(const std::shared_ptr<WorkerThread>& worker);
    // Stops the current download for a delete or reposition and waits for its thread.
    bool StopAndWait(const QString& id, const char* logText);
    // Removes a film's folder, only when it is a folder of its own inside its root.
    void RemoveFilmFolder(const QString& id, const char* logText);
    // The local file of an address: the film's folder and the address's last part.
    QString LocalFileOf(const QString& id, const QString& address);
    bool IsCurrent(const QString& id) const;
    void ReportError(const cSimpleException& e, bool status);

    CIniDownList m_list;
    QString m_listPath;
    QString m_downloadFolder;
    bool m_initialized = false;
    bool m_running = false;
    QString m_current;
    // Records added in this session, in the order they were added.
    QStringList m_added;
    QString m_status = QStringLiteral("idle");
    int m_lastCode = -1;
    float m_progress = 0;
    int m_speed = 0;
    int m_timeLeft = 999999;
    std::shared_ptr<cDownloadThread> m_currentThread;
    std::shared_ptr<ThreadDone> m_stoppedThread;  // the last thread told to stop
    std::vector<std::shared_ptr<WorkerThread>> m_workers;
    std::unique_ptr<cMessageWindow> m_window;
    IDownloadListener* m_listener = nullptr;
    std::unique_ptr<EnvironmentSources> m_sources;
    LicenceReaderStarter m_startLicenceReader;
    DownloadContext m_context;
    std::shared_ptr<const media::LicenceStore> m_licenceStore;
    std::shared_ptr<CIndividualizer> m_individualizer;
    std::shared_ptr<CPlatformReportThread> m_reportThread;
};
