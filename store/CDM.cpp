#include "store/CDM.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "app/base/Log.h"
#include "app/base/PartnerConfig.h"
#include "app/base/Settings.h"
#include "download/cDownloadThread.h"
#include "platform/Folders.h"
#include "platform/Network.h"
#include "platform/SystemError.h"
#include "store/DownloadListKeys.h"
#include "app/base/LenientNumber.h"

const QString kNotInitialized = QStringLiteral("NOT INITIALIZED");

namespace {

CDM* g_instance = nullptr;
std::mutex g_connectedMutex;
std::function<bool()> g_connectedQuery;

bool SameId(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString LastPart(const QString& address) { return address.mid(address.lastIndexOf(QLatin1Char('/')) + 1); }

QString ExtensionOf(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

}  // namespace

CDM::CDM() : CDM(CIniDownList::Clocks{}) {}

CDM::CDM(CIniDownList::Clocks listClocks) : m_list(std::move(listClocks)) {
    m_window = std::make_unique<cMessageWindow>(*this);
    g_instance = this;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    Log("%s", "");
    Log("------------{Session started : %d/%d/%d}-------------", utc.tm_mday, utc.tm_mon + 1,
        utc.tm_year + 1900);
}

CDM::~CDM() {
    if (m_initialized && m_running && m_currentThread) {
        m_currentThread->Stop();
        m_running = false;
    }
    // Workers must not wait on the main thread while it waits for them: notices
    // sent from now on are dropped.
    m_window->Target()->Detach();
    std::vector<std::shared_ptr<ThreadDone>> events;
    for (const auto& w : m_workers) events.push_back(w.second);
    std::fputs("---> Wait for threads \n", stderr);
    const auto start = std::chrono::steady_clock::now();
    const bool all = ThreadDone::WaitAll(events, kExitWaitMs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fputs("- The end -\n", stderr);
    Log("Threads: %d Time: %.2f secs. Result: %s\n", static_cast<int>(events.size()), seconds,
        all ? "WAIT_OBJECT_0" : "WAIT_TIMEOUT");
    m_window.reset();
    m_currentThread.reset();
    if (g_instance == this) g_instance = nullptr;
    // The list writes its file when it goes.
}

CDM* CDM::Instance() { return g_instance; }

void CDM::SetEnvironmentSources(std::unique_ptr<EnvironmentSources> sources) { m_sources = std::move(sources); }

int CDM::Initialize() {
    if (m_initialized) return -2;
    try {
        Log("Initialization...");
        EnvironmentSources defaults;
        const EnvironmentResult env =
            CheckEnvironment(m_sources ? *m_sources : defaults, PartnerConfig::Get().word);
        StartPlatformReport();
        m_listPath = env.listPath;
        m_downloadFolder = env.downloadFolder;
        m_list.Open(m_listPath);
        m_running = false;
        m_list.AddItem(listkey::General);
        m_current = m_list.GetItemValue(listkey::General, listkey::Current);
        m_initialized = true;
        CleanupDownloadList();
        if (!m_current.isEmpty()) StartDownload(m_current, true);
        return 0;
    } catch (const cSimpleException& e) {
        OnThreadMessage(std::make_unique<cSimpleException>(e));
    } catch (...) {
        OnThreadMessage(std::make_unique<cSimpleException>(0, QStringLiteral("Initialize: Unknown exception")));
    }
    return -1;
}

// ---- Pass-through and queries ----

int CDM::AddDownload(const QString& id) {
    if (!m_initialized) return -1;
    int result = m_list.AddItem(id);
    if (result == CIniDownList::kDone) result = m_list.SetItemValue(id, listkey::LocalPath, m_downloadFolder);
    if (result == CIniDownList::kDone)
        Log("Download added vti_id : %s", qUtf8Printable(id));
    else
        Log("Download adding failed vti_id : %s reason: %d", qUtf8Printable(id), result);
    return result;
}

int CDM::AddFile(const QString& id, int n, const QString& address) {
    if (!m_initialized) return -1;
    const int result = m_list.SetFile(id, n, address);
    if (result == CIniDownList::kDone)
        Log("File added vti_id : %s, index : %d", qUtf8Printable(id), n);
    else
        Log("File adding failed vti_id : %s, index : %d ", qUtf8Printable(id), n);
    return result;
}

int CDM::SetDownloadValue(const QString& id, const QString& key, const QString& value) {
    if (!m_initialized) return -1;
    return m_list.SetItemValue(id, key, value);
}

void CDM::SetDownloadValues(const QString& id, const std::map<QString, QString>& values) {
    if (!m_initialized) return;
    for (const auto& [key, value] : values) SetDownloadValue(id, key, value);
}

QString CDM::GetDownloadValue(const QString& id, const QString& key) const {
    if (!m_initialized) return kNotInitialized;
    return m_list.GetItemValue(id, key);
}

QString CDM::GetFile(const QString& id, int n) const {
    if (!m_initialized) return kNotInitialized;
    return m_list.GetFile(id, n);
}

int CDM::GetFileCount(const QString& id) const {
    if (!m_initialized) return -1;
    return m_list.GetFileCount(id);
}

bool CDM::GetItemList(const QString& sortKey, QStringList& list) const {
    if (!m_initialized) return false;
    m_list.GetItemList(sortKey, list);
    return true;
}

int64_t CDM::GetFileSize(const QString& id, int n) const {
    if (!m_initialized) return -1;
    const QString v = m_list.GetItemValue(id, listkey::SizeKey(n));
    return v.isEmpty() ? -1 : lenient::LeadingInt64(v);
}

int64_t CDM::GetFilePosition(const QString& id, int n) const {
    if (!m_initialized) return -1;
    const QString v = m_list.GetItemValue(id, listkey::PositionKey(n));
    return v.isEmpty() ? -1 : lenient::LeadingInt64(v);
}

QString CDM::GetLocalPath(const QString& id) const {
    if (!m_initialized) return kNotInitialized;
    return m_list.GetItemValue(id, listkey::LocalPath);
}

QString CDM::GetDownloadDir(const QString& id) {
    if (!m_initialized) return kNotInitialized;
    QString path = m_list.GetItemValue(id, listkey::LocalPath);
    if (path.isEmpty()) {
        path = m_downloadFolder;
        m_list.SetItemValue(id, listkey::LocalPath, path);
    }
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path + GetValidDirFromTitle(m_list.GetItemValue(id, listkey::Title));
}

QString CDM::LocalFileOf(const QString& id, const QString& address) {
    return GetDownloadDir(id) + QLatin1Char('/') + LastPart(address);
}

QString CDM::GetMoviePath(const QString& id) {
    QString candidate;
    const int count = GetFileCount(id);
    for (int n = 0; n < count; ++n) {
        const QString address = m_list.GetFile(id, n);
        if (address.isEmpty()) continue;
        candidate = LocalFileOf(id, address);
        if (ExtensionOf(candidate).compare(QLatin1String(".WMV"), Qt::CaseInsensitive) == 0) return candidate;
    }
    return candidate;
}

float CDM::GetProgress(const QString& id) {
    if (!m_initialized) return -1.0f;
    if (IsCurrent(id)) return m_progress;
    const QString stored = m_list.GetItemValue(id, listkey::Progress);
    if (!stored.isEmpty()) return static_cast<float>(lenient::LeadingDouble(stored));
    int64_t sizes = 0, positions = 0;
    const int count = m_list.GetFileCount(id);
    for (int n = 0; n < count; ++n) {
        sizes += lenient::LeadingInt64(m_list.GetItemValue(id, listkey::SizeKey(n)));
        positions += lenient::LeadingInt64(m_list.GetItemValue(id, listkey::PositionKey(n)));
    }
    if (sizes == 0) sizes = 1;
    const float progress = static_cast<float>(static_cast<double>(positions) * 100.0 / static_cast<double>(sizes));
    m_list.SetItemValue(id, listkey::Progress, QString::asprintf("%.2f", progress));
    return progress;
}

QString CDM::GetValidDirFromTitle(const QString& title) {
    QString t = title;
    while (t.endsWith(QLatin1Char('.'))) t.chop(1);
    t.remove(QLatin1Char('\\'));
    t.remove(QLatin1Char('/'));
    t.replace(QLatin1Char(':'), QLatin1Char('-'));
    t.replace(QLatin1Char('*'), QLatin1Char('#'));
    t.remove(QLatin1Char('?'));
    t.replace(QLatin1Char('"'), QLatin1Char('\''));
    t.replace(QLatin1Char('<'), QLatin1Char('('));
    t.replace(QLatin1Char('>'), QLatin1Char(')'));
    t.replace(QLatin1Char('|'), QLatin1Char('!'));
    while (!t.isEmpty() && t.back().isSpace()) t.chop(1);
    return t;
}

bool CDM::CreateDirectoryRecursive(const QString& path) { return CreateFolderWithParents(path); }

void CDM::ChooseDownloadFolder(const QString& title, IFolderChooser& chooser) {
    const QString folder = chooser.ChooseFolder(title, m_downloadFolder);
    if (folder.isEmpty()) return;
    m_downloadFolder = folder;
    Settings::StoreDownloadFolder(folder);
}

bool CDM::IsInternetConnected() {
    {
        std::lock_guard<std::mutex> lock(g_connectedMutex);
        if (g_connectedQuery) return g_connectedQuery();
    }
    return platform::Network::IsConnected();
}

void CDM::SetConnectedStateQuery(std::function<bool()> query) {
    std::lock_guard<std::mutex> lock(g_connectedMutex);
    g_connectedQuery = std::move(query);
}

// ---- Control ----

bool CDM::IsCurrent(const QString& id) const { return !m_current.isEmpty() && SameId(id, m_current); }

void CDM::SetCurrent(const QString& id) {
    m_current = id;
    m_list.SetItemValue(listkey::General, listkey::Current, id);
}

void CDM::AddWorker(const std::shared_ptr<WorkerThread>& worker) {
    m_workers.emplace_back(worker->Handle(), worker->Done());
}

std::vector<FileInfo> CDM::BuildFiles(const QString& id) {
    std::vector<FileInfo> files;
    const int count = GetFileCount(id);
    for (int n = 0; n < count; ++n) {
        if (m_list.GetFile(id, n).isEmpty()) continue;
        FileInfo f;
        f.n = n;
        m_list.GetFileAlternatives(id, n, f.addresses);
        f.size = GetFileSize(id, n);
        f.position = GetFilePosition(id, n);
        files.push_back(std::move(f));
    }
    return files;
}

int CDM::StartDownload(const QString& id, bool resume) {
    try {
        return StartDownloadImpl(id, resume);
    } catch (const cSimpleException& e) {
        OnThreadStatus(std::make_unique<cSimpleException>(e));
    } catch (...) {
        OnThreadStatus(std::make_unique<cSimpleException>(UnknownException("CaxTavimoDownloadCtrl::StartDownload")));
    }
    return -1;
}

int CDM::StartDownloadImpl(QString id, bool resume) {
    if (!m_initialized) return -1;
    if (id.isEmpty()) {
        Log("[!]no vti_id");
        return -1;
    }
    auto noDownload = [this](int code) {
        SetCurrent(QString());
        return code;
    };
    if (SameId(id, QStringLiteral("NEXT"))) {
        id = GetNextDownload();
        if (id.isEmpty()) return noDownload(-2);
    }
    m_lastCode = -1;
    if (m_running) {
        StopDownload(m_current);
    } else if (m_status == QLatin1String("completed")) {
        OnThreadMessage(std::make_unique<cSimpleException>(kErrCompleted, QStringLiteral("Download is completed")));
        id = GetNextDownload();
        if (id.isEmpty()) return noDownload(-2);
    }
    if (GetLocalPath(id).isEmpty()) {
        OnThreadMessage(std::make_unique<cSimpleException>(kErrNotAdded, QStringLiteral("Download was not added")));
        id = GetNextDownload();
        if (id.isEmpty()) return noDownload(-3);
    }
    m_progress = GetProgress(id);
    SetCurrent(id);
    m_running = true;
    m_lastCode = -1;
    m_status = resume ? QStringLiteral("resuming") : QStringLiteral("downloading");
    m_files = BuildFiles(id);
    m_currentFolder = GetDownloadDir(id);
    if (!CreateDirectoryRecursive(m_currentFolder))
        throw cSimpleException(kErrCreateDirectory, QStringLiteral("Can not create directory: ") + m_currentFolder);
    m_currentThread = std::make_shared<cDownloadThread>(id, m_window->Target(), m_files, m_currentFolder, false);
    m_currentThread->SetResumeAllowed(resume);
    AddWorker(m_currentThread);
    m_currentThread->Start();
    Log("Download started vti_id : %s", qUtf8Printable(id));
    return 0;
}

int CDM::StopDownload(const QString& idRef) {
    const QString id = idRef;  // may be the current id, which is cleared below
    try {
        if (!m_initialized) return -1;
        m_lastCode = -1;
        if (!IsCurrent(id)) return 1;
        if (m_running && m_currentThread) {
            m_currentThread->Stop();
            m_stoppedThread = m_currentThread->Done();
            m_running = false;
        }
        m_currentThread.reset();
        SetCurrent(QString());
        m_speed = 0;
        m_timeLeft = 999999;
        m_files.clear();
        m_status = QStringLiteral("stopped");
        Log("Download stopped vti_id : %s", qUtf8Printable(id));
        return 0;
    } catch (const cSimpleException& e) {
        OnThreadMessage(std::make_unique<cSimpleException>(e));
    } catch (...) {
        OnThreadMessage(std::make_unique<cSimpleException>(UnknownException("CaxTavimoDownloadCtrl::StopDownload")));
    }
    return -1;
}

QString CDM::GetNextDownload() {
    try {
        QStringList items;
        m_list.GetItemList(listkey::Date, items);
        for (const QString& item : items) {
            if (lenient::LeadingDouble(m_list.GetItemValue(item, listkey::Progress)) < 100.0) {
                m_status = QStringLiteral("idle");
                return item;
            }
        }
    } catch (const cSimpleException& e) {
        OnThreadStatus(std::make_unique<cSimpleException>(e));
    } catch (...) {
        OnThreadStatus(std::make_unique<cSimpleException>(UnknownException("CaxTavimoDownloadCtrl::GetNextDownload")));
    }
    return {};
}

int CDM::TestDownload(const QString& id) {
    try {
        return TestDownloadImpl(id);
    } catch (const cSimpleException& e) {
        OnThreadMessage(std::make_unique<cSimpleException>(e));
        OnEvent(id, e.Code());
    } catch (...) {
        const cSimpleException e = UnknownException("cDownloadThread::TestDownload");
        OnThreadMessage(std::make_unique<cSimpleException>(e));
        OnEvent(id, e.Code());
    }
    return -1;
}

int CDM::TestDownloadImpl(const QString& id) {
    if (!m_initialized) return -1;
    Log("Testing download vti_id : %s", qUtf8Printable(id));
    if (id.isEmpty()) {
        Log("[TestDownload]No vti_id");
        return -1;
    }
    if (IsCurrent(id)) {
        Log("[TestDownload]Can't test current running download");
        return -2;
    }
    std::vector<FileInfo> files = BuildFiles(id);
    const QString folder = GetDownloadDir(id);
    if (!CreateDirectoryRecursive(folder))
        throw cSimpleException(kErrCreateDirectory, QStringLiteral("Can not create directory: ") + folder);
    m_list.SetItemValue(id, listkey::Progress, QStringLiteral("-1.00"));
    auto thread = std::make_shared<cDownloadThread>(id, m_window->Target(), std::move(files), folder, true);
    thread->SetResumeAllowed(false);
    AddWorker(thread);
    thread->Start();
    return 0;
}

bool CDM::StopAndWait(const QString& id, const char* logText) {
    if (!IsCurrent(id) || StopDownload(id) != 0) return false;
    const bool ended = !m_stoppedThread || m_stoppedThread->Wait(kStopWaitMs);
    m_stoppedThread.reset();
    Log("%s : %s", logText, ended ? "WAIT_OBJECT_0" : "WAIT_TIMEOUT");
    return true;
}

void CDM::RemoveFilmFolder(const QString& id, const char* logText) {
    const QString root = m_list.GetItemValue(id, listkey::LocalPath);
    const QString name = GetValidDirFromTitle(m_list.GetItemValue(id, listkey::Title));
    const QString folder = GetDownloadDir(id);
    // Only a folder of the film's own, directly inside its download root, is removed:
    // never the root itself or anything outside it.
    const QString cleanRoot = QDir::cleanPath(root.isEmpty() ? m_downloadFolder : root);
    const QString cleanFolder = QDir::cleanPath(folder);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        QFileInfo(cleanFolder).path() != cleanRoot) {
        Log("%s : %s", logText, "Refused: the folder is not a film folder of its own");
        return;
    }
    if (!QFileInfo::exists(cleanFolder) && !QFileInfo(cleanFolder).isSymLink()) return;
    if (const int err = platform::Folders::RemoveRecursive(cleanFolder))
        Log("%s : %s", logText, qUtf8Printable(platform::SystemText(platform::ResultFromErrno(err))));
}

int CDM::DeleteDownload(const QString& id) {
    if (!m_initialized) return -1;
    if (StopAndWait(id, "[DeleteDownload] Stop download for delete")) SetCurrent(QString());
    RemoveFilmFolder(id, "[DeleteDownload]Problem on Remove");
    const int result = m_list.DeleteItem(id);
    if (result == CIniDownList::kDone)
        Log("Download deleted vti_id : %s", qUtf8Printable(id));
    else
        Log("Download deleting failed vti_id : %s", qUtf8Printable(id));
    StartDownload(QStringLiteral("NEXT"), true);
    return result;
}

int CDM::RePositionDownload(const QString& id) {
    if (!m_initialized) return -1;
    const bool wasRunning = StopAndWait(id, "[RePositionDownload] Stop download for repositioning");
    RemoveFilmFolder(id, "[RePositionDownload]Problem on removing old structure");
    m_list.SetItemValue(id, listkey::LocalPath, m_downloadFolder);
    if (wasRunning) StartDownload(id, true);
    return 0;
}

int CDM::CleanupDownloadList() {
    if (!m_initialized) return -1;
    QStringList items;
    m_list.GetItems(items);
    for (const QString& id : items) {
        QString film;
        const int count = m_list.GetFileCount(id);
        for (int n = 0; n < count && film.isEmpty(); ++n) {
            const QString address = m_list.GetFile(id, n);
            if (ExtensionOf(LastPart(address)).toUpper() == QLatin1String(".WMV")) film = LocalFileOf(id, address);
        }
        const bool filmOnDisk = !film.isEmpty() && QFileInfo::exists(film);
        if (!filmOnDisk && GetProgress(id) == 100.0f) {
            Log("[CleanupDownloadList]Deleting dead download : %s", qUtf8Printable(id));
            DeleteDownload(id);
        } else if (m_list.GetItemValue(id, listkey::Title).isEmpty()) {
            Log("[CleanupDownloadList]Deleting invalid download : %s", qUtf8Printable(id));
            DeleteDownload(id);
        }
    }
    return 0;
}

// ---- Worker notices ----

void CDM::OnDownloadCompleted() {
    m_status = QStringLiteral("completed");
    m_running = false;
    m_currentThread.reset();
    m_files.clear();
    m_list.SetItemValue(m_current, listkey::Progress, QStringLiteral("100.00"));
    Log("Download completed vti_id : %s", qUtf8Printable(m_current));
    SetCurrent(QString());
    const QString next = GetNextDownload();
    if (!next.isEmpty()) StartDownload(next, true);
}

void CDM::OnThreadMessage(ExceptionPtr error) {
    if (error) Log("#%d: %s", error->Code(), qUtf8Printable(error->Message()));
}

void CDM::OnProgress(const ProgressSnapshot& p) {
    if (IsCurrent(p.vti_id)) {
        m_progress = p.progress;
        m_speed = p.speed;
        m_timeLeft = p.timeLeft;
    }
    m_list.SetItemValue(p.vti_id, listkey::PositionKey(p.n), QString::number(p.position));
    // Two places round the last bytes of a large order up to "100.00", which the list
    // keeps for a download that is whole: one that is not stays at "99.99".
    QString progress = QString::asprintf("%.2f", p.progress);
    if (p.progress < 100.0f && progress == QLatin1String("100.00"))
        progress = QStringLiteral("99.99");
    m_list.SetItemValue(p.vti_id, listkey::Progress, progress);
}

void CDM::OnDrmInfo() {
    if (!m_running || !m_currentThread) return;
    const QString path = GetMoviePath(m_current);
    int mode = 1;
    if (m_list.GetItemValue(m_current, listkey::Duration).isEmpty() &&
        m_list.GetItemValue(m_current, listkey::Bitrate).isEmpty()) {
        mode = 3;
        Log("Getting header info vti_id : %s", qUtf8Printable(m_current));
    }
    Log("Current DRM info vti_id : %s", qUtf8Printable(m_current));
    StartLicenceReader(path, m_current, mode);
}

void CDM::OnThreadStatus(ExceptionPtr error) {
    if (!error) return;
    m_files.clear();
    m_running = false;
    m_currentThread.reset();
    m_lastCode = error->Code();
    OnEvent(m_current, error->Code());
    Log("*ST#%d: %s", error->Code(), qUtf8Printable(error->Message()));
}

void CDM::OnEvent(const QString& vti_id, int code) {
    Log("OnEvent triggered");
    if (code == 0 && !m_current.isEmpty()) m_list.SetItemValue(m_current, listkey::Progress, QStringLiteral("0.01"));
    if (m_listener) m_listener->OnDownloadState(vti_id, code);
}

void CDM::OnLicenceState(const QString& vti_id, const LicenceStateRecord& state) {
    if (m_listener) m_listener->OnLicenceState(vti_id, state);
}

void CDM::OnSetSize(const QString& vti_id, int n, int64_t size) {
    try {
        if (m_list.SetItemValue(vti_id, listkey::SizeKey(n), QString::number(size)) != CIniDownList::kDone)
            throw cSimpleException(kErrCreateDirectory, QStringLiteral("Can't write new size in file ") + m_listPath);
    } catch (const cSimpleException& e) {
        OnThreadMessage(std::make_unique<cSimpleException>(e));
    } catch (...) {
        Log("Unknown exception from CaxTavimoDownloadCtrl::OnSetSize");
    }
}

void CDM::OnThreadEnded(WorkerHandle handle) {
    for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
        if (it->first == handle) {
            m_workers.erase(it);
            return;
        }
    }
}
