/*
 * Keeps a queue of downloads in a list file and runs one current download at a time on a
 * cDownloadThread worker; test downloads and licence readers run on further workers beside it.
 * Initialize must succeed first: until then each operation answers -1, false or "NOT INITIALIZED".
 * StartDownload picks an id, or the earliest unfinished one, creates its folder and starts a
 * worker; the worker's notices come back through the message window to the On* handlers, which
 * update the list and chain the next download. The current id is also stored in the list, so the
 * next Initialize resumes it, and the destructor stops and joins every worker registered here.
 */
#include "store/CDM.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <tuple>
#include <vector>

#include "app/base/LenientNumber.h"
#include "app/base/Log.h"
#include "app/base/PartnerConfig.h"
#include "app/base/Settings.h"
#include "download/cDownloadFile.h"
#include "download/cDownloadThread.h"
#include "platform/Folders.h"
#include "platform/Network.h"
#include "platform/SystemError.h"
#include "store/DownloadListKeys.h"

// Returned by the string queries of a manager that Initialize has not set up.
const QString kNotInitialized = QStringLiteral("NOT INITIALIZED");
const QString kUntitledFolder = QStringLiteral("Untitled");

namespace {

// Set by each constructor and cleared only by the destructor of that same manager; the static
// IsInternetConnected reads it.
CDM* g_instance = nullptr;

// Identifiers are ASCII: letters compare without case, every other character as it is.
bool SameId(const QString& a, const QString& b) {
    // For example "AbC" and "abc" match, while non-ASCII letters must be equal code units.
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z') x += u'a' - u'A';
        if (y >= u'A' && y <= u'Z') y += u'a' - u'A';
        if (x != y) return false;
    }
    return true;
}

// Notices that speak for the current download; from any other worker they are stale.
bool ConcernsCurrentDownload(int code) {
    // Every other notice, such as messages, sizes or thread ends, is taken from any worker.
    return code == kNoticeCompleted || code == kNoticeStatus || code == kNoticeHeaderLoaded;
}

// Runs an operation of an initialised manager; one that is not answers `idle`.
template <typename R, typename Body>
R WhenInitialized(bool initialized, R idle, Body&& body) {
    // The body's result is cast to R, so a body may return a related type, e.g. int for an int64_t
    // operation.
    return initialized ? static_cast<R>(body()) : idle;
}

// Runs an operation; an error object or an unknown exception goes to `report` and
// the operation answers `failed`.
template <typename R, typename Body, typename Report>
R Guarded(const char* where, R failed, Body&& body, Report&& report) {
    try {
        // Only the report runs on an error; the caller then gets `failed`, and an exception that
        // is not a cSimpleException is reported as UnknownException(where).
        return body();
    } catch (const cSimpleException& e) {
        report(e);
    } catch (...) {
        report(UnknownException(where));
    }
    return failed;
}

