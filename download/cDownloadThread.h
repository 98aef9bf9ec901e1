#pragma once
// Runs every file of one download on a worker thread: prepares and fetches each
// file in turn and reports progress, speed, time left, completion and errors to
// the main thread through worker notices.
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "app/base/WorkerThread.h"
#include "app/base/cMessageWindow.h"
#include "download/DownloadContext.h"
#include "download/FileInfo.h"
#include "download/IDownloadOwner.h"

class cDownloadThread : public WorkerThread, public IDownloadOwner {
public:
    // Bytes of the film fetched by a test download.
    static constexpr int64_t kTestLimit = 51200;
    // Longest wait for another run of the same download to end.
    static constexpr int kAccessWaitMs = 30000;

    cDownloadThread(QString vti_id, std::shared_ptr<NotifyTarget> target,
                    std::vector<FileInfo> files, QString folder, bool testMode,
                    DownloadContext context = {});

    void SetResumeAllowed(bool resume) { m_resumeAllowed = resume; }
    // Asks the run to stop; it ends on its own between blocks and requests, and
    // stops waiting for another run of the download at once.
    void Stop() override;

    // IDownloadOwner, called by the transfers on the worker thread.
    bool StopRequested() const override { return m_stop.load(std::memory_order_relaxed); }
    QString VtiId() const override { return m_vtiId; }
    bool HeaderLoaded() const override { return m_headerLoaded; }
    void ReportHeaderLoaded() override;
    void SetSpeedBase(int64_t position) override;
    void ReportCompletion() override;
    void OnByteWritten(int32_t n, int64_t count, bool synchronous) override;
    void PostAddressError(ExceptionPtr error) override;
    void PostSizeChanged(std::unique_ptr<FileSizeRecord> record) override;

    // The speed average and time left as last computed (tests).
    int AverageSpeed() const { return m_average; }
    int TimeLeft() const { return m_timeLeft; }
    float Progress() const { return m_progress; }

protected:
    void Run() override;

private:
    void Post(int code, NoticeRecord record = {});
    int64_t NowMs() const;

    const QString m_vtiId;
    const std::shared_ptr<NotifyTarget> m_target;
    std::vector<FileInfo> m_files;
    const QString m_folder;
    const DownloadContext m_context;
    bool m_resumeAllowed = false;
    bool m_testMode;
    std::atomic<bool> m_stop{false};
    bool m_headerLoaded = false;
    bool m_completionReported = false;

    int64_t m_totalSize = 0;
    int64_t m_finishedBytes = 0;
    int64_t m_currentBytes = 0;
    const FileInfo* m_active = nullptr;  // the file being downloaded (after preparation)
    int64_t m_speedBase = 0;
    int64_t m_lastSampleMs = 0;
    float m_progress = 0;
    int m_speed = 0;
    std::atomic<int> m_average{0};
    std::atomic<int> m_sampleCount{0};
    int m_timeLeft = 65535;
    const std::chrono::steady_clock::time_point m_epoch;
};
