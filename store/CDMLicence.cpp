// The manager's licence operations: licence-state readers, the film's creation
// time, playback while downloading, the DRM client upgrade and the platform report.
#include <QFileInfo>
#include <cerrno>
#include <ctime>

#include "app/base/LenientNumber.h"
#include "app/base/Log.h"
#include "platform/SystemError.h"
#include "platform/media/Licence.h"
#include "rights/CDrmThread.h"
#include "rights/CIndividualizer.h"
#include "rights/PlatformReport.h"
#include "rights/ProgramLicences.h"
#include "store/CDM.h"
#include "store/DownloadListKeys.h"

// An installed starter takes precedence; otherwise StartDrmThread reads the injected licence
// store, or the program's when none was set. Both report to the notification window's target. A
// null reader is never counted, so the exit wait covers only started threads.
void CDM::StartLicenceReader(const QString& path, const QString& id, int mode) {
    std::shared_ptr<WorkerThread> reader;
    if (m_startLicenceReader) {
        reader = m_startLicenceReader(path, id, m_window->Target(), mode);
    } else {
        reader = StartDrmThread(path, id, m_window->Target(), mode,
                                m_licenceStore ? m_licenceStore : ProgramLicenceStore());
    }
    // Its end (notice 9) is handled on this thread, so it cannot overtake this.
    if (reader) AddWorker(reader);
}

// The answer 0 means only that a reader was asked to start, not that anything was read; the film's
// path comes from GetMoviePath.
int CDM::RefreshLicense(const QString& id, bool withHeader) {
    if (!m_initialized) return -1;
    StartLicenceReader(
        GetMoviePath(id), id,
        withHeader ? CDrmThread::kReadLicence | CDrmThread::kReadHeader : CDrmThread::kReadLicence);
    return 0;
}

int CDM::OnNewLicense(const QString& id) {
    if (!m_initialized) return -1;
    Log("New license for : %s", qUtf8Printable(id));
    return TouchMovieFile(id);
}

int CDM::TouchMovieFile(const QString& id) {
    const QString path = GetMoviePath(id);
    // The creation time is kept by the licence layer; the file's other times stay.
    const QFileInfo info(path);
    // An empty path or a missing file answers 2 before any write is tried.
    if (path.isEmpty() || !info.exists()) {
        Log("Unable to get status from vti_id = %s", qUtf8Printable(id));
        return 2;
    }
    // errno is cleared first, so a failure that leaves it unset is logged as EIO rather than as a
    // stale error.
    errno = 0;
    if (!media::SetCreationTime(path, static_cast<int64_t>(std::time(nullptr)))) {
        const int err = errno ? errno : EIO;
        Log("Unable to set status from vti_id = %s Reason : %s", qUtf8Printable(id),
            qUtf8Printable(platform::SystemText(platform::ResultFromErrno(err))));
        return 1;
    }
    return 0;
}

// The film's duration must exceed the time left with a 20% margin. Example: duration "3600" and
// time left 2900 give 3480 < 3600, so true; time left 3000 gives 3600, which is not less, so
// false. A missing duration means false.
bool CDM::IsPlayableWhileDownloading() {
    if (!m_initialized || !m_running) return false;
    const QString duration = m_list.GetItemValue(m_current, listkey::Duration);
    if (duration.isEmpty()) return false;
    return static_cast<double>(m_timeLeft) * 1.2 <
           static_cast<double>(lenient::LeadingInt64(duration));
}

int CDM::Individualize() {
    // Created on first use and kept, so later calls reuse the same individualizer.
    if (!m_individualizer) m_individualizer = std::make_shared<CIndividualizer>();
    return m_individualizer->Individualize();
}

void CDM::StartPlatformReport() {
    if (!m_reportThread) m_reportThread = std::make_shared<CPlatformReportThread>();
    m_reportThread->Start();
}

QString CDM::GetPlatformReport() {
    // Empty when no report thread was ever started.
    return m_reportThread ? m_reportThread->Report() : QString();
}