// The folder name of a title: one name, whatever the title held. Separators go
// first, so the trailing dots cut next are those of that name.
QString FolderNameOf(const QString& title) {
    // For example "../a/.." becomes "..a.." and then "..a", and "Film: Part 2..." becomes "Film-
    // Part 2"; a title of only dots, slashes or trailing spaces ends up empty.
    QString t = title;
    t.remove(QLatin1Char('\\'));
    t.remove(QLatin1Char('/'));
    t.remove(QChar(0));
    while (t.endsWith(QLatin1Char('.'))) t.chop(1);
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

// False for names of the download folder itself or of its parent: a film whose title
// gives one of them goes to the shared fallback folder instead.
bool NamesOwnFolder(const QString& name) {
    // An empty name is rejected too, so untitled films also go to the fallback folder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

}  // namespace

CDM::CDM() : CDM(CIniDownList::Clocks{}) {}

CDM::CDM(CIniDownList::Clocks listClocks, DownloadContext context)
    : m_list(std::move(listClocks)), m_context(std::move(context)) {
    // The window is the target that workers post their notices to; it lives until the destructor
    // has joined every worker.
    m_window = std::make_unique<cMessageWindow>(*this);
    g_instance = this;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The session header carries the UTC day, month and year.
    Log("%s", "");
    Log("------------{Session started : %d/%d/%d}-------------", utc.tm_mday, utc.tm_mon + 1,
        utc.tm_year + 1900);
}

CDM::~CDM() {
    // Every worker started here ends before the manager does: the current download,
    // stopped ones still winding down, tests and licence readers.
    for (const auto& worker : m_workers) worker->Stop();
    // Set after every worker has been told to stop, so later calls see no running download.
    m_running = false;
    // Workers must not wait on the main thread while it waits for them: notices
    // sent from now on are dropped.
    m_window->Target()->Detach();
    std::vector<std::shared_ptr<ThreadDone>> events;
    for (const auto& worker : m_workers) events.push_back(worker->Done());
    std::fputs("---> Wait for threads \n", stderr);
    const auto start = std::chrono::steady_clock::now();
    // Waits at most kExitWaitMs for all workers together; the result is only logged, since the
    // Join below waits without limit.
    const bool all = ThreadDone::WaitAll(events, kExitWaitMs);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fputs("- The end -\n", stderr);
    Log("Threads: %d Time: %.2f secs. Result: %s\n", static_cast<int>(events.size()), seconds,
        all ? "WAIT_OBJECT_0" : "WAIT_TIMEOUT");
    // A worker still running after the wait is stopped and only has requests and
    // writes to cut short: the manager and what it owns stay until it has ended.
    for (const auto& worker : m_workers) worker->Join();
    m_workers.clear();
    // The window goes only after all workers have been joined, so none can post to a destroyed
    // target.
    m_window.reset();
    m_currentThread.reset();
    if (g_instance == this) g_instance = nullptr;
    // The list writes its file when it goes.
}

CDM* CDM::Instance() {
    return g_instance;
}

void CDM::SetEnvironmentSources(std::unique_ptr<EnvironmentSources> sources) {
    m_sources = std::move(sources);
}

int CDM::Initialize() {
    // A second call is refused with -2 and changes nothing.
    if (m_initialized) return -2;
    const auto report = [this](const cSimpleException& e) {
        OnThreadMessage(std::make_unique<cSimpleException>(e));
    };
    return Guarded(
        "CDM::Initialize", -1,
        [&] {
            Log("Initialization...");
            EnvironmentSources defaults;
            // Sources set by SetEnvironmentSources take the place of the defaults when there are
            // any.
            const EnvironmentResult env =
                CheckEnvironment(m_sources ? *m_sources : defaults, PartnerConfig::Get().word);
            StartPlatformReport();
            m_listPath = env.listPath;
            m_downloadFolder = env.downloadFolder;
            m_list.Open(m_listPath);
            if (m_list.OwnedElsewhere()) {
                Log("Initialization: another process owns the download list; nothing is "
                    "downloaded here");
                // m_initialized stays false, so every later operation answers its idle value.
                return kListOwnedElsewhere;
            }
            m_running = false;
            m_list.AddItem(listkey::General);
            m_current = m_list.GetItemValue(listkey::General, listkey::Current);
            // Set before the cleanup and the resume below, because both go through WhenInitialized
            // and would otherwise do nothing.
            m_initialized = true;
            CleanupDownloadList();
            // Resumes the download that was current when the list was last written.
            if (!m_current.isEmpty()) StartDownload(m_current, true);
            return 0;
        },
        report);
}

// ---- Pass-through and queries ----

int CDM::AddDownload(const QString& id) {
    return WhenInitialized(m_initialized, -1, [&] {
        int result = m_list.AddItem(id);
        if (result == CIniDownList::kDone)
            result = m_list.SetItemValue(id, listkey::LocalPath, m_downloadFolder);
        if (result == CIniDownList::kDone) {
            // Moves a re-added id to the end; GetNextDownload uses this order to break ties
            // between equal dates.
            m_added.removeAll(id);
            m_added.append(id);
            Log("Download added vti_id : %s", qUtf8Printable(id));
        } else
            Log("Download adding failed vti_id : %s reason: %d", qUtf8Printable(id), result);
        return result;
    });
}

int CDM::AddFile(const QString& id, int n, const QString& address) {
    return WhenInitialized(m_initialized, -1, [&] {
        const int result = m_list.SetFile(id, n, address);
        if (result == CIniDownList::kDone)
            Log("File added vti_id : %s, index : %d", qUtf8Printable(id), n);
        else
            Log("File adding failed vti_id : %s, index : %d ", qUtf8Printable(id), n);
        return result;
    });
}

int CDM::SetDownloadValue(const QString& id, const QString& key, const QString& value) {
    return WhenInitialized(m_initialized, -1, [&] { return m_list.SetItemValue(id, key, value); });
}

void CDM::SetDownloadValues(const QString& id, const std::map<QString, QString>& values) {
    for (const auto& [key, value] : values) SetDownloadValue(id, key, value);
}

QString CDM::GetDownloadValue(const QString& id, const QString& key) const {
    return WhenInitialized(m_initialized, kNotInitialized,
                           [&] { return m_list.GetItemValue(id, key); });
}

QString CDM::GetFile(const QString& id, int n) const {
    return WhenInitialized(m_initialized, kNotInitialized, [&] { return m_list.GetFile(id, n); });
}

int CDM::GetFileCount(const QString& id) const {
    return WhenInitialized(m_initialized, -1, [&] { return m_list.GetFileCount(id); });
}

bool CDM::GetItemList(const QString& sortKey, QStringList& list) const {
    return WhenInitialized(m_initialized, false, [&] {
        m_list.GetItemList(sortKey, list);
        return true;
    });
}

int64_t CDM::GetFileSize(const QString& id, int n) const {
    return WhenInitialized(m_initialized, int64_t{-1}, [&] {
        const QString v = m_list.GetItemValue(id, listkey::SizeKey(n));
        // A missing size is -1; stored text is read leniently, by its leading digits.
        return v.isEmpty() ? -1 : lenient::LeadingInt64(v);
    });
}

int64_t CDM::GetFilePosition(const QString& id, int n) const {
    return WhenInitialized(m_initialized, int64_t{-1}, [&] {
        const QString v = m_list.GetItemValue(id, listkey::PositionKey(n));
        return v.isEmpty() ? -1 : lenient::LeadingInt64(v);
    });
}

QString CDM::GetLocalPath(const QString& id) const {
    return WhenInitialized(m_initialized, kNotInitialized,
                           [&] { return m_list.GetItemValue(id, listkey::LocalPath); });
}

QString CDM::GetDownloadDir(const QString& id) {
    return WhenInitialized(m_initialized, kNotInitialized, [&] {
        QString path = m_list.GetItemValue(id, listkey::LocalPath);
        // An item without a root gets the current download folder, which is then stored for it.
        if (path.isEmpty()) {
            path = m_downloadFolder;
            m_list.SetItemValue(id, listkey::LocalPath, path);
        }
        // For example root "/films" and title "A: B" give "/films/A- B", and an empty title gives
        // "/films/Untitled".
        if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        return path + GetValidDirFromTitle(m_list.GetItemValue(id, listkey::Title));
    });
}

QString CDM::LocalFileOf(const QString& id, const QString& address) {
    return GetDownloadDir(id) + QLatin1Char('/') + cDownloadFile::LocalNameOf(address);
}

QString CDM::GetMoviePath(const QString& id) {
    // The first file with a film name wins; failing that, the path of the last listed file, or
    // empty when there is none.
    QString candidate;
    const int count = GetFileCount(id);
    for (int n = 0; n < count; ++n) {
        const QString address = m_list.GetFile(id, n);
        if (address.isEmpty()) continue;
        candidate = LocalFileOf(id, address);
        if (cDownloadFile::IsFilmName(cDownloadFile::LocalNameOf(address))) return candidate;
    }
    return candidate;
}

float CDM::GetProgress(const QString& id) {
    return WhenInitialized(m_initialized, -1.0f, [&] {
        // The current download answers its live value, updated by OnProgress.
        if (IsCurrent(id)) return m_progress;
        const QString stored = m_list.GetItemValue(id, listkey::Progress);
        if (!stored.isEmpty()) return static_cast<float>(lenient::LeadingDouble(stored));
        int64_t sizes = 0, positions = 0;
        const int count = m_list.GetFileCount(id);
        for (int n = 0; n < count; ++n) {
            sizes += lenient::LeadingInt64(m_list.GetItemValue(id, listkey::SizeKey(n)));
            positions += lenient::LeadingInt64(m_list.GetItemValue(id, listkey::PositionKey(n)));
        }
        // Avoids dividing by zero; with no files or no known sizes the result is 0.
        if (sizes == 0) sizes = 1;
        // For example sizes 200 and 300 with positions 100 and 50 give 150 * 100 / 500 = 30,
        // stored as "30.00" and read back from the list next time.
        const float progress =
            static_cast<float>(static_cast<double>(positions) * 100.0 / static_cast<double>(sizes));
        m_list.SetItemValue(id, listkey::Progress, QString::asprintf("%.2f", progress));
        return progress;
    });
}

QString CDM::GetValidDirFromTitle(const QString& title) {
    const QString name = FolderNameOf(title);
    return NamesOwnFolder(name) ? name : kUntitledFolder;
}

bool CDM::CreateDirectoryRecursive(const QString& path) {
    return CreateFolderWithParents(path);
}

void CDM::ChooseDownloadFolder(const QString& title, IFolderChooser& chooser) {
    const QString folder = chooser.ChooseFolder(title, m_downloadFolder);
    // An empty answer means no choice was made, and the folder stays as it was.
    if (folder.isEmpty()) return;
    m_downloadFolder = folder;
    Settings::StoreDownloadFolder(folder);
}

bool CDM::IsInternetConnected() {
    // With no manager it answers from a default context.
    return g_instance ? g_instance->m_context.IsConnected() : DownloadContext{}.IsConnected();
}

// ---- Control ----

bool CDM::IsCurrent(const QString& id) const {
    // An empty current id matches nothing, not even an empty id.
    return !m_current.isEmpty() && SameId(id, m_current);
}

void CDM::SetCurrent(const QString& id) {
    m_current = id;
    // Stored in the General item so that Initialize can resume it after a restart.
    m_list.SetItemValue(listkey::General, listkey::Current, id);
}

void CDM::AddWorker(const std::shared_ptr<WorkerThread>& worker) {
    m_workers.push_back(worker);
}

std::vector<FileInfo> CDM::BuildFiles(const QString& id) {
    std::vector<FileInfo> files;
    const int count = GetFileCount(id);
    for (int n = 0; n < count; ++n) {
        // Empty file slots are skipped, but n keeps the list's index so a worker's notices name
        // the right file.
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
    return Guarded(
        "CaxTavimoDownloadCtrl::StartDownload", -1, [&] { return StartDownloadImpl(id, resume); },
        [this](const cSimpleException& e) {
            // A failure goes to OnThreadStatus, which ends the current download and reports the
            // code through OnEvent.
            OnThreadStatus(std::make_unique<cSimpleException>(e));
        });
}

int CDM::StartDownloadImpl(QString id, bool resume) {
    return WhenInitialized(m_initialized, -1, [&] {
        if (id.isEmpty()) {
            Log("[!]no vti_id");
            return -1;
        }
        auto noDownload = [this](int code) {
            SetCurrent(QString());
            return code;
        };
        // "NEXT", in any case of letters, means the earliest unfinished download.
        if (SameId(id, QStringLiteral("NEXT"))) {
            id = GetNextDownload();
            if (id.isEmpty()) return noDownload(-2);
        }
        m_lastCode = -1;
        // A running download is stopped first; after a completed one the requested id is replaced
        // by the next unfinished download.
        if (m_running) {
            StopDownload(m_current);
        } else if (m_status == QLatin1String("completed")) {
            OnThreadMessage(std::make_unique<cSimpleException>(
                kErrCompleted, QStringLiteral("Download is completed")));
            id = GetNextDownload();
            if (id.isEmpty()) return noDownload(-2);
        }
        // An item without a local path was never added, so the next unfinished download is taken
        // instead.
        if (GetLocalPath(id).isEmpty()) {
            OnThreadMessage(std::make_unique<cSimpleException>(
                kErrNotAdded, QStringLiteral("Download was not added")));
            id = GetNextDownload();
            if (id.isEmpty()) return noDownload(-3);
        }
        // Read before SetCurrent; otherwise IsCurrent would make GetProgress answer the previous
        // download's live value.
        m_progress = GetProgress(id);
        SetCurrent(id);
        m_running = true;
        m_lastCode = -1;
        m_status = resume ? QStringLiteral("resuming") : QStringLiteral("downloading");
        const QString folder = GetDownloadDir(id);
        // The throw reaches Guarded in StartDownload, whose report clears m_running again.
        if (!CreateDirectoryRecursive(folder))
            throw cSimpleException(kErrCreateDirectory,
                                   QStringLiteral("Can not create directory: ") + folder);
        // false marks a real download, as opposed to a test.
        m_currentThread = std::make_shared<cDownloadThread>(id, m_window->Target(), BuildFiles(id),
                                                            folder, false, m_context);
        m_currentThread->SetResumeAllowed(resume);
        // Registered before it starts, so the destructor waits for it even if it ends at once.
        AddWorker(m_currentThread);
        m_currentThread->Start();
        Log("Download started vti_id : %s", qUtf8Printable(id));
        return 0;
    });
}

int CDM::StopDownload(const QString& idRef) {
    // A copy, because the caller may pass m_current itself and SetCurrent below clears it.
    const QString id = idRef;  // may be the current id, which is cleared below
    return Guarded(
        "CaxTavimoDownloadCtrl::StopDownload", -1,
        [&] {
            if (!m_initialized) return -1;
            m_lastCode = -1;
            // 1 means the id was not current and nothing was stopped.
            if (!IsCurrent(id)) return 1;
            if (m_running && m_currentThread) {
                m_currentThread->Stop();
                // The end event is kept for StopAndWait; the worker stays in m_workers until its
                // end notice reaches OnThreadEnded.
                m_stoppedThread = m_currentThread->Done();
                m_running = false;
            }
            m_currentThread.reset();
            SetCurrent(QString());
            m_speed = 0;
            m_timeLeft = 999999;
            m_status = QStringLiteral("stopped");
            Log("Download stopped vti_id : %s", qUtf8Printable(id));
            return 0;
        },
        [this](const cSimpleException& e) {
            OnThreadMessage(std::make_unique<cSimpleException>(e));
        });
}

QString CDM::GetNextDownload() {
    return Guarded(
        "CaxTavimoDownloadCtrl::GetNextDownload", QString(),
        [&] {
            QStringList items;
            m_list.GetItemList(listkey::Date, items);
            // Dates have whole seconds: orders of one second keep the order they were
            // added in during this session (the list itself enumerates them by hash).
            std::vector<std::tuple<double, qsizetype, QString>> rows;
            rows.reserve(static_cast<size_t>(items.size()));
            for (const QString& item : items)
                rows.emplace_back(lenient::LeadingDouble(m_list.GetItemValue(item, listkey::Date)),
                                  m_added.indexOf(item), item);
            std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
                if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
                return std::get<1>(a) < std::get<1>(b);
            });
            items.clear();
            for (auto& row : rows) items.append(std::move(std::get<2>(row)));
            for (const QString& item : items) {
                // The first item whose stored progress is below 100 wins, and a test's "-1.00"
                // counts as below.
                if (lenient::LeadingDouble(m_list.GetItemValue(item, listkey::Progress)) < 100.0) {
                    m_status = QStringLiteral("idle");
                    return item;
                }
            }
            return QString();
        },
        [this](const cSimpleException& e) {
            OnThreadStatus(std::make_unique<cSimpleException>(e));
        });
}

