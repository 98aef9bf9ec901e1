#include "download/cDownloadThread.h"

#include <QtGlobal>
#include <cstdio>

#include "app/base/Log.h"
#include "download/cDownloadFile.h"
#include "platform/NamedLock.h"

cDownloadThread::cDownloadThread(QString vti_id, std::shared_ptr<NotifyTarget> target,
                                 std::vector<FileInfo> files, QString folder, bool testMode,
                                 DownloadContext context)
    : m_vtiId(std::move(vti_id)),
      m_target(std::move(target)),
      m_files(std::move(files)),
      m_folder(std::move(folder)),
      m_context(std::move(context)),
      m_testMode(testMode),
      m_epoch(std::chrono::steady_clock::now()) {}

void cDownloadThread::Stop() {
    m_stop = true;
    m_average = 0;
    m_sampleCount = 0;
}

int64_t cDownloadThread::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 m_epoch)
        .count();
}

void cDownloadThread::Post(int code, NoticeRecord record) {
    if (m_target) m_target->Post(code, std::move(record), Handle());
}

void cDownloadThread::Run() {
    // Runs of one download never overlap, in this process or another.
    platform::NamedLock access(m_vtiId);
    if (!access.Lock(kAccessWaitMs, [this] { return StopRequested(); }) && !StopRequested())
        Log("Warning: Overtime while waiting for other accesses to the download...");

    m_totalSize = m_finishedBytes = m_currentBytes = m_speedBase = 0;
    std::vector<std::unique_ptr<cDownloadFile>> transfers;
    try {
        try {
            for (FileInfo& file : m_files)
                transfers.push_back(std::make_unique<cDownloadFile>(*this, file, m_folder,
                                                                    m_resumeAllowed, m_context));
            for (size_t i = 0; i < transfers.size(); ++i) {
                transfers[i]->PrepaireDownload();
                m_totalSize += qMax<int64_t>(0, m_files[i].size);
            }
            bool complete = true;
            for (size_t i = 0; i < transfers.size(); ++i) {
                m_active = &m_files[i];
                if (m_testMode) {
                    const bool film = transfers[i]->Extension().compare(QLatin1String(".WMV"),
                                                                        Qt::CaseInsensitive) == 0;
                    transfers[i]->DoTheDownload(film ? kTestLimit : 0);
                } else if (transfers[i]->DoTheDownload(0) == 0) {
                    complete = false;  // stopped: the files after it still get their turn
                }
                // Progress notices only carry the latest values: report each file's
                // final position synchronously so the list never keeps an older one.
                OnByteWritten(m_files[i].n, 0, true);
                m_finishedBytes += qMax<int64_t>(0, m_files[i].size);
                m_currentBytes = 0;
                m_active = nullptr;
            }
            if (!m_testMode && complete && !m_stop && !m_completionReported) Post(kNoticeCompleted);
        } catch (const cSimpleException&) {
            throw;
        } catch (...) {
            throw UnknownException("cDownloadThread::InitInstance");
        }
    } catch (const cSimpleException& e) {
        if (m_testMode) {
            Post(kNoticeEvent, EventRecord{m_vtiId, e.Code()});
            Post(kNoticeMessage, std::make_unique<cSimpleException>(e));
            m_testMode = false;
        } else {
            Post(kNoticeStatus, std::make_unique<cSimpleException>(e));
        }
    }
    transfers.clear();
    if (m_testMode) {
        std::fputs("[!]TestThread end\n", stderr);
        Post(kNoticeEvent, EventRecord{m_vtiId, 0});
    }
    access.Unlock();
    Post(kNoticeThreadEnded, Handle());
}

void cDownloadThread::ReportHeaderLoaded() {
    m_headerLoaded = true;
    Post(kNoticeHeaderLoaded);
}

void cDownloadThread::SetSpeedBase(int64_t position) {
    m_speedBase = position;
}

void cDownloadThread::ReportCompletion() {
    // The manager takes a completion for its current download and moves on to the next
    // order: a run reports it once, and a test or a stopped run (no longer the current
    // download) never.
    if (m_testMode || m_stop || m_completionReported) return;
    m_completionReported = true;
    Post(kNoticeCompleted);
}

void cDownloadThread::PostAddressError(ExceptionPtr error) {
    Post(kNoticeMessage, std::move(error));
}

void cDownloadThread::PostSizeChanged(std::unique_ptr<FileSizeRecord> record) {
    if (record) Post(kNoticeSetSize, SizeRecord{record->vtiId, record->n, record->size});
}

void cDownloadThread::OnByteWritten(int32_t n, int64_t count, bool synchronous) {
    try {
        if (m_testMode) {
            m_progress = 0;
            m_speed = 0;
            m_timeLeft = 999999;
        } else {
            // The bytes of the file being downloaded are its position, so bytes fetched
            // again (from another address, or from the start) are not counted twice.
            if (m_active && m_active->n == n)
                m_currentBytes = qMax<int64_t>(0, m_active->position);
            else
                m_currentBytes += count;
            const int64_t total = m_totalSize <= 0 ? 1 : m_totalSize;
            m_progress = static_cast<float>(static_cast<double>(m_finishedBytes + m_currentBytes) *
                                            100.0 / static_cast<double>(total));
            const int64_t now = NowMs();
            if (now - m_lastSampleMs >= 1000) {
                // The KiB written since the last sample, about one second's worth.
                m_speed = static_cast<int>((m_currentBytes - m_speedBase) / 1024);
                m_speedBase = m_currentBytes;
                m_lastSampleMs = now;
                // The running average of up to 100 samples; a sample smaller than the
                // number of samples taken so far is left out.
                int samples = m_sampleCount;
                if (m_speed > 0 && m_speed >= samples) {
                    samples = qMin(samples + 1, 100);
                    m_sampleCount = samples;
                    m_average = ((samples - 1) * m_average + m_speed) / samples;
                }
            }
            const int average = m_average;
            m_timeLeft =
                average == 0
                    ? 65535
                    : static_cast<int>(((m_totalSize - m_finishedBytes - m_currentBytes) / 1024) /
                                       average);
        }
        if (m_target && m_target->Alive() && !m_stop) {
            ProgressSnapshot p;
            p.vti_id = m_vtiId;
            p.n = n;
            p.progress = m_progress;
            p.speed = m_speed;
            p.timeLeft = m_timeLeft;
            for (const FileInfo& f : m_files)
                if (f.n == n) p.position = f.position;
            {
                SharedProgress& shared = SharedProgress::Instance();
                std::lock_guard<std::mutex> lock(shared.Mutex());
                shared.Data() = p;
            }
            // Other downloads and tests write the shared record too: a synchronous
            // report carries its own values, which must reach the list as they are.
            // Once stopped, the thread does not wait for the main thread, which may be
            // waiting for it to end.
            if (synchronous) {
                m_target->Send(
                    kNoticeProgress, std::move(p), [this] { return StopRequested(); }, Handle());
            } else {
                m_target->Post(kNoticeProgress, {}, Handle());
            }
        }
    } catch (const cSimpleException& e) {
        Post(kNoticeMessage, std::make_unique<cSimpleException>(e));
    } catch (...) {
        Post(kNoticeMessage, std::make_unique<cSimpleException>(
                                 UnknownException("cDownloadThread::OnByteWritten")));
    }
}