int CDM::TestDownload(const QString& id) {
    return Guarded(
        "cDownloadThread::TestDownload", -1, [&] { return TestDownloadImpl(id); },
        [&](const cSimpleException& e) {
            OnThreadMessage(std::make_unique<cSimpleException>(e));
            // The tested id, not the current one, gets the error code.
            OnEvent(id, e.Code());
        });
}

int CDM::TestDownloadImpl(const QString& id) {
    return WhenInitialized(m_initialized, -1, [&] {
        Log("Testing download vti_id : %s", qUtf8Printable(id));
        if (id.isEmpty()) {
            Log("[TestDownload]No vti_id");
            return -1;
        }
        if (IsCurrent(id)) {
            Log("[TestDownload]Can't test current running download");
            // A test would share its folder and files with the running worker.
            return -2;
        }
        std::vector<FileInfo> files = BuildFiles(id);
        const QString folder = GetDownloadDir(id);
        if (!CreateDirectoryRecursive(folder))
            throw cSimpleException(kErrCreateDirectory,
                                   QStringLiteral("Can not create directory: ") + folder);
        // Marks a test in progress; the value is below 100, so the item still counts as
        // unfinished.
        m_list.SetItemValue(id, listkey::Progress, QStringLiteral("-1.00"));
        auto thread = std::make_shared<cDownloadThread>(id, m_window->Target(), std::move(files),
                                                        folder, true, m_context);
        thread->SetResumeAllowed(false);
        AddWorker(thread);
        thread->Start();
        return 0;
    });
}

bool CDM::StopAndWait(const QString& id, const char* logText) {
    if (!IsCurrent(id) || StopDownload(id) != 0) return false;
    // Waits at most kStopWaitMs; a timeout is only logged, and the answer is still true because
    // the stop happened.
    const bool ended = !m_stoppedThread || m_stoppedThread->Wait(kStopWaitMs);
    m_stoppedThread.reset();
    Log("%s : %s", logText, ended ? "WAIT_OBJECT_0" : "WAIT_TIMEOUT");
    return true;
}

void CDM::RemoveFilmFolder(const QString& id, const char* logText) {
    const QString root = m_list.GetItemValue(id, listkey::LocalPath);
    const QString name = FolderNameOf(m_list.GetItemValue(id, listkey::Title));
    const QString folder = GetDownloadDir(id);
    // Only a folder of the film's own, directly inside its download root, is removed:
    // never the root itself, anything outside it, or the fallback folder that
    // untitled films share.
    const QString cleanRoot = QDir::cleanPath(root.isEmpty() ? m_downloadFolder : root);
    const QString cleanFolder = QDir::cleanPath(folder);
    if (!NamesOwnFolder(name) || QFileInfo(cleanFolder).path() != cleanRoot) {
        Log("%s : %s", logText, "Refused: the folder is not a film folder of its own");
        return;
    }
    // A dangling symlink does not exist by QFileInfo::exists, yet it is still removed.
    if (!QFileInfo::exists(cleanFolder) && !QFileInfo(cleanFolder).isSymLink()) return;
    // A nonzero result is an errno value, logged as system text.
    if (const int err = platform::Folders::RemoveRecursive(cleanFolder))
        Log("%s : %s", logText,
            qUtf8Printable(platform::SystemText(platform::ResultFromErrno(err))));
}

int CDM::DeleteDownload(const QString& id) {
    return WhenInitialized(m_initialized, -1, [&] {
        if (StopAndWait(id, "[DeleteDownload] Stop download for delete")) SetCurrent(QString());
        RemoveFilmFolder(id, "[DeleteDownload]Problem on Remove");
        const int result = m_list.DeleteItem(id);
        if (result == CIniDownList::kDone)
            Log("Download deleted vti_id : %s", qUtf8Printable(id));
        else
            Log("Download deleting failed vti_id : %s", qUtf8Printable(id));
        // Runs after every delete. If another download is running, StartDownloadImpl stops it and
        // starts the earliest unfinished one, which may be that same download.
        StartDownload(QStringLiteral("NEXT"), true);
        return result;
    });
}

int CDM::RePositionDownload(const QString& id) {
    return WhenInitialized(m_initialized, -1, [&] {
        const bool wasRunning =
            StopAndWait(id, "[RePositionDownload] Stop download for repositioning");
        RemoveFilmFolder(id, "[RePositionDownload]Problem on removing old structure");
        // Future files go under the current download folder.
        m_list.SetItemValue(id, listkey::LocalPath, m_downloadFolder);
        if (wasRunning) StartDownload(id, true);
        return 0;
    });
}

// Deletes items whose progress reads 100 but whose film file is missing, and items without a
// title. Each DeleteDownload also starts the next download.
int CDM::CleanupDownloadList() {
    return WhenInitialized(m_initialized, -1, [&] {
        QStringList items;
        m_list.GetItems(items);
        for (const QString& id : items) {
            QString film;
            const int count = m_list.GetFileCount(id);
            for (int n = 0; n < count && film.isEmpty(); ++n) {
                const QString address = m_list.GetFile(id, n);
                if (cDownloadFile::IsFilmName(cDownloadFile::LocalNameOf(address)))
                    film = LocalFileOf(id, address);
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
    });
}

// ---- Worker notices ----

bool CDM::AcceptNotice(int code, WorkerHandle sender) {
    if (!ConcernsCurrentDownload(code)) return true;
    // Handle 0 never matches; once a download is stopped m_currentThread is empty, so late notices
    // from its worker are dropped.
    if (m_currentThread && sender != 0 && sender == m_currentThread->Handle()) return true;
    Log("Notice %d dropped: worker %llu does not run the current download", code,
        static_cast<unsigned long long>(sender));
    return false;
}

void CDM::OnDownloadCompleted() {
    m_status = QStringLiteral("completed");
    m_running = false;
    // Cleared before the next download starts, so StartDownloadImpl sees no running worker to
    // stop.
    m_currentThread.reset();
    m_list.SetItemValue(m_current, listkey::Progress, QStringLiteral("100.00"));
    Log("Download completed vti_id : %s", qUtf8Printable(m_current));
    SetCurrent(QString());
    const QString next = GetNextDownload();
    // Chains the queue: the earliest unfinished download starts as soon as one completes.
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
    // For example 99.996 prints as "100.00" and is stored as "99.99" instead.
    if (p.progress < 100.0f && progress == QLatin1String("100.00"))
        progress = QStringLiteral("99.99");
    m_list.SetItemValue(p.vti_id, listkey::Progress, progress);
}

void CDM::OnDrmInfo() {
    // Ignored unless a download is running.
    if (!m_running || !m_currentThread) return;
    const QString path = GetMoviePath(m_current);
    int mode = 1;
    if (m_list.GetItemValue(m_current, listkey::Duration).isEmpty() &&
        m_list.GetItemValue(m_current, listkey::Bitrate).isEmpty()) {
        // Taken when the list holds neither a duration nor a bitrate for the current download,
        // logged as getting header info.
        mode = 3;
        Log("Getting header info vti_id : %s", qUtf8Printable(m_current));
    }
    Log("Current DRM info vti_id : %s", qUtf8Printable(m_current));
    StartLicenceReader(path, m_current, mode);
}

void CDM::OnThreadStatus(ExceptionPtr error) {
    if (!error) return;
    // Any status error ends the current download, and OnEvent reports its code for the current id.
    m_running = false;
    m_currentThread.reset();
    m_lastCode = error->Code();
    OnEvent(m_current, error->Code());
    Log("*ST#%d: %s", error->Code(), qUtf8Printable(error->Message()));
}

void CDM::OnEvent(const QString& vti_id, int code) {
    Log("OnEvent triggered");
    if (code == 0 && !m_current.isEmpty())
        m_list.SetItemValue(m_current, listkey::Progress, QStringLiteral("0.01"));
    if (m_listener) m_listener->OnDownloadState(vti_id, code);
}

void CDM::OnLicenceState(const QString& vti_id, const LicenceStateRecord& state) {
    if (m_listener) m_listener->OnLicenceState(vti_id, state);
}

void CDM::OnSetSize(const QString& vti_id, int n, int64_t size) {
    Guarded(
        "CaxTavimoDownloadCtrl::OnSetSize", 0,
        [&] {
            // A size that cannot be written is reported through OnThreadMessage and does not stop
            // the download.
            if (m_list.SetItemValue(vti_id, listkey::SizeKey(n), QString::number(size)) !=
                CIniDownList::kDone)
                throw cSimpleException(
                    kErrCreateDirectory,
                    QStringLiteral("Can't write new size in file ") + m_listPath);
            return 0;
        },
        [this](const cSimpleException& e) {
            OnThreadMessage(std::make_unique<cSimpleException>(e));
        });
}

void CDM::OnThreadEnded(WorkerHandle handle) {
    for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
        if ((*it)->Handle() == handle) {
            // Its end notice is the worker's last act: joining it takes no time.
            (*it)->Join();
            m_workers.erase(it);
            return;
        }
    }
}
